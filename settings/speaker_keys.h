// What each setting of a speaker of two, three or four ways is called: on the command line
// (and in the file of the settings the component does not hold) and as an LV2 control symbol.
//
// Per band: BAND.taps, BAND.delay, BAND.level, BAND.gain, BAND.mono on the command line;
// taps_BAND, delay_BAND, level_BAND (and the plug-in's mute_BAND, invert_BAND, mono_BAND) as
// symbols. The edges, lowest first as dsp/band_design.h keeps them: the lowest and highest
// bands have one each, crossover.BAND (cross_BAND); a band between has crossover.BAND-low and
// crossover.BAND-high (cross_BAND_low, cross_BAND_high). For three ways these are the schema's
// aliases and symbols (crossover.mid-low, cross_mid_low, …), so every name of today stays.
//
// Plain functions; any thread.
#ifndef TESSIVANE_SETTINGS_SPEAKER_KEYS_H
#define TESSIVANE_SETTINGS_SPEAKER_KEYS_H

#include <string>

namespace tessivane {

// Which names a text uses for the setting to change: the command-line host's ("high.taps",
// "crossover.mid-high") or the LV2 control symbols ("taps_high", "cross_mid_high").
enum class SettingNames { command_line, lv2 };

enum class BandKey { taps, delay, level, gain, mono };

// Band `band`'s setting of a `ways`-way speaker ("sub.taps", "taps_sub"); "" for a band the
// topology does not have.
std::string band_key(int ways, int band, BandKey key, SettingNames names);

// Edge `edge` (0 … 2(ways − 1) − 1, band_design's order) of a `ways`-way speaker
// ("crossover.low-high", "cross_low_high"); "" for an edge it does not have.
std::string edge_key(int ways, int edge, SettingNames names);

// The band an edge belongs to, and whether it is that band's lower edge.
constexpr int edge_band(int edge) { return (edge + 1) / 2; }
constexpr bool is_lower_edge(int edge) { return edge % 2 == 1; }

}  // namespace tessivane

#endif
