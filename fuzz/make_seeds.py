#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/. The DSP and page fuzzers read their input with
libFuzzer's FuzzedDataProvider, which takes integers from the end of the data, most significant
byte first; Draw below records each value as the fuzzers draw it and lays the bytes out that
way, so a seed reads as the sequence of steps it plays. Run it after changing how a fuzzer
draws its values, or the settings: python3 fuzz/make_seeds.py [SETTINGS_TABLE]
The settings' keys, kinds and defaults come from the schema as the program
tessivane_settings_table prints it (default: build/native/settings/tessivane_settings_table;
build it first)."""

import math
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SETTINGS_TABLE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    HERE, "..", "build", "native", "settings", "tessivane_settings_table")


def read_schema():
    """(key, kind, default) of each setting in schema order, the order the component constructs them."""
    rows = []
    for line in subprocess.run([SETTINGS_TABLE], check=True, capture_output=True, text=True).stdout.splitlines():
        key, kind, default, _lowest, _highest = line.split("\t")
        rows.append((key, kind, float(default)))
    return rows


SCHEMA = read_schema()


class Draw:
    def __init__(self):
        self.taken = []

    def range(self, value, low, high):
        span, offset = high - low, value - low
        assert 0 <= offset <= span, (value, low, high)
        count = 0
        while count < 8 and (span >> (8 * count)) > 0:
            count += 1
        self.taken += [(offset >> (8 * (count - 1 - i))) & 0xFF for i in range(count)]

    def pick(self, table, value):
        self.range(table.index(value), 0, len(table) - 1)

    def u32(self, value):
        self.range(value & 0xFFFFFFFF, 0, 0xFFFFFFFF)

    def i32(self, value):
        self.range(value, -(2**31), 2**31 - 1)

    def u64(self, value):
        self.range(value, 0, 2**64 - 1)

    def data(self):
        return bytes(reversed(self.taken))


def write(corpus, name, data):
    folder = os.path.join(HERE, "corpus", corpus)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


# --- settings_image: plain images --------------------------------------------------------------

def default_value_bytes(kind, value):
    return struct.pack("<i", int(value)) if kind == "integer" else struct.pack("<d", value)


def record(name, data):
    key = name.encode() if isinstance(name, str) else name
    return struct.pack("<I", len(key)) + key + struct.pack("<I", len(data)) + data


def default_image():
    """The component writes its settings in the reverse of the order it constructs them."""
    image = b"".join(record(key, default_value_bytes(kind, value)) for key, kind, value in reversed(SCHEMA))
    assert len(image) == 358
    return image


def settings_image_seeds():
    image = default_image()
    write("settings_image", "defaults", image)
    write("settings_image", "truncated", image[:200])
    write("settings_image", "nonfinite_gains",
          record("vLevelLow", struct.pack("<Q", 0x7FF8000000000123)) +
          record("vLevelMid", struct.pack("<d", math.inf)) + record("vLevelHigh", struct.pack("<d", -math.inf)))
    write("settings_image", "extreme_ints",
          record("NtapLow", struct.pack("<i", -2**31)) + record("DelayHigh", struct.pack("<i", 2**31 - 1)) +
          record("LevelMid", struct.pack("<i", -1)) + record("AdjustC", struct.pack("<i", 7)))
    write("settings_image", "wrong_lengths",
          record("NtapLow", struct.pack("<d", 1.0)) + record("vLevelLow", struct.pack("<i", 3)) +
          record("NtapMid", struct.pack("<i", 5)))
    write("settings_image", "nul_in_name_and_duplicates",
          record(b"NtapLow\0junk", struct.pack("<i", 11)) + record("NtapLow", struct.pack("<i", 13)) +
          record("Unknown", b"abcd") + record("", b"") + b"\x01\x02\x03")
    write("settings_image", "oversized_lengths",
          record("CrossLow", struct.pack("<i", 500)) + struct.pack("<I", 0xFFFFFFFF) + b"CrossMidL")


def cli_settings_image_seeds(corpus="cli_settings_image"):
    image = default_image()
    write(corpus, "defaults", image)
    gain_at = image.index(b"vLevelHigh") + len("vLevelHigh") + 4
    flipped = bytearray(image)
    flipped[gain_at + 7] ^= 0x40  # 0.707945 becomes 1.27e308
    write(corpus, "flipped_gain_bit", bytes(flipped))
    write(corpus, "cut_after_a_record", image[:-19])
    write(corpus, "empty", b"")
    write(corpus, "values_at_the_limits",
          record("AdjustC", struct.pack("<i", 0)) +
          b"".join(record(key, struct.pack("<d", value)) for key, value in
                   [("vLevelLow", -15.848931924611133), ("vLevelMid", 0.0), ("vLevelHigh", 15.848931924611133)]) +
          b"".join(record(key, struct.pack("<i", value)) for key, value in
                   [("NtapLow", 1), ("NtapMid", 65535), ("NtapHigh", 2), ("CrossLow", 0), ("CrossMidL", 1),
                    ("CrossMidH", 768000), ("CrossHigh", 768000), ("LevelLow", 0), ("LevelMid", 40),
                    ("LevelHigh", 1), ("DelayLow", 0), ("DelayMid", 44100), ("DelayHigh", 1)]))
    write(corpus, "duplicates_and_an_unknown_key",
          image + record("NtapLow", struct.pack("<i", 70000)) + record("Unknown", b"abcd"))


# --- dsp_instance: steps of settings, chunk lists and resets ---------------------------------------

# The fuzzers number the settings as fuzz/setting_values.h does: the integers, then the reals.
INT_KEYS = [key for key, kind, _ in SCHEMA if kind == "integer"]
REAL_KEYS = [key for key, kind, _ in SCHEMA if kind == "real"]
LAST_SETTING = len(INT_KEYS) + len(REAL_KEYS) - 1
COMMON_RATES = [8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000]
EXTREME_RATES = [0, 1, 2, 3, 384000, 705600, 768000, 843566, 843567, 0xFFFFFFFF]
REAL_SPECIALS = ["0", "-0", "1", "-1", "default", "nan", "-nan", "inf", "-inf", "max", "lowest", "min",
                 "denorm", "bound"]


class DspSteps(Draw):
    def settings(self, values):
        self.range(0, 0, 9)
        self.range(len(values), 1, 4)
        for key, value in values:
            if key in INT_KEYS:
                self.range(INT_KEYS.index(key), 0, LAST_SETTING)
                if 0 <= value <= 2500:
                    self.range(0, 0, 15)
                    self.range(value, 0, 2500)
                else:
                    self.range(14, 0, 15)
                    self.i32(value)
            else:
                self.range(len(INT_KEYS) + REAL_KEYS.index(key), 0, LAST_SETTING)
                if isinstance(value, str):
                    self.range(0, 0, 4)
                    self.pick(REAL_SPECIALS, value)
                else:
                    self.range(1, 0, 4)
                    self.u64(struct.unpack("<Q", struct.pack("<d", value))[0])

    def chunk_list(self, chunks, flags):
        """chunks: (channels, rate, samples, kind) with kind 'noise', 'silence', 'full' or 'special'."""
        self.range(3, 0, 9)
        self.range(len(chunks), 0, 8)
        for channels, rate, samples, kind in chunks:
            if channels == 2:
                self.range(1, 0, 3)
            else:
                self.range(0, 0, 3)
                self.range(channels, 0, 8)
            if rate in COMMON_RATES:
                self.range(0, 0, 15)
                self.pick(COMMON_RATES, rate)
            elif rate in EXTREME_RATES:
                self.range(15, 0, 15)
                self.pick(EXTREME_RATES, rate)
            else:
                self.range(14, 0, 15)
                self.range(rate, 0, 768000)
            if samples <= 1024:
                self.range(0, 0, 7)
                self.range(samples, 0, 1024)
            elif samples <= 4096:
                self.range(4, 0, 7)
                self.range(samples, 0, 4096)
            else:
                self.range(6, 0, 7)
                self.range(samples, 0, 40000)
            self.u32(0x12345 + samples)
            self.range({"noise": 0, "silence": 5, "full": 6, "special": 7}[kind], 0, 7)
            if kind == "special" and channels * samples != 0:
                self.range(0, 0, 5)  # a NaN somewhere
        if flags <= 3:
            self.range(1, 0, 255)
            self.range(flags, 0, 3)
        else:
            self.range(0, 0, 255)
            self.u32(flags)

    def reset(self):
        self.range(9, 0, 9)


def dsp_instance_seeds():
    s = DspSteps()
    s.chunk_list([(2, 44100, 1000, "noise"), (1, 44100, 300, "noise"), (2, 44100, 1024, "noise"),
                  (6, 48000, 200, "noise"), (2, 44100, 4000, "full")], 0)
    s.chunk_list([(2, 44100, 700, "noise")], 1)
    write("dsp_instance", "default_stream_track_end", s.data())

    s = DspSteps()
    s.chunk_list([(2, 44100, 3000, "noise"), (2, 48000, 3000, "noise"), (2, 96000, 1024, "silence")], 0)
    s.chunk_list([(2, 96000, 5000, "noise")], 2)
    s.reset()
    s.chunk_list([(2, 22050, 600, "noise"), (2, 22050, 600, "noise")], 1)
    write("dsp_instance", "rate_changes_and_stream_end", s.data())

    s = DspSteps()
    s.chunk_list([(0, 44100, 10, "noise"), (2, 44100, 0, "noise"), (3, 44100, 50, "noise"),
                  (8, 32000, 17, "special"), (2, 0, 20, "noise"), (2, 44100, 2048, "noise")], 3)
    write("dsp_instance", "unusable_and_passing_chunks", s.data())

    s = DspSteps()
    s.settings([("vLevelLow", "nan"), ("vLevelMid", "inf"), ("vLevelHigh", "-inf")])
    s.chunk_list([(2, 48000, 2000, "noise")], 0)
    s.settings([("vLevelMid", 0.5), ("vLevelHigh", "denorm")])
    s.chunk_list([(2, 48000, 1500, "full")], 1)
    write("dsp_instance", "nonfinite_gains", s.data())

    s = DspSteps()
    s.settings([("NtapLow", -2**31), ("NtapMid", 0), ("NtapHigh", 2), ("AdjustC", 0)])
    s.settings([("CrossLow", 2**31 - 1), ("CrossMidL", -5), ("CrossMidH", 30000), ("CrossHigh", -2**31)])
    s.settings([("DelayLow", -1), ("DelayMid", 13), ("DelayHigh", 2**31 - 1)])
    s.chunk_list([(2, 8000, 3000, "noise"), (2, 11025, 2000, "noise")], 1)
    write("dsp_instance", "hostile_settings", s.data())

    s = DspSteps()
    s.chunk_list([(2, 0xFFFFFFFF, 100, "noise"), (2, 1, 5, "noise"), (2, 3, 30, "noise")], 1)
    s.settings([("NtapLow", 65535), ("DelayLow", 44100)])
    s.chunk_list([(2, 843567, 100, "noise"), (2, 44100, 200, "noise")], 1)
    write("dsp_instance", "refused_and_tiny_rates", s.data())

    # Banks of the largest block length take seconds each under the sanitizers: these seeds are
    # run once apiece rather than mutated in the short run.
    s = DspSteps()
    s.settings([("NtapLow", 65535), ("NtapMid", 65535), ("NtapHigh", 65535), ("DelayHigh", 44100)])
    s.chunk_list([(2, 768000, 500, "noise")], 1)
    write("dsp_instance_limits", "limits_at_768000", s.data())

    s = DspSteps()
    s.settings([("NtapHigh", 65535), ("DelayMid", 44100)])
    s.chunk_list([(2, 843567, 3000, "noise"), (2, 843566, 3000, "noise"), (2, 843567, 10, "noise")], 0)
    write("dsp_instance_limits", "fastest_rate_and_the_first_refused", s.data())


# --- page_logic: messages and what the user does between them ------------------------------------

DIALOG_IDS = [1001, 1002, 1003, 1004, 1005, 1006, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1015, 1016,
              1017, 1018, 1019, 1020, 1021, -1]
BOX_IDS = [1001, 1016, 1017, 1002, 1018, 1019, 1020, 1008, 1015, 1009]
SLIDER_IDS = [1003, 1012, 1004]
NUMBER_SPECIALS = [0, 1, 40, 41, 44100, 65535, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF]


class PageSteps(Draw):
    def initialise(self):
        self.range(0, 0, 11)

    def command(self, control, sender):
        """sender: a control id, None for no window, or ('raw', number)."""
        self.range(1, 0, 11)
        if control in DIALOG_IDS:
            self.range(1, 0, 7)
            self.pick(DIALOG_IDS, control)
        else:
            self.range(0, 0, 7)
            self.i32(control)
        if sender is None:
            self.range(0, 0, 3)
        elif isinstance(sender, tuple):
            self.range(1, 0, 3)
            self.u32(sender[1])
        else:
            self.range(2, 0, 3)
            self.pick(DIALOG_IDS, sender)

    def vertical_scroll(self):
        self.range(4, 0, 11)

    def number(self, value):
        if value in NUMBER_SPECIALS:
            self.range(0, 0, 2)
            self.pick(NUMBER_SPECIALS, value)
        else:
            self.range(2, 0, 2)
            self.u32(value)

    def type_into(self, box, value):
        self.range(5, 0, 11)
        self.pick(BOX_IDS, box)
        self.number(value)

    def drag(self, slider, position):
        self.range(7, 0, 11)
        self.pick(SLIDER_IDS, slider)
        self.i32(position)

    def click_check_box(self):
        self.range(8, 0, 11)

    def set_elsewhere(self, key, value):
        self.range(9, 0, 11)
        if key in INT_KEYS:
            self.range(INT_KEYS.index(key), 0, LAST_SETTING)
            self.number(value & 0xFFFFFFFF)
        else:
            self.range(len(INT_KEYS) + REAL_KEYS.index(key), 0, LAST_SETTING)
            self.u64(struct.unpack("<Q", struct.pack("<d", value))[0])


def page_logic_seeds():
    s = PageSteps()
    s.initialise()
    write("page_logic", "open_with_defaults", s.data())

    s = PageSteps()
    s.initialise()
    s.type_into(1008, 10)
    s.command(1008, 1008)
    s.type_into(1001, 0)
    s.command(1001, 1001)
    s.drag(1012, 40)
    s.vertical_scroll()
    s.click_check_box()
    s.command(1021, 1021)
    s.click_check_box()
    s.command(1021, 1021)
    write("page_logic", "edit_every_kind_of_control", s.data())

    s = PageSteps()
    s.set_elsewhere("LevelLow", -7)
    s.set_elsewhere("LevelHigh", 0x7FFFFFFF)
    s.set_elsewhere("DelayMid", -2**31)
    s.set_elsewhere("AdjustC", 5)
    s.set_elsewhere("vLevelMid", math.nan)
    s.initialise()
    s.command(1021, None)
    s.command(1021, ("raw", 0x10000 + 1021))
    s.command(4242, 1003)
    s.command(-1, -1)
    s.vertical_scroll()
    s.type_into(1009, 0xFFFFFFFF)
    s.command(1009, ("raw", 7))
    write("page_logic", "damaged_settings_and_stray_commands", s.data())

    s = PageSteps()
    s.vertical_scroll()
    s.command(1015, 1015)
    s.command(1002, 1021)
    s.initialise()
    s.initialise()
    write("page_logic", "messages_before_opening", s.data())


# --- live_engine: steps of a hostile host ------------------------------------------------------

def control_symbols():
    """The plug-in's controls in port order, from the port enumeration in lv2/controls.h."""
    import re
    with open(os.path.join(HERE, "..", "lv2", "controls.h")) as header:
        text = header.read()
    body = text[text.index("enum Port"):text.index("port_count")]
    ports = re.findall(r"port_(\w+)", body)
    return ports[ports.index("cross_low"):]


