#include "tools/crossover_warnings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/impulse_response.h"
#include "tools/tool_error.h"

namespace tessivane {

namespace {

struct Edge {
    const char* key;
    std::int32_t hz;
};

// Frequencies in the high band's passband at which its level is taken.
constexpr int passband_points = 32;

// |H(f)| of an impulse response by its defining sum: a handful of frequencies cost less than
// a transform of the whole response.
double magnitude_at(const std::vector<double>& impulse, double hz, std::uint32_t rate)
{
    const double step = 2.0 * M_PI * hz / rate;
    double re = 0.0;
    double im = 0.0;
    for (std::size_t n = 0; n < impulse.size(); ++n) {
        re += impulse[n] * std::cos(step * static_cast<double>(n));
        im -= impulse[n] * std::sin(step * static_cast<double>(n));
    }
    return std::hypot(re, im);
}

double decibels(double magnitude) { return 20.0 * std::log10(std::max(magnitude, 1e-20)); }

}  // namespace

std::vector<std::string> crossover_warnings(const CrossoverSettings& settings, std::uint32_t rate,
                                            const ComponentModule& module)
{
    std::vector<std::string> warnings;
    // The edges that take effect, lowest first: with the tie the mid band's two alone.
    const bool tied = is_tied(settings.adjust);
    const std::int32_t given[edge_count] = {settings.cross_low, settings.cross_mid_low, settings.cross_mid_high,
                                            settings.cross_high};
    std::vector<Edge> edges;
    for (int edge = 0; edge < edge_count; ++edge)
        if (!tied || edge == mid_lower_edge || edge == mid_upper_edge)
            edges.push_back({setting_entry(SettingRole::edge, edge).key, given[edge]});
    const double nyquist = rate / 2.0;
    char line[400];
    for (const Edge& edge : edges)
        if (edge.hz >= nyquist) {
            std::snprintf(line, sizeof line,
                          "at %u Hz the crossover at %d Hz (%s) is at or above half the rate (%.0f Hz); "
                          "the bands beyond it stay silent",
                          rate, edge.hz, edge.key, nyquist);
            warnings.push_back(line);
        }

    const Edge high = edges.back();  // the high band's edge
    const double octave_below = high.hz / 2.0;
    if (high.hz < nyquist && octave_below >= lowest_shown_hz) {
        std::vector<double> high_band;
        try {
            high_band = std::move(measure_band_impulses(module, rate).bands[2]);
        } catch (const ToolError&) {
            // An instance gives nothing back when it cannot get its memory.
            throw failure(bank_memory_message(rate, settings.bank(rate)));
        }
        // The band's level: its largest magnitude from one octave above the edge to near half the rate.
        double peak = 0.0;
        const double first = std::min(2.0 * high.hz, 0.9 * nyquist);
        for (int i = 0; i < passband_points; ++i)
            peak = std::max(peak, magnitude_at(high_band, first + (0.95 * nyquist - first) * i / (passband_points - 1), rate));
        const double drop = decibels(peak) - decibels(magnitude_at(high_band, octave_below, rate));
        if (drop < tweeter_protection_db) {
            std::snprintf(line, sizeof line,
                          "at %u Hz the high band is only %.0f dB down at %.0f Hz, one octave below its edge "
                          "(%s %d Hz): its %u taps (NtapHigh %d) let bass through to the tweeter; raise high.taps "
                          "(%.0f dB needs more)",
                          rate, drop, octave_below, high.key, high.hz, settings.bank(rate).taps[2],
                          settings.taps[2], tweeter_protection_db);
            warnings.push_back(line);
        }
    }
    return warnings;
}

}  // namespace tessivane
