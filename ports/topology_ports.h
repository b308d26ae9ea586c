// The port tables of the two- and four-way plug-ins, tessivaneF2 and tessivaneF4, beside the
// three-way tessivaneF3's (ports/plugin_ports.h, which stays as it is), and one view of where
// each kind of port lies in any of the three, for the code that serves them all.
//
// The two- and four-way tables follow the three-way one's order: stereo in, two outputs per
// band (lowest band first, left then right), the latency, the crossover edges lowest first as
// the band design keeps them (band 0's upper, band 1's lower and upper, …, the highest band's
// lower), the tie, then per band the taps, delays, levels, mutes, polarity switches and mono
// switches, the bypass, the trims per side, freewheeling; then the outputs: the status and a
// meter per band. The symbols are the topology's names (settings/speaker_keys.h: cross_sub,
// cross_low_low, taps_sub, mono_high, …). The three-way plug-in has no mono switch: its ports
// are fixed, and a port appended to it would be one the player's settings cannot carry.
//
// Ports are only ever appended to a table: an index, once given, keeps its meaning.
//
// Plain constants; the C++ standard library alone.
#ifndef TESSIVANE_PORTS_TOPOLOGY_PORTS_H
#define TESSIVANE_PORTS_TOPOLOGY_PORTS_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "ports/plugin_ports.h"

