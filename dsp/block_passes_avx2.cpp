// The AVX2 + FMA passes of a convolution block: two complex numbers, or four samples of a
// channel, per 256-bit register. Compiled only for x86-64 outside Windows, like real_dft's
// AVX2 path; the functions are compiled for AVX2 and FMA by the target pragma and run only
// after avx2_supported() says the processor and the system allow it.
#include "dsp/block_passes.h"
#include "dsp/cpu_features.h"

#if TESSIVANE_AVX2_PATHS

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace tessivane::block_passes_paths {
namespace {

// x where it is finite, else 0, four values at a time: x − x is NaN exactly where x is not
// finite.
inline __m256d finite_or_zero(__m256d x)
{
    const __m256d difference = _mm256_sub_pd(x, x);
    return _mm256_and_pd(x, _mm256_cmp_pd(difference, difference, _CMP_ORD_Q));
}

// x where its magnitude is within the input limits, else 0, four values at a time; the
// ordered comparisons are false for NaN.
inline __m256d audible_or_zero(__m256d x)
{
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
    const __m256d within = _mm256_and_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(min_input_magnitude), _CMP_GE_OQ),
                                         _mm256_cmp_pd(magnitude, _mm256_set1_pd(max_input_magnitude), _CMP_LE_OQ));
    return _mm256_and_pd(x, within);
}

void load(const double* stereo, double scale, double* left, double* right, std::uint32_t block)
{
    std::uint32_t m = 0;
    // Four frames at a time: (l0 r0 l1 r1), (l2 r2 l3 r3) into (l0 l1 l2 l3), (r0 r1 r2 r3).
    const __m256d factor = _mm256_set1_pd(scale);
    for (; m + 4 <= block; m += 4) {
        const __m256d first = audible_or_zero(_mm256_loadu_pd(stereo + 2 * std::size_t(m)));
        const __m256d second = audible_or_zero(_mm256_loadu_pd(stereo + 2 * std::size_t(m) + 4));
        // (l0 l2 l1 l3) and (r0 r2 r1 r3), then the middle lanes swapped.
        const __m256d lefts = _mm256_unpacklo_pd(first, second);
        const __m256d rights = _mm256_unpackhi_pd(first, second);
        _mm256_storeu_pd(left + m, _mm256_mul_pd(factor, _mm256_permute4x64_pd(lefts, 0xD8)));
        _mm256_storeu_pd(right + m, _mm256_mul_pd(factor, _mm256_permute4x64_pd(rights, 0xD8)));
    }
    finish_load(stereo, scale, left, right, m, block);
}

void multiply(const double* const* kernels, const double* const spectra[2], double* const* products, int bands,
              std::uint32_t length)
{
    std::uint32_t j = 0;
    // (x_re, x_im) × (k_re, k_im) = (x_re·k_re − x_im·k_im, x_re·k_im + x_im·k_re): fmaddsub
    // subtracts in the real lanes and adds in the imaginary ones.
    for (; j + 4 <= length; j += 4) {
        __m256d x_re[2];
        __m256d x_im[2];
        for (int channel = 0; channel < 2; ++channel) {
            const __m256d x = _mm256_loadu_pd(spectra[channel] + j);
            x_re[channel] = _mm256_movedup_pd(x);
            x_im[channel] = _mm256_permute_pd(x, 0xF);
        }
        for (int band = 0; band < bands; ++band) {
            const __m256d k = _mm256_loadu_pd(kernels[band] + j);
            const __m256d k_swapped = _mm256_permute_pd(k, 0x5);
            for (int channel = 0; channel < 2; ++channel)
                _mm256_storeu_pd(products[2 * band + channel] + j,
                                 _mm256_fmaddsub_pd(x_re[channel], k, _mm256_mul_pd(x_im[channel], k_swapped)));
        }
    }
    finish_multiply(kernels, spectra, products, bands, j, length);
}

