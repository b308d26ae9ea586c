// The seventeen settings, each described once: its stored key and kind, its default, the range
// and step a host offers, its unit, the part it plays (which says how it is read), the label
// the preferences page shows beside it, its LV2 control symbol and its command-line aliases.
// Every host builds what it shows and checks from this table: the component's setting
// objects, the page's labels and sliders, the command-line host's keys, help and limits, the
// LV2 control table and its description (lv2/tessivane.ttl is generated from it).
//
// How each part is read, wherever the value comes from:
//   taps   a count at 44100 Hz; the bank reads it through 1 … 65535, scales it to the rate and
//          makes it odd (settings/bank_parameters.h);
//   edge   a crossover frequency in whole Hz; the core reads it through 0 … rate/2. Which edges
//          take effect and what order they must keep is settings/crossover_edges.h;
//   tie    AdjustC: exactly 1 ties the low and high edges to the mid band's and makes the mid
//          band the complement; any other value keeps four independent edges;
//   level  a slider position, 0 (0 dB) … 40, each step 0.5 dB down; shown, not applied;
//   delay  samples at 44100 Hz; the bank reads a negative value as 0 and limits it to 44100;
//   gain   the linear gain the band is multiplied by, kept as stored; the core reads a value
//          that is not finite (NaN, ±infinity) as silence and any other through ±15.8489.
//
// Plain constant data; any thread.
#ifndef TESSIVANE_SETTINGS_SETTINGS_SCHEMA_H
#define TESSIVANE_SETTINGS_SETTINGS_SCHEMA_H

#include <array>
#include <cstdint>
#include <string_view>

#include "dsp/sample_limits.h"
#include "ports/plugin_ports.h"
#include "settings/bank_parameters.h"
#include "settings/page_units.h"
#include "settings/sample_rates.h"

