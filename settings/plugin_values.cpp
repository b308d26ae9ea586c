/*
 * Carries the component's stored settings between three forms: an array of values indexed like
 * settings_schema, the byte image of keyed records, and the control values of the LV2 plug-in.
 * settings_image and read_settings_image convert between the first two, and plugin_ports turns the
 * values into ports. The forms differ most in the gain: the component stores a signed factor,
 * which the plug-in splits into a level position, a mute and an invert switch. The level helpers
 * find the position for a gain and tell whether one matches it.
 */
#include "settings/plugin_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessivane {

namespace {

// The level position that plays `gain` (> 0) in the plug-in, `stored` first; -1 for none.
std::int32_t position_of_gain(double gain, std::int32_t stored, int band)
{
    const auto lowest = static_cast<std::int32_t>(setting_entry(SettingRole::level, band).lowest);
    const auto highest = static_cast<std::int32_t>(setting_entry(SettingRole::level, band).highest);
    // Trying the stored position first keeps it when another position plays the same gain.
    // Equality is exact on purpose: the caller takes -1 to mean that no position reproduces the
    // gain.
    if (stored >= lowest && stored <= highest && plugin_level_gain(stored) == gain)
        return stored;
    for (std::int32_t position = lowest; position <= highest; ++position)
        if (plugin_level_gain(position) == gain)
            return position;
    return -1;
}

// The position whose level lies nearest to `gain` (> 0) in dB.
std::int32_t nearest_position(double gain, int band)
{
    const SettingEntry& level = setting_entry(SettingRole::level, band);
    // A gain of 0.5 is -6.02 dB, and divided by -0.5 dB a step that is 12.04, so position 12.
    // Gains above 1 give negative steps, which the clamp lifts to the lowest position; clamping
    // before the cast also keeps the cast in range.
    const double steps = std::round(20.0 * std::log10(gain) / decibels_per_level_step);
    return static_cast<std::int32_t>(std::clamp(steps, level.lowest, level.highest));
}

}  // namespace

SettingValues default_setting_values()
{
    SettingValues values{};
    for (int i = 0; i < setting_count; ++i)
        values[i] = settings_schema[i].default_value;
    return values;
}

SettingsImageBytes settings_image(const SettingValues& values)
{
    SettingsImageBytes image{};
    std::size_t at = 0;
    // Nothing here checks the room left: the records of the whole schema must fit the fixed size
    // of the image.
    const auto append = [&](const void* bytes, std::uint32_t count) {
        std::memcpy(image.data() + at, bytes, count);
        at += count;
    };
    // The component writes its settings in the reverse of the order it constructs them in.
    for (int i = setting_count - 1; i >= 0; --i) {
        const SettingEntry& entry = settings_schema[i];
        unsigned char data[real_data_size];
        if (entry.kind == SettingKind::integer)
            put_integer(data, static_cast<std::int32_t>(values[i]));
        else
            put_real(data, values[i]);
        write_record(append, entry.key, data, static_cast<std::uint32_t>(data_size(entry.kind)));
    }
    return image;
}

ImageFault read_settings_image(const unsigned char* image, std::size_t size, SettingValues& values)
{
    // Values are gathered apart and handed over only at the end, so on any fault the caller's
    // array stays as it was.
    SettingValues read{};
    std::array<bool, setting_count> seen{};
    bool in_range = true;  // every record of a known key, not only the last, as a store reads it
    std::size_t at = 0;
    while (at < size) {
        RecordView record;
        if (read_record(image, size, at, record) != RecordRead::whole)
            return ImageFault::damaged;
        // A record with an unknown key is passed over, but it must still be whole.
        const SettingEntry* entry = find_setting_key(record.key());
        if (entry == nullptr)
            continue;
        if (record.data_length != data_size(entry->kind))
            return ImageFault::wrong_length;
        const auto index = static_cast<std::size_t>(entry - settings_schema.data());
        // When a key occurs twice the later value wins, yet a value out of range in either record
        // fails the image.
        read[index] = entry->kind == SettingKind::integer ? get_integer(record.data) : get_real(record.data);
        seen[index] = true;
        in_range = in_range && stored_value_in_range(*entry, read[index]);
    }
    // Checked before the range, so an image with both faults is reported as missing a setting.
    for (int i = 0; i < setting_count; ++i)
        if (!seen[i])
            return ImageFault::missing;
    if (!in_range)
        return ImageFault::out_of_range;
    values = read;
    return ImageFault::none;
}

