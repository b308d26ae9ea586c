#!/usr/bin/env bash
# A WAV output past 4 GiB: 2100 s of stereo at 44100 Hz crossed over into six channels of
# 64-bit floats (about 4.2 GiB) must come out as RF64 whose ds64 chunk gives every sample, where
# a plain WAV's 32-bit sizes would wrap. Kept out of the default test command for the time and
# the disk it takes (about 4.6 GiB under $TMPDIR, or /dev/shm where it has the room).
# Usage: scripts/large_output_test.sh [BUILD_DIR]   (default build/native, built if missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
if [ ! -x "$build/tessivane" ]; then
  cmake --preset native >/dev/null
  cmake --build --preset native -j "$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target tessivane
fi
tool=$PWD/$build/tessivane

room=${TMPDIR:-/tmp}
[ "$(df -k --output=avail /dev/shm 2>/dev/null | tail -1)" -gt 6000000 ] 2>/dev/null && room=/dev/shm
work=$(mktemp -d "$room/tessivane-large-XXXXXX")
trap 'rm -rf "$work"' EXIT

seconds=2100
rate=44100
frames=$(( seconds * rate ))
"$tool" --defaults -q generate "$work/in.wav" --seconds "$seconds" --rate "$rate" --format pcm16
"$tool" --defaults -q process "$work/in.wav" -o "$work/out.wav" --format double

read_le() {  # read_le FILE OFFSET BYTES: an unsigned little-endian number
  od -An -t u"$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '
}
magic=$(head -c 4 "$work/out.wav")
size=$(stat -c %s "$work/out.wav")
[ "$magic" = "RF64" ] || { echo "FAIL: a ${size}-byte output starts with '$magic', not RF64"; exit 1; }
[ "$(head -c 16 "$work/out.wav" | tail -c 4)" = "ds64" ] || { echo "FAIL: no ds64 chunk after the RF64 header"; exit 1; }
data_bytes=$(read_le "$work/out.wav" 28 8)
samples=$(( data_bytes / (6 * 8) ))
[ "$samples" -eq "$frames" ] || { echo "FAIL: the ds64 chunk gives $samples samples, the input has $frames"; exit 1; }
[ "$size" -gt $(( 4 * 1024 * 1024 * 1024 )) ] || { echo "FAIL: the output is only $size bytes"; exit 1; }
echo "ok: $size bytes of RF64, $samples samples of six channels, as many as the input"
