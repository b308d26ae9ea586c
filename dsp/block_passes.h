// The passes of one convolution block that do not transform: the load of the stereo input, the
// products of spectra, the complement band formed in the time domain, and the overlap-add that
// interleaves the band channels (two to four bands, dsp/bands.h) with their gains.
//
// Spectra here are arrays of complex numbers, each as (re, im); a product is the plain complex
// product, neither factor conjugated. A caller with real_dft's packing, whose values 0 and 1
// are the real DC and half-rate terms, writes those two products itself afterwards.
//
// The passes are chosen once, when the library is loaded: AVX2 and FMA where the processor and
// the system have them (x86-64 outside Windows), else SSE2 on x86, plain C++ elsewhere. The
// paths agree to within rounding (FMA rounds a product once where SSE2 rounds twice).
//
// No alignment is required, no state is kept, nothing is allocated; any thread may call them
// on its own arrays. Input and output arrays must not overlap, except as said below.
#ifndef TESSIVANE_DSP_BLOCK_PASSES_H
#define TESSIVANE_DSP_BLOCK_PASSES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/bands.h"
#include "dsp/cpu_features.h"
#include "dsp/sample_limits.h"

namespace tessivane {

// One band the complement is formed from: its two channels (left, right) and where it lies
// against the complement (see BlockPasses::complement).
struct ComplementTerm {
    const double* channel[2];
    std::int32_t shift;
};
constexpr int most_complement_terms = most_bands - 1;

struct BlockPasses {
    // left[m] = scale × stereo[2m], right[m] = scale × stereo[2m + 1] for m < block, a sample
    // whose magnitude is outside [min_input_magnitude, max_input_magnitude] (NaN, infinite,
    // subnormal, absurdly large) taken as 0 (no branch: a damaged input costs nothing more).
    // Nothing from block on is written: the padded forward transform does not read the zero
    // half of a block.
    void (*load)(const double* stereo, double scale, double* left, double* right, std::uint32_t block);
    // products[2b + c][j] = kernels[b][j] × spectra[c][j] for the length/2 complex numbers j,
    // bands b < `bands` (at most most_bands), channels c left, right. `length` counts values
    // and is even. The products of one band may be the spectra themselves
    // (products[2b + c] == spectra[c]): each complex number of the spectra is read before any
    // product of it is written.
    void (*multiply)(const double* const* kernels, const double* const spectra[2], double* const* products,
                     int bands, std::uint32_t length);
    // Overlap-add of one block of `block` samples for `bands` bands (2 … most_bands), whose
    // 2 × bands output channels o are a band's left then right, lowest band first: for
    // m < block and each o, frames[2·bands·m + o] = gains[o / 2] × (tails[o][m] + products[o][m]),
    // written as 0 when it is not finite, so nothing but finite audio ever leaves; then
    // tails[o][m] = products[o][block + m]. With null `frames` only the tails move on.
    // products[o] holds 2 × block values, tails[o] at least block.
    void (*add_and_interleave)(double* const* tails, const double* const* products, const double* gains, int bands,
                               double* frames, std::uint32_t block);
    // The complement band of one block, in the time domain, for a complement kernel that is the
    // unit impulse at `input_delay` minus the kernels of the `count` other bands (1 … 
    // most_complement_terms), each shifted: for each channel c (left, right) and m < length,
    //   formed[c][m] = x_c(m − input_delay) − (o_0,c(m + shift_0) + o_1,c(m + shift_1) + …),
    // the terms summed in their order from the first, where x_c(i) is stereo[2i + c] for
    // i < block, read as load reads it (a damaged sample as 0), and 0 elsewhere; o_t,c(i) is
    // terms[t].channel[c][i] for i < length and 0 elsewhere. input_delay + block <= length;
    // `formed` overlaps none of the others.
    void (*complement)(const double* stereo, std::uint32_t block, std::uint32_t input_delay,
                       const ComplementTerm* terms, int count, double* const formed[2], std::uint32_t length);
    // The streaming engine's passes. sum[j] += x[j] × k[j] for the length/2 complex numbers j
    // (`length` counts values and is even); a caller with real_dft's packing adds the DC and
    // half-rate products itself.
    void (*multiply_add)(const double* x, const double* k, double* sum, std::uint32_t length);
    // The products of several partitions at once: for p < partitions in order, and each
    // j < kernels whose k[kernels·p + j] is not null, sums[2j + c] += x[2p + c] × k[kernels·p + j]
    // (c < 2) as multiply_add makes it to within its rounding. Each spectrum is read once for
    // every product it takes part in, and the sums are read and written once for all the
    // partitions. The arithmetic of each value does not depend on how a caller cuts the
    // partitions into calls.
    void (*multiply_add_bank)(const double* const* x, const double* const* k, int partitions, int kernels,
                              double* const* sums, std::uint32_t length);
    // A short filter in the time domain: y[i] += sum over j < taps of reversed[j] × x[i + j]
    // for i < frames, each y[i] taking its terms in the order of j. x holds frames + taps − 1
    // values. For a multiple of 8 frames a path computes every y[i] by the same arithmetic
    // whatever `frames` is (AVX2 fuses each product and sum; its remainder would not).
    void (*fir)(const double* reversed, std::uint32_t taps, const double* x, double* y, std::uint32_t frames);
    // The same filter for `kernels` sets of taps over two inputs at once: for k < kernels and
    // c < 2, y[2k + c] takes fir(reversed[k], taps, x[c], y[2k + c], frames), bit for bit
    // (but for the sign of a zero). One pass over the taps feeds every output, so that the
    // products of different outputs overlap rather than wait on one another's sums. The first
    // `zeros` values of each x are +0: a path may skip the terms that read only those, which add
    // nothing to a sum.
    void (*fir_bank)(const double* const* reversed, int kernels, std::uint32_t taps, const double* const x[2],
                     double* const* y, std::uint32_t frames, std::uint32_t zeros);
};

// The passes chosen for this processor.
const BlockPasses& block_passes();

namespace block_passes_paths {

// x when it is finite, else 0: x − x is 0 for a finite x and NaN otherwise.
inline double finite_or_zero(double x)
{
    const double difference = x - x;
    return difference == difference ? x : 0.0;
}

// x when its magnitude is within the input limits, else 0; a NaN fails both comparisons.
inline double audible_or_zero(double x)
{
    const double magnitude = x < 0.0 ? -x : x;
    return magnitude >= min_input_magnitude && magnitude <= max_input_magnitude ? x : 0.0;
}

// What every path's load ends with: the samples from `first` on that its vector loop left.
inline void finish_load(const double* stereo, double scale, double* left, double* right, std::uint32_t first,
                        std::uint32_t block)
{
    for (std::uint32_t m = first; m < block; ++m) {
        left[m] = scale * audible_or_zero(stereo[2 * std::size_t(m)]);
        right[m] = scale * audible_or_zero(stereo[2 * std::size_t(m) + 1]);
    }
}

// The complex products of the numbers from `first` on that a path's vector loop left (all of
// them where there is none), read before written as multiply promises.
inline void finish_multiply(const double* const* kernels, const double* const spectra[2], double* const* products,
                            int bands, std::uint32_t first, std::uint32_t length)
{
    for (std::uint32_t j = first; j < length; j += 2) {
        const double x[2][2] = {{spectra[0][j], spectra[0][j + 1]}, {spectra[1][j], spectra[1][j + 1]}};
        for (int band = 0; band < bands; ++band) {
            const double* const k = kernels[band] + j;
            for (int channel = 0; channel < 2; ++channel) {
                double* const product = products[2 * band + channel] + j;
                product[0] = x[channel][0] * k[0] - x[channel][1] * k[1];
                product[1] = x[channel][0] * k[1] + x[channel][1] * k[0];
            }
        }
    }
}

// What every path's add_and_interleave ends with: the samples from `first` on that its vector
// loop left, one at a time, then the move of the tails.
inline void finish_interleave(double* const* tails, const double* const* products, const double* gains, int bands,
                              double* frames, std::uint32_t first, std::uint32_t block)
{
    const int channels = stereo_channels * bands;
    if (frames != nullptr)
        for (std::uint32_t m = first; m < block; ++m)
            for (int output = 0; output < channels; ++output)
                frames[std::size_t(channels) * m + output] =
                    finite_or_zero(gains[output / 2] * (tails[output][m] + products[output][m]));
    for (int output = 0; output < channels; ++output)
        std::memcpy(tails[output], products[output] + block, block * sizeof(double));
}

// What every path's multiply_add ends with: the complex numbers from `first` on.
inline void finish_multiply_add(const double* x, const double* k, double* sum, std::uint32_t first,
                                std::uint32_t length)
{
    for (std::uint32_t j = first; j < length; j += 2) {
        const double xr = x[j];
        const double xi = x[j + 1];
        sum[j] += xr * k[j] - xi * k[j + 1];
        sum[j + 1] += xr * k[j + 1] + xi * k[j];
    }
}

// What every path's fir ends with: the frames from `first` on.
inline void finish_fir(const double* reversed, std::uint32_t taps, const double* x, double* y, std::uint32_t first,
                       std::uint32_t frames)
{
    for (std::uint32_t i = first; i < frames; ++i) {
        double sum = y[i];
        for (std::uint32_t j = 0; j < taps; ++j)
            sum += reversed[j] * x[i + j];
        y[i] = sum;
    }
}

// The complement as every path runs it (SSE2 where there is SSE2): a pass that is cheap beside
// the two inverse transforms it replaces, and bound by memory rather than arithmetic.
void complement(const double* stereo, std::uint32_t block, std::uint32_t input_delay, const ComplementTerm* terms,
                int count, double* const formed[2], std::uint32_t length);

// A path's wider loop for the stretches of the complement where every term is present:
// formed[c][m] = x_c(m) − (o_0,c(m) + o_1,c(m) + …) for the first frames of `frames` it takes (a
// multiple of its width), x_c(m) = stereo[2m + c] read as load reads it, or the negated sum
// alone with `stereo` null (no input there), o_t,c(m) = others[2t + c][m], each term added in
// the order of the loop above so that the values are the same; returns the frames done.
using ComplementFrames = std::int64_t (*)(const double* stereo, const double* const* others, int count,
                                          double* const formed[2], std::int64_t frames);

// The complement with `wide` for the stretches where every term is present.
void complement_with(ComplementFrames wide, const double* stereo, std::uint32_t block, std::uint32_t input_delay,
                     const ComplementTerm* terms, int count, double* const formed[2], std::uint32_t length);

// SSE2 on x86, plain C++ elsewhere.
extern const BlockPasses baseline;

#if TESSIVANE_AVX2_PATHS
// Compiled for AVX2 and FMA; to be run only when avx2_supported() says so.
extern const BlockPasses avx2;
bool avx2_supported();
#endif

}  // namespace block_passes_paths

}  // namespace tessivane

#endif