namespace tessivane::lv2 {

// One port of any of the plug-ins.
struct PortInfo {
    std::uint32_t index;
    PortKind kind;
    const char* symbol;
    const char* name;  // as hosts show it
};

namespace two_way {

constexpr char plugin_uri[] = "urn:tessivane:tessivaneF2";
// The state's one property: the two-way settings as records (lv2/speaker_state.h).
constexpr char settings_state_key[] = "urn:tessivane:tessivaneF2#settings";

enum Port : std::uint32_t {
    port_in_left,
    port_in_right,
    port_low_left,
    port_low_right,
    port_high_left,
    port_high_right,
    port_latency,
    port_cross_low,
    port_cross_high,
    port_adjust,
    port_taps_low,
    port_taps_high,
    port_delay_low,
    port_delay_high,
    port_level_low,
    port_level_high,
    port_mute_low,
    port_mute_high,
    port_invert_low,
    port_invert_high,
    port_mono_low,
    port_mono_high,
    port_enabled,
    port_trim_left,
    port_trim_right,
    port_freewheel,
    port_status,
    port_meter_low,
    port_meter_high,
    port_count
};

inline constexpr std::array<PortInfo, port_count> port_table = {{
    {port_in_left, PortKind::audio_input, "in_left", "In Left"},
    {port_in_right, PortKind::audio_input, "in_right", "In Right"},
    {port_low_left, PortKind::audio_output, "low_left", "LowL"},
    {port_low_right, PortKind::audio_output, "low_right", "LowR"},
    {port_high_left, PortKind::audio_output, "high_left", "HighL"},
    {port_high_right, PortKind::audio_output, "high_right", "HighR"},
    {port_latency, PortKind::control_output, "latency", "Latency"},
    {port_cross_low, PortKind::control_input, "cross_low", "Low crossover"},
    {port_cross_high, PortKind::control_input, "cross_high", "High crossover"},
    {port_adjust, PortKind::control_input, "adjust", "Tie crossovers"},
    {port_taps_low, PortKind::control_input, "taps_low", "Low taps"},
    {port_taps_high, PortKind::control_input, "taps_high", "High taps"},
    {port_delay_low, PortKind::control_input, "delay_low", "Low delay"},
    {port_delay_high, PortKind::control_input, "delay_high", "High delay"},
    {port_level_low, PortKind::control_input, "level_low", "Low level"},
    {port_level_high, PortKind::control_input, "level_high", "High level"},
    {port_mute_low, PortKind::control_input, "mute_low", "Low mute"},
    {port_mute_high, PortKind::control_input, "mute_high", "High mute"},
    {port_invert_low, PortKind::control_input, "invert_low", "Low polarity"},
    {port_invert_high, PortKind::control_input, "invert_high", "High polarity"},
    {port_mono_low, PortKind::control_input, "mono_low", "Low mono"},
    {port_mono_high, PortKind::control_input, "mono_high", "High mono"},
    {port_enabled, PortKind::control_input, "enabled", "Enabled"},
    {port_trim_left, PortKind::control_input, "trim_left", "Left trim"},
    {port_trim_right, PortKind::control_input, "trim_right", "Right trim"},
    {port_freewheel, PortKind::control_input, "freewheel", "Freewheeling"},
    {port_status, PortKind::control_output, "status", "Status"},
    {port_meter_low, PortKind::control_output, "meter_low", "Low meter"},
    {port_meter_high, PortKind::control_output, "meter_high", "High meter"},
}};

}  // namespace two_way

namespace four_way {

constexpr char plugin_uri[] = "urn:tessivane:tessivaneF4";
constexpr char settings_state_key[] = "urn:tessivane:tessivaneF4#settings";

enum Port : std::uint32_t {
    port_in_left,
    port_in_right,
    port_sub_left,
    port_sub_right,
    port_low_left,
    port_low_right,
    port_mid_left,
    port_mid_right,
    port_high_left,
    port_high_right,
    port_latency,
    port_cross_sub,
    port_cross_low_low,
    port_cross_low_high,
    port_cross_mid_low,
    port_cross_mid_high,
    port_cross_high,
    port_adjust,
    port_taps_sub,
    port_taps_low,
    port_taps_mid,
    port_taps_high,
    port_delay_sub,
    port_delay_low,
    port_delay_mid,
    port_delay_high,
    port_level_sub,
    port_level_low,
    port_level_mid,
    port_level_high,
    port_mute_sub,
    port_mute_low,
    port_mute_mid,
    port_mute_high,
    port_invert_sub,
    port_invert_low,
    port_invert_mid,
    port_invert_high,
    port_mono_sub,
    port_mono_low,
    port_mono_mid,
    port_mono_high,
    port_enabled,
    port_trim_left,
    port_trim_right,
    port_freewheel,
    port_status,
    port_meter_sub,
    port_meter_low,
    port_meter_mid,
    port_meter_high,
    port_count
};

inline constexpr std::array<PortInfo, port_count> port_table = {{
    {port_in_left, PortKind::audio_input, "in_left", "In Left"},
    {port_in_right, PortKind::audio_input, "in_right", "In Right"},
    {port_sub_left, PortKind::audio_output, "sub_left", "SubL"},
    {port_sub_right, PortKind::audio_output, "sub_right", "SubR"},
    {port_low_left, PortKind::audio_output, "low_left", "LowL"},
    {port_low_right, PortKind::audio_output, "low_right", "LowR"},
    {port_mid_left, PortKind::audio_output, "mid_left", "MidL"},
    {port_mid_right, PortKind::audio_output, "mid_right", "MidR"},
    {port_high_left, PortKind::audio_output, "high_left", "HighL"},
    {port_high_right, PortKind::audio_output, "high_right", "HighR"},
    {port_latency, PortKind::control_output, "latency", "Latency"},
    {port_cross_sub, PortKind::control_input, "cross_sub", "Sub crossover"},
    {port_cross_low_low, PortKind::control_input, "cross_low_low", "Low lower edge"},
    {port_cross_low_high, PortKind::control_input, "cross_low_high", "Low upper edge"},
    {port_cross_mid_low, PortKind::control_input, "cross_mid_low", "Mid lower edge"},
    {port_cross_mid_high, PortKind::control_input, "cross_mid_high", "Mid upper edge"},
    {port_cross_high, PortKind::control_input, "cross_high", "High crossover"},
    {port_adjust, PortKind::control_input, "adjust", "Tie crossovers"},
    {port_taps_sub, PortKind::control_input, "taps_sub", "Sub taps"},
    {port_taps_low, PortKind::control_input, "taps_low", "Low taps"},
    {port_taps_mid, PortKind::control_input, "taps_mid", "Mid taps"},
    {port_taps_high, PortKind::control_input, "taps_high", "High taps"},
    {port_delay_sub, PortKind::control_input, "delay_sub", "Sub delay"},
    {port_delay_low, PortKind::control_input, "delay_low", "Low delay"},
    {port_delay_mid, PortKind::control_input, "delay_mid", "Mid delay"},
    {port_delay_high, PortKind::control_input, "delay_high", "High delay"},
    {port_level_sub, PortKind::control_input, "level_sub", "Sub level"},
    {port_level_low, PortKind::control_input, "level_low", "Low level"},
    {port_level_mid, PortKind::control_input, "level_mid", "Mid level"},
    {port_level_high, PortKind::control_input, "level_high", "High level"},
    {port_mute_sub, PortKind::control_input, "mute_sub", "Sub mute"},
    {port_mute_low, PortKind::control_input, "mute_low", "Low mute"},
    {port_mute_mid, PortKind::control_input, "mute_mid", "Mid mute"},
    {port_mute_high, PortKind::control_input, "mute_high", "High mute"},
    {port_invert_sub, PortKind::control_input, "invert_sub", "Sub polarity"},
    {port_invert_low, PortKind::control_input, "invert_low", "Low polarity"},
    {port_invert_mid, PortKind::control_input, "invert_mid", "Mid polarity"},
    {port_invert_high, PortKind::control_input, "invert_high", "High polarity"},
    {port_mono_sub, PortKind::control_input, "mono_sub", "Sub mono"},
    {port_mono_low, PortKind::control_input, "mono_low", "Low mono"},
    {port_mono_mid, PortKind::control_input, "mono_mid", "Mid mono"},
    {port_mono_high, PortKind::control_input, "mono_high", "High mono"},
    {port_enabled, PortKind::control_input, "enabled", "Enabled"},
    {port_trim_left, PortKind::control_input, "trim_left", "Left trim"},
    {port_trim_right, PortKind::control_input, "trim_right", "Right trim"},
    {port_freewheel, PortKind::control_input, "freewheel", "Freewheeling"},
    {port_status, PortKind::control_output, "status", "Status"},
    {port_meter_sub, PortKind::control_output, "meter_sub", "Sub meter"},
    {port_meter_low, PortKind::control_output, "meter_low", "Low meter"},
    {port_meter_mid, PortKind::control_output, "meter_mid", "Mid meter"},
    {port_meter_high, PortKind::control_output, "meter_high", "High meter"},
}};

}  // namespace four_way

namespace three_way {

// The three-way table (ports/plugin_ports.h) as PortInfo, for code that reads any of the three.
constexpr std::array<PortInfo, port_count> info_table()
{
    std::array<PortInfo, port_count> infos{};
    for (std::uint32_t i = 0; i < port_count; ++i)
        infos[i] = {port_table[i].port, port_table[i].kind, port_table[i].symbol, port_table[i].name};
    return infos;
}
inline constexpr std::array<PortInfo, port_count> port_infos = info_table();

}  // namespace three_way

// A port index no table has: for a kind of port a plug-in lacks (the three-way mono switches).
constexpr std::uint32_t no_port = 0xffffffffu;

// Where each kind of port lies in one plug-in's table. The views below are constexpr without
// `inline`, a copy in each translation unit, as the three-way URI and state key they point
// to are (ports/plugin_ports.h): compare them by their URIs, never by address. Per-band ports are at first_X + band;
// the edges at first_edge + edge (band design order); the outputs at first_output + 2·band + side.
struct TopologyPorts {
    int bands;
    const char* uri;
    const char* state_key;
    const char* title;  // as hosts list the plug-in
    const PortInfo* table;
    std::uint32_t count;
    std::uint32_t first_output, latency, first_edge, adjust, first_taps, first_delay, first_level, first_mute,
        first_invert, first_mono, enabled, trim_left, trim_right, freewheel, status, first_meter;

