#!/usr/bin/env bash
# The main job: build what is missing, cross the project's own test signal (a sine sweep and
# pink noise) over with the component as the player would load it, and leave the six-channel
# file, the three band files and the response plot in one folder (default ./tessivane-demo).
# It uses the component's default settings, whatever is stored for the user.
#   TESSIVANE_BUILD_DIR=DIR  build there instead of the native preset's build/native
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-tessivane-demo}"

cd "$root"
if [ -f scripts/install_deps.sh ]; then
  bash scripts/install_deps.sh main
fi
if [ -n "${TESSIVANE_BUILD_DIR:-}" ]; then
  cmake -S "$root" -B "$TESSIVANE_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$TESSIVANE_BUILD_DIR" --target tessivane
  tool="$(cd "$TESSIVANE_BUILD_DIR" && pwd)/tessivane"
else
  cmake --preset native
  cmake --build --preset native --target tessivane
  tool="$root/build/native/tessivane"
fi

cd - >/dev/null
mkdir -p "$out"
"$tool" --defaults generate "$out/test-signal.wav" --force
"$tool" --defaults process "$out/test-signal.wav" -o "$out/crossover.wav" --force
"$tool" --defaults process "$out/test-signal.wav" -o "$out/bands.wav" --split --force
"$tool" --defaults response --plot "$out/response.png" --csv "$out/response.csv" --force
echo
echo "In $out/:"
echo "  test-signal.wav          the stereo input: sweep 20 Hz to 20 kHz, then pink noise"
echo "  crossover.wav            six channels LowL LowR MidL MidR HighL HighR (5.1 channel mask)"
echo "  bands.{low,mid,high}.wav each band as a stereo file"
echo "  response.png, .csv       the bands' and their sum's magnitude and group delay"
