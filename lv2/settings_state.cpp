/*
 * Decides, group by group, whether settings play their restored values or follow the control
 * ports. restore takes in an image and marks every group held; the next playing call notes the
 * port readings, and later calls release a group once one of its controls differs from its noted
 * reading. playing then lays the held values over the settings read from the ports. image does the
 * same overlay when saving, going by the held_ flags as playing last left them.
 */
#include "lv2/settings_state.h"

#include <cmath>

#include "settings/crossover_edges.h"

namespace tessivane::lv2 {

namespace {

std::size_t at(SettingRole role, int index) { return static_cast<std::size_t>(schema_index(role, index)); }

}  // namespace

// With three bands the groups are 0 for the edges, 1 to 3 for taps, 4 to 6 for delays and 7 to 9
// for gains, so the middle band's delay port gives 4 + 1 = 5.
int SettingsState::group_of(std::uint32_t control)
{
    const std::uint32_t port = first_control + control;
    if (port >= port_cross_low && port <= port_adjust)
        return edges;
    if (port >= port_taps_low && port < port_taps_low + band_count)
        return taps_low + static_cast<int>(port - port_taps_low);
    if (port >= port_delay_low && port < port_delay_low + band_count)
        return delay_low + static_cast<int>(port - port_delay_low);
    for (const Port first : {port_level_low, port_mute_low, port_invert_low})
        if (port >= first && port < first + band_count)
            return gain_low + static_cast<int>(port - first);
    return -1;
}

ImageFault SettingsState::restore(const unsigned char* image, std::size_t size)
{
    // Read into a local first, so that a faulty image leaves restored_ and the flags as they were.
    SettingValues values;
    const ImageFault fault = read_settings_image(image, size, values);
    if (fault != ImageFault::none)
        return fault;
    restored_ = values;
    held_.fill(true);
    any_held_ = true;
    fresh_ = true;
    return ImageFault::none;
}

void SettingsState::clear()
{
    // restored_ and readings_ may keep their old contents: with no group held, neither is read.
    held_.fill(false);
    any_held_ = false;
    fresh_ = false;
}

const LiveSettings& SettingsState::playing(const LiveSettings& from_controls, const float* const controls[control_count])
{
    if (!any_held_)
        return from_controls;
    for (std::uint32_t control = 0; control < control_count; ++control) {
        const float now = read_port(controls, Port(first_control + control));
        const int group = group_of(control);
        // Readings left from before the restore would release groups at once, so the first pass
        // records without comparing. A control moved and later put back does not regain its
        // restored value, since only restore sets held_.
        if (fresh_)
            readings_[control] = now;
        else if (group >= 0 && now != readings_[control])
            held_[group] = false;
    }
    fresh_ = false;
    // Recomputed so that, once the last group is released, later calls return from_controls
    // without reading the ports.
    any_held_ = false;
    for (const bool held : held_)
        any_held_ = any_held_ || held;

    playing_ = from_controls;
    BankSettings& bank = playing_.bank;
    const SettingValues& v = restored_;
    if (held_[edges]) {
        // Only a stored 1 ties the edges; a stored 2, for instance, becomes 0.
        bank.adjust = is_tied(static_cast<std::int32_t>(v[at(SettingRole::tie, 0)])) ? 1 : 0;
        // Read as the controls are: edges out of order exchanged.
        read_edges({v[at(SettingRole::edge, low_pass_edge)], v[at(SettingRole::edge, mid_lower_edge)],
                    v[at(SettingRole::edge, mid_upper_edge)], v[at(SettingRole::edge, high_pass_edge)]},
                   bank);
    }
    // Taken from the controls on each call, so trims and bypass still act on a held gain. Band 1
    // fills gains 2 and 3.
    const std::array<double, stereo_channels> sides = side_gains(controls);
    for (int band = 0; band < band_count; ++band) {
        if (held_[taps_low + band])
            bank.taps[band] = static_cast<std::int32_t>(v[at(SettingRole::taps, band)]);
        if (held_[delay_low + band])
            bank.delays[band] = static_cast<std::int32_t>(v[at(SettingRole::delay, band)]);
        // The restored gain is the band's; the trims and the bypass stay the controls'.
        if (held_[gain_low + band])
            for (int side = 0; side < stereo_channels; ++side)
                playing_.gains[2 * band + side] = v[at(SettingRole::gain, band)] * sides[side];
    }
    return playing_;
}

SettingsImageBytes SettingsState::image(const float* const controls[control_count]) const
{
    const LiveSettings ports = read_settings(controls);
    SettingValues v{};
    v[at(SettingRole::tie, 0)] = ports.bank.adjust;
    v[at(SettingRole::edge, low_pass_edge)] = ports.bank.cross_low;
    v[at(SettingRole::edge, mid_lower_edge)] = ports.bank.cross_mid_low;
    v[at(SettingRole::edge, mid_upper_edge)] = ports.bank.cross_mid_high;
    v[at(SettingRole::edge, high_pass_edge)] = ports.bank.cross_high;
    for (int band = 0; band < band_count; ++band) {
        v[at(SettingRole::taps, band)] = ports.bank.taps[band];
        v[at(SettingRole::delay, band)] = ports.bank.delays[band];
        const float level = read_port(controls, Port(port_level_low + band));
        // Adding 0.0 turns a negative zero into a plain one: a quotient of -0.3 rounds to -0.0 and
        // is stored as 0.0.
        v[at(SettingRole::level, band)] = std::round(level / decibels_per_level_step) + 0.0;
        v[at(SettingRole::gain, band)] = band_gain(controls, band);
    }
    // Held groups overwrite the port values filled in above; level and gain go together, as a
    // restored gain need not match a level step.
    const auto keep = [&](SettingRole role, int index) { v[at(role, index)] = restored_[at(role, index)]; };
    if (held_[edges]) {
        keep(SettingRole::tie, 0);
        for (int edge = 0; edge < edge_count; ++edge)
            keep(SettingRole::edge, edge);
    }
    for (int band = 0; band < band_count; ++band) {
        if (held_[taps_low + band])
            keep(SettingRole::taps, band);
        if (held_[delay_low + band])
            keep(SettingRole::delay, band);
        if (held_[gain_low + band]) {
            keep(SettingRole::level, band);
            keep(SettingRole::gain, band);
        }
    }
    return settings_image(v);
}

}  // namespace tessivane::lv2
