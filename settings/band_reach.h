// Whether a band reaches its edges: its −6 dB points and its pass-band level measured from its
// kernel, and the shortest tap count that puts them where the settings say.
//
// A band's level is its largest magnitude over its pass band (from 0, or its lower edge, to
// its upper edge, or half the rate), in dB of the kernel's own scale (a designed kernel is at
// unit gain, so 0 dB is the band's gain); its −6 dB points are where the magnitude crosses
// 6 dB below that level on each side that has an edge, as the command-line host's `response`
// reports them. Magnitudes are exact sums over the kernel (response_magnitudes in
// settings/crossover_warnings.h), the crossing found by bisection to a few µHz.
//
// An edge is measured when it lies above 0 and below half the rate once read through
// 0 … rate/2 (a band whose edge is at half the rate has no crossing there to measure).
//
// Plain functions; any thread but an audio thread (the search designs kernels on the heap);
// nothing kept.
#ifndef TESSIVANE_SETTINGS_BAND_REACH_H
#define TESSIVANE_SETTINGS_BAND_REACH_H

#include <cstddef>
#include <cstdint>

#include "dsp/band_design.h"
#include "settings/bank_parameters.h"

namespace tessivane {

// What `auto` taps reach: each −6 dB point within 1 % of its edge, the level within 0.1 dB.
constexpr double reached_edge_fraction = 0.01;
constexpr double reached_level_db = 0.1;
// What is warned about: a −6 dB point more than 5 % off its edge, the level more than 0.5 dB.
constexpr double missed_edge_fraction = 0.05;
constexpr double missed_level_db = 0.5;
// How far below the level a band's edge is taken.
constexpr double band_edge_drop_db = 6.0;

struct BandReach {
    bool silent = false;          // the kernel is zero over the pass band (an edge at 0 Hz, say)
    double level_db = 0.0;
    bool lower_measured = false;  // the band has a lower edge to measure
    bool upper_measured = false;
    double lower_hz = 0.0;        // the −6 dB points, Hz (where measured)
    double upper_hz = 0.0;
    double lower_edge_hz = 0.0;   // the edges as the design reads them, Hz
    double upper_edge_hz = 0.0;
};

// Band `band` of `layout` at `rate`, measured from `length` samples of its kernel (at unit
// gain, leading zeros for a delay allowed). A kernel silent over its pass band measures as
// silent, a level of −400 dB and no edge.
BandReach measure_band_reach(const BandLayout& layout, int band, std::uint32_t rate, const double* kernel,
                             std::size_t length);

// Whether every measured −6 dB point lies within `edge_fraction` of its edge and the level
// within `level_db` of 0 dB. A silent band has nothing to reach and reaches.
bool band_reaches(const BandReach& reach, double edge_fraction, double level_db);

// The shortest odd tap count, at `rate`, of at most `most_taps`, that makes band `band`'s own
// filter (design_band_filter: the band as designed before any tie) reach its edges within
// reached_edge_fraction and reached_level_db; 0 when none does. Counts are searched by
// doubling, then bisection, which takes a band that reaches its edges with some count to
// reach them with every longer one (more taps only narrow the transition): about
// 2·log2(count) designs and measurements, none of more than twice the count found.
std::uint32_t shortest_reaching_taps(const BandLayout& layout, int band, std::uint32_t rate, std::uint32_t most_taps);

// The three-way layout of `settings` at `rate`: taps and delays scaled, edges as given
// (CrossLow, CrossMidL, CrossMidH, CrossHigh) with the tie as AdjustC reads it.
BandLayout bank_layout(const BankSettings& settings, std::uint32_t rate);

// The smallest odd tap setting (at 44100 Hz, within 1 … 65535) that scales at `rate` to at
// least `taps`; 0 when none does.
std::int32_t taps_setting_for(std::uint32_t taps, std::uint32_t rate);

}  // namespace tessivane

#endif
