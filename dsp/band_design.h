// A crossover of two, three or four bands and the design of its kernels in the time domain.
//
// Bands, from the lowest: two-way low, high; three-way low, mid, high; four-way sub, low, mid,
// high. The lowest band is a low-pass, the highest a high-pass, those between band-passes:
// the Kaiser-windowed sinc kernels of dsp/kernel_formulas.h (144 dB), each centred in a frame
// of the largest tap count and placed behind its band's delay. Band b's kernel thus has its
// centre at delay_b + (largest tap count − 1)/2.
//
// Each band has its own edges: band 0 an upper edge, the highest band a lower edge, the bands
// between both. They are kept lowest first in `edges`: band 0's upper, band 1's lower and
// upper, …, the highest band's lower (for three ways the order of CrossLow, CrossMidL,
// CrossMidH, CrossHigh). Crossover k (0 … N − 2) is the pair band k's upper and band k + 1's
// lower edge.
//
// With the tie on, neighbouring bands share their edge and one band, the complement band (the
// high band in two ways, the mid band in three and four ways), is replaced by the unit
// impulse minus all the others, so the bands sum to a pure delay when their delays are equal.
// Each crossover then reads the edge of the pair on the complement band's side: for three ways
// the low-pass and the high-pass follow the mid band's edges, as the player's component does.
// A crossover between two bands that are not the complement (four ways' sub and low) is shared
// too: the upper band there is the low-pass of its own upper edge less the band below, so the
// two add up to that low-pass and the complement takes nothing of their crossover (else the
// remainder of two independent slopes, some 24 dB under the level around 80 Hz with the
// four-way defaults, would reach the midrange driver).
// The complement's own filter is still designed and its taps still count towards the span.
//
// Edges are read through 0 … rate/2 (NaN as 0) and a tap count of 0 as 1, as CrossoverKernels
// reads a bank; every count should be odd. For three ways the kernels are those of
// design_kernels (dsp/crossover_design.h) bit for bit.
//
// Plain values and functions; any thread; the design takes its scratch from the heap and
// gives it back before it returns.
#ifndef TESSIVANE_DSP_BAND_DESIGN_H
#define TESSIVANE_DSP_BAND_DESIGN_H

#include <array>
#include <cstdint>

#include "dsp/bands.h"
#include "dsp/bank_geometry.h"

namespace tessivane {

constexpr int most_band_edges = 2 * (most_bands - 1);

// "sub", "low", "mid" or "high"; null for a band the topology does not have.
const char* band_name(int bands, int band);
// The band the tie replaces: the high band in two ways, the mid band in three and four.
constexpr int complement_band(int bands) { return bands == 2 ? 1 : bands - 2; }

struct BandLayout {
    int bands = 3;
    std::array<double, most_band_edges> edges{};  // Hz, lowest first as above; 2(bands − 1) used
    std::array<std::uint32_t, most_bands> taps{1, 1, 1, 1};  // samples at the rate
    std::array<std::uint32_t, most_bands> delays{};          // samples at the rate
    bool tie = false;
};

// A layout whose crossover k sits at crossovers[k] on both of its edges (bands − 1 values).
BandLayout crossover_layout(int bands, const double* crossovers, bool tie);

// Whether band `band` has a lower or an upper edge.
constexpr bool has_lower_edge(int bands, int band) { return band > 0 && band < bands; }
constexpr bool has_upper_edge(int bands, int band) { return band >= 0 && band < bands - 1; }
// Where in `edges` the design reads band `band`'s lower or upper edge (the tie applied); -1
// for an edge the band does not have.
int lower_edge_index(const BandLayout& layout, int band);
int upper_edge_index(const BandLayout& layout, int band);
// The band's edges as the design reads them (the tie applied, not yet limited to the rate);
// 0 for an edge the band does not have.
double lower_edge(const BandLayout& layout, int band);
double upper_edge(const BandLayout& layout, int band);

// Whether the edges that take effect keep their order: each band's lower edge below its upper
// one; for bands a < b, a's lower edge below b's, a's upper edge below b's and, for bands not
// neighbours, a's upper edge below b's lower one (neighbours may overlap or leave a gap, but
// bands never pass each other). With the tie: the crossovers rising. For three ways this is
// settings/crossover_edges.h's rule.
bool edges_in_order(const BandLayout& layout);

// The largest tap count (0 counted as 1) and that plus the largest delay: the kernels' length.
std::uint32_t layout_span(const BandLayout& layout);
std::uint64_t layout_length(const BandLayout& layout);
// The layout's bank as the block engine builds it: taps (0 read as 1) and delays, the span
// (layout_length), the common delay and the block length (dsp/bank_geometry.h).
BankGeometry bank_geometry(const BandLayout& layout);

// Band `band`'s filter alone, as designed before any tie: taps[band] values (0 counted as 1)
// into `kernel`, centred at its own centre tap, no delay. False for a rate of 0 or a band the
// layout does not have.
bool design_band_filter(const BandLayout& layout, int band, std::uint32_t rate, double* kernel);

// The layout's kernels: `length` values into kernels[b] for each band b < bands (delay_b
// zeros, the band's frame of layout_span values, zeros). False, leaving the arrays untouched,
// for a band count outside 2 … 4, a rate of 0, a length below layout_length, or scratch that
// cannot be had.
bool design_band_kernels(const BandLayout& layout, std::uint32_t rate, std::uint64_t length, double* const* kernels);

}  // namespace tessivane

#endif
