// The baseline passes of a convolution block (SSE2 on x86, where the 32-bit Windows build is
// compiled with -msse2; plain C++ elsewhere) and the choice of path, made once at load.
#include "dsp/block_passes.h"

#include <algorithm>
#include <cstring>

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

void add_and_interleave(double* const* tails, const double* const* products, const double* gains, int bands,
                        double* frames, std::uint32_t block)
{
    std::uint32_t m = 0;
    if (frames != nullptr) {
#ifdef TESSIVANE_BLOCK_PASSES_SSE2
        const std::size_t channels = stereo_channels * std::size_t(bands);
        // Two samples of a band's left and right channel at a time, turned into two frames.
        for (; m + 2 <= block; m += 2) {
            double* const frame = frames + channels * m;
            for (int band = 0; band < bands; ++band) {
                const int left = output_channel(band, 0);
                const int right = output_channel(band, 1);
                const __m128d gain = _mm_set1_pd(gains[band]);
                const __m128d sum_left = _mm_add_pd(_mm_loadu_pd(tails[left] + m), _mm_loadu_pd(products[left] + m));
                const __m128d sum_right =
                    _mm_add_pd(_mm_loadu_pd(tails[right] + m), _mm_loadu_pd(products[right] + m));
                _mm_storeu_pd(frame + left, finite_or_zero(_mm_mul_pd(gain, _mm_unpacklo_pd(sum_left, sum_right))));
                _mm_storeu_pd(frame + channels + left,
                              finite_or_zero(_mm_mul_pd(gain, _mm_unpackhi_pd(sum_left, sum_right))));
            }
        }
#endif
    }
    finish_interleave(tails, products, gains, bands, frames, m, block);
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
    const double* x;  // the stereo input: frame m reads x[2(m − x_delay) + c]
    std::int64_t x_delay;
    const double* o[most_complement_terms][2];  // term t per channel: frame m reads o[t][c][m + shift[t]]
    std::int64_t shift[most_complement_terms];
    int count;
    ComplementFrames wide;  // a path's wider loop where every term is present, or null
};

// formed[c][m] = x_c(m) − (o_0,c(m) + o_1,c(m) + …) for m in [first, end), the terms not in
// `Present` (bit t for term t) left out, the others added in their order, the input read as
// load reads it. Both channels in one pass, so that the interleaved input is read once.
template <bool WithInput, unsigned Present>
void complement_stretch(const Terms& t, double* const formed[2], std::int64_t first, std::int64_t end)
{
    std::int64_t m = first;
    if (t.wide != nullptr && Present != 0 && Present == (1u << t.count) - 1) {
        const double* others[2 * most_complement_terms];
        for (int term = 0; term < t.count; ++term)
            for (int c = 0; c < 2; ++c)
                others[2 * term + c] = t.o[term][c] + (m + t.shift[term]);
        double* const out[2] = {formed[0] + m, formed[1] + m};
        m += t.wide(WithInput ? t.x + 2 * (m - t.x_delay) : nullptr, others, t.count, out, end - m);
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
            bool any = false;
            for (int term = 0; term < most_complement_terms; ++term)
                if (Present & (1u << term)) {
                    const __m128d value = _mm_loadu_pd(t.o[term][c] + (m + t.shift[term]));
                    others = any ? _mm_add_pd(others, value) : value;
                    any = true;
                }
            const __m128d negated = _mm_xor_pd(sign, others);
            _mm_storeu_pd(formed[c] + m, WithInput ? _mm_add_pd(x[c], negated) : negated);
        }
    }
#endif
    for (; m < end; ++m)
        for (int c = 0; c < 2; ++c) {
            double others = 0.0;
            bool any = false;
            for (int term = 0; term < most_complement_terms; ++term)
                if (Present & (1u << term)) {
                    const double value = t.o[term][c][m + t.shift[term]];
                    others = any ? others + value : value;
                    any = true;
                }
            formed[c][m] =
                WithInput ? block_passes_paths::audible_or_zero(t.x[2 * (m - t.x_delay) + c]) + -others : -others;
        }
}

using Stretch = void (*)(const Terms&, double* const[2], std::int64_t, std::int64_t);
static_assert(most_complement_terms == 3, "a stretch for every set of terms present");
// Indexed by 8 × (input present) + the terms present (bit t for term t).
const Stretch stretches[16] = {
    complement_stretch<false, 0>, complement_stretch<false, 1>, complement_stretch<false, 2>,
    complement_stretch<false, 3>, complement_stretch<false, 4>, complement_stretch<false, 5>,
    complement_stretch<false, 6>, complement_stretch<false, 7>, complement_stretch<true, 0>,
    complement_stretch<true, 1>,  complement_stretch<true, 2>,  complement_stretch<true, 3>,
    complement_stretch<true, 4>,  complement_stretch<true, 5>,  complement_stretch<true, 6>,
    complement_stretch<true, 7>,
};

}  // namespace

void complement(const double* stereo, std::uint32_t block, std::uint32_t input_delay, const ComplementTerm* terms,
                int count, double* const formed[2], std::uint32_t length)
{
    complement_with(nullptr, stereo, block, input_delay, terms, count, formed, length);
}

void complement_with(ComplementFrames wide, const double* stereo, std::uint32_t block, std::uint32_t input_delay,
                     const ComplementTerm* terms, int count, double* const formed[2], std::uint32_t length)
{
    count = std::max(0, std::min(count, most_complement_terms));
    const std::int64_t n = length;
    Terms t = {stereo, input_delay, {}, {}, count, wide};
    // Where each shifted term lies within the block's frame: [first, end).
    std::int64_t term_first[most_complement_terms] = {};
    std::int64_t term_end[most_complement_terms] = {};
    std::int64_t cuts[4 + 2 * most_complement_terms];
    int cut_count = 0;
    cuts[cut_count++] = 0;
    cuts[cut_count++] = n;
    cuts[cut_count++] = input_delay;
    cuts[cut_count++] = std::int64_t(input_delay) + block;
    for (int term = 0; term < count; ++term) {
        const std::int64_t shift = terms[term].shift;
        t.o[term][0] = terms[term].channel[0];
        t.o[term][1] = terms[term].channel[1];
        t.shift[term] = shift;
        term_first[term] = std::min<std::int64_t>(n, std::max<std::int64_t>(0, -shift));
        term_end[term] = std::max<std::int64_t>(term_first[term], std::min<std::int64_t>(n, n - shift));
        cuts[cut_count++] = term_first[term];
        cuts[cut_count++] = term_end[term];
    }
    std::sort(cuts, cuts + cut_count);
    const std::int64_t input_first = input_delay;
    const std::int64_t input_end = std::int64_t(input_delay) + block;
    // Between two cuts each term is either there throughout or not at all.
    for (int i = 0; i + 1 < cut_count; ++i) {
        const std::int64_t first = cuts[i];
        const std::int64_t end = cuts[i + 1];
        if (first >= end)
            continue;
        const bool with_input = first >= input_first && end <= input_end;
        unsigned present = 0;
        for (int term = 0; term < count; ++term)
            if (first >= term_first[term] && end <= term_end[term])
                present |= 1u << term;
        stretches[8 * with_input + present](t, formed, first, end);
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
