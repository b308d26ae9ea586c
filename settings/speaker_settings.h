// A speaker of two, three or four ways in the units the user enters: the settings the
// command-line host and the plug-in keep beside (three ways) or instead of (two and four ways)
// the component's seventeen, and the one rule by which they become a filter bank.
//
// Bands are named and ordered as dsp/band_design.h says (two-way low, high; three-way low,
// mid, high; four-way sub, low, mid, high). Each band has the units of the component's
// settings (settings/settings_schema.h): taps and delay in samples at 44100 Hz, a level in
// slider steps (shown), a signed linear gain (applied: 0 mutes, a negative gain inverts),
// and whether it is summed to mono. The edges are kept as band_design keeps them, lowest
// first: band 0's upper, band 1's lower and upper, …, the highest band's lower; crossover k is
// edges 2k and 2k + 1. With the tie on (adjust 1, the default) both edges of a crossover are
// stored equal and the complement band is the others' complement.
//
// Three ways are the component's settings with nothing changed (three_way_speaker,
// three_way_values): the same defaults, the same bank bit for bit. Two and four ways start
// where a user of such speakers would: two-way at 2 kHz, four-way at 80 Hz, 500 Hz and 3 kHz,
// each band with slopes as steep as the three-way defaults', which reach every edge
// (settings/band_reach.h) at every rate, since the counts scale with it.
//
// Plain values and functions; no state, any thread.
#ifndef TESSIVANE_SETTINGS_SPEAKER_SETTINGS_H
#define TESSIVANE_SETTINGS_SPEAKER_SETTINGS_H

#include <array>
#include <cstdint>

#include "dsp/band_design.h"
#include "settings/page_units.h"
#include "settings/plugin_values.h"

namespace tessivane {

// What a speaker is when nothing says otherwise: the component's three ways.
constexpr int default_ways = 3;

struct SpeakerBand {
    std::int32_t taps = 1;       // at 44100 Hz
    std::int32_t delay = 0;      // samples at 44100 Hz
    std::int32_t level = 6;      // slider steps of 0.5 dB down; shown, not applied
    double gain = default_gain;  // linear and signed: applied
    bool mono = false;           // both channels carry the mean of the two sides
};

struct SpeakerSettings {
    int ways = default_ways;
    std::array<std::int32_t, most_band_edges> edges{};  // Hz, lowest first; 2(ways − 1) used
    std::array<SpeakerBand, most_bands> bands{};         // lowest first; `ways` used
    std::int32_t adjust = 1;                             // AdjustC: 1 ties the crossovers

    SpeakerBand& band(int b) { return bands[static_cast<std::size_t>(b)]; }
    const SpeakerBand& band(int b) const { return bands[static_cast<std::size_t>(b)]; }
    // Crossover k (0 … ways − 2) as the tie reads it: the edge on the complement band's side.
    std::int32_t crossover(int k) const;
    // Sets both edges of crossover k.
    void set_crossover(int k, std::int32_t hz);
};

// The defaults of a topology (2, 3 or 4 ways; any other count gives three).
SpeakerSettings default_speaker_settings(int ways);

// The component's seventeen values as three ways, no band mono; and back (ways must be 3: the
// mono flags have no record there).
SpeakerSettings three_way_speaker(const SettingValues& values);
SettingValues three_way_values(const SpeakerSettings& speaker);

// The bank at `rate` (not 0): taps and delays scaled by settings/bank_parameters.h's rules,
// the edges as given, the tie as AdjustC reads it. For three ways the bank_layout of the
// component's settings.
BandLayout speaker_layout(const SpeakerSettings& speaker, std::uint32_t rate);

// The bands summed to mono, bit b for band b.
std::uint32_t mono_bands(const SpeakerSettings& speaker);

}  // namespace tessivane

#endif
