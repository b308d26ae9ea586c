// A filter bank's parameters: the value type every host resolves its settings to and both
// engines design from. Plain data; any thread.
#ifndef TESSIVANE_DSP_CROSSOVER_PARAMETERS_H
#define TESSIVANE_DSP_CROSSOVER_PARAMETERS_H

#include <array>
#include <cstdint>

#include "dsp/bands.h"

namespace tessivane {

// A filter bank's parameters, already resolved for the rate it is prepared for.
struct CrossoverParameters {
    // Tap counts per band, in samples at the rate. 0 counts as 1; an even count is designed as
    // given (the hosts make them odd).
    std::array<std::uint32_t, band_count> taps{1, 1, 1};
    // Each band's own delay in samples at the rate, on top of the common delay.
    std::array<std::uint32_t, band_count> delays{};
    // Edges in Hz: the low-pass, the band-pass's lower and upper edge, the high-pass. Each
    // counts as at least 0 and at most rate/2 (NaN as 0). A band-pass whose edges meet is
    // silent, as is a high-pass at rate/2.
    double low_edge = 0.0;
    double mid_low_edge = 0.0;
    double mid_high_edge = 0.0;
    double high_edge = 0.0;
    // The tie as the design takes it (AdjustC 1, the design's `adjust`): true makes the mid band
    // the unit impulse minus the low and high kernels, so the three bands add up to a pure delay
    // when the band delays are equal. The band-pass is still designed and its taps still count
    // towards the span. (The tie's other half, the outer edges following the mid band's, is
    // applied before: settings/crossover_edges.h.)
    bool adjust = false;
};

}  // namespace tessivane

#endif
