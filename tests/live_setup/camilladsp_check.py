#!/usr/bin/env python3
"""camilladsp_check.py CONFIG.yml [--input RAW --reference RAW]: checks a CamillaDSP configuration
against the format CamillaDSP's documentation gives (version 4: devices, mixers, filters of
type Conv, Delay and Gain, the pipeline), since CamillaDSP itself is not packaged here:

- only the documented sections and, in each device, mixer, filter and step, only documented
  keys, each of its documented type and range (a Delay's delay_unit, a Gain's -150 to +150 dB,
  a Conv's Wav file that exists and holds one channel of floats);
- the pipeline names defined mixers and filters only, each filter step's channels exist at
  that point, each mixer takes the channels the step before gives, and the last step gives
  the playback device's channel count.

With --input (raw stereo 32-bit floats) and --reference (`tessivane process`'s aligned output
of it, six channels of the same floats) the pipeline is also run as the documentation defines
its steps (a mixer sums its sources with their gains; Conv convolves; Delay delays by whole
samples; Gain multiplies), in doubles, and must give the reference delayed by the filters'
common delay (the `latency` in the file's comment) within float rounding of the input and
reference files. Exit status 0 when every check holds."""
import array
import math
import os
import re
import sys

import yaml

SAMPLE_FORMATS = {"S16_LE", "S24_3_LE", "S24_4_RJ_LE", "S24_4_LJ_LE", "S32_LE", "F32_LE", "F64_LE"}
CAPTURE_TYPES = {"RawFile", "WavFile", "Stdin", "SignalGenerator", "Wasapi", "Asio", "CoreAudio", "Alsa", "PipeWire"}
PLAYBACK_TYPES = {"File", "Stdout", "Wasapi", "Asio", "CoreAudio", "Alsa", "PipeWire"}
DELAY_UNITS = {"s", "ms", "us", "mm", "samples"}
TOP_KEYS = {"title", "description", "devices", "mixers", "filters", "processors", "pipeline"}
DEVICE_KEYS = {"samplerate", "chunksize", "queuelimit", "silence_threshold", "silence_timeout_s", "target_level",
               "adjust_interval_s", "enable_rate_adjust", "resampler", "capture_samplerate", "stop_on_rate_change",
               "rate_measure_interval_s", "volume_ramp_time_ms", "volume_limit", "multithreaded", "worker_threads",
               "capture", "playback"}
FILE_DEVICE_KEYS = {"type", "channels", "filename", "format", "extra_samples", "skip_bytes", "read_bytes", "labels",
                    "wav_header", "use_rf64", "device"}

errors = []


def fail(where, what):
    errors.append("%s: %s" % (where, what))


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def known_keys(where, mapping, allowed):
    if not isinstance(mapping, dict):
        fail(where, "is no mapping")
        return False
    for key in mapping:
        if key not in allowed:
            fail(where, "unknown key %r" % key)
    return True