// Four samples of each channel of `Bands` bands, turned into four frames of 2 × Bands values.
template <int Bands>
std::uint32_t interleave_frames(double* const* tails, const double* const* products, const double* gains,
                                double* frames, std::uint32_t block)
{
    constexpr int channels = stereo_channels * Bands;
    std::uint32_t m = 0;
    for (; m + 4 <= block; m += 4) {
        __m256d sums[channels];
        for (int output = 0; output < channels; ++output)
            sums[output] = finite_or_zero(_mm256_mul_pd(
                _mm256_set1_pd(gains[output / 2]),
                _mm256_add_pd(_mm256_loadu_pd(tails[output] + m), _mm256_loadu_pd(products[output] + m))));
        // Pairs of channels: samples m and m+2 in `even`, m+1 and m+3 in `odd`.
        __m256d even[Bands];
        __m256d odd[Bands];
        for (int band = 0; band < Bands; ++band) {
            even[band] = _mm256_unpacklo_pd(sums[2 * band], sums[2 * band + 1]);
            odd[band] = _mm256_unpackhi_pd(sums[2 * band], sums[2 * band + 1]);
        }
        double* const frame = frames + channels * std::size_t(m);
        if constexpr (Bands == 3) {
            // Frames of six values: a store spans two bands of a frame, or the end of one frame
            // and the start of the next.
            _mm256_storeu_pd(frame + 0, _mm256_permute2f128_pd(even[0], even[1], 0x20));
            _mm256_storeu_pd(frame + 4, _mm256_permute2f128_pd(even[2], odd[0], 0x20));
            _mm256_storeu_pd(frame + 8, _mm256_permute2f128_pd(odd[1], odd[2], 0x20));
            _mm256_storeu_pd(frame + 12, _mm256_permute2f128_pd(even[0], even[1], 0x31));
            _mm256_storeu_pd(frame + 16, _mm256_permute2f128_pd(even[2], odd[0], 0x31));
            _mm256_storeu_pd(frame + 20, _mm256_permute2f128_pd(odd[1], odd[2], 0x31));
        } else {
            // An even number of bands: each store is two neighbouring bands of one frame.
            static_assert(Bands % 2 == 0, "two bands a store");
            for (int band = 0; band < Bands; band += 2) {
                const int at = stereo_channels * band;
                _mm256_storeu_pd(frame + at, _mm256_permute2f128_pd(even[band], even[band + 1], 0x20));
                _mm256_storeu_pd(frame + channels + at, _mm256_permute2f128_pd(odd[band], odd[band + 1], 0x20));
                _mm256_storeu_pd(frame + 2 * channels + at,
                                 _mm256_permute2f128_pd(even[band], even[band + 1], 0x31));
                _mm256_storeu_pd(frame + 3 * channels + at, _mm256_permute2f128_pd(odd[band], odd[band + 1], 0x31));
            }
        }
    }
    return m;
}

void add_and_interleave(double* const* tails, const double* const* products, const double* gains, int bands,
                        double* frames, std::uint32_t block)
{
    std::uint32_t m = 0;
    if (frames != nullptr) {
        if (bands == 2)
            m = interleave_frames<2>(tails, products, gains, frames, block);
        else if (bands == 3)
            m = interleave_frames<3>(tails, products, gains, frames, block);
        else if (bands == 4)
            m = interleave_frames<4>(tails, products, gains, frames, block);
    }
    finish_interleave(tails, products, gains, bands, frames, m, block);
}

// The complement where every term is present, four frames at a time: the input (where there
// is one) split into channels as load splits it, then x − (o_0 + o_1 + …) as the baseline adds.
template <int Count>
std::int64_t complement_frames_of(const double* stereo, const double* const* others, double* const formed[2],
                                  std::int64_t frames)
{
    const __m256d sign = _mm256_set1_pd(-0.0);
    const auto negated_sum = [&](int c, std::int64_t m) {
        __m256d sum = _mm256_loadu_pd(others[c] + m);
        for (int term = 1; term < Count; ++term)
            sum = _mm256_add_pd(sum, _mm256_loadu_pd(others[2 * term + c] + m));
        return _mm256_xor_pd(sign, sum);
    };
    std::int64_t m = 0;
    if (stereo == nullptr) {
        for (; m + 4 <= frames; m += 4)
            for (int c = 0; c < 2; ++c)
                _mm256_storeu_pd(formed[c] + m, negated_sum(c, m));
        return m;
    }
    for (; m + 4 <= frames; m += 4) {
        const __m256d first = audible_or_zero(_mm256_loadu_pd(stereo + 2 * m));
        const __m256d second = audible_or_zero(_mm256_loadu_pd(stereo + 2 * m + 4));
        const __m256d x[2] = {_mm256_permute4x64_pd(_mm256_unpacklo_pd(first, second), 0xD8),
                              _mm256_permute4x64_pd(_mm256_unpackhi_pd(first, second), 0xD8)};
        for (int c = 0; c < 2; ++c)
            _mm256_storeu_pd(formed[c] + m, _mm256_add_pd(x[c], negated_sum(c, m)));
    }
    return m;
}

std::int64_t complement_frames(const double* stereo, const double* const* others, int count,
                               double* const formed[2], std::int64_t frames)
{
    if (count == 1)
        return complement_frames_of<1>(stereo, others, formed, frames);
    if (count == 2)
        return complement_frames_of<2>(stereo, others, formed, frames);
    if (count == 3)
        return complement_frames_of<3>(stereo, others, formed, frames);
    return 0;
}

