#!/usr/bin/env bash
# peer_export_test.sh [BUILD_DIR]: `tessivane settings export` for the other convolvers, each
# run where Debian has it and compared with `tessivane process` for the same settings:
#   - BruteFIR (brutefir, with a private HOME) on raw float files, as the export names them;
#   - PipeWire's builtin convolver graph, installed as a drop-in of a private, headless
#     PipeWire (scripts/pipewire_session.sh) that is restarted to load it, noise played into
#     its sink and its six outputs recorded;
#   - CamillaDSP, not packaged here: its file checked against the documented format and its
#     pipeline run as the documentation defines each step (camilladsp_check.py).
# Each output must be the command-line host's aligned output delayed by the filters' common
# delay that the export states, to the precision of the peer's float arithmetic
# (peer_compare.py: 64 float steps of the peak for BruteFIR, half a step per tap for PipeWire's
# convolver). The refusals come first: each a message, its exit status, nothing written.
# BUILD_DIR defaults to build/native.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/native}")
here=tests/live_setup
for tool in brutefir pipewire pw-play pw-record pw-link wireplumber dbus-run-session python3; do
  command -v "$tool" >/dev/null || { echo "peer_export_test.sh: $tool is missing (install_deps.sh test)" >&2; exit 1; }
done
python3 -c 'import yaml' 2>/dev/null || { echo "peer_export_test.sh: python3-yaml is missing (install_deps.sh test)" >&2; exit 1; }

source scripts/pipewire_session.sh
tessivane=$build/tessivane
work=$run/work
mkdir -p "$work"
rate=48000
fail() {
  echo "peer_export_test.sh: $*" >&2
  show_logs
  # PEER_TEST_KEEP=DIR keeps the files of a failed run for a look.
  [ -z "${PEER_TEST_KEEP:-}" ] || { mkdir -p "$PEER_TEST_KEEP"; cp -r "$work" "$PEER_TEST_KEEP"; }
  exit 1
}
# The refusals: EXIT|WORDS IN THE MESSAGE|ARGUMENTS (all with --defaults).
echo "present" >"$work/taken.yml"
refusals=(
  "2|needs --brutefir-io IN OUT|--rate $rate --brutefir $work/a.conf"
  "2|one of --lv2-preset, --camilladsp|--rate $rate --brutefir $work/a.conf --brutefir-io in out --camilladsp $work/a.yml"
  "2|--brutefir-io goes with --brutefir|--rate $rate --camilladsp $work/a.yml --brutefir-io in out"
  "2|name the preset with --lv2-preset NAME, or the file|--rate $rate"
  "1|already exists|--rate $rate --camilladsp $work/taken.yml"
  "2|1000 to 768000|--camilladsp $work/a.yml --rate 100"
)
for case in "${refusals[@]}"; do
  IFS='|' read -r want words arguments <<<"$case"
  set +e
  message=$("$tessivane" --defaults settings export $arguments 2>&1 >/dev/null)
  code=$?
  set -e
  [ "$code" = "$want" ] || fail "'$arguments' ended with $code, not $want: $message"
  [[ "$message" == *"$words"* ]] || fail "'$arguments' said '$message', not '$words'"
  [ "$(ls "$work")" = taken.yml ] && [ "$(cat "$work/taken.yml")" = present ] || fail "'$arguments' wrote $(ls "$work")"
done

