#!/usr/bin/env bash
# tools_test.sh CHECK TESSIVANE LV2_COMPARE WORKDIR [LV2_PRESET_APPLY]: one check of the
# installed bundle (found through LV2_PATH) with tools nobody here wrote.
#   validate   lv2_validate reports no error for the bundle's descriptions
#   list       lv2ls lists the plug-in, lv2info shows its ports, groups and latency port
#   apply      lv2apply crosses test signals over at 44100, 48000 and 96000 Hz, with the
#              defaults and with other settings, and each output is the command-line host's
#              default aligned output delayed by the reported latency, which is the filters'
#              common delay: (largest tap count at the rate − 1) / 2, band delays apart; and
#              the two- and four-way plug-ins against the command-line host's ways=2 and
#              ways=4 in doubles
#   preset     presets from `tessivane settings export` pass lv2_validate beside the bundle,
#              carry the component's own settings image as their state, and loaded through
#              lilv (lv2_preset_apply) play the command-line host's output for their settings;
#              the ports alone do where they can say every value, and not where they cannot;
#              two- and four-way settings give presets of tessivaneF2 and tessivaneF4
#   names      preset names with quotes, backslashes, line breaks, slashes, "..", tabs and
#              other scripts stay inside the folder given, validate, and read back exactly;
#              a bundle holding another preset is replaced only with --force; without -o
#              the bundle goes to ~/.lv2
set -euo pipefail
check=$1 tessivane=$2 compare=$3 work=$4 apply=${5:-}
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
  # The two- and four-way plug-ins against the command line's ways=2 and ways=4 in doubles,
  # tied and untied, a mono band, levels.
  # name rate ways "CLI settings" "plug-in controls" latency
  speakers=(
    "two-tied-44100|44100|2|crossover=2500 low.taps=901 high.delay=20 high.level=-6dB|cross_low=2500 cross_high=2500 taps_low=901 delay_high=20 level_high=-6|450"
    "two-untied-96000|96000|2|adjust=off crossover.low=1800 crossover.high=2400 low.taps=701 high.taps=401 low.mono=on|adjust=0 cross_low=1800 cross_high=2400 taps_low=701 taps_high=401 mono_low=1|762"
    "four-tied-44100|44100|4|sub.mono=on low.level=-1.5dB mid.delay=30|mono_sub=1 level_low=-1.5 delay_mid=30|1690"
    "four-untied-96000|96000|4|adjust=off crossover.sub=100 crossover.low-low=90 crossover.low-high=650 crossover.mid-low=450 crossover.mid-high=3300 crossover.high=2700 sub.taps=2001 low.taps=1501|adjust=0 cross_sub=100 cross_low_low=90 cross_low_high=650 cross_mid_low=450 cross_mid_high=3300 cross_high=2700 taps_sub=2001 taps_low=1501|2177"
  )
  for entry in "${speakers[@]}"; do
    IFS='|' read -r name rate ways cli_settings controls latency <<<"$entry"
    [ -f "signal-$rate.wav" ] || "$tessivane" -q generate --rate "$rate" --seconds 1.5 --format float --force "signal-$rate.wav"
    sets=(-s "ways=$ways"); for s in $cli_settings; do sets+=(-s "$s"); done
    "$tessivane" -q --defaults process --force --format double -o "cli-$name.wav" "signal-$rate.wav" "${sets[@]}"
    args=(); for c in $controls; do args+=(-c "${c%%=*}" "${c#*=}"); done
    lv2apply -i "signal-$rate.wav" -o "lv2-$name.wav" "${args[@]}" "urn:tessivane:tessivaneF$ways" >/dev/null
    echo -n "$name: "
    "$compare" --plugin "urn:tessivane:tessivaneF$ways" --expect-latency "$latency" "cli-$name.wav" "lv2-$name.wav" $controls ||
      fail "$name differs"
  done
  ;;
