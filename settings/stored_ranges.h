// What a host may have stored for each setting: the ranges an image the page, the LV2 plug-in
// or the command-line host writes keeps every value in. Every reader of a stored image (the
// plug-in's state, the command-line host's store) checks against this one table.
//
// Plain constants; any thread.
#ifndef TESSIVANE_SETTINGS_STORED_RANGES_H
#define TESSIVANE_SETTINGS_STORED_RANGES_H

#include <array>

#include "dsp/sample_limits.h"
#include "settings/sample_rates.h"
#include "settings/settings_schema.h"

namespace tessivane {

// The values an image the host stores may hold, the limits inclusive: what the page, the LV2
// plug-in and the command-line host write. Anything else is damage, however the component would read it.
// Each setting's range in the schema, but for two that others write wider: an edge as any
// rate a host takes (the page writes whatever is typed into its box) and a gain of either
// sign (an inverted band's).
struct StoredRange {
    const char* key;
    double lowest;
    double highest;
    const char* unit;  // for messages
};
constexpr double highest_stored_gain = max_gain;  // +24 dB, 15.8489
constexpr StoredRange stored_range(const SettingEntry& entry)
{
    switch (entry.role) {
    case SettingRole::edge:
        return {entry.key, 0, highest_rate, entry.unit};
    case SettingRole::gain:
        return {entry.key, -highest_stored_gain, highest_stored_gain, entry.unit};
    default:
        return {entry.key, entry.lowest, entry.highest, entry.unit};
    }
}
inline constexpr std::array<StoredRange, setting_count> stored_ranges = [] {
    std::array<StoredRange, setting_count> ranges{};
    for (int i = 0; i < setting_count; ++i)
        ranges[i] = stored_range(settings_schema[i]);
    return ranges;
}();

// Whether a host may have stored `value` for `entry`: finite, within stored_range(entry).
bool stored_value_in_range(const SettingEntry& entry, double value);

}  // namespace tessivane

#endif
