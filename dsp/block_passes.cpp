// The baseline passes of a convolution block (SSE2 on x86, where the 32-bit Windows build is
// compiled with -msse2; plain C++ elsewhere) and the choice of path, made once at load.
#include "dsp/block_passes.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define TESSIVANE_BLOCK_PASSES_SSE2 1
#include <emmintrin.h>
#endif

namespace tessivane {

namespace block_passes_paths {
namespace {

#ifdef TESSIVANE_BLOCK_PASSES_SSE2
// x where it is finite, else 0, two values at a time: x − x is NaN exactly where x is not finite.
inline __m128d finite_or_zero(__m128d x)
{
    const __m128d difference = _mm_sub_pd(x, x);
    return _mm_and_pd(x, _mm_cmpord_pd(difference, difference));
}

// x where its magnitude is within the input limits, else 0, two values at a time; the ordered
// comparisons are false for NaN.
inline __m128d audible_or_zero(__m128d x)
{
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), x);
    const __m128d within = _mm_and_pd(_mm_cmpge_pd(magnitude, _mm_set1_pd(min_input_magnitude)),
                                      _mm_cmple_pd(magnitude, _mm_set1_pd(max_input_magnitude)));
    return _mm_and_pd(x, within);
}
#endif

void load(const double* stereo, double scale, double* left, double* right, std::uint32_t block)
{
    std::uint32_t m = 0;
#ifdef TESSIVANE_BLOCK_PASSES_SSE2
    // Two frames at a time: (l0, r0), (l1, r1) into (l0, l1) and (r0, r1).
    const __m128d factor = _mm_set1_pd(scale);
    for (; m + 2 <= block; m += 2) {
        const __m128d first = audible_or_zero(_mm_loadu_pd(stereo + 2 * std::size_t(m)));
        const __m128d second = audible_or_zero(_mm_loadu_pd(stereo + 2 * std::size_t(m) + 2));
        _mm_storeu_pd(left + m, _mm_mul_pd(factor, _mm_unpacklo_pd(first, second)));
        _mm_storeu_pd(right + m, _mm_mul_pd(factor, _mm_unpackhi_pd(first, second)));
    }
#endif
    finish_load(stereo, scale, left, right, m, block);
}

void multiply(const double* const* kernels, const double* const spectra[2], double* const* products, int bands,
              std::uint32_t length)
{
#ifdef TESSIVANE_BLOCK_PASSES_SSE2
    const double* const left = spectra[0];
    const double* const right = spectra[1];
    // (x_re, x_im) × (k_re, k_im) = x_re·(k_re, k_im) + x_im·(−k_im, k_re).
    const __m128d negate_real = _mm_set_pd(0.0, -0.0);
    for (std::uint32_t j = 0; j < length; j += 2) {
        const __m128d x[2] = {_mm_loadu_pd(left + j), _mm_loadu_pd(right + j)};
        const __m128d x_re[2] = {_mm_unpacklo_pd(x[0], x[0]), _mm_unpacklo_pd(x[1], x[1])};
        const __m128d x_im[2] = {_mm_unpackhi_pd(x[0], x[0]), _mm_unpackhi_pd(x[1], x[1])};
        for (int band = 0; band < bands; ++band) {
            const __m128d k = _mm_loadu_pd(kernels[band] + j);
            const __m128d k_turned = _mm_xor_pd(_mm_shuffle_pd(k, k, 1), negate_real);
            for (int channel = 0; channel < 2; ++channel)
                _mm_storeu_pd(products[2 * band + channel] + j,
                              _mm_add_pd(_mm_mul_pd(x_re[channel], k), _mm_mul_pd(x_im[channel], k_turned)));
        }
    }
#else
    finish_multiply(kernels, spectra, products, bands, 0, length);
#endif
}

void add_and_interleave(double* const tails[band_channels], const double* const products[band_channels],
                        const double gains[band_count], double* frames, std::uint32_t block)
{
    std::uint32_t m = 0;
    if (frames != nullptr) {
#ifdef TESSIVANE_BLOCK_PASSES_SSE2
        // Two samples of a band's left and right channel at a time, turned into two frames.
        for (; m + 2 <= block; m += 2) {
            double* const frame = frames + band_channels * std::size_t(m);
            for (int band = 0; band < band_count; ++band) {
                const int left = output_channel(band, 0);
                const int right = output_channel(band, 1);
                const __m128d gain = _mm_set1_pd(gains[band]);
                const __m128d sum_left = _mm_add_pd(_mm_loadu_pd(tails[left] + m), _mm_loadu_pd(products[left] + m));
                const __m128d sum_right =
                    _mm_add_pd(_mm_loadu_pd(tails[right] + m), _mm_loadu_pd(products[right] + m));
                _mm_storeu_pd(frame + left, finite_or_zero(_mm_mul_pd(gain, _mm_unpacklo_pd(sum_left, sum_right))));
                _mm_storeu_pd(frame + band_channels + left,
                              finite_or_zero(_mm_mul_pd(gain, _mm_unpackhi_pd(sum_left, sum_right))));
            }
        }
#endif
    }
    finish_interleave(tails, products, gains, frames, m, block);
}

void multiply_add(const double* x, const double* k, double* sum, std::uint32_t length)
{
    std::uint32_t j = 0;
#ifdef TESSIVANE_BLOCK_PASSES_SSE2
    // (x_re, x_im) × (k_re, k_im) = x_re·(k_re, k_im) + x_im·(−k_im, k_re).
    const __m128d negate_real = _mm_set_pd(0.0, -0.0);
    for (; j < length; j += 2) {
        const __m128d kernel = _mm_loadu_pd(k + j);
        const __m128d turned = _mm_xor_pd(_mm_shuffle_pd(kernel, kernel, 1), negate_real);
        const __m128d product = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(x[j]), kernel), _mm_mul_pd(_mm_set1_pd(x[j + 1]), turned));
        _mm_storeu_pd(sum + j, _mm_add_pd(_mm_loadu_pd(sum + j), product));
    }
