// The passes of one convolution block that do not transform: the six products of spectra and
// the overlap-add that interleaves the six band channels with their gains.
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
#ifndef TESSIVANE_ENGINE_BLOCK_PASSES_H
#define TESSIVANE_ENGINE_BLOCK_PASSES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/crossover_dsp.h"

namespace tessivane {

struct BlockPasses {
    // products[output_channel(b, c)][j] = kernels[b][j] × spectra[c][j] for the length/2
    // complex numbers j (bands b low, mid, high; channels c left, right). `length` counts
    // values and is even. The products of one band may be the spectra themselves
    // (products[output_channel(b, c)] == spectra[c]): each complex number of the spectra is
    // read before any product of it is written.
    void (*multiply)(const double* const kernels[band_count], const double* const spectra[2],
                     double* const products[output_channel_count], std::uint32_t length);
    // Overlap-add of one block of `block` samples: for m < block and each output channel o,
    // frames[6m + o] = gains[o / 2] × (tails[o][m] + products[o][m]); then
    // tails[o][m] = products[o][block + m]. With null `frames` only the tails move on.
    // products[o] holds 2 × block values, tails[o] at least block.
    void (*add_and_interleave)(double* const tails[output_channel_count],
                               const double* const products[output_channel_count],
                               const double gains[band_count], double* frames, std::uint32_t block);
};

// The passes chosen for this processor.
const BlockPasses& block_passes();

namespace block_passes_paths {

// What every path's add_and_interleave ends with: the samples from `first` on that its vector
// loop left, one at a time, then the move of the tails.
inline void finish_interleave(double* const tails[output_channel_count],
                              const double* const products[output_channel_count],
                              const double gains[band_count], double* frames, std::uint32_t first,
                              std::uint32_t block)
{
    if (frames != nullptr)
        for (std::uint32_t m = first; m < block; ++m)
            for (int output = 0; output < output_channel_count; ++output)
                frames[output_channel_count * std::size_t(m) + output] =
                    gains[output / 2] * (tails[output][m] + products[output][m]);
    for (int output = 0; output < output_channel_count; ++output)
        std::memcpy(tails[output], products[output] + block, block * sizeof(double));
}

// SSE2 on x86, plain C++ elsewhere.
extern const BlockPasses baseline;

#if defined(__x86_64__) && !defined(_WIN32) && defined(__GNUC__)
// Compiled for AVX2 and FMA; to be run only when avx2_supported() says so.
extern const BlockPasses avx2;
bool avx2_supported();
#endif

}  // namespace block_passes_paths

}  // namespace tessivane

#endif