void complement_avx2(const double* stereo, std::uint32_t block, std::uint32_t input_delay, const ComplementTerm* terms,
                     int count, double* const formed[2], std::uint32_t length)
{
    complement_with(complement_frames, stereo, block, input_delay, terms, count, formed, length);
}

void multiply_add(const double* x, const double* k, double* sum, std::uint32_t length)
{
    std::uint32_t j = 0;
    for (; j + 4 <= length; j += 4) {
        const __m256d values = _mm256_loadu_pd(x + j);
        const __m256d kernel = _mm256_loadu_pd(k + j);
        const __m256d product = _mm256_fmaddsub_pd(_mm256_movedup_pd(values), kernel,
                                                   _mm256_mul_pd(_mm256_permute_pd(values, 0xF),
                                                                 _mm256_permute_pd(kernel, 0x5)));
        _mm256_storeu_pd(sum + j, _mm256_add_pd(_mm256_loadu_pd(sum + j), product));
    }
    finish_multiply_add(x, k, sum, j, length);
}

void fir(const double* reversed, std::uint32_t taps, const double* x, double* y, std::uint32_t frames)
{
    std::uint32_t i = 0;
    // Eight frames at a time in two registers, the taps in order.
    for (; i + 8 <= frames; i += 8) {
        __m256d low = _mm256_loadu_pd(y + i);
        __m256d high = _mm256_loadu_pd(y + i + 4);
        for (std::uint32_t j = 0; j < taps; ++j) {
            const __m256d tap = _mm256_set1_pd(reversed[j]);
            low = _mm256_fmadd_pd(tap, _mm256_loadu_pd(x + i + j), low);
            high = _mm256_fmadd_pd(tap, _mm256_loadu_pd(x + i + j + 4), high);
        }
        _mm256_storeu_pd(y + i, low);
        _mm256_storeu_pd(y + i + 4, high);
    }
    finish_fir(reversed, taps, x, y, i, frames);
}

// Two complex numbers at a time, the sums kept in registers over all the partitions: each
// input's real and imaginary parts spread once for all the kernels, each kernel's parts swapped
// once for both inputs, and each product taken into its sum in two fused steps:
// t = x_im·(k_im, k_re) ∓ sum, then sum' = x_re·(k_re, k_im) ∓ t, whose real lane is
// sum_re + x_re·k_re − x_im·k_im and imaginary lane sum_im + x_re·k_im + x_im·k_re.
template <int kernels>
void multiply_add_partitions(const double* const* x, const double* const* k, int partitions, double* const* sums,
                             std::uint32_t length)
{
    std::uint32_t v = 0;
    for (; v + 4 <= length; v += 4) {
        __m256d sum[2 * kernels];
        for (int o = 0; o < 2 * kernels; ++o)
            sum[o] = _mm256_loadu_pd(sums[o] + v);
        for (int p = 0; p < partitions; ++p) {
            __m256d real[2];
            __m256d imaginary[2];
            for (int c = 0; c < 2; ++c) {
                const __m256d values = _mm256_loadu_pd(x[2 * p + c] + v);
                real[c] = _mm256_movedup_pd(values);
                imaginary[c] = _mm256_permute_pd(values, 0xF);
            }
            for (int j = 0; j < kernels; ++j) {
                const double* const partition = k[kernels * p + j];
                if (partition == nullptr)
                    continue;
                const __m256d kernel = _mm256_loadu_pd(partition + v);
                const __m256d swapped = _mm256_permute_pd(kernel, 0x5);
                for (int c = 0; c < 2; ++c) {
                    const __m256d t = _mm256_fmaddsub_pd(imaginary[c], swapped, sum[2 * j + c]);
                    sum[2 * j + c] = _mm256_fmaddsub_pd(real[c], kernel, t);
                }
            }
        }
        for (int o = 0; o < 2 * kernels; ++o)
            _mm256_storeu_pd(sums[o] + v, sum[o]);
    }
    for (int p = 0; p < partitions; ++p)
        for (int j = 0; j < kernels; ++j)
            if (k[kernels * p + j] != nullptr)
                for (int c = 0; c < 2; ++c)
                    finish_multiply_add(x[2 * p + c], k[kernels * p + j], sums[2 * j + c], v, length);
}

void multiply_add_bank(const double* const* x, const double* const* k, int partitions, int kernels,
                       double* const* sums, std::uint32_t length)
{
    if (kernels == 1)
        multiply_add_partitions<1>(x, k, partitions, sums, length);
    else if (kernels == 2)
        multiply_add_partitions<2>(x, k, partitions, sums, length);
    else
        multiply_add_partitions<3>(x, k, partitions, sums, length);
}