CONTROLS = control_symbols()
# The ranges of the controls a seed sets by a drawn float (those of lv2/controls.cpp).
FLOAT_RANGES = {"cross": (0.0, 96000.0), "level": (-20.0, 0.0), "mute": (0.0, 1.0), "invert": (0.0, 1.0),
                "adjust": (0.0, 1.0)}
LIVE_RATES = [8000, 22050, 32000, 88200, 96000, 192000]
LIVE_RUN, LIVE_CONTROLS, LIVE_OLDEST_OR_NEWEST, LIVE_ALL_JOBS, LIVE_LOSE, LIVE_REFUSE, LIVE_RESTART, \
    LIVE_FREEWHEEL = 0, 4, 6, 7, 8, 9, 10, 11


class LiveSteps(Draw):
    """The live engine fuzzer's input: a rate, whether tap counts stay modest, the first
    controls, then steps."""

    def __init__(self, rate=48000, modest=True, controls=()):
        super().__init__()
        if rate in (44100, 48000):
            self.range(2, 0, 19)
            self.boolean(rate == 44100)
        elif rate in LIVE_RATES:
            self.range(0, 0, 19)
            self.pick(LIVE_RATES, rate)
        else:
            self.range(1, 0, 19)
            self.range(rate, 1, 400000)
        self.range(0 if modest else 9, 0, 9)
        self.control_values(controls)
        self.u64(0x9E3779B97F4A7C15)  # the input samples' seed

    def boolean(self, value):
        self.range(1 if value else 0, 0, 255)

    def float_in(self, value, low, high):
        self.u32(round((value - low) / (high - low) * 0xFFFFFFFF))

    def control_values(self, controls):
        self.range(len(controls), 0, 4)
        for symbol, value in controls:
            self.range(CONTROLS.index(symbol), 0, len(CONTROLS) - 1)
            if value == "nan":
                self.range(0, 0, 19)
            elif value == "max":
                self.range(3, 0, 19)
            elif symbol.startswith(("taps_", "delay_")):
                self.range(4, 0, 19)
                small = 400 if symbol.startswith("taps_") else 60
                if value <= small:
                    self.range(3, 0, 19)
                    self.range(value, 0, small)
                else:
                    self.range(1, 0, 19)
                    self.range(value, 0, 4001 if symbol.startswith("taps_") else 2000)
            else:
                self.range(4, 0, 19)
                self.float_in(value, *FLOAT_RANGES[symbol.split("_")[0]])

    def run(self, frames, kind="noise"):
        """kind: silence, noise, loud (peak 1000) or damaged (NaN, infinities, huge values)."""
        self.range(LIVE_RUN, 0, 11)
        if frames <= 16:
            self.range(1, 0, 9)
            self.range(frames, 0, 16)
        elif frames <= 1024:
            self.range(2, 0, 9)
            self.range(frames, 1, 1024)
        else:
            self.range(0, 0, 9)
            self.range(frames, 1, 8192)
        self.range({"silence": 0, "loud": 1, "damaged": 2, "noise": 3}[kind], 0, 7)
        if kind == "loud":
            self.float_in(1000.0, 0.0, 2000.0)

    def controls(self, controls):
        self.range(LIVE_CONTROLS, 0, 11)
        self.control_values(controls)

    def job(self, newest):
        self.range(LIVE_OLDEST_OR_NEWEST, 0, 11)
        self.boolean(newest)

    def all_jobs(self):
        self.range(LIVE_ALL_JOBS, 0, 11)

    def lose(self, job, which, drop_later_answers):
        """Loses the oldest answer, or job number `which` (modulo the jobs queued)."""
        self.range(LIVE_LOSE, 0, 11)
        self.boolean(job)
        self.range(which, 0, 255)
        self.boolean(drop_later_answers)

    def refuse(self, schedules):
        self.range(LIVE_REFUSE, 0, 11)
        self.range(schedules, 0, 8)

    def restart(self, lose_messages):
        self.range(LIVE_RESTART, 0, 11)
        self.boolean(lose_messages)

    def freewheel(self, on):
        self.range(LIVE_FREEWHEEL, 0, 11)
        self.boolean(on)


