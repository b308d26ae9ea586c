#include "tools/crossover_warnings.h"

#include <cstdio>

#include "tools/impulse_response.h"

namespace tessivane {

namespace {

struct Edge {
    const char* key;
    std::int32_t hz;
};

}  // namespace

std::vector<std::string> crossover_warnings(const CrossoverSettings& settings, std::uint32_t rate,
                                            const ComponentModule& module)
{
    std::vector<std::string> warnings;
    const bool tied = settings.adjust == 1;
    std::vector<Edge> edges = {{"CrossMidL", settings.cross_mid_low}, {"CrossMidH", settings.cross_mid_high}};
    if (!tied) {
        edges.insert(edges.begin(), Edge{"CrossLow", settings.cross_low});
        edges.push_back({"CrossHigh", settings.cross_high});
    }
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

    const Edge high = tied ? Edge{"CrossMidH", settings.cross_mid_high} : Edge{"CrossHigh", settings.cross_high};
    const double octave_below = high.hz / 2.0;
    if (high.hz < nyquist && octave_below >= lowest_shown_hz) {
        const ResponseAnalysis analysis(measure_band_impulses(module, rate));
        const double drop = analysis.summary().bands[2].peak_db - analysis.magnitude_db_at(2, octave_below);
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
