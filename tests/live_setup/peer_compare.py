#!/usr/bin/env python3
"""peer_compare.py REFERENCE PEER CHANNELS [--lead-max N] [--skip-last N] [--steps N]: checks that PEER, another convolver's
output (raw little-endian 32-bit floats, CHANNELS interleaved, or a WAV of such floats), is REFERENCE (`tessivane process`'s
aligned output, the same format) delayed by some lead, to the precision of float arithmetic.

The lead is found where the reference's first loud stretch recurs within that precision; the
peer's own I/O delay and the filters' common delay are in it, and it is printed so the caller
checks it against what the peer's configuration says. The samples compared are those both files
hold after the lead. A float convolver rounds each product and sum to a 24-bit mantissa, so its
error grows with the signal and the kernel, not with each sample's size: it is held within
STEPS float steps (2^-24) of the reference's peak. The default, 64 (114 dB below the peak),
covers the rounding a sample meets in a partitioned float FFT (its log2 stages and the
partitions' additions) with margin; a peer whose arithmetic rounds more is given its own
figure by the caller. Every fault of the plan (a kernel, a delay, a gain, a channel wrong)
is orders of magnitude above either."""
import array
import sys

STEP = 2.0 ** -24


def wav_samples(path, raw):
    """The data chunk of a WAV of 32-bit floats (plain or extensible)."""
    at, fmt = 12, None
    while at + 8 <= len(raw):
        kind, size = raw[at:at + 4], int.from_bytes(raw[at + 4:at + 8], "little")
        body = raw[at + 8:at + 8 + size]
        if kind == b"fmt ":
            fmt = int.from_bytes(body[0:2], "little"), int.from_bytes(body[14:16], "little")
            if fmt[0] == 0xFFFE:
                fmt = int.from_bytes(body[24:26], "little"), fmt[1]
        elif kind == b"data":
            if fmt != (3, 32):
                raise SystemExit("peer_compare: %s holds no 32-bit float samples" % path)
            return body[:len(body) // 4 * 4]
        at += 8 + size + (size & 1)
    raise SystemExit("peer_compare: %s has no data chunk" % path)


def read(path):
    data = array.array("f")
    with open(path, "rb") as file:
        raw = file.read()
    if raw[:4] == b"RIFF" and raw[8:12] == b"WAVE":
        raw = wav_samples(path, raw)
    data.frombytes(raw)
    if sys.byteorder != "little":
        data.byteswap()
    return data


def main():
    args = sys.argv[1:]
    numbers = {"--lead-max": 1 << 17, "--skip-last": 0, "--steps": 64}
    for flag in numbers:
        if flag in args:
            at = args.index(flag)
            numbers[flag] = int(args[at + 1])
            del args[at:at + 2]
    lead_max, skip_last, steps = numbers["--lead-max"], numbers["--skip-last"], numbers["--steps"]
    if len(args) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    reference, peer, channels = read(args[0]), read(args[1]), int(args[2])
    if len(reference) % channels or len(peer) % channels:
        print("peer_compare: a file is not whole frames of %d channels" % channels, file=sys.stderr)
        return 2
    frames, peer_frames = len(reference) // channels, len(peer) // channels
    peak = max(abs(v) for v in reference)
    if peak == 0.0:
        print("peer_compare: the reference is silent", file=sys.stderr)
        return 2
    limit = STEP * steps * peak
    loud = next(i for i in range(frames)
                if max(abs(v) for v in reference[i * channels:(i + 1) * channels]) >= 0.1 * peak)
    stretch = min(256, frames - loud)
    lead = -1
    for offset in range(0, min(lead_max, peer_frames - loud - stretch) + 1):
        base_r, base_p = loud * channels, (loud + offset) * channels
        if all(abs(peer[base_p + k] - reference[base_r + k]) <= limit for k in range(stretch * channels)):
            lead = offset
            break
    if lead < 0:
        print("peer_compare: the reference's first loud stretch is nowhere in the peer's output")
        return 1
    compared = min(frames - skip_last, peer_frames - lead)
    largest, worst = 0.0, 0
    for i in range(compared * channels):
        difference = abs(peer[lead * channels + i] - reference[i])
        if difference > largest:
            largest, worst = difference, i
    import math
    below = 20 * math.log10(peak / largest) if largest > 0 else float("inf")
    verdict = "within float arithmetic" if largest <= limit else "TOO FAR"
    print("lead %d: %d frames compared, peak %.3g, largest difference %.3g (%.1f dB below the peak; frame %d, "
          "channel %d), %s" % (lead, compared, peak, largest, below, worst // channels, worst % channels, verdict))
    return 0 if largest <= limit else 1


if __name__ == "__main__":
    sys.exit(main())
