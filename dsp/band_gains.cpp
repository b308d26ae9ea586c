#include "dsp/band_gains.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "dsp/block_passes.h"
#include "dsp/sample_limits.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define TESSIVANE_BAND_GAINS_SSE2 1
#include <emmintrin.h>
#endif

namespace tessivane {

double limited_gain(double gain)
{
    if (!std::isfinite(gain))
        return 0.0;
    return std::clamp(gain, -max_gain, max_gain);
}

void apply_channel_gains(double* frames, std::uint64_t count, const double gains[band_channels])
{
    double limited[band_channels];
    for (int channel = 0; channel < band_channels; ++channel)
        limited[channel] = limited_gain(gains[channel]);
    std::uint64_t i = 0;
#ifdef TESSIVANE_BAND_GAINS_SSE2
    // A frame is three pairs of channels, each with its pair of gains.
    const __m128d pairs[3] = {_mm_setr_pd(limited[0], limited[1]), _mm_setr_pd(limited[2], limited[3]),
                              _mm_setr_pd(limited[4], limited[5])};
    for (; i < count; ++i) {
        double* const frame = frames + band_channels * std::size_t(i);
        for (int pair = 0; pair < 3; ++pair) {
            const __m128d scaled = _mm_mul_pd(pairs[pair], _mm_loadu_pd(frame + 2 * pair));
            // scaled − scaled is NaN exactly where scaled is not finite.
            const __m128d difference = _mm_sub_pd(scaled, scaled);
            _mm_storeu_pd(frame + 2 * pair, _mm_and_pd(scaled, _mm_cmpord_pd(difference, difference)));
        }
    }
#endif
    for (; i < count; ++i) {
        double* const frame = frames + band_channels * std::size_t(i);
        for (int channel = 0; channel < band_channels; ++channel)
            frame[channel] = block_passes_paths::finite_or_zero(limited[channel] * frame[channel]);
    }
}

void apply_band_gains(double* frames, std::uint64_t count, const double gains[band_count])
{
    double per_channel[band_channels];
    for (int channel = 0; channel < band_channels; ++channel)
        per_channel[channel] = gains[channel / stereo_channels];
    apply_channel_gains(frames, count, per_channel);
}

}  // namespace tessivane