const char* image_fault_text(ImageFault fault)
{
    switch (fault) {
    case ImageFault::none:
        return "a whole image";
    case ImageFault::damaged:
        return "a record runs past the end, or bytes follow the last one";
    case ImageFault::wrong_length:
        return "a setting's value has the wrong length";
    case ImageFault::missing:
        return "a setting is missing";
    case ImageFault::out_of_range:
        return "a value lies outside the range any host stores";
    }
    return "";
}

// The entries are looked up without a band, so the mapping is the same for all bands.
// position_of_gain searches through it, so a change here alters which stored gains count as exact.
double plugin_level_gain(std::int32_t position)
{
    // The default level plays the component's default gain (six decimals), so that the
    // defaults carry over exactly; every other level the page's slider gain.
    const SettingEntry& level = setting_entry(SettingRole::level);
    return position == static_cast<std::int32_t>(level.default_value) ? setting_entry(SettingRole::gain).default_value
                                                                      : level_to_gain(position);
}

bool is_level_step(double gain, int band)
{
    const double magnitude = std::fabs(gain);
    // Zero is accepted because it is a mute, and the sign is ignored because it is an inversion.
    if (magnitude == 0.0)
        return true;
    const std::int32_t position = nearest_position(magnitude, band);
    const auto near = [&](double step) { return std::fabs(magnitude / step - 1.0) <= level_step_tolerance; };
    // The default position has two gains, the component's rounded one and the slider's own, and
    // either is accepted.
    return near(plugin_level_gain(position)) || near(level_to_gain(position));
}

PluginPorts plugin_ports(const SettingValues& values)
{
    PluginPorts out;
    int next = 0;
    // Ports are filled in the order of the calls, without a bounds check, so the blocks below must
    // keep the order of the port list.
    const auto put = [&](const char* symbol, double value) { out.ports[next++] = {symbol, static_cast<float>(value)}; };
    const auto put_setting = [&](SettingRole role, int index) {
        put(setting_entry(role, index).lv2_symbol, setting_value(values, role, index));
    };
    for (int edge = 0; edge < edge_count; ++edge)
        put_setting(SettingRole::edge, edge);
    const auto adjust = static_cast<std::int32_t>(setting_value(values, SettingRole::tie));
    // Any stored number other than 1 becomes 0, since only 1 ties the edges.
    put(setting_entry(SettingRole::tie).lv2_symbol, is_tied(adjust) ? 1.0 : 0.0);
    for (int band = 0; band < band_count; ++band)
        put_setting(SettingRole::taps, band);
    for (int band = 0; band < band_count; ++band)
        put_setting(SettingRole::delay, band);

    // Found in the loop over the levels but written later, because all level ports come before the
    // mutes and inverts.
    std::array<bool, band_count> muted{}, inverted{};
    for (int band = 0; band < band_count; ++band) {
        const double gain = setting_value(values, SettingRole::gain, band);
        const auto stored = static_cast<std::int32_t>(setting_value(values, SettingRole::level, band));
        muted[band] = gain == 0.0;
        // The sign bit is read instead of comparing with zero, so a gain of -0.0 is both muted and
        // inverted.
        inverted[band] = std::signbit(gain);
        std::int32_t position = stored;
        // A muted gain no longer tells its level, so the stored position is passed on.
        if (!muted[band]) {
            position = position_of_gain(std::fabs(gain), stored, band);
            if (position < 0) {
                // A gain of -0.5 gets here: position 12 plays about 0.501, so the nearest level is
                // used and `exact` stays false for the whole result.
                position = nearest_position(std::fabs(gain), band);
                out.exact = false;
            }
        }
        put(setting_entry(SettingRole::level, band).lv2_symbol, level_port_value(position));
    }
    for (int band = 0; band < band_count; ++band)
        put(lv2::port_symbol(lv2::band_port(lv2::port_mute_low, band)), muted[band] ? 1.0 : 0.0);
    for (int band = 0; band < band_count; ++band)
        put(lv2::port_symbol(lv2::band_port(lv2::port_invert_low, band)), inverted[band] ? 1.0 : 0.0);
    return out;
}

}  // namespace tessivane
