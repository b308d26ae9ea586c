/*
 * Scales interleaved multi-band frames by one gain per channel, clamps them to float range and
 * spreads them into separate output buffers. Both write_bands overloads send three-band frames
 * through a function pointer set once during static initialisation, to the AVX2 or the baseline
 * writer; other band counts go to write_any. The vector loops take four frames at a time, and a
 * scalar loop finishes what is left. Input is indexed from frame 0 while output starts at `at`, so
 * a caller can fill a buffer in pieces. Apart from that pointer nothing is kept between calls.
 */
#include "live/band_output.h"

#include "dsp/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if TESSIVANE_AVX2_PATHS
#include <immintrin.h>
#endif

namespace tessivane::live {

namespace {

using Writer = BandWriter;

// Finishes frames [from, count) one value at a time for both three-band writers. With count 10 the
// vector loop covers frames 0 to 7 and passes from = 8, so frames 8 and 9 land at at + 8 and at +
// 9. After a vector loop at most three frames remain; without SSE2 the baseline passes from = 0
// and everything is done here.
void write_remainder(const double* frames, const double* gains, float* const outputs[band_channels], std::uint32_t at,
                     std::uint32_t from, std::uint32_t count)
{
    for (std::uint32_t i = from; i < count; ++i)
        for (int channel = 0; channel < band_channels; ++channel)
            outputs[channel][at + i] =
                to_output(gains[channel] * frames[std::size_t(band_channels) * i + channel]);
}

void write_baseline(const double* frames, const double* gains, float* const outputs[band_channels], std::uint32_t at,
                    std::uint32_t count)
{
    // Declared outside the SSE2 block because the remainder call needs it in either build.
    std::uint32_t i = 0;
#if defined(__SSE2__)
    // The clamp must come before the narrowing to float: a double beyond FLT_MAX could otherwise
    // convert to infinity.
    const __m128d lowest = _mm_set1_pd(-double(FLT_MAX)), highest = _mm_set1_pd(double(FLT_MAX));
    const __m128d band_gains[band_count] = {_mm_setr_pd(gains[0], gains[1]), _mm_setr_pd(gains[2], gains[3]),
                                            _mm_setr_pd(gains[4], gains[5])};
    // One band's left and right of one frame, as two floats in the low half.
    const auto pair = [&](const double* values, int band) {
        // The unaligned load lets frames start at any double; the stores below ask no alignment of
        // the output buffers either.
        const __m128d scaled = _mm_mul_pd(_mm_loadu_pd(values), band_gains[band]);
        return _mm_cvtpd_ps(_mm_min_pd(_mm_max_pd(scaled, lowest), highest));
    };
    for (; i + 4 <= count; i += 4) {
        const double* const four = frames + std::size_t(band_channels) * i;
        for (int band = 0; band < band_count; ++band) {
            const double* const p = four + stereo_channels * band;
            // The same band of the next frame lies band_channels doubles further on, so first
            // holds [L0 R0 L1 R1] and second [L2 R2 L3 R3].
            const __m128 first = _mm_movelh_ps(pair(p, band), pair(p + band_channels, band));
            const __m128 second = _mm_movelh_ps(pair(p + 2 * band_channels, band), pair(p + 3 * band_channels, band));
            // Selector (2, 0, 2, 0) takes elements 0 and 2 of each vector, giving L0 L1 L2 L3; (3,
            // 1, 3, 1) below takes the odd ones, the rights.
            _mm_storeu_ps(outputs[2 * band] + at + i, _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(outputs[2 * band + 1] + at + i, _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }
#endif
    write_remainder(frames, gains, outputs, at, i, count);
}

#if TESSIVANE_AVX2_PATHS
// Four doubles times their gains, within a float's range, as four floats.
__attribute__((target("avx2"))) inline __m128 scaled_floats(const double* values, __m256d gains)
{
    const __m256d lowest = _mm256_set1_pd(-double(FLT_MAX)), highest = _mm256_set1_pd(double(FLT_MAX));
    return _mm256_cvtpd_ps(_mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(_mm256_loadu_pd(values), gains), lowest), highest));
}

// Four frames are six vectors of four doubles; the six gains repeat every three vectors. After
// the conversion to floats two frames are three vectors [L R M m] [H h L' R'] [M' m' H' h'],
// from which shuffles take each band's pair of frames, and from two such pairs its left and
// right.
__attribute__((target("avx2"))) void write_avx2(const double* frames, const double* gains,
                                                float* const outputs[band_channels], std::uint32_t at,
                                                std::uint32_t count)
{
    // Six gains do not fill whole vectors of four, so the second pattern wraps round to gains[0]
    // and gains[1] for the next frame's first band. The order must match the doubles as they lie
    // in two successive frames.
    const __m256d pattern[3] = {_mm256_setr_pd(gains[0], gains[1], gains[2], gains[3]),
                                _mm256_setr_pd(gains[4], gains[5], gains[0], gains[1]),
                                _mm256_setr_pd(gains[2], gains[3], gains[4], gains[5])};
    std::uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const double* const p = frames + std::size_t(band_channels) * i;
        __m128 bands[2][band_count];  // per pair of frames, per band: [left right left' right']
        for (int half = 0; half < 2; ++half) {
            // Each half covers two frames, twelve doubles, which are exactly the three loads at q,
            // q + 4 and q + 8.
            const double* const q = p + 2 * band_channels * half;
            const __m128 a = scaled_floats(q, pattern[0]), b = scaled_floats(q + 4, pattern[1]),
                         c = scaled_floats(q + 8, pattern[2]);
            // The low two elements of the result come from the first operand and the high two from
            // the second: here a[0] a[1] b[2] b[3], which is L R L' R'. The middle band takes a[2]
            // a[3] c[0] c[1], and the high band b[0] b[1] c[2] c[3].
            bands[half][0] = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 1, 0));
            bands[half][1] = _mm_shuffle_ps(a, c, _MM_SHUFFLE(1, 0, 3, 2));
            bands[half][2] = _mm_shuffle_ps(b, c, _MM_SHUFFLE(3, 2, 1, 0));
        }
        for (int band = 0; band < band_count; ++band) {
            _mm_storeu_ps(outputs[2 * band] + at + i,
                          _mm_shuffle_ps(bands[0][band], bands[1][band], _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(outputs[2 * band + 1] + at + i,
                          _mm_shuffle_ps(bands[0][band], bands[1][band], _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }
    write_remainder(frames, gains, outputs, at, i, count);
}
#endif

// Any band count, `bands` pairs of channels a frame, on SSE2 two values of a band at a time.
void write_any(const double* frames, const double* gains, float* const* outputs, std::uint32_t at,
               std::uint32_t count, int bands)
{
    // The distance in doubles from one frame to the next, known only at run time here. With two
    // bands it is 4, so band 1 of four successive frames is read at offsets 2, 6, 10 and 14.
    const std::size_t channels = std::size_t(stereo_channels) * bands;
    std::uint32_t i = 0;
#if defined(__SSE2__)
    const __m128d lowest = _mm_set1_pd(-double(FLT_MAX)), highest = _mm_set1_pd(double(FLT_MAX));
    for (; i + 4 <= count; i += 4) {
        const double* const four = frames + channels * i;
        for (int band = 0; band < bands; ++band) {
            // Built once per band and block, since the band count is not fixed and there is no
            // constant-size table of gains as in write_baseline.
            const __m128d gain = _mm_setr_pd(gains[2 * band], gains[2 * band + 1]);
            const auto pair = [&](const double* values) {
                const __m128d scaled = _mm_mul_pd(_mm_loadu_pd(values), gain);
                return _mm_cvtpd_ps(_mm_min_pd(_mm_max_pd(scaled, lowest), highest));
            };
            const double* const p = four + stereo_channels * band;
            const __m128 first = _mm_movelh_ps(pair(p), pair(p + channels));
            const __m128 second = _mm_movelh_ps(pair(p + 2 * channels), pair(p + 3 * channels));
            _mm_storeu_ps(outputs[2 * band] + at + i, _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(outputs[2 * band + 1] + at + i, _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }
#endif
    for (; i < count; ++i)
        for (std::size_t channel = 0; channel < channels; ++channel)
            outputs[channel][at + i] = to_output(gains[channel] * frames[channels * i + channel]);
}

Writer choose_writer()
{
#if TESSIVANE_AVX2_PATHS
    if (cpu_has_avx2_fma())
        return write_avx2;
#endif
    return write_baseline;
}

// Set during static initialisation, so write_bands must not be called from another file's static
// initialiser, which may run before this one.
const Writer chosen_writer = choose_writer();

}  // namespace

// Applies the same processor test as choose_writer, so the writer in use is always among those
// listed. Only the first `count` paths may be called; the second is null when count is 1.
BandWriters band_writers()
{
#if TESSIVANE_AVX2_PATHS
    if (cpu_has_avx2_fma())
        return {{write_baseline, write_avx2}, 2};
#endif
    return {{write_baseline, nullptr}, 1};
}

void write_bands(const double* frames, const double gains[band_channels], float* const outputs[band_channels],
                 std::uint32_t at, std::uint32_t count)
{
    chosen_writer(frames, gains, outputs, at, count);
}

void write_bands(const double* frames, const double* gains, float* const* outputs, std::uint32_t at,
                 std::uint32_t count, int bands)
{
    // Only band_count bands may reach the chosen writer, because its strides and gain layout are
    // fixed for six channels.
    if (bands == band_count)
        chosen_writer(frames, gains, outputs, at, count);
    else
        write_any(frames, gains, outputs, at, count, bands);
}

void write_band_channels_any(const double* frames, const double* gains, float* const* outputs, std::uint32_t at,
                             std::uint32_t count, int bands)
{
    write_any(frames, gains, outputs, at, count, bands);
}

}  // namespace tessivane::live