def wav_floats(path):
    """(channels, rate, samples as doubles) of a WAV of 32- or 64-bit floats."""
    with open(path, "rb") as file:
        raw = file.read()
    if raw[:4] != b"RIFF" or raw[8:12] != b"WAVE":
        raise ValueError("no WAV file")
    at, fmt = 12, None
    while at + 8 <= len(raw):
        kind, size = raw[at:at + 4], int.from_bytes(raw[at + 4:at + 8], "little")
        body = raw[at + 8:at + 8 + size]
        if kind == b"fmt ":
            tag, channels = int.from_bytes(body[0:2], "little"), int.from_bytes(body[2:4], "little")
            rate, bits = int.from_bytes(body[4:8], "little"), int.from_bytes(body[14:16], "little")
            if tag == 0xFFFE:
                tag = int.from_bytes(body[24:26], "little")
            fmt = (tag, channels, rate, bits)
        elif kind == b"data":
            if fmt is None or fmt[0] != 3 or fmt[3] not in (32, 64):
                raise ValueError("no float samples")
            data = array.array("d" if fmt[3] == 64 else "f")
            data.frombytes(body[:len(body) // data.itemsize * data.itemsize])
            return fmt[1], fmt[2], [float(v) for v in data]
        at += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def check_device(where, device, types, needs_format):
    if not known_keys(where, device, FILE_DEVICE_KEYS):
        return None
    if device.get("type") not in types:
        fail(where, "type %r is none of %s" % (device.get("type"), sorted(types)))
    if not is_int(device.get("channels")) or device["channels"] < 1:
        fail(where, "channels must be a whole number from 1")
    if needs_format and device.get("format") not in SAMPLE_FORMATS:
        fail(where, "format %r is no sample format" % device.get("format"))
    extra = device.get("extra_samples")
    if extra is not None and (not is_int(extra) or extra < 0):
        fail(where, "extra_samples must be a whole number from 0")
    return device.get("channels")


def check_filter(name, spec, folder):
    where = "filters.%s" % name
    if not known_keys(where, spec, {"type", "parameters", "description"}):
        return
    kind, parameters = spec.get("type"), spec.get("parameters")
    if not isinstance(parameters, dict):
        fail(where, "parameters must be a mapping")
        return
    if kind == "Conv":
        known_keys(where + ".parameters", parameters, {"type", "filename", "channel", "format", "skip_bytes_lines",
                                                       "read_bytes_lines", "values", "length"})
        if parameters.get("type") != "Wav":
            fail(where, "a Conv of type %r (these exports write Wav)" % parameters.get("type"))
            return
        filename = parameters.get("filename")
        if not isinstance(filename, str):
            fail(where, "filename must be a string")
            return
        path = filename if os.path.isabs(filename) else os.path.join(folder, filename)
        channel = parameters.get("channel", 0)
        if not is_int(channel) or channel < 0:
            fail(where, "channel must be a whole number from 0")
        try:
            channels, _, samples = wav_floats(path)
            if channel >= channels:
                fail(where, "channel %d of a %d-channel file" % (channel, channels))
            if not samples:
                fail(where, "the kernel is empty")
        except (OSError, ValueError) as error:
            fail(where, "%s: %s" % (path, error))
    elif kind == "Delay":
        known_keys(where + ".parameters", parameters, {"delay", "delay_unit", "subsample"})
        if not is_number(parameters.get("delay")) or parameters["delay"] < 0:
            fail(where, "delay must be a number from 0")
        if parameters.get("delay_unit") not in DELAY_UNITS:
            fail(where, "delay_unit %r is none of %s" % (parameters.get("delay_unit"), sorted(DELAY_UNITS)))
        if parameters.get("subsample") not in (None, True, False):
            fail(where, "subsample must be true or false")
    elif kind == "Gain":
        known_keys(where + ".parameters", parameters, {"gain", "scale", "inverted", "mute"})
        scale = parameters.get("scale", "dB")
        gain = parameters.get("gain")
        if scale not in ("dB", "linear", None):
            fail(where, "scale %r is neither dB nor linear" % scale)
        if not is_number(gain):
            fail(where, "gain must be a number")
        elif scale in ("dB", None) and not -150 <= gain <= 150:
            fail(where, "a gain of %g dB is outside -150 to +150" % gain)
        elif scale == "linear" and not -10 <= gain <= 10:
            fail(where, "a linear gain of %g is outside -10 to +10" % gain)
        for flag in ("inverted", "mute"):
            if parameters.get(flag) not in (None, True, False):
                fail(where, "%s must be true or false" % flag)
    else:
        fail(where, "type %r (these exports write Conv, Delay and Gain)" % kind)


def check_mixer(name, mixer):
    where = "mixers.%s" % name
    if not known_keys(where, mixer, {"description", "labels", "channels", "mapping"}):
        return None
    channels = mixer.get("channels")
    if not known_keys(where + ".channels", channels, {"in", "out"}) or not is_int(channels.get("in")) or \
            not is_int(channels.get("out")):
        fail(where, "channels needs whole numbers in and out")
        return None
    seen = set()
    for entry in mixer.get("mapping") or []:
        known_keys(where + ".mapping", entry, {"dest", "sources", "mute"})
        dest = entry.get("dest")
        if not is_int(dest) or not 0 <= dest < channels["out"] or dest in seen:
            fail(where, "dest %r is not a new output channel below %d" % (dest, channels["out"]))
        seen.add(dest)
        for source in entry.get("sources") or []:
            known_keys(where + ".sources", source, {"channel", "gain", "scale", "inverted", "mute"})
            if not is_int(source.get("channel")) or not 0 <= source["channel"] < channels["in"]:
                fail(where, "source channel %r is not below %d" % (source.get("channel"), channels["in"]))
            if source.get("scale", "dB") not in ("dB", "linear") or not is_number(source.get("gain", 0)):
                fail(where, "a source's gain needs a number and a scale of dB or linear")
    return channels["in"], channels["out"]


def check(config, folder):
    if not known_keys("the file", config, TOP_KEYS):
        return None
    devices = config.get("devices")
    if not known_keys("devices", devices, DEVICE_KEYS):
        return None
    for key in ("samplerate", "chunksize"):
        if not is_int(devices.get(key)) or devices[key] < 1:
            fail("devices", "%s must be a whole number from 1" % key)
    capture = check_device("devices.capture", devices.get("capture"), CAPTURE_TYPES, True)
    playback = check_device("devices.playback", devices.get("playback"), PLAYBACK_TYPES, True)
    filters = config.get("filters") or {}
    mixers = config.get("mixers") or {}
    for name, spec in filters.items():
        check_filter(name, spec, folder)
    shapes = {name: check_mixer(name, mixer) for name, mixer in mixers.items()}
    channels = capture
    pipeline = config.get("pipeline")
    if not isinstance(pipeline, list) or not pipeline:
        fail("pipeline", "must be a list of steps")
        return None
    for number, step in enumerate(pipeline):
        where = "pipeline step %d" % number
        known_keys(where, step, {"type", "name", "names", "channels", "description", "bypassed"})
        if step.get("type") == "Mixer":
            shape = shapes.get(step.get("name"))
            if step.get("name") not in mixers:
                fail(where, "names no defined mixer")
            elif shape is not None:
                if shape[0] != channels:
                    fail(where, "the mixer takes %d channels, the step before gives %s" % (shape[0], channels))
                channels = shape[1]
        elif step.get("type") == "Filter":
            for name in step.get("names") or []:
                if name not in filters:
                    fail(where, "names no defined filter %r" % name)
            for channel in step.get("channels") or []:
                if not is_int(channel) or channels is None or not 0 <= channel < channels:
                    fail(where, "channel %r does not exist here (%s channels)" % (channel, channels))
        else:
            fail(where, "type %r (these exports write Mixer and Filter steps)" % step.get("type"))
    if channels != playback:
        fail("pipeline", "ends with %s channels, the playback device takes %s" % (channels, playback))
    return channels


def read_floats(path):
    data = array.array("f")
    with open(path, "rb") as file:
        data.frombytes(file.read())
    return [float(v) for v in data]


def run(config, folder, input_path):
    """The pipeline run on the input as the documentation defines each step."""
    capture = config["devices"]["capture"]["channels"]
    samples = read_floats(input_path)
    frames = len(samples) // capture
    signal = [[samples[i * capture + c] for i in range(frames)] for c in range(capture)]
    for step in config["pipeline"]:
        if step["type"] == "Mixer":
            mixer = config["mixers"][step["name"]]
            out = [[0.0] * frames for _ in range(mixer["channels"]["out"])]
            for entry in mixer["mapping"]:
                if entry.get("mute"):
                    continue
                for source in entry["sources"]:
                    gain = source.get("gain", 0)
                    gain = 10 ** (gain / 20) if source.get("scale", "dB") == "dB" else gain
                    gain = -gain if source.get("inverted") else gain
                    for i, value in enumerate(signal[source["channel"]]):
                        out[entry["dest"]][i] += gain * value
            signal = out
            continue
        for name in step["names"]:
            spec = config["filters"][name]
            parameters = spec["parameters"]
            for channel in step.get("channels", range(len(signal))):
                x = signal[channel]
                if spec["type"] == "Conv":
                    path = parameters["filename"]
                    kernel = wav_floats(path if os.path.isabs(path) else os.path.join(folder, path))[2]
                    y = [0.0] * frames
                    for k, h in enumerate(kernel):
                        if h != 0.0:
                            for i in range(k, frames):
                                y[i] += h * x[i - k]
                elif spec["type"] == "Delay":
                    delay = int(parameters["delay"])
                    y = [0.0] * min(delay, frames) + x[:max(frames - delay, 0)]
                else:
                    gain = parameters["gain"]
                    gain = 10 ** (gain / 20) if parameters.get("scale", "dB") == "dB" else gain
                    gain = 0.0 if parameters.get("mute") else (-gain if parameters.get("inverted") else gain)
                    y = [gain * v for v in x]
                signal[channel] = y
    return signal


def main():
    args = sys.argv[1:]
    options = {}
    for flag in ("--input", "--reference"):
        if flag in args:
            at = args.index(flag)
            options[flag] = args[at + 1]
            del args[at:at + 2]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    path = args[0]
    with open(path) as file:
        text = file.read()
    config = yaml.safe_load(text)
    folder = os.path.dirname(os.path.abspath(path))
    check(config, folder)
    if errors:
        for error in errors:
            print("camilladsp_check: %s: %s" % (path, error))
        return 1
    print("camilladsp_check: %s: the documented format holds" % path)
    if "--input" not in options:
        return 0
    match = re.search(r"every band (\d+) samples behind the input", text)
    if not match:
        print("camilladsp_check: the file does not say its latency")
        return 1
    latency = int(match.group(1))
    bands = run(config, folder, options["--input"])
    reference = read_floats(options["--reference"])
    channels = len(bands)
    frames = len(bands[0])
    peak = max(abs(v) for v in reference)
    largest = 0.0
    for i in range(latency, frames):
        for c in range(channels):
            want = reference[(i - latency) * channels + c]
            largest = max(largest, abs(bands[c][i] - want))
    # The input and the reference are floats: each rounds once, so the model's double
    # arithmetic on the float input meets the float reference within a few float steps of the peak.
    limit = peak * 2.0 ** -24 * 8
    below = 20 * math.log10(peak / largest) if largest > 0 else float("inf")
    print("camilladsp_check: the pipeline run on the input: latency %d, %d frames, largest difference %.3g (%.1f dB "
          "below the peak)%s" % (latency, frames - latency, largest, below, "" if largest <= limit else ", TOO FAR"))
    return 0 if largest <= limit else 1


if __name__ == "__main__":
    sys.exit(main())
