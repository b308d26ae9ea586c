/*
 * Scales each band's taps and delay to the sample rate, then reads the tie and resolves the four
 * edges with it, in Hz.
 */
#include "settings/bank_parameters.h"

#include <algorithm>

#include "settings/crossover_edges.h"

namespace tessivane {

CrossoverParameters bank_parameters(const BankSettings& settings, std::uint32_t rate)
{
    CrossoverParameters parameters;
    for (int band = 0; band < band_count; ++band) {
        // At 48000 Hz a setting of 1000 gives 1088, then 1089 once made odd.
        parameters.taps[band] = scaled_taps(settings.taps[band], rate);
        parameters.delays[band] = scaled_delay(settings.delays[band], rate);
    }
    // Must precede the edges, which are resolved from it; they get no rate, so nothing here limits
    // them to half of it.
    parameters.adjust = is_tied(settings.adjust);
    const CrossoverEdges edges = effective_edges(
        {settings.cross_low, settings.cross_mid_low, settings.cross_mid_high, settings.cross_high},
        parameters.adjust);
    parameters.low_edge = edges[low_pass_edge];
    parameters.mid_low_edge = edges[mid_lower_edge];
    parameters.mid_high_edge = edges[mid_upper_edge];
    parameters.high_edge = edges[high_pass_edge];
    return parameters;
}

}  // namespace tessivane
