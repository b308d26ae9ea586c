// The stored settings as the LV2 plug-in takes them: the values of its control ports that play
// them, and the settings image it keeps as its state. Shared by the command-line host, which
// writes presets, and the plug-in, which saves and restores its state, so that neither
// restates the other's rule.
//
// Values. An image's seventeen values, indexed as settings_schema; integer settings are held
// exactly (every int32 is a double).
//
// Images. settings_image writes what the component writes for the values: all seventeen
// records in the component's order (AdjustC first, NtapLow last), settings_image_size bytes.
// read_settings_image reads an image as a host stores it, through the one record reader
// (settings/settings_format.h), and takes only a whole one: every record whole and nothing
// after the last, each known key with the data length of its kind, all seventeen present,
// every value, in every record of its key, in the range a host writes (stored_value_in_range).
// Records of other names are passed over; of two records with one key the last counts, as in
// a load.
//
// Ports. The plug-in reads its controls in the page's units (lv2/controls.h): the edges in
// Hz, the tie as a toggle, taps and delays in samples at 44100 Hz, a level in dB in 0.5 dB
// steps whose gain is the page's slider gain, but the component's default gain at the
// default level; per band a mute and a polarity switch. A band's signed gain becomes the
// switches (0 mutes, a negative gain inverts) and the level whose gain it is. A gain no level
// gives (one typed as vLevelLow, or above 0 dB) has no exact port value: the nearest level
// in dB is written and `exact` is false; the state image carries it exactly.
//
// Plain values and functions; no state, any thread, no allocation.
#ifndef TESSIVANE_SETTINGS_PLUGIN_VALUES_H
#define TESSIVANE_SETTINGS_PLUGIN_VALUES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/crossover_edges.h"
#include "settings/page_units.h"
#include "settings/settings_format.h"
#include "settings/settings_schema.h"
#include "settings/stored_ranges.h"

namespace tessivane {

using SettingValues = std::array<double, setting_count>;

// Every setting at its default.
SettingValues default_setting_values();

// The value of the setting with this role and index.
inline double setting_value(const SettingValues& values, SettingRole role, int index = 0)
{
    return values[static_cast<std::size_t>(schema_index(role, index))];
}

// The bytes of an image with all seventeen records.
constexpr std::size_t settings_image_size = [] {
    std::size_t size = 0;
    for (const SettingEntry& entry : settings_schema)
        size += 2 * length_field_size + std::char_traits<char>::length(entry.key) + data_size(entry.kind);
    return size;
}();
using SettingsImageBytes = std::array<unsigned char, settings_image_size>;

SettingsImageBytes settings_image(const SettingValues& values);


enum class ImageFault {
    none,
    damaged,       // a record runs past the end, or bytes are left after the last
    wrong_length,  // a known key with data of the wrong length
    missing,       // a setting has no record
    out_of_range,  // a value no host stores
};
// Reads an image (see above); fills `values` only when the answer is ImageFault::none.
ImageFault read_settings_image(const unsigned char* image, std::size_t size, SettingValues& values);
const char* image_fault_text(ImageFault fault);

// The gain the plug-in plays for a level slider position (0 … 40).
double plugin_level_gain(std::int32_t position);

// True when a band's gain (of either sign, or 0 for a muted band) is a level step as far as
// anyone can hear: within level_step_tolerance of the gain a slider position plays, in the
// plug-in or on the page (which differ at the default position, the component's six-decimal
// default against the exact -3 dB). The ports then give the band its level; see
// PluginPorts::exact for the bit-exact answer.
bool is_level_step(double gain, int band);
// Relative: 1e-6 is under 10^-5 dB, above the 3·10^-7 between the two gains of the default
// position and far below any change one can hear.
inline constexpr double level_step_tolerance = 1e-6;

// The level port's value in dB of a slider position (+0 for position 0, never −0).
inline float level_port_value(std::int32_t position)
{
    return static_cast<float>(position * decibels_per_level_step + 0.0);
}

struct PortValue {
    const char* symbol;
    float value;
};

// Every control a setting decides: the four edges, the tie, taps, delays, levels, mutes and
// polarity switches, in the plug-in's port order.
constexpr int plugin_port_count = edge_count + 1 + 5 * band_count;
struct PluginPorts {
    std::array<PortValue, plugin_port_count> ports{};
    bool exact = true;  // false: some band's gain has no exact port value
};
PluginPorts plugin_ports(const SettingValues& values);

}  // namespace tessivane

#endif
