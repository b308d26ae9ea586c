#!/usr/bin/env bash
# pipewire_test.sh [BUILD_DIR]: the plug-in in a real live host. Starts a private, headless
# PipeWire (a dummy driver at 48000 Hz, quantum 1024, a null six-channel sink), WirePlumber on
# a D-Bus session of its own and a filter-chain client that loads the build tree's bundle
# through LV2_PATH; plays a stereo test signal into the chain, records the six outputs and
# checks that the recording is the command-line host's aligned output after the plug-in's
# latency, to float precision. The two- and four-way plug-ins likewise, their four and eight
# outputs against the command-line host's ways=2 and ways=4. Everything started here runs in its own process group and is
# stopped at the end; every wait has a limit. BUILD_DIR defaults to build/native.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/native}")
for tool in pipewire pw-play pw-record pw-link wireplumber dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "pipewire_test.sh: $tool is missing (install_deps.sh test)" >&2; exit 1; }
done

source scripts/pipewire_session.sh
fail() {
  echo "pipewire_test.sh: $*" >&2
  show_logs
  # PIPEWIRE_TEST_KEEP=DIR keeps the files of a failed run for a look.
  [ -z "${PIPEWIRE_TEST_KEEP:-}" ] || { mkdir -p "$PIPEWIRE_TEST_KEEP"; cp "$run"/*.wav "$run"/*.conf "$PIPEWIRE_TEST_KEEP"; }
  exit 1
}

# The daemon.
daemon_conf 48000 1024 >"$run/daemon.conf"

# The crossover as a filter-chain client: two three-way chains, stereo in and the six bands
# out, one with the defaults and one with other settings set through the graph's controls;
# and a two-way and a four-way chain (four and eight bands out).
band_outputs=(
  [2]='"crossover:low_left" "crossover:low_right" "crossover:high_left" "crossover:high_right"'
  [3]='"crossover:low_left" "crossover:low_right" "crossover:mid_left" "crossover:mid_right" "crossover:high_left" "crossover:high_right"'
  [4]='"crossover:sub_left" "crossover:sub_right" "crossover:low_left" "crossover:low_right" "crossover:mid_left" "crossover:mid_right" "crossover:high_left" "crossover:high_right"'
)
positions=([2]="FL FR RL RR" [3]="FL FR FC LFE RL RR" [4]="FL FR FC LFE RL RR SL SR")
# The three-way chains play to the six-channel card; the others, whose channels it does not
# have, only to the recorder, unremixed.
playback_target() {
  if [ "$1" = 3 ]; then echo "target.object = six_channel_card"
  else echo "node.autoconnect = false stream.dont-remix = true"; fi
}
chain_module() {  # NAME CONTROLS [WAYS]
  local ways=${3:-3}
  cat <<CONF
    { name = libpipewire-module-filter-chain
      args = {
        node.description = "tessivaneF$ways crossover ($1)"
        media.name = "tessivaneF$ways crossover ($1)"
        filter.graph = {
            nodes = [ { type = lv2 name = crossover plugin = "urn:tessivane:tessivaneF$ways" control = { $2 } } ]
            inputs = [ "crossover:in_left" "crossover:in_right" ]
            outputs = [ ${band_outputs[$ways]} ]
        }
        capture.props = { node.name = $1_in media.class = Audio/Sink
                          audio.channels = 2 audio.position = [ FL FR ] }
        playback.props = { node.name = $1_out $(playback_target "$ways")
                           audio.channels = $((2 * ways)) audio.position = [ ${positions[$ways]} ] }
      }
    }
CONF
}
other_controls="cross_mid_low = 500 cross_mid_high = 4000 taps_low = 2001 delay_high = 50 level_mid = -6"
two_controls="cross_low = 2500 cross_high = 2500 taps_low = 901 level_high = -6"
four_controls="mono_sub = 1 cross_mid_high = 2500 taps_high = 301"
client_conf "$(chain_module defaults ""; chain_module other "$other_controls"
               chain_module two "$two_controls" 2; chain_module four "$four_controls" 4)" >"$run/chain.conf"

# A test signal.
"$build/tessivane" -q generate --rate 48000 --seconds 2 --format float --force "$run/input.wav"

start_daemon "$run/daemon.conf" || fail "the daemon did not start"
setsid pipewire -c "$run/chain.conf" >"$run/chain.log" 2>&1 &
groups+=($!)
# WirePlumber wants a session bus; it gives the chain's nodes their ports and links streams.
setsid dbus-run-session -- wireplumber >"$run/wireplumber.log" 2>&1 &
groups+=($!)
ready=
deadline=$((SECONDS + 20))
while [ $SECONDS -lt $deadline ]; do
  outputs=$(timeout 2 pw-link -o 2>/dev/null || true) inputs=$(timeout 2 pw-link -i 2>/dev/null || true)
  up=1
  for chain in defaults other two four; do
    echo "$outputs" | grep -q "^${chain}_out:" && echo "$inputs" | grep -q "^${chain}_in:" || up=
  done
  [ -n "$up" ] && { ready=1; break; }
  sleep 0.1
done
[ -n "$ready" ] || fail "the filter chains did not come up"

# pass NAME "CLI SETTINGS" "LATENCY CONTROLS" [WAYS]: plays the signal through chain NAME,
# records its outputs and compares them with the command-line host's output for the same
# settings.
pass() {
  local name=$1 ways=${4:-3} settings=() recorder linked links deadline result lead channels
  channels=$((2 * ways))
  [ "$ways" = 3 ] || settings+=(-s "ways=$ways")
  for s in $2; do settings+=(-s "$s"); done
  "$build/tessivane" -q --defaults process --force -o "$run/reference-$name.wav" "$run/input.wav" "${settings[@]}"
  # No remixing on either stream: the path is then bit-exact in float.
  setsid timeout 30 pw-record -P '{ stream.dont-remix = true }' --target "${name}_out" --rate 48000 \
    --channels "$channels" --channel-map "$(echo ${positions[$ways]} | tr ' ' ,)" --format f32 \
    "$run/recording-$name.wav" >"$run/record-$name.log" 2>&1 &
  recorder=$!
  groups+=($recorder)
  # Playback starts once the session manager has linked every channel to the recorder.
  linked=
  deadline=$((SECONDS + 15))
  while [ $SECONDS -lt $deadline ]; do
    links=$(timeout 2 pw-link -l 2>/dev/null | grep -c -- '-> pw-record:input_' || true)
    [ "$links" -ge "$channels" ] && { linked=1; break; }
    sleep 0.1
  done
  [ -n "$linked" ] || fail "$name: the recorder was not linked to the chain"
  sleep 0.2
  timeout 30 pw-play -P '{ stream.dont-remix = true }' --target "${name}_in" "$run/input.wav" \
    >"$run/play-$name.log" 2>&1 || fail "$name: pw-play failed"
  sleep 0.5
  kill -INT -- "-$recorder" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$recorder" 2>/dev/null || break; sleep 0.1; done
  [ -s "$run/recording-$name.wav" ] || fail "$name: nothing was recorded"

  # The recording starts before the playback: the lead is found by matching. The last partial
  # quantum of the input is not played; the reference's frames it reaches (a quantum and half
  # a kernel at most) are not compared. The playback starts on a quantum's first frame, so a
  # lead of whole quanta shows that the reported latency is the delay the graph heard.
  result=$("$build/tests/lv2/lv2_compare" --plugin "urn:tessivane:tessivaneF$ways" --find-lead --skip-last 4096 \
           "$run/reference-$name.wav" "$run/recording-$name.wav" $3) ||
    fail "$name: the recording is not the command-line host's output: $result"
  echo "$name: $result"
  lead=$(echo "$result" | sed -n 's/.* lead \([0-9]*\):.*/\1/p')
  [ -n "$lead" ] && [ $((lead % 1024)) -eq 0 ] || fail "$name: the recording's lead, $lead frames, is not whole quanta"
}

pass defaults "" ""
# -3 dB is the component's default gain (0.707945), which setting a level does not give.
pass other "crossover=500,4000 low.taps=2001 high.delay=50 low.level=-3dB mid.level=-6dB high.level=-3dB vLevelLow=0.707945 vLevelHigh=0.707945" \
  "taps_low=2001 delay_high=50"
pass two "crossover=2500 low.taps=901 high.level=-6dB" "taps_low=901" 2
pass four "sub.mono=on crossover.mid-high=2500 high.taps=301" "taps_high=301" 4