# The settings each peer plays: NAME|SETTINGS (as -s takes them).
cases=(
  "defaults|"
  "tuned|crossover=500,4000 low.taps=2001 high.delay=50 mid.level=-6dB vLevelLow=0"
  "long|low.taps=8001 mid.delay=12mm"
  "untied|low.taps=8001 adjust=off"
)
short_cases=("${cases[@]:0:2}")  # the CamillaDSP model convolves directly, in Python: short kernels only
"$tessivane" -q generate --rate $rate --seconds 2 --format float --force "$work/input.raw"
"$tessivane" -q generate --rate $rate --seconds 2 --format float --force "$work/input.wav"
"$tessivane" -q generate --rate $rate --seconds 0.1 --format float --force "$work/short.raw"
reference() {  # NAME SETTINGS INPUT OUTPUT: the command-line host's aligned output, raw floats
  local sets=() s
  for s in $2; do sets+=(-s "$s"); done
  "$tessivane" -q --defaults process "${sets[@]}" --input-type raw --rate $rate --channels 2 --encoding float \
    --bits 32 "$3" -o "$4" -t raw --format float --force
}
latency_of() {  # FILE: the common delay the export wrote into its file's comment
  sed -n 's/.*every band \([0-9]*\) samples behind the input.*/\1/p' "$1" | head -n 1
}
exports() {  # SETTINGS ARGUMENTS...: the export for those settings (-q unless -v is among them)
  local sets=() s quiet=-q
  for s in $1; do sets+=(-s "$s"); done
  shift
  [[ " $* " == *" -v "* ]] && quiet=
  "$tessivane" $quiet --defaults settings export --rate $rate "${sets[@]}" "$@"
}

# BruteFIR, as it runs: its own HOME, so it writes nothing of the user's.
mkdir -p "$run/home"
for case in "${cases[@]}"; do
  IFS='|' read -r name settings <<<"$case"
  folder=$work/brutefir-$name
  exports "$settings" --brutefir "$folder/crossover.conf" --brutefir-io "$work/input.raw" "$folder/output.raw" ||
    fail "brutefir $name: the export failed"
  (cd "$folder" && HOME=$run/home timeout 120 brutefir -nodefault crossover.conf >"$run/brutefir-$name.log" 2>&1) ||
    fail "brutefir $name: brutefir failed: $(tail -n 5 "$run/brutefir-$name.log")"
  reference "$name" "$settings" "$work/input.raw" "$work/reference-$name.raw"
  result=$(python3 $here/peer_compare.py "$work/reference-$name.raw" "$folder/output.raw" 6) ||
    fail "brutefir $name: not the command-line host's output: $result"
  latency=$(latency_of "$folder/crossover.conf")
  [[ "$result" == "lead $latency:"* ]] || fail "brutefir $name: the output lies $result, the export says $latency"
  echo "brutefir $name: $result"
done

# CamillaDSP: the documented format, and its pipeline run on a short input.
for case in "${short_cases[@]}"; do
  IFS='|' read -r name settings <<<"$case"
  folder=$work/camilladsp-$name
  exports "$settings" --camilladsp "$folder/crossover.yml" || fail "camilladsp $name: the export failed"
  reference "$name" "$settings" "$work/short.raw" "$work/short-reference-$name.raw"
  result=$(python3 $here/camilladsp_check.py "$folder/crossover.yml" --input "$work/short.raw" \
           --reference "$work/short-reference-$name.raw") || fail "camilladsp $name: $result"
  echo "$result" | sed "s/^/camilladsp $name: /"
done
# The checker itself refuses what the format does not allow.
sed 's/delay_unit: samples/delay_unit: fortnights/' "$work/camilladsp-tuned/crossover.yml" >"$work/camilladsp-tuned/wrong.yml"
! python3 $here/camilladsp_check.py "$work/camilladsp-tuned/wrong.yml" >/dev/null || fail "camilladsp: a wrong unit passed the check"

