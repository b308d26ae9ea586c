// The instruction-set paths of real_dft and the layout of its trigonometric table, shared by
// the entry point (real_dft.cpp) and the kernels (real_dft_kernels.h, compiled once per path).
//
// trig_table layout for a length n >= 8 (m = n/2 complex points), n/2 doubles in all:
//   [0, n/4)     sin(2πk/n) for k = 0 … n/4-1. The real pass reads cos(2πk/n) as the entry
//                n/4-k; the first radix-4 stage of the complex pass reads its factors
//                e^{2πij/L} = e^{2πi·(n/L)j/n} from every (n/L)-th entry the same way.
//   [n/4, n/2)   the factors of the later radix-4 stages, stage lengths L = m/4, m/16, … (m/8,
//                m/32, … when m is an odd power of two, after a radix-2 stage) down to
//                the smallest stage that is not a leaf (L >= 32), one stage after the other. A
//                stage holds, for each pair (j, j+1) with j even and j < L/4, the cosines
//                c_j, c_j, c_{j+1}, c_{j+1} then the sines s_j, s_j, s_{j+1}, s_{j+1} of
//                w^j = e^{2πij/L}: L doubles per stage, which sum to less than n/6.
// real_dft_scrambled's table (n doubles) continues with the factors of its real pass:
//   [n/2, n/2 + 4)  cos, cos, sin, sin of e^{2πi·rev(2)/n} (position 2 alone), then for each
//                   pair of positions r, r + 1 (r even) of the first half of each octave
//                   [2^j, 2^{j+1}), j >= 2, in order: cos_r, cos_{r+1}, sin_r, sin_{r+1} of
//                   e^{2πi·rev(r)/n}, rev the bit reversal of log2(n/2) bits.
#ifndef TESSIVANE_DSP_REAL_DFT_PATHS_H
#define TESSIVANE_DSP_REAL_DFT_PATHS_H

#include <cstdint>

#include "dsp/cpu_features.h"

namespace tessivane::real_dft_paths {

// Transforms of one length n >= 8 on tables already built for n; packing, sign and scale as
// real_dft. `reversed` is index_area + 2 (the reversals below). No allocation, no state.
using Transform = void (*)(int n, double* data, const std::int32_t* reversed, const double* trig_table);

// index_area from element 2 on: the q-bit reversals of 0 … 2^q − 1, q = floor(log2(n/2) / 2),
// which the bit-reversal permutation of the n/2 complex points reads; 2^q <= sqrt(n/2).

// The pair of real_dft_scrambled for n >= 64, on tables built for n; `factors` is the part of
// its table after the first n/2 doubles.
using ScrambledTransform = void (*)(int n, double* data, const double* trig_table, const double* factors);

struct Path {
    Transform forward;
    Transform inverse;
    ScrambledTransform forward_scrambled;
    ScrambledTransform inverse_scrambled;
    // forward_scrambled of data whose values n/2 … n − 1 are zero; it does not read them.
    ScrambledTransform forward_scrambled_padded;
};

// The leaves of the complex pass are fixed kernels of at most this many complex points; stages
// of greater length read their factors from the table.
constexpr int largest_leaf = 16;

// SSE2 on x86, plain C++ elsewhere.
namespace baseline {
extern const Path path;
}

// Present only where the AVX2 kernels are compiled (x86-64 outside Windows); chosen at run time
// when the processor and the system support AVX2 and FMA.
namespace avx2 {
extern const Path path;
bool supported();
}

}  // namespace tessivane::real_dft_paths

#endif