def live_engine_seeds():
    s = LiveSteps()
    for _ in range(6):
        s.run(256)
        s.all_jobs()
    write("live_engine", "defaults_with_a_worker", s.data())

    s = LiveSteps(44100, controls=[("cross_mid_low", 500.0), ("taps_low", 301)])
    s.run(512)
    s.controls([("taps_low", 1201), ("cross_high", 5000.0)])
    s.run(64)
    s.job(newest=False)
    s.run(1000)
    s.controls([("cross_mid_low", 350.0)])
    s.run(7)
    s.controls([("cross_mid_low", 360.0)])
    s.run(9)
    s.job(newest=True)
    s.job(newest=False)
    s.run(300)
    write("live_engine", "changes_with_jobs_out_of_order", s.data())

    s = LiveSteps(controls=[("taps_mid", 201)])
    s.refuse(5)
    s.controls([("taps_low", 801)])
    s.run(128)
    s.run(128)
    s.lose(job=True, which=0, drop_later_answers=True)
    s.lose(job=False, which=0, drop_later_answers=True)
    s.controls([("taps_high", 2001), ("delay_high", 40)])
    s.run(1024)
    s.all_jobs()
    s.run(1024)
    s.restart(lose_messages=True)
    s.controls([("taps_low", 3001)])
    s.run(900)
    write("live_engine", "refused_lost_and_a_restart", s.data())

    s = LiveSteps(96000, controls=[("delay_low", 1500), ("level_mid", -6.0)])
    s.freewheel(True)
    s.controls([("taps_low", 4001), ("invert_high", 1.0)])
    s.run(8192, "loud")
    s.controls([("mute_low", 1.0), ("taps_high", 3)])
    s.run(5000)
    s.freewheel(False)
    s.controls([("taps_high", 65)])
    s.run(0)
    s.run(3, "damaged")
    s.run(4096, "damaged")
    write("live_engine", "freewheeling_loud_and_damaged", s.data())

    s = LiveSteps(48000, modest=False, controls=[("taps_low", "max"), ("delay_low", "max")])
    s.run(2048)
    s.controls([("taps_mid", "nan"), ("cross_mid_low", 0.0), ("adjust", 0.0)])
    s.run(4096)
    s.job(newest=True)
    s.run(4096)
    write("live_engine", "longest_filters", s.data())

    s = LiveSteps(22050, controls=[("taps_low", 31)])
    for step in range(12):
        s.controls([("cross_mid_low", 250.0 + 10 * step), ("taps_low", 31 + 2 * step)])
        s.run(1 + 97 * step % 700)
        if step % 3 == 0:
            s.job(newest=step % 2 == 0)
    write("live_engine", "automation", s.data())


if __name__ == "__main__":
    settings_image_seeds()
    cli_settings_image_seeds()
    # The plug-in's state takes the images the command-line host's store takes.
    cli_settings_image_seeds("plugin_state_image")
    dsp_instance_seeds()
    page_logic_seeds()
    live_engine_seeds()