// Eight frames at a time of two kernels over both inputs: eight sums in flight, each fused
// with its taps in order as in fir, so that the latency of one fused product is hidden behind
// the seven others (fir alone has two in flight and waits on each). A last odd kernel takes
// both inputs, four sums. The leading taps whose eight products all read the known zeros are
// skipped: each of them would add +0 or −0 to the sums, leaving them as they are (a sum of +0
// stays +0).
void fir_bank(const double* const* reversed, int kernels, std::uint32_t taps, const double* const x[2],
              double* const* y, std::uint32_t frames, std::uint32_t zeros)
{
    std::uint32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const std::uint32_t from = std::min(taps, zeros > i + 7 ? zeros - i - 7 : 0u);
        int k = 0;
        for (; k + 2 <= kernels; k += 2) {
            __m256d sums[8];
            for (int o = 0; o < 4; ++o) {
                sums[2 * o] = _mm256_loadu_pd(y[2 * k + o] + i);
                sums[2 * o + 1] = _mm256_loadu_pd(y[2 * k + o] + i + 4);
            }
            const double* const first = reversed[k];
            const double* const second = reversed[k + 1];
            for (std::uint32_t j = from; j < taps; ++j) {
                const __m256d a = _mm256_broadcast_sd(first + j);
                const __m256d b = _mm256_broadcast_sd(second + j);
                const __m256d left_low = _mm256_loadu_pd(x[0] + i + j);
                const __m256d left_high = _mm256_loadu_pd(x[0] + i + j + 4);
                const __m256d right_low = _mm256_loadu_pd(x[1] + i + j);
                const __m256d right_high = _mm256_loadu_pd(x[1] + i + j + 4);
                sums[0] = _mm256_fmadd_pd(a, left_low, sums[0]);
                sums[1] = _mm256_fmadd_pd(a, left_high, sums[1]);
                sums[2] = _mm256_fmadd_pd(a, right_low, sums[2]);
                sums[3] = _mm256_fmadd_pd(a, right_high, sums[3]);
                sums[4] = _mm256_fmadd_pd(b, left_low, sums[4]);
                sums[5] = _mm256_fmadd_pd(b, left_high, sums[5]);
                sums[6] = _mm256_fmadd_pd(b, right_low, sums[6]);
                sums[7] = _mm256_fmadd_pd(b, right_high, sums[7]);
            }
            for (int o = 0; o < 4; ++o) {
                _mm256_storeu_pd(y[2 * k + o] + i, sums[2 * o]);
                _mm256_storeu_pd(y[2 * k + o] + i + 4, sums[2 * o + 1]);
            }
        }
        if (k < kernels) {
            __m256d sums[4];
            for (int o = 0; o < 2; ++o) {
                sums[2 * o] = _mm256_loadu_pd(y[2 * k + o] + i);
                sums[2 * o + 1] = _mm256_loadu_pd(y[2 * k + o] + i + 4);
            }
            const double* const only = reversed[k];
            for (std::uint32_t j = from; j < taps; ++j) {
                const __m256d a = _mm256_broadcast_sd(only + j);
                sums[0] = _mm256_fmadd_pd(a, _mm256_loadu_pd(x[0] + i + j), sums[0]);
                sums[1] = _mm256_fmadd_pd(a, _mm256_loadu_pd(x[0] + i + j + 4), sums[1]);
                sums[2] = _mm256_fmadd_pd(a, _mm256_loadu_pd(x[1] + i + j), sums[2]);
                sums[3] = _mm256_fmadd_pd(a, _mm256_loadu_pd(x[1] + i + j + 4), sums[3]);
            }
            for (int o = 0; o < 2; ++o) {
                _mm256_storeu_pd(y[2 * k + o] + i, sums[2 * o]);
                _mm256_storeu_pd(y[2 * k + o] + i + 4, sums[2 * o + 1]);
            }
        }
    }
    for (int k = 0; k < kernels; ++k)
        for (int c = 0; c < 2; ++c)
            finish_fir(reversed[k], taps, x[c], y[2 * k + c], i, frames);
}

}  // namespace

const BlockPasses avx2 = {load, multiply, add_and_interleave, complement_avx2, multiply_add, multiply_add_bank, fir, fir_bank};

}  // namespace tessivane::block_passes_paths

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace tessivane::block_passes_paths {

bool avx2_supported()
{ return cpu_has_avx2_fma(); }

}  // namespace tessivane::block_passes_paths

#endif
