/*
 * Turns a crossover layout into one FIR kernel per band, along with the lengths and delays a host
 * needs to run them. A single index rule decides which stored edge takes effect at a tied
 * crossover, so the order check and the filter design read the same edges. design_band_kernels
 * works in scratch: it designs and centres each filter, applies the tie to the centred frames,
 * then writes the frames out behind their delays. The design does not call edges_in_order, so a
 * caller that depends on the order has to check it separately.
 */
#include "dsp/band_design.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "dsp/bank_geometry.h"
#include "dsp/kernel_formulas.h"
#include "dsp/parameter_limits.h"

namespace tessivane {

namespace {

// Where the tie reads crossover k: below the complement band the upper band of the pair (its
// lower edge), from there up the lower band of the pair (its upper edge).
int tied_crossover_index(const BandLayout& layout, int k)
{
    // Four ways have complement band 2, so crossovers 0, 1 and 2 read indices 1, 3 and 4: the low
    // band's lower edge, then the mid band's lower and upper edges.
    return k < complement_band(layout.bands) ? 2 * k + 1 : 2 * k;
}

double tied_crossover(const BandLayout& layout, int k) { return layout.edges[tied_crossover_index(layout, k)]; }

}  // namespace

const char* band_name(int bands, int band)
{
    // Rows 0 and 1 are empty so that the band count can index the table directly; the check below
    // keeps them from being read.
    static const char* const names[most_bands + 1][most_bands] = {
        {}, {}, {"low", "high"}, {"low", "mid", "high"}, {"sub", "low", "mid", "high"}};
    if (!valid_band_count(bands) || band < 0 || band >= bands)
        return nullptr;
    return names[bands][band];
}

BandLayout crossover_layout(int bands, const double* crossovers, bool tie)
{
    BandLayout layout;
    layout.bands = bands;
    layout.tie = tie;
    // The second bound keeps the writes inside the six edges when the band count is above four.
    // The count itself is stored as given, and edges_in_order and the design refuse it.
    for (int k = 0; k + 1 < bands && k < most_bands - 1; ++k)
        layout.edges[2 * k] = layout.edges[2 * k + 1] = crossovers[k];
    return layout;
}

int lower_edge_index(const BandLayout& layout, int band)
{
    if (!has_lower_edge(layout.bands, band))
        return -1;
    return layout.tie ? tied_crossover_index(layout, band - 1) : 2 * band - 1;
}

int upper_edge_index(const BandLayout& layout, int band)
{
    if (!has_upper_edge(layout.bands, band))
        return -1;
    return layout.tie ? tied_crossover_index(layout, band) : 2 * band;
}

double lower_edge(const BandLayout& layout, int band)
{
    const int index = lower_edge_index(layout, band);
    return index < 0 ? 0.0 : layout.edges[index];
}

double upper_edge(const BandLayout& layout, int band)
{
    const int index = upper_edge_index(layout, band);
    return index < 0 ? 0.0 : layout.edges[index];
}

bool edges_in_order(const BandLayout& layout)
{
    const int n = layout.bands;
    if (!valid_band_count(n))
        return false;
    if (layout.tie) {
        // The negated less-than makes a NaN edge or two equal crossovers count as out of order.
        // Two ways have a single crossover, so the loop makes no comparison there.
        for (int k = 0; k + 2 < n; ++k)
            if (!(tied_crossover(layout, k) < tied_crossover(layout, k + 1)))
                return false;
        return true;
    }
    const double below = -std::numeric_limits<double>::infinity();
    const double above = std::numeric_limits<double>::infinity();
    const auto lower = [&](int b) { return has_lower_edge(n, b) ? lower_edge(layout, b) : below; };
    const auto upper = [&](int b) { return has_upper_edge(n, b) ? upper_edge(layout, b) : above; };
    for (int b = 0; b < n; ++b) {
        if (has_lower_edge(n, b) && has_upper_edge(n, b) && !(lower(b) < upper(b)))
            return false;
        for (int c = b + 1; c < n; ++c) {
            if (has_lower_edge(n, b) && !(lower(b) < lower(c)))
                return false;
            if (has_upper_edge(n, c) && !(upper(b) < upper(c)))
                return false;
            // With a mid band from 500 to 5000 Hz, a low band ending at 600 Hz may overlap it, but
            // a high band starting at 550 Hz is refused because the low band would reach past its
            // start.
            if (c >= b + 2 && !(upper(b) < lower(c)))
                return false;
        }
    }
    return true;
}

std::uint32_t layout_span(const BandLayout& layout)
{
    std::uint32_t span = 1;
    for (int b = 0; b < layout.bands && b < most_bands; ++b)
        span = std::max(span, counted_taps(layout.taps[b]));
    return span;
}

std::uint64_t layout_length(const BandLayout& layout)
{
    std::uint32_t delay = 0;
    for (int b = 0; b < layout.bands && b < most_bands; ++b)
        delay = std::max(delay, layout.delays[b]);
    // Added in 64 bits because two 32-bit figures can sum past 32 bits, and the length check in
    // design_band_kernels needs the true value.
    return std::uint64_t(layout_span(layout)) + delay;
}

BankGeometry bank_geometry(const BandLayout& layout)
{
    BankGeometry bank;
    bank.bands = layout.bands;
    for (int b = 0; b < layout.bands && b < most_bands; ++b) {
        bank.taps[b] = counted_taps(layout.taps[b]);
        bank.delays[b] = layout.delays[b];
        bank.largest_delay = std::max(bank.largest_delay, layout.delays[b]);
    }
    const std::uint64_t span = layout_length(layout);
    // Taps of 1001, 501 and 101 with a largest delay of 30 give a span of 1031 and a block of
    // 2048. The common delay is (1001 − 1)/2 = 500, since the band delays come on top of it. The
    // span stays below 2^33, so the doubling cannot run out of 64 bits.
    std::uint64_t block = 1;
    while (block < span)
        block <<= 1;
    bank.kernel_span = held_in_32_bits(span);
    bank.common_delay = centre_tap(layout_span(layout));
    bank.block_length = held_in_32_bits(block);
    return bank;
}

bool design_band_filter(const BandLayout& layout, int band, std::uint32_t rate, double* kernel)
{
    if (rate == 0 || !valid_band_count(layout.bands) || band < 0 || band >= layout.bands)
        return false;
    const unsigned taps = counted_taps(layout.taps[band]);
    const double fs = static_cast<double>(rate);
    const KaiserWindow window = crossover_window();
    const double lower = limited_edge(lower_edge(layout, band), rate);
    const double upper = limited_edge(upper_edge(layout, band), rate);
    if (band == 0)
        design_low_pass(kernel, taps, upper, fs, window);
    else if (band == layout.bands - 1)
        design_high_pass(kernel, taps, lower, fs, window);
    else
        design_band_pass(kernel, taps, lower, upper, fs, window);
    return true;
}

bool design_band_kernels(const BandLayout& layout, std::uint32_t rate, std::uint64_t length, double* const* kernels)
{
    const int n = layout.bands;
    // A shorter length could not hold the largest frame behind the largest delay; the upper bound
    // makes the cast to 32 bits in the last loop exact.
    if (!valid_band_count(n) || rate == 0 || length < layout_length(layout) || length > UINT32_MAX)
        return false;
    const unsigned span = layout_span(layout);
    // One block: each band's filter, each band's frame, the sum and the impulse.
    std::size_t doubles = std::size_t(n + 2) * span;
    // Taps of 5, 3 and 1 have a span of 5 and need (3 + 2) × 5 + 9 = 34 doubles. The pointers
    // handed out below must add up to this same total.
    for (int b = 0; b < n; ++b)
        doubles += counted_taps(layout.taps[b]);
    double* const block = new (std::nothrow) double[doubles];
    if (block == nullptr)
        return false;
    double* filters[most_bands];
    double* frames[most_bands];
    double* next = block;
    for (int b = 0; b < n; ++b) {
        filters[b] = next;
        next += counted_taps(layout.taps[b]);
    }
    for (int b = 0; b < n; ++b) {
        frames[b] = next;
        next += span;
    }
    double* const sum = next;
    double* const impulse = next + span;

    for (int b = 0; b < n; ++b) {
        // The result can be ignored: the rate, the band count and the band, its only grounds for
        // failure, are already checked or bounded here.
        design_band_filter(layout, b, rate, filters[b]);
        centre_in_frame(filters[b], counted_taps(layout.taps[b]), frames[b], span);
    }
    // Tied, a band below the complement's lower neighbour shares its lower edge with the band
    // under it: the low-pass of its upper edge less the bands under it, so the bands up to it
    // add up to that low-pass. Without this, two band-passes' own slopes at a crossover that
    // does not touch the complement band (four ways' sub and low) leave a remainder there, and
    // the complement band would take it: bass in the midrange driver.
    if (layout.tie) {
        const double fs = static_cast<double>(rate);
        // Only four ways enter this loop, with b = 1, because the complement band is 1 in two and
        // three ways. It runs upwards since the frames subtracted from band b must already be
        // final.
        for (int b = 1; b < complement_band(n); ++b) {
            const unsigned taps = counted_taps(layout.taps[b]);
            design_low_pass(filters[b], taps, limited_edge(upper_edge(layout, b), rate), fs, crossover_window());
            centre_in_frame(filters[b], taps, sum, span);
            for (unsigned j = 0; j < span; ++j) {
                double below = 0.0;
                for (int a = 0; a < b; ++a)
                    below += frames[a][j];
                frames[b][j] = sum[j] - below;
            }
        }
    }
    if (layout.tie) {
        std::fill(impulse, impulse + span, 0.0);
        impulse[centre_tap(span)] = 1.0;
        replace_by_complement(frames, n, complement_band(n), impulse, sum, span);
    }
    // Delays come last, once the complement has been formed from frames that share one centre;
    // applied earlier, they would shift the other bands against the impulse. The output arrays are
    // first written here, so a return of false leaves them untouched.
    for (int b = 0; b < n; ++b)
        place_behind_delay(frames[b], span, layout.delays[b], kernels[b], static_cast<std::uint32_t>(length));
    delete[] block;
    return true;
}

}  // namespace tessivane
