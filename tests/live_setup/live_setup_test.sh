#!/usr/bin/env bash
# live_setup_test.sh [BUILD_DIR]: `tessivane live` against a private, headless PipeWire whose
# configuration lives in a temporary XDG_CONFIG_HOME (scripts/pipewire_session.sh), so the
# user's daemon and files are never touched. The daemon reads its pipewire.conf and the
# drop-ins from there as a user's does; its cards are null sinks of eight, six and two
# channels. Checks, in order: the refusals (each a message, its exit status and no file
# written), `live setup` listing the sinks and writing a drop-in that loads once the daemon
# restarts, noise through the crossover's sink arriving on the chosen card channels as
# `tessivane process` gives it after the latency, `live show`, `live set high.delay=2ms`
# moving the running band by the samples 2 ms make at 48 kHz, `settings set --live`, and
# `live remove` leaving no file of ours. BUILD_DIR defaults to build/native.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/native}")
for tool in pipewire pw-play pw-record pw-link pw-dump pw-cli wireplumber dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "live_setup_test.sh: $tool is missing (install_deps.sh test)" >&2; exit 1; }
done

source scripts/pipewire_session.sh
tessivane=$build/tessivane
compare=$build/tests/lv2/lv2_compare
dropins=$XDG_CONFIG_HOME/pipewire/pipewire.conf.d
dropin=$dropins/tessivane-crossover.conf
fail() {
  echo "live_setup_test.sh: $*" >&2
  show_logs
  # LIVE_TEST_KEEP=DIR keeps the files of a failed run for a look.
  [ -z "${LIVE_TEST_KEEP:-}" ] || { mkdir -p "$LIVE_TEST_KEEP"; cp -r "$run"/*.wav "$run"/*.txt "$run/config" "$LIVE_TEST_KEEP" 2>/dev/null || true; }
  exit 1
}

# The daemon's own configuration where a user's PipeWire reads it: the shared one with the
# three cards added to its objects (daemon_conf closes its object list on its last line).
mkdir -p "$XDG_CONFIG_HOME/pipewire"
{
  daemon_conf 48000 1024 | sed '$d'
  for card in "eight_channel_card 8 AUX0 AUX1 AUX2 AUX3 AUX4 AUX5 AUX6 AUX7" "stereo_card 2 FL FR"; do
    set -- $card
    name=$1 channels=$2
    shift 2
    cat <<CONF
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = $name media.class = Audio/Sink
               audio.channels = $channels audio.position = [ $* ] node.group = pipewire.dummy } }
CONF
  done
  echo "]"
} >"$XDG_CONFIG_HOME/pipewire/pipewire.conf"

# The daemon, as a user's is started (no -c: it reads $XDG_CONFIG_HOME/pipewire), and
# WirePlumber on a session bus of its own, which links the streams; a restart is both again.
session_groups=()
start_user_session() {
  rm -f "$run/pipewire-0"
  setsid pipewire >>"$run/daemon.log" 2>&1 &
  session_groups+=($!)
  groups+=($!)
  local up=
  for _ in $(seq 100); do [ -S "$run/pipewire-0" ] && { up=1; break; }; sleep 0.1; done
  [ -n "$up" ] || fail "the daemon did not start"
  setsid dbus-run-session -- wireplumber >>"$run/wireplumber.log" 2>&1 &
  session_groups+=($!)
  groups+=($!)
}
stop_user_session() {
  local group
  for group in "${session_groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null || true; done
  for group in "${session_groups[@]}"; do
    for _ in $(seq 50); do kill -0 -- "-$group" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$group" 2>/dev/null || true
  done
  session_groups=()
}
# wait_for COMMAND...: true once COMMAND succeeds, within 20 s.
wait_for() {
  local deadline=$((SECONDS + 20))
  while [ $SECONDS -lt $deadline ]; do "$@" && return 0; sleep 0.1; done
  return 1
}
chain_linked() { [ "$(timeout 2 pw-link -l 2>/dev/null | grep -c -- '-> eight_channel_card:playback_' || true)" -ge "${1:-6}" ]; }
recorder_linked() { [ "$(timeout 2 pw-link -l 2>/dev/null | grep -c -- '-> pw-record:input_' || true)" -ge 8 ]; }
control_is() { [ "$(control "$1")" = "$2" ]; }
control() {  # SYMBOL: the running control's value, from pw-dump
  pw-dump | python3 -c "
import json, sys
for o in json.load(sys.stdin):
    if o['type'].endswith('Node') and o['info']['props'].get('node.name') == 'tessivane_crossover':
        for p in o['info']['params']['Props']:
            l = p.get('params', [])
            for k, v in zip(l[::2], l[1::2]):
                if k == 'crossover:$1': print(v)"
}

# No PipeWire at all: said, and nothing written.
set +e
message=$("$tessivane" live setup --defaults --card eight_channel_card 2>&1 >/dev/null)
code=$?
set -e
[ "$code" = 1 ] && [[ "$message" == *"cannot read PipeWire's objects (is PipeWire running for this user?)"* ]] ||
  fail "live setup without PipeWire: $code $message"
[ ! -e "$dropin" ] || fail "live setup without PipeWire wrote $dropin"

start_user_session
wait_for pw-dump >/dev/null || fail "pw-dump cannot reach the daemon"

# The refusals: EXIT|WORDS IN THE MESSAGE|ARGUMENTS. None may leave a drop-in.
refusals=(
  "1|has 2 channels; the crossover's 3 bands need 6|live setup --defaults --card stereo_card"
  "1|has 2 channels; the crossover's 2 bands need 4|live setup --defaults --card stereo_card -s ways=2"
  "1|no mono switch|live setup --defaults --card eight_channel_card -s mid.mono=on"
  "1|no sink named 'no_such_card'|live setup --defaults --card no_such_card"
  "2|unknown|live setup --defaults --card eight_channel_card -s no.such.key=1"
  "2|low.taps=0|live setup --defaults --card eight_channel_card -s low.taps=0"
  "2|give 6 of the card's channels|live setup --defaults --card eight_channel_card --channels 1,2,3"
  "2|named twice|live setup --defaults --card eight_channel_card --channels 1,1,2,3,4,5"
  "2|'AUX9' is no channel|live setup --defaults --card eight_channel_card --channels AUX9,1,2,3,4,5"
  "1|mid: gain 0.5 (-6.02 dB) is no level step; the nearest is mid.level=-6dB|live setup --defaults --card eight_channel_card -s vLevelMid=0.5"
  "1|PipeWire runs no crossover|live set high.delay=2ms"
  "2|high.delay=2000ms|live set high.delay=2000ms"
  "2|unknown|live set no.such.key=1"
  "1|PipeWire runs no crossover|live show"
  "1|PipeWire runs no crossover|--settings $run/never.bin settings set --live mid.level=-6dB"
)
for case in "${refusals[@]}"; do
  IFS='|' read -r want words arguments <<<"$case"
  set +e
  message=$("$tessivane" $arguments 2>&1 >/dev/null)
  code=$?
  set -e
  [ "$code" = "$want" ] || fail "'$arguments' ended with $code, not $want: $message"
  [[ "$message" == *"$words"* ]] || fail "'$arguments' said '$message', not '$words'"
  [ ! -e "$dropin" ] || fail "'$arguments' wrote $dropin"
  [ ! -e "$run/never.bin" ] || fail "'$arguments' stored settings"
done

# A file of someone else's where the drop-in goes is neither replaced nor removed.
mkdir -p "$dropins"
echo "context.modules = [ ]  # the user's own" >"$dropin"
cp "$dropin" "$run/foreign.conf"
for arguments in "live setup --defaults --card eight_channel_card" "live remove"; do
  set +e
  message=$("$tessivane" $arguments 2>&1 >/dev/null)
  code=$?
  set -e
  [ "$code" = 1 ] && [[ "$message" == *"not written by tessivane"* ]] || fail "'$arguments' over a foreign file: $code, $message"
  cmp -s "$dropin" "$run/foreign.conf" || fail "'$arguments' changed a foreign file"
done
rm "$dropin"

# The list of sinks names every card with its channels, and not the crossover's own.
"$tessivane" live setup --defaults >"$run/sinks.txt"
grep -q 'eight_channel_card: 8 channels \[AUX0 AUX1 AUX2 AUX3 AUX4 AUX5 AUX6 AUX7\]' "$run/sinks.txt" &&
  grep -q 'stereo_card: 2 channels \[FL FR\]' "$run/sinks.txt" || fail "the sinks: $(cat "$run/sinks.txt")"

# The drop-in: other settings than the defaults, the bands on the card's channels 3 to 8.
settings=(-s crossover=500,4000 -s low.taps=2001 -s mid.level=-6dB -s vLevelLow=0.707945 -s vLevelHigh=0.707945)
"$tessivane" live setup --defaults --card eight_channel_card --channels AUX2,AUX3,5,6,AUX6,AUX7 "${settings[@]}" \
  >"$run/setup.txt" || fail "live setup failed"
head -n 1 "$dropin" | grep -q '^# tessivaneF3 crossover, written by `tessivane live setup`' || fail "the drop-in has no marker"
"$tessivane" live setup --defaults --card eight_channel_card --channels AUX2,AUX3,5,6,AUX6,AUX7 "${settings[@]}" |
  grep -q 'already there, unchanged' || fail "a second live setup rewrote the same drop-in"
# A daemon that cannot find the plug-in still starts, without the crossover, and says why not.
stop_user_session
LV2_PATH=$run/no-bundles start_user_session
wait_for pw-dump >/dev/null || fail "a drop-in whose plug-in is missing kept the daemon from starting"
set +e
message=$("$tessivane" live show 2>&1 >/dev/null)
code=$?
set -e
[ "$code" = 1 ] && [[ "$message" == *"is there: restart PipeWire; if it still does not come"* ]] ||
  fail "live show without the plug-in: $code $message"
stop_user_session
start_user_session
wait_for chain_linked || fail "the crossover's chain did not come up from the drop-in: $(timeout 2 pw-link -l 2>&1)"

# play NAME "PROCESS SETTINGS" "CONTROLS": noise into the crossover's sink, the card's eight
# channels recorded from its monitor; channels 3 to 8 must be `tessivane process`'s output
# after the latency, channels 1 and 2 silent (lv2_compare --bands-from).
"$tessivane" -q generate --rate 48000 --seconds 2 --format float --force "$run/input.wav"
play() {
  local name=$1 process=() recorder
  for s in $2; do process+=(-s "$s"); done
  "$tessivane" -q --defaults process --force -o "$run/reference-$name.wav" "$run/input.wav" "${process[@]}"
  setsid timeout 30 pw-record -P '{ stream.capture.sink = true stream.dont-remix = true }' --target eight_channel_card \
    --rate 48000 --channels 8 --format f32 "$run/recording-$name.wav" >"$run/record-$name.log" 2>&1 &
  recorder=$!
  groups+=($recorder)
  wait_for recorder_linked ||
    fail "$name: the recorder was not linked to the card"
  sleep 0.2
  timeout 30 pw-play -P '{ stream.dont-remix = true }' --target tessivane_crossover "$run/input.wav" \
    >"$run/play-$name.log" 2>&1 || fail "$name: pw-play failed"
  sleep 0.5
  kill -INT -- "-$recorder" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$recorder" 2>/dev/null || break; sleep 0.1; done
  [ -s "$run/recording-$name.wav" ] || fail "$name: nothing was recorded"
  # PLAY_PLUGIN, PLAY_BANDS_FROM: another plug-in than tessivaneF3, its bands from another channel.
  result=$("$compare" --plugin "${PLAY_PLUGIN:-urn:tessivane:tessivaneF3}" --find-lead --skip-last 4096 \
           --bands-from "${PLAY_BANDS_FROM:-3}" "$run/reference-$name.wav" "$run/recording-$name.wav" $3) ||
    fail "$name: the card's channels are not the command-line host's output: $result"
  echo "$name: $result"
}
play setup "crossover=500,4000 low.taps=2001 mid.level=-6dB vLevelLow=0.707945 vLevelHigh=0.707945" "taps_low=2001"

# live show: the settings, the latency at the graph's rate, what it cannot read.
"$tessivane" live show >"$run/show.txt" || fail "live show failed"
grep -q 'NtapLow *2001 taps, 2177 at 48000 Hz' "$run/show.txt" &&
  grep -q 'Latency: 1088 samples = 22.667 ms at 48000 Hz' "$run/show.txt" &&
  grep -q 'LevelMid *12 steps = -6.0 dB' "$run/show.txt" &&
  grep -q 'Status and meters: not readable here' "$run/show.txt" || fail "live show: $(cat "$run/show.txt")"
set +e
message=$("$tessivane" live show --watch 2>&1 >/dev/null)
code=$?
set -e
[ "$code" = 1 ] && [[ "$message" == *"cannot read the plug-in's output controls"* ]] || fail "live show --watch: $code $message"

# live set: 2 ms is 88 samples at 44100 Hz, 95 at 48 kHz, and the band moves by them.
"$tessivane" live set high.delay=2ms >"$run/set.txt" || fail "live set failed"
grep -q '^delay_high 0 -> 88$' "$run/set.txt" || fail "live set: $(cat "$run/set.txt")"
wait_for control_is delay_high 88.0 || fail "the running delay_high is $(control delay_high), not 88"
"$tessivane" live show | grep -q 'DelayHigh *88 samples = 685.4 mm, 95 samples = 1.979 ms at 48000 Hz' ||
  fail "live show after live set: $("$tessivane" live show)"
sleep 0.3
play set "crossover=500,4000 low.taps=2001 mid.level=-6dB vLevelLow=0.707945 vLevelHigh=0.707945 high.delay=88" \
  "taps_low=2001 delay_high=88"

# settings set --live: stored, then played.
"$tessivane" --settings "$run/settings.bin" settings set --live mid.level=-4.5dB >"$run/set-live.txt" ||
  fail "settings set --live failed"
[ -s "$run/settings.bin" ] && wait_for control_is level_mid -4.5 || fail "settings set --live: level_mid is $(control level_mid)"

# Four ways: setup writes tessivaneF4's drop-in (the sub band mono) with its eight outputs on
# the card's eight channels, show and set read and change its controls, settings set --live
# refuses three-way settings for it, and the card plays `tessivane process -s ways=4`.
"$tessivane" live setup --defaults --card eight_channel_card -s ways=4 -s sub.mono=on >"$run/setup4.txt" ||
  fail "live setup -s ways=4 failed"
grep -q 'plugin = "urn:tessivane:tessivaneF4"' "$dropin" && grep -q 'mono_sub = 1' "$dropin" ||
  fail "the four-way drop-in: $(cat "$dropin")"
stop_user_session
start_user_session
wait_for chain_linked 8 || fail "the four-way chain did not come up: $(timeout 2 pw-link -l 2>&1)"
"$tessivane" live show >"$run/show4.txt" || fail "live show of four ways failed"
grep -q 'tessivaneF4), four ways' "$run/show4.txt" && grep -q 'sub.mono *on' "$run/show4.txt" &&
  grep -q '^Latency: ' "$run/show4.txt" || fail "live show of four ways: $(cat "$run/show4.txt")"
"$tessivane" live set mid.delay=2ms >"$run/set4.txt" || fail "live set mid.delay=2ms failed"
grep -q '^delay_mid 0 -> 88$' "$run/set4.txt" || fail "live set of four ways: $(cat "$run/set4.txt")"
wait_for control_is delay_mid 88.0 || fail "the running delay_mid is $(control delay_mid), not 88"
cp "$run/settings.bin" "$run/settings-before.bin"
for refused in "2|four ways have no setting 'vLevelMid'|live set vLevelMid=0.5" \
  "2|the running crossover is tessivaneF4, 4 ways|live set ways=3" \
  "1|nothing stored|--settings $run/settings.bin settings set --live mid.level=-6dB"; do
  IFS='|' read -r want says arguments <<<"$refused"
  set +e
  message=$("$tessivane" $arguments 2>&1 >/dev/null)
  code=$?
  set -e
  [ "$code" = "$want" ] && [[ "$message" == *"$says"* ]] || fail "$arguments: $code $message"
done
cmp -s "$run/settings.bin" "$run/settings-before.bin" || fail "a refused settings set --live stored settings"
sleep 0.3
PLAY_PLUGIN=urn:tessivane:tessivaneF4 PLAY_BANDS_FROM=1 play four "ways=4 sub.mono=on mid.delay=88" \
  "mono_sub=1 delay_mid=88"

# live remove leaves no file of ours.
"$tessivane" live remove >/dev/null || fail "live remove failed"
[ -z "$(ls -A "$dropins")" ] || fail "live remove left $(ls -A "$dropins")"
"$tessivane" live remove | grep -q 'nothing to remove' || fail "a second live remove"
echo "live_setup_test.sh: all checks passed"
