#!/usr/bin/env bash
# tools_test.sh CHECK TESSIVANE LV2_COMPARE WORKDIR: one check of the installed bundle (found
# through LV2_PATH) with tools nobody here wrote.
#   validate   lv2_validate reports no error for the bundle's descriptions
#   list       lv2ls lists the plug-in, lv2info shows its ports, groups and latency port
#   apply      lv2apply crosses test signals over at 44100, 48000 and 96000 Hz, with the
#              defaults and with other settings, and each output is the command-line host's
#              default aligned output delayed by the reported latency, which is the filters'
#              common delay: (largest tap count at the rate − 1) / 2, band delays apart
set -euo pipefail
check=$1 tessivane=$2 compare=$3 work=$4
uri=urn:tessivane:tessivaneF3
mkdir -p "$work"
bundle=
for dir in ${LV2_PATH//:/ }; do
  [ -f "$dir/tessivane.lv2/manifest.ttl" ] && { bundle=$dir/tessivane.lv2; break; }
done
[ -n "$bundle" ] || { echo "no tessivane.lv2 on LV2_PATH=${LV2_PATH:-}" >&2; exit 1; }

fail() { echo "FAIL: $*" >&2; exit 1; }

case "$check" in
validate)
  out=$(lv2_validate "$bundle"/*.ttl 2>&1) || fail "lv2_validate exited with an error: $out"
  echo "$out" | grep -v '^Skipping' || true
  echo "$out" | grep -q '^Found 0 errors' || fail "lv2_validate found errors"
  ! echo "$out" | grep -qi 'warning' || fail "lv2_validate warned"
  ;;
list)
  lv2ls | grep -qx "$uri" || fail "lv2ls does not list $uri"
  info=$(lv2info "$uri")
  echo "$info" | grep -q 'Has latency: *yes, reported by port 8' || fail "no latency port 8: $info"
  # Every port in order, with its symbol.
  symbols=(in_left in_right low_left low_right mid_left mid_right high_left high_right latency
           cross_low cross_mid_low cross_mid_high cross_high adjust taps_low taps_mid taps_high
           delay_low delay_mid delay_high level_low level_mid level_high
           mute_low mute_mid mute_high invert_low invert_mid invert_high
           enabled trim_left trim_right freewheel status meter_low meter_mid meter_high)
  listed=$(echo "$info" | awk '/^\tPort [0-9]+:/ {port=$2} /Symbol:/ {print port $2}')
  expected=$(for i in "${!symbols[@]}"; do echo "$i:${symbols[$i]}"; done)
  [ "$listed" = "$expected" ] || fail "ports differ: $(diff <(echo "$expected") <(echo "$listed"))"
  for group in in low mid high; do
    [ "$(echo "$info" | grep -c "Group: *$uri#$group\$")" -eq 2 ] || fail "group $group does not hold two ports"
  done
  echo "lv2ls and lv2info: $uri with ${#symbols[@]} ports, four stereo groups, latency on port 8"
  ;;
apply)
  cd "$work"
  # A level of -3 dB is the component's default gain (0.707945), not the slider's 10^-0.15.
  # name rate "CLI settings" "plug-in controls" "controls that change the kernels' length" latency
  cases=(
    "default-44100|44100||||450"
    "default-48000|48000||||490"
    "default-96000|96000||||980"
    "other-44100|44100|low.taps=2001 mid.taps=555 high.taps=129 crossover.low=250 crossover.mid-low=400 crossover.mid-high=2500 crossover.high=3000 adjust=off low.delay=17 high.delay=40 low.level=-6dB mid.level=-1.5dB high.level=0dB|taps_low=2001 taps_mid=555 taps_high=129 cross_low=250 cross_mid_low=400 cross_mid_high=2500 cross_high=3000 adjust=0 delay_low=17 delay_high=40 level_low=-6 level_mid=-1.5 level_high=0|taps_low=2001 taps_mid=555 taps_high=129 delay_low=17 delay_high=40|1000"
    "other-48000|48000|crossover=500,4000 mid.delay=90 low.level=-20dB mid.level=-3dB high.level=-0.5dB vLevelMid=0.707945|cross_mid_low=500 cross_mid_high=4000 delay_mid=90 level_low=-20 level_mid=-3 level_high=-0.5|delay_mid=90|490"
    "other-96000|96000|low.taps=4001 mid.taps=1001 high.taps=63 crossover=120,6000 adjust=on high.delay=300|taps_low=4001 taps_mid=1001 taps_high=63 cross_mid_low=120 cross_mid_high=6000 adjust=1 delay_high=300|taps_low=4001 taps_mid=1001 taps_high=63 delay_high=300|4354"
  )
  for entry in "${cases[@]}"; do
    IFS='|' read -r name rate cli_settings controls latency_controls latency <<<"$entry"
    [ -f "signal-$rate.wav" ] || "$tessivane" -q generate --rate "$rate" --seconds 1.5 --format float --force "signal-$rate.wav"
    sets=(); for s in $cli_settings; do sets+=(-s "$s"); done
    "$tessivane" -q --defaults process --force -o "cli-$name.wav" "signal-$rate.wav" "${sets[@]}"
    args=(); for c in $controls; do args+=(-c "${c%%=*}" "${c#*=}"); done
    lv2apply -i "signal-$rate.wav" -o "lv2-$name.wav" "${args[@]}" "$uri" >/dev/null
    echo -n "$name: "
    "$compare" --expect-latency "$latency" "cli-$name.wav" "lv2-$name.wav" $latency_controls || fail "$name differs"
  done
  ;;
*) echo "tools_test.sh: unknown check $check" >&2; exit 2 ;;
esac