#endif
    finish_multiply_add(x, k, sum, j, length);
}

void fir(const double* reversed, std::uint32_t taps, const double* x, double* y, std::uint32_t frames)
{
    std::uint32_t i = 0;
#ifdef TESSIVANE_BLOCK_PASSES_SSE2
    // Four frames at a time in two registers, the taps in order.
    for (; i + 4 <= frames; i += 4) {
        __m128d low = _mm_loadu_pd(y + i);
        __m128d high = _mm_loadu_pd(y + i + 2);
        for (std::uint32_t j = 0; j < taps; ++j) {
            const __m128d tap = _mm_set1_pd(reversed[j]);
            low = _mm_add_pd(low, _mm_mul_pd(tap, _mm_loadu_pd(x + i + j)));
            high = _mm_add_pd(high, _mm_mul_pd(tap, _mm_loadu_pd(x + i + j + 2)));
        }
        _mm_storeu_pd(y + i, low);
        _mm_storeu_pd(y + i + 2, high);
    }
#endif
    finish_fir(reversed, taps, x, y, i, frames);
}

void multiply_add_bank(const double* const* x, const double* const* k, int partitions, int kernels,
                       double* const* sums, std::uint32_t length)
{
    for (int p = 0; p < partitions; ++p)
        for (int j = 0; j < kernels; ++j)
            if (k[kernels * p + j] != nullptr)
                for (int c = 0; c < 2; ++c)
                    multiply_add(x[2 * p + c], k[kernels * p + j], sums[2 * j + c], length);
}

// SSE2 has no fused product to keep waiting on: each output on its own.
void fir_bank(const double* const* reversed, int kernels, std::uint32_t taps, const double* const x[2],
              double* const* y, std::uint32_t frames, std::uint32_t /*zeros*/)
{
    for (int k = 0; k < kernels; ++k)
        for (int c = 0; c < 2; ++c)
            fir(reversed[k], taps, x[c], y[2 * k + c], frames);
}

}  // namespace