namespace tessivane {

enum class SettingKind { integer, real };

enum class SettingRole { taps, edge, tie, level, delay, gain };

// The highest crossover frequency a setting may take: half the highest rate any host runs the
// core at. An edge above the rate's half reads as the rate's half, so no higher value could
// ever take effect.
constexpr std::int32_t highest_crossover_hz = static_cast<std::int32_t>(highest_rate / 2);

struct SettingEntry {
    const char* key;     // the stored record's name
    SettingKind kind;    // 4-byte integer or 8-byte double in the record
    SettingRole role;
    int index;           // the band (0 low, 1 mid, 2 high), or for an edge 0 … 3 from the lowest
    double default_value;
    double lowest;       // the range a host offers, inclusive
    double highest;
    double step;         // 0: continuous
    const char* unit;    // as the command-line host names it; "" for none
    const char* page_label;     // printf format of the label beside its page control, or null
    double page_label_factor;   // the label shows value × factor
    const char* lv2_symbol;     // the LV2 control port's symbol, or null: no port of its own
    std::array<const char*, 1> aliases;  // the command-line host's other name, or null
};

// In the order the component constructs the settings (NtapLow first), which is the reverse of
// the order the component writes them in.
constexpr int setting_count = 17;
inline constexpr std::array<SettingEntry, setting_count> settings_schema = {{
    {"NtapLow", SettingKind::integer, SettingRole::taps, 0, 901, min_taps_setting, max_taps_setting, 1, "taps",
     nullptr, 0, lv2::port_symbol(lv2::port_taps_low), {"low.taps"}},
    {"NtapMid", SettingKind::integer, SettingRole::taps, 1, 701, min_taps_setting, max_taps_setting, 1, "taps",
     nullptr, 0, lv2::port_symbol(lv2::port_taps_mid), {"mid.taps"}},
    {"NtapHigh", SettingKind::integer, SettingRole::taps, 2, 301, min_taps_setting, max_taps_setting, 1, "taps",
     nullptr, 0, lv2::port_symbol(lv2::port_taps_high), {"high.taps"}},
    {"CrossLow", SettingKind::integer, SettingRole::edge, 0, 300, 1, highest_crossover_hz, 1, "Hz", nullptr, 0,
     lv2::port_symbol(lv2::port_cross_low), {"crossover.low"}},
    {"CrossMidL", SettingKind::integer, SettingRole::edge, 1, 300, 1, highest_crossover_hz, 1, "Hz", nullptr, 0,
     lv2::port_symbol(lv2::port_cross_mid_low), {"crossover.mid-low"}},
    {"CrossMidH", SettingKind::integer, SettingRole::edge, 2, 2000, 1, highest_crossover_hz, 1, "Hz", nullptr, 0,
     lv2::port_symbol(lv2::port_cross_mid_high), {"crossover.mid-high"}},
    {"CrossHigh", SettingKind::integer, SettingRole::edge, 3, 2000, 1, highest_crossover_hz, 1, "Hz", nullptr, 0,
     lv2::port_symbol(lv2::port_cross_high), {"crossover.high"}},
    {"LevelLow", SettingKind::integer, SettingRole::level, 0, 6, lowest_level_position, highest_level_position, 1,
     "steps", "%1.1fdB", decibels_per_level_step, lv2::port_symbol(lv2::port_level_low), {"low.level"}},
    {"LevelMid", SettingKind::integer, SettingRole::level, 1, 6, lowest_level_position, highest_level_position, 1,
     "steps", "%1.1fdB", decibels_per_level_step, lv2::port_symbol(lv2::port_level_mid), {"mid.level"}},
    {"LevelHigh", SettingKind::integer, SettingRole::level, 2, 6, lowest_level_position, highest_level_position, 1,
     "steps", "%1.1fdB", decibels_per_level_step, lv2::port_symbol(lv2::port_level_high), {"high.level"}},
    {"DelayLow", SettingKind::integer, SettingRole::delay, 0, 0, 0, max_delay_setting, 1, "samples", "%1.1fmm",
     millimetres_per_sample, lv2::port_symbol(lv2::port_delay_low), {"low.delay"}},
    {"DelayMid", SettingKind::integer, SettingRole::delay, 1, 0, 0, max_delay_setting, 1, "samples", "%1.1fmm",
     millimetres_per_sample, lv2::port_symbol(lv2::port_delay_mid), {"mid.delay"}},
    {"DelayHigh", SettingKind::integer, SettingRole::delay, 2, 0, 0, max_delay_setting, 1, "samples", "%1.1fmm",
     millimetres_per_sample, lv2::port_symbol(lv2::port_delay_high), {"high.delay"}},
    {"vLevelLow", SettingKind::real, SettingRole::gain, 0, default_gain, 0, max_gain, 0, "", nullptr, 0, nullptr,
     {nullptr}},
    {"vLevelMid", SettingKind::real, SettingRole::gain, 1, default_gain, 0, max_gain, 0, "", nullptr, 0, nullptr,
     {nullptr}},
    {"vLevelHigh", SettingKind::real, SettingRole::gain, 2, default_gain, 0, max_gain, 0, "", nullptr, 0, nullptr,
     {nullptr}},
    {"AdjustC", SettingKind::integer, SettingRole::tie, 0, 1, 0, 1, 1, "", nullptr, 0, lv2::port_symbol(lv2::port_adjust), {"adjust"}},
}};

// The position in settings_schema of the setting with this role and index; -1 for none.
constexpr int schema_index(SettingRole role, int index = 0)
{
    for (int i = 0; i < setting_count; ++i)
        if (settings_schema[i].role == role && settings_schema[i].index == index)
            return i;
    return -1;
}

// The setting with this role and index (it must exist).
constexpr const SettingEntry& setting_entry(SettingRole role, int index = 0)
{
    return settings_schema[schema_index(role, index)];
}

// How many settings have this kind.
constexpr int count_of_kind(SettingKind kind)
{
    int count = 0;
    for (const SettingEntry& entry : settings_schema)
        count += entry.kind == kind ? 1 : 0;
    return count;
}

// The entry of the setting whose stored key is exactly `key`, or null for a name the component
// does not have.
const SettingEntry* find_setting_key(std::string_view key);

}  // namespace tessivane

#endif
