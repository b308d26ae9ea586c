#!/usr/bin/env bash
# pipewire_profile.sh [--rate HZ] [--quantum FRAMES] [--low-taps "T ..."] [--seconds S] [BUILD_DIR]
# The plug-in's cost per cycle in a real live host, side by side with PipeWire's builtin
# convolver playing the same kernels. One private, headless PipeWire (a dummy driver at the
# given rate and a fixed quantum, a null six-channel sink, real-time scheduling through
# module-rt in the daemon and in every client) runs, for each low tap count (at 44100 Hz;
# 0 = the defaults), two filter-chain graphs, each in a client process of its own
# (`pipewire -c` with the client configuration pipewire_test.sh uses too): the plug-in
# (`xo_T`) and two builtin copy nodes feeding six builtin convolvers on the kernels
# `tessivane kernels` writes for that rate and those settings (`pw_T`). Noise plays into every
# graph at once; pw-profiler (module-profiler in the daemon) records every cycle; each graph's
# run time per cycle (finish − awake of its busiest node) is summarised: the median, the 99th
# and 99.9th percentile, the largest, the mean, the mean as a share of the cycle, and the
# cycles it did not finish in (beside the sink's, in the daemon).
#
# BUILD_DIR (default build/native) holds the bundle (lib/lv2) and the command-line host.
# Everything started here runs in its own process group and is stopped at the end; every
# wait has a limit. Figures from a shared machine are for reading, not for pass or fail.
set -euo pipefail
cd "$(dirname "$0")/.."
rate=48000 quantum=64 low_taps="0 16001" seconds=8 build=build/native
while [ $# -gt 0 ]; do
  case "$1" in
    --rate) rate=$2; shift 2 ;;
    --quantum) quantum=$2; shift 2 ;;
    --low-taps) low_taps=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
build=$(realpath "$build")
for tool in pipewire pw-play pw-link pw-profiler wireplumber dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "pipewire_profile.sh: $tool is missing (install_deps.sh test)" >&2; exit 1; }
done

source scripts/pipewire_session.sh
fail() {
  echo "pipewire_profile.sh: $*" >&2
  show_logs
  exit 1
}

# The daemon at one rate and quantum; the profiler module records each cycle.
daemon_conf "$rate" "$quantum" libpipewire-module-profiler >"$run/daemon.conf"

# chain NAME GRAPH: a filter-chain, stereo in (NAME_in) and six channels out (NAME_out).
chain() {
  cat <<CONF
    { name = libpipewire-module-filter-chain
      args = {
        node.description = "$1"
        media.name = "$1"
        filter.graph = { $2 }
        capture.props = { node.name = $1_in media.class = Audio/Sink
                          audio.channels = 2 audio.position = [ FL FR ] }
        playback.props = { node.name = $1_out target.object = six_channel_card stream.dont-remix = true
                           audio.channels = 6 audio.position = [ FL FR FC LFE RL RR ] }
      }
    }
CONF
}
crossover_graph() {  # CONTROLS
  cat <<CONF
nodes = [ { type = lv2 name = crossover plugin = "urn:tessivane:tessivaneF3" control = { $1 } } ]
            inputs = [ "crossover:in_left" "crossover:in_right" ]
            outputs = [ "crossover:low_left" "crossover:low_right" "crossover:mid_left"
                        "crossover:mid_right" "crossover:high_left" "crossover:high_right" ]
CONF
}
convolver_graph() {  # KERNEL_DIR
  local nodes="{ type = builtin name = copy_left label = copy } { type = builtin name = copy_right label = copy }"
  local links="" outputs=""
  for band in low mid high; do
    for side in left right; do
      nodes="$nodes { type = builtin name = ${band}_$side label = convolver config = { filename = \"$1/$band.wav\" } }"
      links="$links { output = \"copy_$side:Out\" input = \"${band}_$side:In\" }"
      outputs="$outputs \"${band}_$side:Out\""
    done
  done
  echo "nodes = [ $nodes ] links = [ $links ] inputs = [ \"copy_left:In\" \"copy_right:In\" ] outputs = [ $outputs ]"
}

names=()
for taps in $low_taps; do
  controls="" settings=()
  if [ "$taps" != 0 ]; then controls="taps_low = $taps"; settings=(-s "low.taps=$taps"); fi
  "$build/tessivane" -q --defaults kernels --rate "$rate" --format float --force --out "$run/kernels-$taps" \
    "${settings[@]}" || fail "tessivane kernels failed for $taps low taps"
  client_conf "$(chain "xo_$taps" "$(crossover_graph "$controls")")" >"$run/xo_$taps.conf"
  client_conf "$(chain "pw_$taps" "$(convolver_graph "$run/kernels-$taps")")" >"$run/pw_$taps.conf"
  names+=("xo_$taps" "pw_$taps")