namespace {

// The terms of the complement present throughout one stretch of a block's frame.
struct Terms {
    const double* x;     // the stereo input: frame m reads x[2(m − x_delay) + c]
    std::int64_t x_delay;
    const double* l[2];  // the low band per channel: frame m reads l[c][m + l_shift]
    std::int64_t l_shift;
    const double* h[2];  // the high band likewise
    std::int64_t h_shift;
    ComplementFrames wide;  // a path's wider loop where both bands are present, or null
};

// mid[c][m] = x_c(m) − (l_c(m) + h_c(m)) for m in [first, end), absent terms left out, the
// input read as load reads it. Both channels in one pass, so that the interleaved input is
// read once.
template <bool WithInput, bool WithLow, bool WithHigh>
void complement_stretch(const Terms& t, double* const mid[2], std::int64_t first, std::int64_t end)
{
    std::int64_t m = first;
    if (WithLow && WithHigh && t.wide != nullptr) {
        const double* const low[2] = {t.l[0] + (m + t.l_shift), t.l[1] + (m + t.l_shift)};
        const double* const high[2] = {t.h[0] + (m + t.h_shift), t.h[1] + (m + t.h_shift)};
        double* const out[2] = {mid[0] + m, mid[1] + m};
        m += t.wide(WithInput ? t.x + 2 * (m - t.x_delay) : nullptr, low, high, out, end - m);
    }
#ifdef TESSIVANE_BLOCK_PASSES_SSE2
    const __m128d sign = _mm_set1_pd(-0.0);
    for (; m + 2 <= end; m += 2) {
        __m128d x[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
        if (WithInput) {
            const double* const frames = t.x + 2 * (m - t.x_delay);
            const __m128d first_frame = audible_or_zero(_mm_loadu_pd(frames));
            const __m128d second_frame = audible_or_zero(_mm_loadu_pd(frames + 2));
            x[0] = _mm_unpacklo_pd(first_frame, second_frame);
            x[1] = _mm_unpackhi_pd(first_frame, second_frame);
        }
        for (int c = 0; c < 2; ++c) {
            __m128d others = _mm_setzero_pd();
            if (WithLow && WithHigh)
                others = _mm_add_pd(_mm_loadu_pd(t.l[c] + (m + t.l_shift)), _mm_loadu_pd(t.h[c] + (m + t.h_shift)));
            else if (WithLow)
                others = _mm_loadu_pd(t.l[c] + (m + t.l_shift));
            else if (WithHigh)
                others = _mm_loadu_pd(t.h[c] + (m + t.h_shift));
            const __m128d negated = _mm_xor_pd(sign, others);
            _mm_storeu_pd(mid[c] + m, WithInput ? _mm_add_pd(x[c], negated) : negated);
        }
    }
#endif
    for (; m < end; ++m)
        for (int c = 0; c < 2; ++c) {
            double others = 0.0;
            if (WithLow && WithHigh)
                others = t.l[c][m + t.l_shift] + t.h[c][m + t.h_shift];
            else if (WithLow)
                others = t.l[c][m + t.l_shift];
            else if (WithHigh)
                others = t.h[c][m + t.h_shift];
            mid[c][m] =
                WithInput ? block_passes_paths::audible_or_zero(t.x[2 * (m - t.x_delay) + c]) + -others : -others;
        }
}

using Stretch = void (*)(const Terms&, double* const[2], std::int64_t, std::int64_t);
// Indexed by input, low, high present (4, 2, 1).
const Stretch stretches[8] = {
    complement_stretch<false, false, false>, complement_stretch<false, false, true>,
    complement_stretch<false, true, false>,  complement_stretch<false, true, true>,
    complement_stretch<true, false, false>,  complement_stretch<true, false, true>,
    complement_stretch<true, true, false>,   complement_stretch<true, true, true>,
};

}  // namespace

void complement(const double* stereo, std::uint32_t block, std::uint32_t input_delay, const double* const low[2],
                std::int32_t low_shift, const double* const high[2], std::int32_t high_shift, double* const mid[2],
                std::uint32_t length)
{
    complement_with(nullptr, stereo, block, input_delay, low, low_shift, high, high_shift, mid, length);
}

void complement_with(ComplementFrames wide, const double* stereo, std::uint32_t block, std::uint32_t input_delay,
                     const double* const low[2], std::int32_t low_shift, const double* const high[2],
                     std::int32_t high_shift, double* const mid[2], std::uint32_t length)
{
    const std::int64_t n = length;
    // Where each shifted band lies within the block's frame: [first, end).
    const auto within = [n](std::int32_t shift, std::int64_t& first, std::int64_t& end) {
        first = std::min<std::int64_t>(n, std::max<std::int64_t>(0, -std::int64_t(shift)));
        end = std::max<std::int64_t>(first, std::min<std::int64_t>(n, n - shift));
    };
    std::int64_t low_first, low_end, high_first, high_end;
    within(low_shift, low_first, low_end);
    within(high_shift, high_first, high_end);
    const std::int64_t input_first = input_delay;
    const std::int64_t input_end = std::int64_t(input_delay) + block;
    std::int64_t cuts[] = {0, n, low_first, low_end, high_first, high_end, input_first, input_end};
    std::sort(std::begin(cuts), std::end(cuts));
    const Terms terms = {stereo, input_delay, {low[0], low[1]}, low_shift, {high[0], high[1]}, high_shift, wide};
    // Between two cuts each term is either there throughout or not at all.
    for (int i = 0; i + 1 < int(std::size(cuts)); ++i) {
        const std::int64_t first = cuts[i];
        const std::int64_t end = cuts[i + 1];
        if (first >= end)
            continue;
        const bool with_input = first >= input_first && end <= input_end;
        const bool with_low = first >= low_first && end <= low_end;
        const bool with_high = first >= high_first && end <= high_end;
        stretches[4 * with_input + 2 * with_low + with_high](terms, mid, first, end);
    }
}

const BlockPasses baseline = {load, multiply, add_and_interleave, complement, multiply_add, multiply_add_bank, fir, fir_bank};

}  // namespace block_passes_paths

namespace {

const BlockPasses& choose_passes()
{
#if TESSIVANE_AVX2_PATHS
    if (block_passes_paths::avx2_supported())
        return block_passes_paths::avx2;
#endif
    return block_passes_paths::baseline;
}

const BlockPasses& chosen_passes = choose_passes();

}  // namespace

const BlockPasses& block_passes() { return chosen_passes; }

}  // namespace tessivane
