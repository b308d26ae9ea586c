#!/usr/bin/env bash
# ardour_preset_test.sh TESSIVANE WORKDIR: Ardour (ardour7-lua, headless on its Dummy backend)
# finds a preset that `tessivane settings export` wrote by its label and loads it onto the
# plug-in on a stereo track, whose controls then hold the preset's values. The bundle is found
# through LV2_PATH. Exits 77 (skipped) when ardour7-lua is missing.
set -euo pipefail
tessivane=$1 work=$2
command -v ardour7-lua >/dev/null || { echo "ardour_preset_test.sh: ardour7-lua is missing"; exit 77; }
rm -rf "$work" && mkdir -p "$work/home"
work=$(realpath "$work")
fail() { echo "FAIL: $*" >&2; exit 1; }

name=$'Desk "2" ♪'
"$tessivane" -q --defaults settings export --lv2-preset "$name" -o "$work/presets" \
  -s low.taps=2001 -s mid.level=-7.5dB -s crossover=450,3200
export LV2_PATH=$work/presets:$LV2_PATH
cat >"$work/load.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start()
local s = create_session("$work/session", "session", 48000)
local track = s:new_audio_track(2, 2, nil, 1, "t", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local p = ARDOUR.LuaAPI.new_plugin(s, "urn:tessivane:tessivaneF3", ARDOUR.PluginType.LV2, "")
track:add_processor_by_index(p, 0, nil, true)
local plugin = p:to_plugininsert():plugin(0)
local preset = plugin:preset_by_label('Desk "2" ♪')
if preset then print("preset", preset.uri, plugin:load_preset(preset)) end
for n = 0, plugin:parameter_count() - 1 do
  local port, found = plugin:nth_parameter(n, true)
  if found and plugin:parameter_is_input(port) then
    print("control", plugin:parameter_label(port), (ARDOUR.LuaAPI.get_processor_param(p, n, true)))
  end
end
close_session()
LUA
HOME=$work/home timeout 90 ardour7-lua "$work/load.lua" >"$work/ardour.out" 2>&1 || fail "ardour7-lua failed: $(tail -n 20 "$work/ardour.out")"
tr '\t' ' ' <"$work/ardour.out" >"$work/ardour.log"  # Lua's print parts fields with tabs
grep -q "^preset file://$work/presets/tessivaneF3-Desk_2.preset.lv2/Desk_2.ttl true\$" "$work/ardour.log" ||
  fail "Ardour does not find or load the preset: $(tail -n 30 "$work/ardour.log")"
for expected in "Low taps 2001.0" "Mid level -7.5" "Mid lower edge 450.0" "Mid upper edge 3200.0"; do
  grep -qx "control $expected" "$work/ardour.log" || fail "after the preset Ardour does not show $expected: $(grep '^control' "$work/ardour.log")"
done
echo "Ardour finds \"$name\" by its label, loads it, and shows its controls"