# PipeWire's convolver: the export is the user's drop-in; the daemon restarts to load it.
mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
daemon_conf $rate 1024 >"$XDG_CONFIG_HOME/pipewire/pipewire.conf"
session=()
start_session() {
  rm -f "$run/pipewire-0"
  setsid pipewire >>"$run/daemon.log" 2>&1 &
  session+=($!)
  groups+=($!)
  local up=
  for _ in $(seq 100); do [ -S "$run/pipewire-0" ] && { up=1; break; }; sleep 0.1; done
  [ -n "$up" ] || fail "the daemon did not start"
  setsid dbus-run-session -- wireplumber >>"$run/wireplumber.log" 2>&1 &
  session+=($!)
  groups+=($!)
}
stop_session() {
  local group
  for group in "${session[@]}"; do kill -TERM -- "-$group" 2>/dev/null || true; done
  for group in "${session[@]}"; do
    for _ in $(seq 50); do kill -0 -- "-$group" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$group" 2>/dev/null || true
  done
  session=()
}
wait_for() {
  local deadline=$((SECONDS + 20))
  while [ $SECONDS -lt $deadline ]; do "$@" && return 0; sleep 0.1; done
  return 1
}
convolver_up() { timeout 2 pw-link -o 2>/dev/null | grep -q '^tessivane_convolver_out:' && timeout 2 pw-link -i 2>/dev/null | grep -q '^tessivane_convolver:'; }
recorder_linked() { [ "$(timeout 2 pw-link -l 2>/dev/null | grep -c -- '-> pw-record:input_' || true)" -ge 6 ]; }
for case in "${cases[@]}"; do
  IFS='|' read -r name settings <<<"$case"
  folder=$work/pipewire-$name
  dropin=$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/tessivane-convolver.conf
  summary=$(exports "$settings" --pipewire-convolver "$folder/convolver.conf" -v) ||
    fail "pipewire $name: the export failed"
  taps=$(echo "$summary" | sed -n 's/.*kernels of \([0-9]*\) taps.*/\1/p')
  cp "$folder/convolver.conf" "$dropin"
  stop_session
  start_session
  wait_for convolver_up || fail "pipewire $name: the convolver's chain did not come up"
  sets=()
  for s in $settings; do sets+=(-s "$s"); done
  "$tessivane" -q --defaults process "${sets[@]}" "$work/input.wav" -o "$work/pw-reference-$name.raw" -t raw \
    --format float --force
  setsid timeout 30 pw-record -P '{ stream.dont-remix = true }' --target tessivane_convolver_out --rate $rate \
    --channels 6 --format f32 "$work/pw-recording-$name.wav" >"$run/record-$name.log" 2>&1 &
  recorder=$!
  groups+=($recorder)
  wait_for recorder_linked || fail "pipewire $name: the recorder was not linked"
  sleep 0.2
  timeout 30 pw-play -P '{ stream.dont-remix = true }' --target tessivane_convolver "$work/input.wav" \
    >"$run/play-$name.log" 2>&1 || fail "pipewire $name: pw-play failed"
  sleep 0.5
  kill -INT -- "-$recorder" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$recorder" 2>/dev/null || break; sleep 0.1; done
  # The last partial quantum of the input is not played (see pipewire_test.sh). PipeWire's
  # convolver rounds more than BruteFIR on the same kernels, and the more the longer the
  # kernel: its error, smooth and largest in the bass, was 294 float steps of the peak with
  # 981 taps, 600 with 2177 and 2614 with 8709 (95, 89 and 76 dB below it), a quarter to a
  # third of a step per tap. It is held within half a step per tap.
  result=$(python3 $here/peer_compare.py --skip-last 4096 --steps $((taps / 2)) "$work/pw-reference-$name.raw" \
           "$work/pw-recording-$name.wav" 6) || fail "pipewire $name: not the command-line host's output: $result"
  latency=$(latency_of "$folder/convolver.conf")
  lead=$(echo "$result" | sed -n 's/^lead \([0-9]*\):.*/\1/p')
  # The recording starts before the playback, on a quantum's first frame.
  [ $(((lead - latency) % 1024)) -eq 0 ] || fail "pipewire $name: the output lies $lead frames in, not $latency and whole quanta"
  echo "pipewire $name: $result (the filters' $latency and $(((lead - latency) / 1024)) quanta of recording before the playback)"
  rm "$dropin"
done
echo "peer_export_test.sh: all checks passed"
