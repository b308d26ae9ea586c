// The plug-in's ports and how the control values become what the crossover runs with.
//
// Port indices and symbols are in the port table (ports/plugin_ports.h); tessivane.ttl is
// generated from it, this table of ranges and the settings schema (each setting's default). Controls carry
// the player's page values in the page's units: crossover frequencies in whole Hz, AdjustC as
// a toggle, tap counts and band delays in samples at 44100 Hz, levels in dB (0 … −20, 0.5 dB
// steps); beyond the page, per band a mute and a polarity switch, and for the plug-in as a
// whole the bypass (`enabled`), a trim per input side (−6 … +6 dB in 0.1 dB steps) and the
// host's freewheeling flag. The last ports are outputs: the status and a peak meter per band.
// Ports are only ever appended: saved sessions and presets name them by index.
//
// Every control is read through its range: NaN counts as its default, a value outside the
// range (±infinity included) as the nearer limit, a whole-number control is rounded to the
// nearest whole number, a level to the nearest 0.5 dB, a trim to the nearest 0.1 dB, a toggle
// is on above 0.5.
//
// Bypass. `enabled` off fades every band to silence (a gain of 0 on all six outputs, ramped
// like a level); it never passes the input through, since full-range signal on a band's
// output would reach a driver that cannot take it (a tweeter).
// Crossover edges in an order that makes no sense are swapped, by the rule of
// settings/crossover_edges.h: a mid-low edge above the mid-high edge reads as the two
// exchanged, and so (with AdjustC off) does a low-pass edge above the high-pass edge.
//
// Plain values and functions; no state, any thread, no allocation.
#ifndef TESSIVANE_LV2_CONTROLS_H
#define TESSIVANE_LV2_CONTROLS_H

#include <array>
#include <cstdint>

#include "live/live_settings.h"
#include "ports/plugin_ports.h"
#include "ports/topology_ports.h"
#include "settings/bank_parameters.h"
#include "settings/crossover_edges.h"
#include "settings/speaker_settings.h"

namespace tessivane::lv2 {

// level: dB in 0.5 dB steps; trim: dB in 0.1 dB steps.
enum class Reading { whole, level, trim, toggle };

struct ControlRange {
    const char* symbol;
    float minimum;
    float maximum;
    float default_value;
    Reading reading;
};

// Indexed by port − first_control.
extern const std::array<ControlRange, control_count> control_ranges;

// The range of a control's port; `port` is an input control.
inline const ControlRange& control_range(Port port) { return control_ranges[port - first_control]; }

// The number of values a stepped control takes (its pprops:rangeSteps), or 0 for a control
// that is whole-numbered or a toggle.
std::uint32_t range_steps(const ControlRange& range);

// A control value read through its range (see above).
float read_control(const ControlRange& range, float value);
// The value of a control port among `values` (in port order from first_control) read
// through its range; a null entry counts as the control's default.
float read_port(const float* const values[control_count], Port port);

// What the controls ask for, in the live engine's terms.
using live::LiveSettings;

// The settings from the control values, in port order from first_control; a null entry
// counts as the control's default.
LiveSettings read_settings(const float* const values[control_count]);

// Sets the bank's four edges from values given as the controls give them, read by the bank's
// tie: edges out of order exchanged.
void read_edges(const CrossoverEdges& given, BankSettings& bank);

// The parts of an output channel's gain: its band's signed gain from the level, mute and
// polarity controls, and its input side's factor (the trim, 0 when bypassed); channel
// 2·band + side plays band_gain · side_gains[side].
double band_gain(const float* const values[control_count], int band);
std::array<double, stereo_channels> side_gains(const float* const values[control_count]);

// read_settings for a run: the control values of the last call are kept, and while they stay
// the settings are not read again (a run reads two dozen controls, which rarely move).
class ControlReader {
public:
    const LiveSettings& read(const float* const values[control_count]);

private:
    std::array<float, control_count> seen_{};
    bool valid_ = false;
    LiveSettings settings_{};
};

// The settings every control's default gives.
LiveSettings default_settings();

// Controls the largest bank the ports allow: every tap count and delay at its maximum.
BankSettings largest_bank_settings();

// The two- and four-way plug-ins (ports/topology_ports.h). Their controls are F3's, per band
// of their topology, in the same units and read by the same rules (read_control), with a mono
// switch per band; their defaults are the topology's (settings/speaker_settings.h). Edges are
// taken as given: with the tie on, each crossover reads its edge on the complement band's side
// (dsp/band_design.h), and the others wait unused; with it off, neighbours may overlap.
//
// `values` holds ports.control_count() entries in port order from ports.first_control(); a
// null entry counts as the control's default. `ports` is two_way_ports or four_way_ports.

// The range of each control, indexed by port − ports.first_control().
const ControlRange* speaker_control_ranges(const TopologyPorts& ports);
// A control port's value read through its range.
float read_speaker_port(const TopologyPorts& ports, const float* const* values, std::uint32_t port);
// The speaker the controls set: edges, tie, per band taps, delay, level (slider steps), gain
// (signed: muted 0, inverted negative) and mono.
SpeakerSettings read_speaker(const TopologyPorts& ports, const float* const* values);
// The speaker as the engine plays it: the bank, the gains with the trims and the bypass, the
// mono bands.
LiveSettings speaker_live_settings(const TopologyPorts& ports, const SpeakerSettings& speaker,
                                   const float* const* values);
LiveSettings read_speaker_settings(const TopologyPorts& ports, const float* const* values);
// The largest bank the ports allow: every tap count and delay at its maximum.
SpeakerSettings largest_speaker(const TopologyPorts& ports);

// read_speaker_settings for a run, read again only when a control value moves.
class SpeakerControlReader {
public:
    const LiveSettings& read(const TopologyPorts& ports, const float* const* values);

private:
    std::array<float, most_controls> seen_{};
    bool valid_ = false;
    LiveSettings settings_{};
};

}  // namespace tessivane::lv2

#endif
