#!/usr/bin/env bash
# jalv_test.sh TESSIVANE WORKDIR: jalv, a host nobody here wrote, lists a preset that
# `tessivane settings export` wrote (`presets` at its prompt) and loads it (`preset URI`, after
# which `controls` shows the preset's values), as a JACK client of a private, headless PipeWire
# (pw-jack) driven by a dummy driver. The bundle is found through LV2_PATH. Exits 77 (skipped)
# when jalv or PipeWire's JACK library is missing (scripts/install_deps.sh test installs them).
set -euo pipefail
tessivane=$1 work=$2
uri=urn:tessivane:tessivaneF3
for tool in jalv pw-jack pipewire; do
  command -v "$tool" >/dev/null || { echo "jalv_test.sh: $tool is missing (install_deps.sh test)"; exit 77; }
done
mkdir -p "$work"
work=$(realpath "$work")
rm -rf "$work/presets"
plugin_path=$LV2_PATH
build=$work
source "$(dirname "$0")/../../scripts/pipewire_session.sh"
export LV2_PATH=$work/presets:$plugin_path
fail() { echo "FAIL: $*" >&2; show_logs; exit 1; }

daemon_conf 48000 1024 >"$run/daemon.conf"
start_daemon "$run/daemon.conf" || fail "the daemon did not start"

name=$'Living room "B" ♪'
"$tessivane" -q --defaults settings export --lv2-preset "$name" -o "$work/presets" \
  -s low.taps=2001 -s mid.level=-7.5dB -s crossover=450,3200
preset="file://$work/presets/tessivaneF3-Living_room_B.preset.lv2/Living_room_B.ttl"
# One command a second: each is answered before the next, and the last before the input ends.
{ echo presets; sleep 1; echo "preset $preset"; sleep 1; echo controls; sleep 1; } |
  timeout 30 pw-jack jalv -n tessivane-jalv-test "$uri" >"$run/jalv.log" 2>&1 || fail "jalv failed: $(cat "$run/jalv.log")"
grep -qF "$preset (${name})" "$run/jalv.log" || fail "jalv does not list the preset: $(cat "$run/jalv.log")"
# The controls after the preset, in the second listing of them.
after=$(awk '/^> .*cross_low = / { listing++ } listing >= 2' "$run/jalv.log" | sed 's/^> //')
for expected in "taps_low = 2001.000000" "level_mid = -7.500000" "cross_mid_low = 450.000000" "cross_mid_high = 3200.000000"; do
  echo "$after" | grep -qx "$expected" || fail "after the preset jalv does not show $expected: $(cat "$run/jalv.log")"
done
echo "jalv lists \"$name\" as $preset and, loaded, shows its controls"
