#!/usr/bin/env python3
"""compare.py REFERENCE RECORDING OFFSET [NAME ...]: for each channel of RECORDING (32-bit
float WAV), how its frames OFFSET onwards differ from REFERENCE's channel of the same number,
frame by frame, over the frames both have. REFERENCE probe:INPUT stands for what the probe
plug-ins (probe.cpp) make of the stereo file INPUT: its channels times 1, 0.5 and -0.25, which
are exact in float. RECORDING may be several mono files joined by commas (a bounce's files),
read as the channels of one recording. A frame differs when the difference is beyond one
float rounding of the reference value plus 2^-40 (what double-precision transforms leave at
full scale), as in tests/lv2/lv2_compare. Prints one line per channel; exit status 0 when no
frame differs, 1 when some do, 2 when a file cannot be read."""

import struct
import sys


def read_wav(path):
    """The interleaved samples, channel count and rate of a 32-bit float WAV (or BWF) file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    at, channels, rate, samples = 12, None, None, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = data[at + 8:at + 8 + size]
        if kind == b"fmt ":
            code, channels, rate = struct.unpack_from("<HHI", body)
            bits = struct.unpack_from("<H", body, 14)[0]
            if code == 0xFFFE:  # extensible: the sub-format's first two bytes are the code
                code = struct.unpack_from("<H", body, 24)[0]
            if code != 3 or bits != 32:
                raise ValueError(f"{path}: not 32-bit float samples")
        elif kind == b"data":
            samples = struct.unpack(f"<{len(body) // 4}f", body[:len(body) // 4 * 4])
        at += 8 + size + (size & 1)
    if channels is None or samples is None:
        raise ValueError(f"{path}: no format or no samples")
    return samples, channels, rate


def read_channels(paths):
    """The files at paths, each of one channel, as the channels of one recording, or the one
    file at paths[0] as it is."""
    if len(paths) == 1:
        return read_wav(paths[0])
    files = [read_wav(path) for path in paths]
    if any(channels != 1 or rate != files[0][2] for _, channels, rate in files):
        raise ValueError("the files to join are not mono files at one rate")
    frames = min(len(samples) for samples, _, _ in files)
    return [files[c][0][i] for i in range(frames) for c in range(len(files))], len(files), files[0][2]


PROBE_GAINS = (1.0, 0.5, -0.25)


def probe_output(path):
    """The six channels the probe plug-ins write for the stereo file at path."""
    stereo, channels, rate = read_wav(path)
    if channels != 2:
        raise ValueError(f"{path}: not stereo")
    six = []
    for i in range(len(stereo) // 2):
        for gain in PROBE_GAINS:
            six += (gain * stereo[2 * i], gain * stereo[2 * i + 1])
    return six, 6, rate


def main(argv):
    try:
        reference = argv[1]
        want, want_channels, want_rate = (probe_output(reference[6:]) if reference.startswith("probe:")
                                          else read_wav(reference))
        got, got_channels, got_rate = read_channels(argv[2].split(","))
    except (OSError, ValueError, IndexError, struct.error) as problem:
        print(f"compare.py: {problem}", file=sys.stderr)
        return 2
    offset = int(argv[3])
    names = argv[4:]
    if want_rate != got_rate or got_channels > want_channels:
        print("compare.py: the recording's rate or channel count does not fit the reference", file=sys.stderr)
        return 2
    frames = min(len(want) // want_channels, len(got) // got_channels - offset)
    if frames <= 0:
        print("compare.py: the recording ends before its offset", file=sys.stderr)
        return 2
    ulp, floor = 2.0 ** -23, 2.0 ** -40
    any_differ = False
    for c in range(got_channels):
        largest = peak = 0.0
        count, first, last = 0, -1, -1
        for i in range(frames):
            w = want[i * want_channels + c]
            d = abs(got[(i + offset) * got_channels + c] - w)
            peak = max(peak, abs(w))
            largest = max(largest, d)
            if d > ulp * abs(w) + floor:
                count += 1
                last = i
                if first < 0:
                    first = i
        name = names[c] if c < len(names) else f"channel {c + 1}"
        if count:
            any_differ = True
            print(f"  {name}: {count} of {frames} frames differ, frames {first} to {last}, "
                  f"largest difference {largest:.3g} (peak {peak:.3g})")
        else:
            print(f"  {name}: all {frames} frames equal to float precision (peak {peak:.3g})")
    return 1 if any_differ else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