done

"$build/tessivane" -q generate --rate "$rate" --seconds $((seconds + 6)) --format float --force "$run/noise.wav"

start_daemon "$run/daemon.conf" || fail "the daemon did not start"
for name in "${names[@]}"; do
  setsid pipewire -c "$run/$name.conf" >"$run/$name.log" 2>&1 &
  groups+=($!)
done
setsid dbus-run-session -- wireplumber >"$run/wireplumber.log" 2>&1 &
groups+=($!)
ready=
deadline=$((SECONDS + 60))
while [ $SECONDS -lt $deadline ]; do
  inputs=$(timeout 2 pw-link -i 2>/dev/null || true)
  ready=1
  for name in "${names[@]}"; do echo "$inputs" | grep -q "^${name}_in:" || ready=; done
  [ -n "$ready" ] && break
  sleep 0.2
done
[ -n "$ready" ] || fail "the filter chains did not come up"

for name in "${names[@]}"; do
  setsid timeout $((seconds + 10)) pw-play -P '{ stream.dont-remix = true }' --target "${name}_in" "$run/noise.wav" \
    >"$run/play-$name.log" 2>&1 &
  groups+=($!)
done
sleep 2
( cd "$run" && timeout -s INT "$seconds" pw-profiler -o profile.log >profile.out 2>&1 ) || true
[ -s "$run/profile.log" ] || fail "pw-profiler recorded nothing"

# profile.out names the followers; each line of profile.log is one cycle: the period (µs), the
# driver's fields, then eight fields per follower (id, signal, awake, finish, …, status 3 =
# finished; the dates in µs from the cycle's start) as PipeWire 0.3.65 writes them. A graph
# runs in its capture or its playback node; its run time per cycle is that of the busier.
echo "PipeWire $(pipewire --version | sed -n 's/.*libpipewire //p' | head -n 1), $rate Hz, quantum $quantum" \
     "($(awk "BEGIN { printf \"%.0f\", 1e6 * $quantum / $rate }") µs per cycle), $seconds s profiled"
period_us=$(awk "BEGIN { print 1e6 * $quantum / $rate }")
printf '%-8s %-8s %8s %8s %8s %8s %8s %8s %10s\n' graph node median p99 p99.9 largest mean "mean %" unfinished
sed -n 's/.*follower \([0-9]*\) ("\(.*\)").*/\1 \2/p' "$run/profile.out" | sort -u >"$run/followers"
# summary ID: "median p99 p99.9 largest mean mean% unfinished" of one node's run times (µs).
summary() {
  awk -F'\t' -v id="$1" '
    { for (f = 5; f + 7 <= NF; f += 8) if ($f == id) {
        if ($(f + 6) != 3) print "unfinished"; else print $(f + 3) - $(f + 2)
      } }' "$run/profile.log" | sort -g | awk -v period_us="$period_us" '
    $1 == "unfinished" { unfinished++; next }
    { t[++n] = $1; sum += $1 }
    function at(q,   i) { i = int(q * n) + 1; return t[i > n ? n : i] }
    END { if (n > 0) printf "%8.1f %8.1f %8.1f %8.1f %8.2f %8.2f %10d", at(0.5), at(0.99), at(0.999), t[n],
                            sum / n, 100 * sum / n / period_us, unfinished + 0 }'
}
for name in "${names[@]}"; do
  best= best_node=
  for node in "${name}_in" "${name}_out"; do
    id=$(awk -v n="$node" '$2 == n { print $1; exit }' "$run/followers")
    [ -n "$id" ] || continue
    line=$(summary "$id")
    [ -n "$line" ] || continue
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a + 0 > b + 0) }'; then
      best=$line best_node=${node#"$name"_}
    fi
  done
  [ -n "$best" ] || fail "no profile for $name: $(head -n 20 "$run/profile.out")"
  printf '%-8s %-8s %s\n' "$name" "$best_node" "$best"
done
# The sink, for reference: it runs in the daemon. Each graph runs in its own client process,
# so a cycle one graph does not finish is its own.
card=$(awk '$2 == "six_channel_card" { print $1; exit }' "$run/followers")
[ -z "$card" ] || printf '%-8s %-8s %s\n' "(sink)" card "$(summary "$card")"
# PIPEWIRE_PROFILE_KEEP=DIR keeps the profile and the configurations for a look.
if [ -n "${PIPEWIRE_PROFILE_KEEP:-}" ]; then
  mkdir -p "$PIPEWIRE_PROFILE_KEEP"
  cp "$run"/profile.* "$run"/followers "$run"/*.conf "$PIPEWIRE_PROFILE_KEEP"
fi
