/*
 * Scales interleaved frames by limited gains and folds chosen bands to mono, both in place.
 * apply_band_gains spreads one gain per band over its two channels and hands the result to
 * apply_channel_gains, which limits each gain once before its frame loops. The mono mix belongs
 * after the gains because it does not itself test for values that are not finite.
 */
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
    // Tested before the clamp, which would turn an infinite gain into full level and let a NaN
    // through.
    if (!std::isfinite(gain))
        return 0.0;
    return std::clamp(gain, -max_gain, max_gain);
}

void apply_channel_gains(double* frames, std::uint64_t count, const double* gains, int bands)
{
    const int channels = stereo_channels * std::clamp(bands, 1, most_bands);
    double limited[most_band_channels];
    for (int channel = 0; channel < channels; ++channel)
        limited[channel] = limited_gain(gains[channel]);
    std::uint64_t i = 0;
#ifdef TESSIVANE_BAND_GAINS_SSE2
    // A frame is a pair of channels per band, each pair with its pair of gains.
    __m128d pairs[most_bands];
    for (int pair = 0; pair < channels / 2; ++pair)
        pairs[pair] = _mm_setr_pd(limited[2 * pair], limited[2 * pair + 1]);
    // Where SSE2 is compiled in, this loop takes every frame, as a frame is made of whole pairs,
    // and leaves nothing for the plain loop below.
    for (; i < count; ++i) {
        double* const frame = frames + std::size_t(channels) * std::size_t(i);
        for (int pair = 0; pair < channels / 2; ++pair) {
            const __m128d scaled = _mm_mul_pd(pairs[pair], _mm_loadu_pd(frame + 2 * pair));
            // scaled − scaled is NaN exactly where scaled is not finite.
            const __m128d difference = _mm_sub_pd(scaled, scaled);
            _mm_storeu_pd(frame + 2 * pair, _mm_and_pd(scaled, _mm_cmpord_pd(difference, difference)));
        }
    }
#endif
    for (; i < count; ++i) {
        double* const frame = frames + std::size_t(channels) * std::size_t(i);
        for (int channel = 0; channel < channels; ++channel)
            frame[channel] = block_passes_paths::finite_or_zero(limited[channel] * frame[channel]);
    }
}

void apply_band_gains(double* frames, std::uint64_t count, const double* gains, int bands)
{
    bands = std::clamp(bands, 1, most_bands);
    double per_channel[most_band_channels];
    for (int channel = 0; channel < stereo_channels * bands; ++channel)
        per_channel[channel] = gains[channel / stereo_channels];
    apply_channel_gains(frames, count, per_channel, bands);
}

void mix_mono_bands(double* frames, std::uint64_t count, int bands, std::uint32_t mono_bands)
{
    bands = std::clamp(bands, 1, most_bands);
    // Bits above the last band are dropped: three bands give a mask of 7, so binary 1010 leaves
    // only band 1.
    mono_bands &= (1u << bands) - 1;
    if (mono_bands == 0)
        return;
    const std::size_t channels = std::size_t(stereo_channels) * std::size_t(bands);
    for (std::uint64_t i = 0; i < count; ++i) {
        double* const frame = frames + channels * std::size_t(i);
        for (int band = 0; band < bands; ++band) {
            if ((mono_bands >> band & 1u) == 0)
                continue;
            double* const pair = frame + stereo_channels * band;
            // Halving before adding keeps two very large finite values from overflowing; 1.0 and
            // 0.5 give 0.75 on both sides.
            const double mean = 0.5 * pair[0] + 0.5 * pair[1];
            pair[0] = mean;
            pair[1] = mean;
        }
    }
}

}  // namespace tessivane
