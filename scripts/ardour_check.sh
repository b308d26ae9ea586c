#!/usr/bin/env bash
# ardour_check.sh [BUILD_DIR]: the plug-in on a stereo track in Ardour 7 (Debian's ardour
# package), headless: ardour7-lua drives sessions on the Dummy backend at 48000 Hz through
# scripts/ardour_check.lua. A stereo region holds a test signal from `tessivane generate`; the
# track's outputs are exported (Ardour's freewheeling export, latency compensated) or bounced,
# and each output is compared, frame by frame, with the command-line host's aligned output of
# the same input. Beside the crossover run the probe plug-ins of scripts/ardour_probe (stereo
# in, six outputs, plain gains, with and without a latency and port groups), which show what
# Ardour does to any 2-in/6-out plug-in. Each case prints what it found and whether that is
# what this script expects of it; the exit status is 1 when a case is not. Not part of the test
# suite: Ardour is not among the dependencies (apt-get install ardour). BUILD_DIR defaults to
# build/native; ARDOUR_CHECK_KEEP=DIR keeps the base session, the last case's
# session, the signals and Ardour's log there.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
build=$(realpath "${1:-build/native}")
for tool in ardour7-lua sox g++ python3; do
  command -v "$tool" >/dev/null || { echo "ardour_check.sh: $tool is missing (apt-get install ardour sox g++ python3)" >&2; exit 1; }
done
tessivane=$build/tessivane
[ -x "$tessivane" ] && [ -f "$build/lib/lv2/tessivane.lv2/tessivane.so" ] ||
  { echo "ardour_check.sh: build the native preset first (no $tessivane or bundle)" >&2; exit 1; }

if [ -n "${ARDOUR_CHECK_KEEP:-}" ]; then
  work=$(realpath -m "$ARDOUR_CHECK_KEEP"); rm -rf "$work"; mkdir -p "$work"
else
  work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
