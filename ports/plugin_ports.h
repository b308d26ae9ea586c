// The LV2 plug-in's port table: its URI, the key of its state, and every port's index, symbol,
// name and kind, in the one order hosts, saved sessions and presets know it by. The values of
// the status output are here too. Every reader takes these facts from this table: the shared
// settings rules (the setting a control carries, the ports a preset sets), the plug-in, the
// command-line host's preset writer and the generator of the plug-in's description, which is
// an output of the build and never edited.
//
// Ports are only ever appended: an index, once given, keeps its meaning. The input controls
// run from first_control to port_status − 1; the output controls follow them.
//
// Plain constants; the C++ standard library alone.
#ifndef TESSIVANE_PORTS_PLUGIN_PORTS_H
#define TESSIVANE_PORTS_PLUGIN_PORTS_H

#include <array>
#include <cstdint>

namespace tessivane::lv2 {

constexpr char plugin_uri[] = "urn:tessivane:tessivaneF3";
// The state's one property: the settings image as the player's component stores it.
constexpr char settings_state_key[] = "urn:tessivane:tessivaneF3#settings";

enum Port : std::uint32_t {
    port_in_left,
    port_in_right,
    port_low_left,
    port_low_right,
    port_mid_left,
    port_mid_right,
    port_high_left,
    port_high_right,
    port_latency,
    port_cross_low,
    port_cross_mid_low,
    port_cross_mid_high,
    port_cross_high,
    port_adjust,
    port_taps_low,
    port_taps_mid,
    port_taps_high,
    port_delay_low,
    port_delay_mid,
    port_delay_high,
    port_level_low,
    port_level_mid,
    port_level_high,
    port_mute_low,
    port_mute_mid,
    port_mute_high,
    port_invert_low,
    port_invert_mid,
    port_invert_high,
    port_enabled,
    port_trim_left,
    port_trim_right,
    port_freewheel,
    port_status,
    port_meter_low,
    port_meter_mid,
    port_meter_high,
    port_count
};

enum class PortKind : std::uint8_t { audio_input, audio_output, control_input, control_output };

struct PortEntry {
    Port port;
    PortKind kind;
    const char* symbol;
    const char* name;  // as hosts show it
};

inline constexpr std::array<PortEntry, port_count> port_table = {{
    {port_in_left, PortKind::audio_input, "in_left", "In Left"},
    {port_in_right, PortKind::audio_input, "in_right", "In Right"},
    {port_low_left, PortKind::audio_output, "low_left", "LowL"},
    {port_low_right, PortKind::audio_output, "low_right", "LowR"},
    {port_mid_left, PortKind::audio_output, "mid_left", "MidL"},
    {port_mid_right, PortKind::audio_output, "mid_right", "MidR"},
    {port_high_left, PortKind::audio_output, "high_left", "HighL"},
    {port_high_right, PortKind::audio_output, "high_right", "HighR"},
    {port_latency, PortKind::control_output, "latency", "Latency"},
    {port_cross_low, PortKind::control_input, "cross_low", "Low crossover"},
    {port_cross_mid_low, PortKind::control_input, "cross_mid_low", "Mid lower edge"},
    {port_cross_mid_high, PortKind::control_input, "cross_mid_high", "Mid upper edge"},
    {port_cross_high, PortKind::control_input, "cross_high", "High crossover"},
    {port_adjust, PortKind::control_input, "adjust", "Tie crossovers"},
    {port_taps_low, PortKind::control_input, "taps_low", "Low taps"},
    {port_taps_mid, PortKind::control_input, "taps_mid", "Mid taps"},
    {port_taps_high, PortKind::control_input, "taps_high", "High taps"},
    {port_delay_low, PortKind::control_input, "delay_low", "Low delay"},
    {port_delay_mid, PortKind::control_input, "delay_mid", "Mid delay"},
    {port_delay_high, PortKind::control_input, "delay_high", "High delay"},
    {port_level_low, PortKind::control_input, "level_low", "Low level"},
    {port_level_mid, PortKind::control_input, "level_mid", "Mid level"},
    {port_level_high, PortKind::control_input, "level_high", "High level"},
    {port_mute_low, PortKind::control_input, "mute_low", "Low mute"},
    {port_mute_mid, PortKind::control_input, "mute_mid", "Mid mute"},
    {port_mute_high, PortKind::control_input, "mute_high", "High mute"},
    {port_invert_low, PortKind::control_input, "invert_low", "Low polarity"},
    {port_invert_mid, PortKind::control_input, "invert_mid", "Mid polarity"},
    {port_invert_high, PortKind::control_input, "invert_high", "High polarity"},
    {port_enabled, PortKind::control_input, "enabled", "Enabled"},
    {port_trim_left, PortKind::control_input, "trim_left", "Left trim"},
    {port_trim_right, PortKind::control_input, "trim_right", "Right trim"},
    {port_freewheel, PortKind::control_input, "freewheel", "Freewheeling"},
    {port_status, PortKind::control_output, "status", "Status"},
    {port_meter_low, PortKind::control_output, "meter_low", "Low meter"},
    {port_meter_mid, PortKind::control_output, "meter_mid", "Mid meter"},
    {port_meter_high, PortKind::control_output, "meter_high", "High meter"},
}};

// Each entry sits at its own index, and the controls and outputs come where the enum says.
constexpr bool table_in_port_order()
{
    for (std::uint32_t i = 0; i < port_count; ++i)
        if (port_table[i].port != i)
            return false;
    return true;
}
static_assert(table_in_port_order(), "port_table lists every port at its own index");

constexpr const char* port_symbol(Port port) { return port_table[port].symbol; }

// Per band (low, mid, high) and side (left, right): its audio output, and its level, taps,
// delay, mute and polarity controls and meter, each at its band's offset from the first.
constexpr Port band_port(Port first_of_band, int band) { return static_cast<Port>(first_of_band + band); }
constexpr Port audio_output(int band, int side) { return static_cast<Port>(port_low_left + 2 * band + side); }

constexpr std::uint32_t first_audio_output = port_low_left;
constexpr std::uint32_t first_control = port_cross_low;
constexpr std::uint32_t control_count = port_status - first_control;

// The status output's values: fine; a warning in force (the filters playing have settings
// that probably do not do what was meant); a change waiting, being designed or fading in, or
// failed.
constexpr float status_fine = 0.0f, status_warning = 1.0f, status_waiting = 2.0f;

}  // namespace tessivane::lv2

#endif