preset)
  cd "$work"
  rm -rf presets config && mkdir presets
  export XDG_CONFIG_HOME=$work/config
  validate_preset() {
    local out
    out=$(lv2_validate "$bundle"/*.ttl "$1"/*.ttl 2>&1) || fail "lv2_validate exited with an error on $1: $out"
    echo "$out" | grep -q '^Found 0 errors' || fail "lv2_validate found errors in $1: $out"
    ! echo "$out" | grep -v '^Skipping' | grep -qi 'warning' || fail "lv2_validate warned on $1: $out"
  }
  # The defaults' state is, byte for byte, the image the component stores.
  "$tessivane" -q settings reset
  "$tessivane" -q settings export --lv2-preset Stored -o presets
  sed -n 's/.*"\([A-Za-z0-9+/=]*\)"^^xsd:base64Binary.*/\1/p' presets/tessivaneF3-Stored.preset.lv2/Stored.ttl |
    base64 -d >stored-state.bin
  cmp stored-state.bin config/tessivane/settings.bin || fail "the preset's state is not the stored settings image"
  echo "the defaults' preset state is the component's stored image ($(stat -c %s stored-state.bin) bytes)"
  # name rate "CLI settings" "controls that change the kernels' length" "the ports alone: same or differ"
  cases=(
    "defaults|44100|||same"
    "untied|48000|adjust=off crossover.low=250 crossover.mid-low=400 crossover.mid-high=2500 crossover.high=3000 high.taps=129 high.delay=40 low.level=-6dB mid.level=-1.5dB high.level=0dB|taps_high=129 delay_high=40|same"
    "slider-gains|44100|low.taps=2001 crossover=500,4000 mid.delay=90 low.level=-6dB high.level=-0.5dB|taps_low=2001 delay_mid=90|differ"
    "linear-gains|96000|vLevelLow=0.3 vLevelMid=0 vLevelHigh=1.9 low.taps=4001 crossover=120,6000|taps_low=4001|differ"
  )
  for entry in "${cases[@]}"; do
    IFS='|' read -r name rate cli_settings latency_controls ports <<<"$entry"
    [ -f "signal-$rate.wav" ] || "$tessivane" -q generate --rate "$rate" --seconds 1.5 --format float --force "signal-$rate.wav"
    sets=(); for s in $cli_settings; do sets+=(-s "$s"); done
    "$tessivane" -q --defaults process --force -o "cli-$name.wav" "signal-$rate.wav" "${sets[@]}"
    "$tessivane" -q --defaults settings export --lv2-preset "$name" -o presets "${sets[@]}"
    preset=presets/tessivaneF3-$name.preset.lv2
    validate_preset "$preset"
    "$apply" "$preset/$name.ttl" "signal-$rate.wav" "lv2-$name.wav"
    echo -n "$name, state and ports: "
    "$compare" "cli-$name.wav" "lv2-$name.wav" $latency_controls || fail "$name: the preset does not play its settings"
    "$apply" --ports-only "$preset/$name.ttl" "signal-$rate.wav" "ports-$name.wav"
    echo -n "$name, the ports alone: "
    if "$compare" "cli-$name.wav" "ports-$name.wav" $latency_controls >ports.txt; then
      cat ports.txt
      [ "$ports" = same ] || fail "$name: the ports alone cannot say these gains, yet play them"
    else
      head -n 1 ports.txt
      [ "$ports" = differ ] || fail "$name: the ports alone should play these settings"
    fi
  done
  # The two- and four-way presets: of their plug-in, their records as the state.
  # name rate ways "CLI settings" "controls that change the kernels' length" "the ports alone"
  speakers=(
    "two-way|48000|2|crossover=2200 high.level=-4.5dB low.mono=on adjust=off|adjust=0|same"
    "four-way|96000|4|sub.mono=on low.gain=0.3 mid.delay=40 crossover=90,600,3500|delay_mid=40|differ"
  )
  for entry in "${speakers[@]}"; do
    IFS='|' read -r name rate ways cli_settings latency_controls ports <<<"$entry"
    [ -f "signal-$rate.wav" ] || "$tessivane" -q generate --rate "$rate" --seconds 1.5 --format float --force "signal-$rate.wav"
    sets=(-s "ways=$ways"); for s in $cli_settings; do sets+=(-s "$s"); done
    plugin=urn:tessivane:tessivaneF$ways
    "$tessivane" -q --defaults process --force --format double -o "cli-$name.wav" "signal-$rate.wav" "${sets[@]}"
    "$tessivane" -q --defaults settings export --lv2-preset "$name" -o presets "${sets[@]}"
    preset=presets/tessivaneF$ways-$name.preset.lv2
    validate_preset "$preset"
    grep -q "lv2:appliesTo <$plugin>" "$preset/$name.ttl" || fail "$name: the preset is not of $plugin"
    "$apply" --plugin "$plugin" "$preset/$name.ttl" "signal-$rate.wav" "lv2-$name.wav"
    echo -n "$name, state and ports: "
    "$compare" --plugin "$plugin" "cli-$name.wav" "lv2-$name.wav" $latency_controls ||
      fail "$name: the preset does not play its settings"
    "$apply" --plugin "$plugin" --ports-only "$preset/$name.ttl" "signal-$rate.wav" "ports-$name.wav"
    echo -n "$name, the ports alone: "
    if "$compare" --plugin "$plugin" "cli-$name.wav" "ports-$name.wav" $latency_controls >ports.txt; then
      cat ports.txt
      [ "$ports" = same ] || fail "$name: the ports alone cannot say these gains, yet play them"
    else
      head -n 1 ports.txt
      [ "$ports" = differ ] || fail "$name: the ports alone should play these settings"
    fi
  done
  ;;
names)
  # Two folders deep, so that a name that climbed out of out/ would be seen.
  rm -rf "$work/a" && mkdir -p "$work/a/b/out" && cd "$work/a/b"
  touch "$work/started"
  names=('Say "hi"' 'back\slash\' $'two\nlines\r' 'a/b/../../c' '..' '../../x' '/etc/passwd' $'tab\there'
         "it's" 'Wohnzimmer – Größe ♪' '日本語' '<urn:x> ; a <y> .' '"""' '\u0041' 'a\"b')
  for name in "${names[@]}"; do
    printf -v shown '%q' "$name"
    "$tessivane" -q --defaults settings export --lv2-preset "$name" -o out --force
    # Every bundle is a folder right inside out/, holding the manifest and the preset alone.
    strays=$(find out -mindepth 1 -maxdepth 1 ! -name 'tessivaneF3-*.preset.lv2')
    [ -z "$strays" ] || fail "$shown: made $strays"
    strays=$(find "$work" -type f -newer "$work/started" ! -path "$work/a/b/out/*" ! -path "$work/a/b/*.txt")
    [ -z "$strays" ] || fail "$shown: wrote outside out/: $strays"
    folder=$(ls -td out/*/ | head -n 1)
    files=$(cd "$folder" && ls | sort | tr '\n' ' ')
    [ "$(echo "$files" | wc -w)" -eq 2 ] && [[ "$files" == *manifest.ttl* ]] || fail "$shown: $folder holds $files"
    preset=$(ls "$folder"*.ttl | grep -v manifest.ttl)
    out=$(lv2_validate "$bundle"/*.ttl "$folder"*.ttl 2>&1) || true
    echo "$out" | grep -q '^Found 0 errors' || fail "$shown: lv2_validate: $out"
    "$apply" --label "$preset" >label.txt
    printf '%s' "$name" >want.txt
    cmp -s label.txt want.txt || fail "$shown: lilv reads the label back as $(cat label.txt)"
    echo "$shown: $folder, label read back exactly"
  done
  # Names that make one folder: the second is refused, then replaces with --force; the same
  # preset again changes nothing.
  "$tessivane" -q --defaults settings export --lv2-preset 'one two' -o same
  before=$(cat same/tessivaneF3-one_two.preset.lv2/one_two.ttl)
  if "$tessivane" -q --defaults settings export --lv2-preset 'one/two' -o same 2>refusal.txt; then
    fail "another preset's bundle was overwritten without --force"
  fi
  grep -q 'holds another preset' refusal.txt || fail "the refusal says: $(cat refusal.txt)"
  [ "$(cat same/tessivaneF3-one_two.preset.lv2/one_two.ttl)" = "$before" ] || fail "the refused export changed the bundle"
  "$tessivane" -q --defaults settings export --lv2-preset 'one two' -o same || fail "the same preset again was refused"
  "$tessivane" -q --defaults settings export --lv2-preset 'one/two' -o same --force
  grep -q 'rdfs:label "one/two"' same/tessivaneF3-one_two.preset.lv2/one_two.ttl || fail "--force did not replace"
  # Without -o the bundle goes where hosts look for a user's bundles.
  HOME=$work/a/home "$tessivane" -q --defaults settings export --lv2-preset 'Default place'
  [ -f "$work/a/home/.lv2/tessivaneF3-Default_place.preset.lv2/manifest.ttl" ] || fail "no bundle in ~/.lv2"
  for bad in '' $'\xff\xfe' "$(head -c 1001 /dev/zero | tr '\0' x)"; do
    status=0
    "$tessivane" -q --defaults settings export --lv2-preset "$bad" -o bad 2>/dev/null || status=$?
    [ "$status" -eq 2 ] || fail "a name no host can show was not refused as a usage error (exit $status)"
  done
  [ ! -e bad ] || fail "a refused name left bad/ behind"
  echo "one folder for two names: refused, then replaced with --force; empty, non-UTF-8 and long names refused"
  ;;
*) echo "tools_test.sh: unknown check $check" >&2; exit 2 ;;
esac
