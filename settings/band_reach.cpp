#include "settings/band_reach.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "dsp/parameter_limits.h"
#include "settings/crossover_edges.h"
#include "settings/crossover_warnings.h"

namespace tessivane {

namespace {

// Points across the pass band at which the level is looked for: 17 take in both ends and the
// middle, where a band of too few taps peaks.
constexpr int level_points = 17;
// Each pass evaluates three frequencies inside the bracket and keeps a quarter of it; 18
// passes leave 4^-18 of the bracket (below 10 µHz of a 96 kHz rate's half).
constexpr int bisection_passes = 18;

double decibels(double magnitude) { return 20.0 * std::log10(std::max(magnitude, 1e-20)); }

double magnitude_db(const double* kernel, std::size_t length, std::uint32_t rate, double hz)
{
    double magnitude = 0.0;
    response_magnitudes(kernel, length, rate, &hz, &magnitude, 1);
    return decibels(magnitude);
}

// Where the magnitude crosses `threshold_db` between `inside` (above it) and `outside` (below
// it), either side of the other.
double crossing(const double* kernel, std::size_t length, std::uint32_t rate, double inside, double outside,
                double threshold_db)
{
    for (int pass = 0; pass < bisection_passes; ++pass) {
        double hz[3];
        double magnitude[3];
        for (int i = 0; i < 3; ++i)
            hz[i] = inside + (outside - inside) * (i + 1) / 4.0;
        response_magnitudes(kernel, length, rate, hz, magnitude, 3);
        // The last point still above the threshold, going from inside out, and the one after it.
        int above = -1;
        while (above < 2 && decibels(magnitude[above + 1]) >= threshold_db)
            ++above;
        const double new_inside = above < 0 ? inside : hz[above];
        const double new_outside = above < 2 ? hz[above + 1] : outside;
        inside = new_inside;
        outside = new_outside;
    }
    return 0.5 * (inside + outside);
}

bool edge_measured(double hz, std::uint32_t rate) { return hz > 0.0 && hz < 0.5 * rate; }

bool within(double point, double edge, double fraction) { return std::fabs(point - edge) <= fraction * edge; }

}  // namespace

BandReach measure_band_reach(const BandLayout& layout, int band, std::uint32_t rate, const double* kernel,
                             std::size_t length)
{
    BandReach reach;
    const double nyquist = 0.5 * rate;
    reach.lower_edge_hz = limited_edge(lower_edge(layout, band), rate);
    reach.upper_edge_hz = limited_edge(upper_edge(layout, band), rate);
    const bool has_lower = has_lower_edge(layout.bands, band);
    const bool has_upper = has_upper_edge(layout.bands, band);
    const double from = has_lower ? reach.lower_edge_hz : 0.0;
    const double to = has_upper ? reach.upper_edge_hz : nyquist;

    double hz[level_points];
    double magnitude[level_points];
    for (int i = 0; i < level_points; ++i)
        hz[i] = from + (to - from) * i / (level_points - 1);
    response_magnitudes(kernel, length, rate, hz, magnitude, level_points);
    const int peak = int(std::max_element(magnitude, magnitude + level_points) - magnitude);
    reach.level_db = decibels(magnitude[peak]);
    if (magnitude[peak] == 0.0) {
        reach.silent = true;
        return reach;
    }
    const double threshold_db = reach.level_db - band_edge_drop_db;
    if (has_lower && edge_measured(reach.lower_edge_hz, rate)) {
        reach.lower_measured = true;
        reach.lower_hz = magnitude_db(kernel, length, rate, 0.0) >= threshold_db
                             ? 0.0
                             : crossing(kernel, length, rate, hz[peak], 0.0, threshold_db);
    }
    if (has_upper && edge_measured(reach.upper_edge_hz, rate)) {
        reach.upper_measured = true;
        reach.upper_hz = magnitude_db(kernel, length, rate, nyquist) >= threshold_db
                             ? nyquist
                             : crossing(kernel, length, rate, hz[peak], nyquist, threshold_db);
    }
    return reach;
}

bool band_reaches(const BandReach& reach, double edge_fraction, double level_db)
{
    if (reach.silent)
        return true;
    return std::fabs(reach.level_db) <= level_db &&
           (!reach.lower_measured || within(reach.lower_hz, reach.lower_edge_hz, edge_fraction)) &&
           (!reach.upper_measured || within(reach.upper_hz, reach.upper_edge_hz, edge_fraction));
}

std::uint32_t shortest_reaching_taps(const BandLayout& layout, int band, std::uint32_t rate, std::uint32_t most_taps)
{
    if (rate == 0 || most_taps == 0 || !valid_band_count(layout.bands) || band < 0 || band >= layout.bands)
        return 0;
    std::vector<double> kernel;
    try {
        kernel.resize(most_taps);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    BandLayout trial = layout;
    const auto reaches = [&](std::uint32_t taps) {
        trial.taps[band] = taps;
        design_band_filter(trial, band, rate, kernel.data());
        return band_reaches(measure_band_reach(trial, band, rate, kernel.data(), taps), reached_edge_fraction,
                            reached_level_db);
    };
    // Odd counts 2k + 1. Doubling from one tap finds a count that reaches with no more than
    // twice the work of that count's design, then bisection between it and the last that did
    // not: far cheaper than bisecting the whole range, whose first trials are the longest.
    const std::uint32_t most = (most_taps - 1) / 2;
    std::uint32_t low = 0;  // every count below 2·low + 1 fails
    std::uint32_t high = 0;
    for (;;) {
        if (reaches(2 * high + 1))
            break;
        if (high == most)
            return 0;
        low = high + 1;
        high = std::min<std::uint64_t>(most, 2 * std::uint64_t(high) + 1);
    }
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        if (reaches(2 * middle + 1))
            high = middle;
        else
            low = middle + 1;
    }
    return 2 * high + 1;
}

BandLayout bank_layout(const BankSettings& settings, std::uint32_t rate)
{
    BandLayout layout;
    layout.bands = band_count;
    layout.tie = is_tied(settings.adjust);
    layout.edges[0] = settings.cross_low;
    layout.edges[1] = settings.cross_mid_low;
    layout.edges[2] = settings.cross_mid_high;
    layout.edges[3] = settings.cross_high;
    for (int b = 0; b < band_count; ++b) {
        layout.taps[b] = scaled_taps(settings.taps[b], rate);
        layout.delays[b] = scaled_delay(settings.delays[b], rate);
    }
    return layout;
}

std::int32_t taps_setting_for(std::uint32_t taps, std::uint32_t rate)
{
    if (rate == 0 || scaled_taps(max_taps_setting, rate) < taps)
        return 0;
    // floor(s·rate/44100) grows by at most one per step of s once s·rate/44100 passes taps − 1.
    std::int64_t setting = std::max<std::int64_t>(min_taps_setting, std::int64_t(taps - 1) * reference_rate / rate);
    setting |= 1;  // settings are odd counts, as the rate of reference plays them
    while (scaled_taps(std::int32_t(setting), rate) < taps)
        setting += 2;
    return setting > max_taps_setting ? 0 : std::int32_t(setting);
}

}  // namespace tessivane
