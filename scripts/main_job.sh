#!/usr/bin/env bash
# The main job: build what is missing, cross the project's own test signal (a sine sweep and
# pink noise) over with the component as the player would load it, and leave the six-channel
# file, the three band files and the response plot in one folder (default ./tessivane-demo);
# then the same signal through a two-way and a four-way speaker's defaults, on the core.
# It uses the component's default settings, whatever is stored for the user. It builds
# everything `cmake --install` installs: the command, the component's module beside it, the
# whole LV2 bundle, the man page and the bash completion.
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
  cmake --build "$TESSIVANE_BUILD_DIR" --target installables
  build="$(cd "$TESSIVANE_BUILD_DIR" && pwd)"
else
  cmake --preset native
  cmake --build --preset native --target installables
  build="$root/build/native"
fi
tool="$build/tessivane"

cd - >/dev/null
mkdir -p "$out"
"$tool" --defaults generate "$out/test-signal.wav" --force
"$tool" --defaults process "$out/test-signal.wav" -o "$out/crossover.wav" --force
"$tool" --defaults process "$out/test-signal.wav" -o "$out/bands.wav" --split --force
"$tool" --defaults response --plot "$out/response.png" --csv "$out/response.csv" --force
for ways in 2 4; do
  echo
  "$tool" --defaults process -s ways=$ways "$out/test-signal.wav" -o "$out/crossover-${ways}way.wav" --force
  "$tool" --defaults response -s ways=$ways --plot "$out/response-${ways}way.png" --force
done
echo
echo "In $out/:"
echo "  test-signal.wav          the stereo input: sweep 20 Hz to 20 kHz, then pink noise"
echo "  crossover.wav            six channels LowL LowR MidL MidR HighL HighR (5.1 channel mask)"
echo "  bands.{low,mid,high}.wav each band as a stereo file"
echo "  response.png, .csv       the bands' and their sum's magnitude and group delay"
echo "  crossover-2way.wav       two ways at 2 kHz: LowL LowR HighL HighR (quad channel mask)"
echo "  crossover-4way.wav       four ways at 80 Hz, 500 Hz and 3 kHz: SubL SubR LowL LowR MidL"
echo "                           MidR HighL HighR (7.1 channel mask)"
echo "  response-{2,4}way.png    their responses"
echo
echo "The command is $tool (the module foo_tessivane.so beside it). To use it by name:"
echo "  export PATH=\"$build:\$PATH\""
echo "or install the command, the LV2 bundle, the man page and the bash completion:"
echo "  cmake --install ${build#"$PWD"/} --prefix ~/.local    # then ~/.local/bin on PATH"
echo "The LV2 bundle is in $build/lib/lv2/tessivane.lv2 (LV2_PATH=$build/lib/lv2)."