fi
rate=48000
lead=$rate                         # the region starts a second after the session start
names=(LowL LowR MidL MidR HighL HighR)
# Ardour's own settings, caches and the export preset stay in the work folder.
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export LV2_PATH=$build/lib/lv2:$work/lv2
preset=3c2e6f1a-5b7d-4e8f-9a0b-7e55a2c0f3b2
mkdir -p "$XDG_CONFIG_HOME/ardour7/export" "$work/lv2/tessivane_probe.lv2"
# 32-bit float BWF (the format Ardour ships as "BWAV 32float Export"), named by the export.
cat >"$XDG_CONFIG_HOME/ardour7/export/tessivane-check.preset" <<PRESET
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$preset" name="tessivane check">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
PRESET
g++ -std=c++17 -O2 -Wall -Wextra -shared -fPIC -o "$work/lv2/tessivane_probe.lv2/probe.so" scripts/ardour_probe/probe.cpp
cp scripts/ardour_probe/*.ttl "$work/lv2/tessivane_probe.lv2/"

# One step of ardour_check.lua; prints its "check:" lines, fails on a Lua error.
ardour() {
  local out
  out=$(ardour7-lua "$here/scripts/ardour_check.lua" "$@" 2>&1) || true
  echo "$out" >>"$work/ardour.log"
  if echo "$out" | grep -q '^Error'; then
    echo "ardour_check.sh: ardour_check.lua $1 failed: $(echo "$out" | grep '^Error' | head -1)" >&2
    return 1
  fi
  echo "$out" | sed -n 's/^check: //p'
}

# The input: a session whose track holds one recorded region, its two mono source files then
# overwritten with the test signal cut to the region's length.
echo "Recording a region in a new session (Ardour $(ardour7-lua --version 2>/dev/null | head -1 | grep -o '[0-9][0-9.]*' | head -1))"
base=$work/base
info=$(ardour record "$base" check "$rate" 2.5)
frames=$(echo "$info" | sed -n 's/^region=//p')
mapfile -t sources < <(echo "$info" | sed -n 's/^source=//p')
[ -n "$frames" ] && [ "${#sources[@]}" -eq 2 ] || { echo "ardour_check.sh: no region recorded (see $work/ardour.log)" >&2; exit 1; }
"$tessivane" -q generate --rate "$rate" --seconds 3 --format float --force "$work/signal.wav"
sox -V1 "$work/signal.wav" "$work/input.wav" trim 0 "${frames}s"
for c in 0 1; do sox -V1 "$work/input.wav" -e floating-point -b 32 "${sources[$c]}" remix $((c + 1)); done
"$tessivane" -q --defaults process --force -o "$work/reference-defaults.wav" "$work/input.wav"
# A change of edges, a mid delay and levels; Ardour's parameter index is the control port's
# index less 8 (the latency port is parameter 0). As in tests/lv2/tools_test.sh, the mid
# level of -3 dB is the component's default gain once another level is set.
change="2:500,3:4000,10:90,12:-20,13:-3,14:-0.5"
"$tessivane" -q --defaults process --force -o "$work/reference-change.wav" "$work/input.wav" \
  -s crossover=500,4000 -s mid.delay=90 -s low.level=-20dB -s mid.level=-3dB -s high.level=-0.5dB \
  -s vLevelMid=0.707945
echo "  $frames frames at $rate Hz, the region at frame $lead unless a case says otherwise"
echo

crossover=urn:tessivane:tessivaneF3
# New edges and low taps (a new latency), and the defaults back.
edges="2:500,3:4000,6:2001" defaults="2:300,3:2000,6:901"
"$tessivane" -q --defaults process --force -o "$work/reference-edges.wav" "$work/input.wav" \
  -s crossover=500,4000 -s low.taps=2001
# name|plug-in|setup options|step (export or bounce, with the controls to set before it)|reference|expected|what it shows
# A case that shows a fault of the plug-in's expects the fault, and says so.
cases=(
  "strict I/O off|$crossover|strict=0|export|defaults|equal|the six bands, latency compensated"
  "strict I/O on, as for new tracks|$crossover|strict=1|export|defaults|equal|two outputs: Ardour keeps a strict track at its two inputs and connects plug-in outputs 1 and 2 (LowL, LowR)"
  "strict I/O on, insert customised to 6 outputs|$crossover|strict=1 outputs=6|export|defaults|differs|the added outputs 3 to 6 are silent: Ardour leaves the new pins unconnected"
  "strict I/O on, 6 outputs, pins connected|$crossover|strict=1 outputs=6 pins=1|export|defaults|equal|the six bands"
  "strict I/O turned off after the insert|$crossover|strict=1 strict_after=0|export|defaults|equal|the six bands"
  "probe plain, strict I/O on, 6 outputs|urn:tessivane:probe:plain|strict=1 outputs=6|export|probe|differs|the same silent outputs 3 to 6: Ardour's rule, whatever the plug-in"
  "probe with latency and port groups, strict I/O on|urn:tessivane:probe:latent-grouped|strict=1|export|probe|equal|the same two outputs: port groups and pg:mainOutput change nothing"
  "probe with latency and port groups, 6 outputs, pins|urn:tessivane:probe:latent-grouped|strict=1 outputs=6 pins=1|export|probe|equal|the six outputs"
  "region at the session start|$crossover|strict=1 lead=0|export|defaults|differs|the first 4096 frames differ: Ardour declicks the start of playback (next case)"
  "probe plain, region at the session start|urn:tessivane:probe:plain|strict=1 lead=0|export|probe|differs|the same first 4096 frames differ for a plug-in with no memory and no latency"
  "controls saved with the session|$crossover|strict=1 outputs=6 pins=1 params=$change|export|change|equal|controls set before the export are in force from its first frame"
  "session saved with the defaults, edges changed after loading|$crossover|strict=0|export params=$edges|edges|equal|a change a second before the export lands"
  "session saved with other edges, the defaults set after loading|$crossover|strict=0 params=$edges|export params=$defaults|defaults|differs|the plug-in's fault, to be equal once mended: the change never lands and the export is the saved edges' output. Loading designed the saved edges on Ardour's synchronous worker, which answers inside schedule_work, and the plug-in then waits for an answer for ever"
  "controls changed just before a bounce|$crossover|strict=1 outputs=6 pins=1 lead=0|bounce params=$change|change|differs|the bounce runs far faster than real time, and the redesign lands some way into it"
)
unexpected=0
for entry in "${cases[@]}"; do
  IFS='|' read -r title uri setup step reference expected shows <<<"$entry"
  session=$work/case; rm -rf "$session"; cp -a "$base" "$session"
  case_lead=$(echo "$setup" | grep -o 'lead=[0-9]*' | cut -d= -f2 || true)
  case_lead=${case_lead:-$lead}
  # shellcheck disable=SC2086  # the options are words
  configuration=$(ardour setup "$session" check "$uri" $setup lead="$case_lead")
  echo "$title ($step): $configuration"
  if [ "${step%% *}" = export ]; then
    # shellcheck disable=SC2086
    ardour export "$session" check "$preset" 0 $((case_lead + frames)) ${step#export} >/dev/null
    recording=$(ls "$session"/export/*.wav 2>/dev/null | head -1) offset=$case_lead
  else
    # shellcheck disable=SC2086
    ardour bounce "$session" check "$work/bounced.txt" ${step#bounce} >/dev/null
    mapfile -t bounced <"$work/bounced.txt"
    recording=$(IFS=,; echo "${bounced[*]}") offset=0
  fi
  [ -f "${recording%%,*}" ] || { echo "ardour_check.sh: no recording for '$title' (see $work/ardour.log)" >&2; exit 1; }
  status=0
  if [ "$reference" = probe ]; then reference=probe:$work/input.wav; else reference=$work/reference-$reference.wav; fi
  python3 scripts/ardour_probe/compare.py "$reference" "$recording" "$offset" "${names[@]}" || status=$?
  [ "$status" -le 1 ] || exit 1
  found=$([ "$status" -eq 0 ] && echo equal || echo differs)
  if [ "$found" = "$expected" ]; then echo "  as expected: $shows"; else echo "  NOT as expected ($found): $shows"; unexpected=1; fi
done
exit "$unexpected"