    constexpr int edge_count() const { return 2 * (bands - 1); }
    constexpr int channels() const { return 2 * bands; }
    // The input controls run from first_control() to status − 1; the output controls follow.
    constexpr std::uint32_t first_control() const { return first_edge; }
    constexpr std::uint32_t control_count() const { return status - first_edge; }
    constexpr bool has_mono() const { return first_mono != no_port; }
    constexpr const PortInfo& port(std::uint32_t index) const { return table[index]; }
};

constexpr TopologyPorts three_way_ports{
    3, plugin_uri, settings_state_key, "tessivaneF3", three_way::port_infos.data(), port_count,
    port_low_left, port_latency, port_cross_low, port_adjust, port_taps_low, port_delay_low, port_level_low,
    port_mute_low, port_invert_low, no_port, port_enabled, port_trim_left, port_trim_right, port_freewheel,
    port_status, port_meter_low};

constexpr TopologyPorts two_way_ports{
    2, two_way::plugin_uri, two_way::settings_state_key, "tessivaneF2", two_way::port_table.data(),
    two_way::port_count, two_way::port_low_left, two_way::port_latency, two_way::port_cross_low,
    two_way::port_adjust, two_way::port_taps_low, two_way::port_delay_low, two_way::port_level_low,
    two_way::port_mute_low, two_way::port_invert_low, two_way::port_mono_low, two_way::port_enabled,
    two_way::port_trim_left, two_way::port_trim_right, two_way::port_freewheel, two_way::port_status,
    two_way::port_meter_low};

constexpr TopologyPorts four_way_ports{
    4, four_way::plugin_uri, four_way::settings_state_key, "tessivaneF4", four_way::port_table.data(),
    four_way::port_count, four_way::port_sub_left, four_way::port_latency, four_way::port_cross_sub,
    four_way::port_adjust, four_way::port_taps_sub, four_way::port_delay_sub, four_way::port_level_sub,
    four_way::port_mute_sub, four_way::port_invert_sub, four_way::port_mono_sub, four_way::port_enabled,
    four_way::port_trim_left, four_way::port_trim_right, four_way::port_freewheel, four_way::port_status,
    four_way::port_meter_sub};

// The plug-ins in the order of the module's descriptor index: the three-way one first, as it
// always was.
constexpr std::array<const TopologyPorts*, 3> every_plugin = {&three_way_ports, &two_way_ports, &four_way_ports};

// The plug-in of `bands` bands (2 … 4), else null.
constexpr const TopologyPorts* topology_ports(int bands)
{
    return bands == 2 ? &two_way_ports : bands == 3 ? &three_way_ports : bands == 4 ? &four_way_ports : nullptr;
}

// Every table is in index order, and each kind of port lies where the view says, in the order
// above: so the code that reads a view reads the right ports.
constexpr bool ports_where_said(const TopologyPorts& p)
{
    const int n = p.bands;
    for (std::uint32_t i = 0; i < p.count; ++i)
        if (p.table[i].index != i)
            return false;
    const auto kind_run = [&](std::uint32_t first, std::uint32_t length, PortKind kind) {
        for (std::uint32_t i = first; i < first + length; ++i)
            if (i >= p.count || p.table[i].kind != kind)
                return false;
        return true;
    };
    const auto u = [](int v) { return static_cast<std::uint32_t>(v); };
    const std::uint32_t mono = p.has_mono() ? u(n) : 0;
    const std::uint32_t after_bands = p.first_invert + u(n) + mono;
    return kind_run(0, 2, PortKind::audio_input) && p.first_output == 2 &&
           kind_run(p.first_output, u(2 * n), PortKind::audio_output) && p.latency == 2 + u(2 * n) &&
           p.table[p.latency].kind == PortKind::control_output && p.first_edge == p.latency + 1 &&
           p.adjust == p.first_edge + u(p.edge_count()) && p.first_taps == p.adjust + 1 &&
           p.first_delay == p.first_taps + u(n) && p.first_level == p.first_delay + u(n) &&
           p.first_mute == p.first_level + u(n) && p.first_invert == p.first_mute + u(n) &&
           (!p.has_mono() || p.first_mono == p.first_invert + u(n)) && p.enabled == after_bands &&
           p.trim_left == p.enabled + 1 && p.trim_right == p.enabled + 2 && p.freewheel == p.enabled + 3 &&
           p.status == p.enabled + 4 && kind_run(p.first_edge, p.status - p.first_edge, PortKind::control_input) &&
           p.first_meter == p.status + 1 && kind_run(p.status, 1 + u(n), PortKind::control_output) &&
           p.count == p.first_meter + u(n);
}
static_assert(ports_where_said(three_way_ports) && ports_where_said(two_way_ports) && ports_where_said(four_way_ports),
              "each port table lists its ports in the order the view says");

// The most controls of any plug-in, for arrays that serve all three.
constexpr std::uint32_t most_controls = four_way_ports.control_count();
static_assert(most_controls >= two_way_ports.control_count() && most_controls >= three_way_ports.control_count(),
              "the four-way plug-in has the most controls");

}  // namespace tessivane::lv2

#endif
