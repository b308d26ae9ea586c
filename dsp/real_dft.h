// The in-place real Fourier transform of a power-of-two length, in double precision.
//
// Forward (direction >= 0), for real x[0 … n-1]:
//   R[k] = sum_j x[j]·cos(2πjk/n)  (0 <= k <= n/2),   I[k] = sum_j x[j]·sin(2πjk/n)
// The sine enters with a plus sign: R[k] + i·I[k] = sum_j x[j]·e^{+2πijk/n}.
// Packing of a spectrum (forward output, inverse input):
//   data[0] = R[0], data[1] = R[n/2], data[2k] = R[k], data[2k+1] = I[k] for 1 <= k < n/2.
// Inverse (direction < 0) returns n/2 times the signal:
//   y[j] = (R[0] + R[n/2]·(-1)^j)/2 + sum_{k=1}^{n/2-1} (R[k]·cos(2πjk/n) + I[k]·sin(2πjk/n))
// so inverse(forward(x)) = (n/2)·x; the caller applies 2/n.
// Products of spectra in this packing are element-wise: data[0] and data[1] as reals, each
// pair (data[2k], data[2k+1]) as a complex number, neither conjugated.
//
// Work areas, owned by the caller and private to the transform apart from element 0:
//   index_area: at least floor(sqrt(n/2)) + 2 ints. Element 0 = 0 forces the tables to be built
//               for this n; after a call it records n/4 (n >= 8). Tables built for a length
//               are reused while index_area[0] records that same size.
//   trig_table: at least n/2 doubles.
// Building the tables costs about n/2 sines and cosines, several transforms' worth; keep the
// work areas and element 0 between calls of one length to avoid it. The transform is fastest
// with data aligned to 32 bytes (any alignment of doubles is correct).
// No allocation. Reentrant: two threads may transform at once with their own data and work
// areas, never sharing them. n must be a power of two >= 2; anything else is outside the
// contract and is not checked.
#ifndef TESSIVANE_DSP_REAL_DFT_H
#define TESSIVANE_DSP_REAL_DFT_H

#include <cstdint>

namespace tessivane {

void real_dft(int n, int direction, double* data, std::int32_t* index_area, double* trig_table);

// Element counts of the work areas for length n, as the callers allocate them.
std::uint32_t index_area_size(std::uint32_t n);
std::uint32_t trig_table_size(std::uint32_t n);

// The block engine's own pair, for spectra that are only multiplied point by point: the same
// spectrum as real_dft's, with the same scale and values 0 and 1 as there, but the complex
// numbers of bins 1 … n/4 − 1 … n/2 − 1 in the order the complex pass leaves them, which saves
// the permutation in both directions (the inverse takes this order back). Value
// scrambled_position(n, i) of a scrambled spectrum is value i of real_dft's. Lengths below 64
// are not scrambled. Work areas as real_dft's, except that trig_table holds
// scrambled_trig_table_size(n) doubles; real_dft may be called with the same work areas.
void real_dft_scrambled(int n, int direction, double* data, std::int32_t* index_area, double* trig_table);
// The forward of real_dft_scrambled for data whose values n/2 … n − 1 are zero, as the
// block engine's zero-padded blocks and kernels are; those values are not read (they may hold
// anything) and are written. Same result, less work in the first stage.
void real_dft_scrambled_padded(int n, double* data, std::int32_t* index_area, double* trig_table);
std::uint32_t scrambled_trig_table_size(std::uint32_t n);
std::uint32_t scrambled_position(std::uint32_t n, std::uint32_t value);

}  // namespace tessivane

#endif
