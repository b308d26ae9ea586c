// The baseline path of real_dft, for every processor the component runs on: SSE2 on x86 (the
// 64-bit build and the 32-bit Windows build, which is compiled with -msse2), plain C++ elsewhere.
#include "dsp/real_dft_paths.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
// MSVC does not define __SSE2__, so its targets are recognised by _M_X64 and by _M_IX86_FP, which
// is 2 or more when SSE2 is enabled. The macro picks one of the two Pair definitions below; both
// must offer the same operations, because the kernels are included once, after them.
#define TESSIVANE_REAL_DFT_SSE2 1
#include <emmintrin.h>
#endif

namespace tessivane::real_dft_paths::baseline {
namespace {

#ifdef TESSIVANE_REAL_DFT_SSE2

// Two complex numbers, one in each SSE2 register.
struct Pair {
    // The first complex number, real part in the low element and imaginary part in the high one.
    __m128d lo;
    __m128d hi;
};

inline __m128d swap_parts(__m128d a) { return _mm_shuffle_pd(a, a, 1); }
// _mm_set_pd takes the high element first, so −0.0 here falls on the imaginary part. The XOR flips
// only the sign bit, which also negates a zero correctly.
inline __m128d negate_imaginary(__m128d a) { return _mm_xor_pd(a, _mm_set_pd(-0.0, 0.0)); }
inline __m128d negate_real(__m128d a) { return _mm_xor_pd(a, _mm_set_pd(0.0, -0.0)); }

inline Pair operator+(Pair a, Pair b) { return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)}; }
inline Pair operator-(Pair a, Pair b) { return {_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)}; }
// Element by element, not a complex product: (1, 2) times (3, 4) gives (3, 8).
inline Pair operator*(Pair a, Pair b) { return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)}; }

// Unaligned loads, so p needs only the alignment of a double.
inline Pair load(const double* p) { return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
inline void store(double* p, Pair a)
{
    _mm_storeu_pd(p, a.lo);
    _mm_storeu_pd(p + 2, a.hi);
}
inline Pair load_split(const double* p, const double* q) { return {_mm_loadu_pd(p), _mm_loadu_pd(q)}; }
// p and q may be equal, as when leaf8 runs one piece in both lanes; both numbers are then the
// same, so the second store changes nothing.
inline void store_split(double* p, double* q, Pair a)
{
    _mm_storeu_pd(p, a.lo);
    _mm_storeu_pd(q, a.hi);
}
inline Pair all(double c) { return {_mm_set1_pd(c), _mm_set1_pd(c)}; }
inline Pair halves(double p, double q) { return {_mm_set1_pd(p), _mm_set1_pd(q)}; }
// Reads a single double at each address, so p may point at a lone constant, as sine_stage does for
// the cosine 1 at j = 0, whose entry would lie just past the sines.
inline Pair dup2(const double* p, const double* q) { return {_mm_load1_pd(p), _mm_load1_pd(q)}; }

inline Pair dup2_rising(const double* p) { return {_mm_load1_pd(p), _mm_load1_pd(p + 1)}; }
// Cosines are sines read backwards from entry n/4, so neighbouring bins need p and p − 1: for n =
// 64 and k = 4, entries 12 and 11 are the cosines of bins 4 and 5.
inline Pair dup2_falling(const double* p) { return {_mm_load1_pd(p), _mm_load1_pd(p - 1)}; }

// Swap, then negate the new real part: 3 + 4i becomes −4 + 3i.
inline Pair times_i(Pair a) { return {negate_real(swap_parts(a.lo)), negate_real(swap_parts(a.hi))}; }
inline Pair times_minus_i(Pair a)
{
    return {negate_imaginary(swap_parts(a.lo)), negate_imaginary(swap_parts(a.hi))};
}
inline Pair conj(Pair a) { return {negate_imaginary(a.lo), negate_imaginary(a.hi)}; }
inline Pair swap_halves(Pair a) { return {a.hi, a.lo}; }
// block_of_four needs the quarter turn on x1 − x3 only, which sits in the second lane.
inline Pair second_times_i(Pair a) { return {a.lo, negate_real(swap_parts(a.hi))}; }
inline Pair second_times_minus_i(Pair a) { return {a.lo, negate_imaginary(swap_parts(a.hi))}; }
// Together with high_halves this transposes a 2×2 block of complex numbers, the step bit_reverse
// is built on.
inline Pair low_halves(Pair a, Pair b) { return {a.lo, b.lo}; }
inline Pair high_halves(Pair a, Pair b) { return {a.hi, b.hi}; }

// a·w, with cosine and sine each duplicated in both elements. For a = 1 + 2i and w = 3 + 4i: (3,
// 6) + (−8, 4) = (−5, 10). The sign flip before the addition stands in for an add-subtract
// instruction, which SSE2 lacks.
inline __m128d cmul_one(__m128d a, __m128d cosine, __m128d sine)
{
    return _mm_add_pd(_mm_mul_pd(a, cosine), negate_real(_mm_mul_pd(swap_parts(a), sine)));
}
// a·conj w differs only in which part is negated: the same numbers give (3, 6) + (8, −4) = (11,
// 2).
inline __m128d cmul_conj_one(__m128d a, __m128d cosine, __m128d sine)
{
    return _mm_add_pd(_mm_mul_pd(a, cosine), negate_imaginary(_mm_mul_pd(swap_parts(a), sine)));
}
// −i·a·w = (a_im·c + a_re·s, a_im·s − a_re·c) and i·a·conj w = (a_re·s − a_im·c, a_im·s + a_re·c).
inline __m128d cmul_minus_i_one(__m128d a, __m128d cosine, __m128d sine)
{
    // Exchanging the roles of sine and cosine absorbs the quarter turn, so it costs no extra
    // shuffle: a = 1 + 2i and w = 3 + 4i give (4, 8) + (6, −3) = (10, 5), which is −i·(−5 + 10i).
    return _mm_add_pd(_mm_mul_pd(a, sine), negate_imaginary(_mm_mul_pd(swap_parts(a), cosine)));
}
inline __m128d cmul_conj_i_one(__m128d a, __m128d cosine, __m128d sine)
{
    return _mm_add_pd(_mm_mul_pd(a, sine), negate_real(_mm_mul_pd(swap_parts(a), cosine)));
}
inline Pair cmul_dup_minus_i(Pair a, Pair cosines, Pair sines)
{
    return {cmul_minus_i_one(a.lo, cosines.lo, sines.lo), cmul_minus_i_one(a.hi, cosines.hi, sines.hi)};
}
inline Pair cmul_dup_conj_i(Pair a, Pair cosines, Pair sines)
{
    return {cmul_conj_i_one(a.lo, cosines.lo, sines.lo), cmul_conj_i_one(a.hi, cosines.hi, sines.hi)};
}
inline Pair cmul_dup(Pair a, Pair cosines, Pair sines)
{
    return {cmul_one(a.lo, cosines.lo, sines.lo), cmul_one(a.hi, cosines.hi, sines.hi)};
}
inline Pair cmul_dup_conj(Pair a, Pair cosines, Pair sines)
{
    return {cmul_conj_one(a.lo, cosines.lo, sines.lo), cmul_conj_one(a.hi, cosines.hi, sines.hi)};
}

#else

// Two complex numbers in plain doubles, for processors without SSE2.
struct Pair {
    // Ordered re0, im0, re1, im1 as in the data, so load and store copy straight through.
    double v[4];
};

inline Pair operator+(Pair a, Pair b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}}; }
inline Pair operator-(Pair a, Pair b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}}; }
inline Pair operator*(Pair a, Pair b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}}; }

inline Pair load(const double* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void store(double* p, Pair a)
{
    for (int i = 0; i < 4; ++i)
        p[i] = a.v[i];
}
inline Pair load_split(const double* p, const double* q) { return {{p[0], p[1], q[0], q[1]}}; }
inline void store_split(double* p, double* q, Pair a)
{
    p[0] = a.v[0];
    p[1] = a.v[1];
    q[0] = a.v[2];
    q[1] = a.v[3];
}
inline Pair all(double c) { return {{c, c, c, c}}; }
inline Pair halves(double p, double q) { return {{p, p, q, q}}; }
inline Pair dup2(const double* p, const double* q) { return {{p[0], p[0], q[0], q[0]}}; }

inline Pair dup2_rising(const double* p) { return dup2(p, p + 1); }
inline Pair dup2_falling(const double* p) { return dup2(p, p - 1); }

inline Pair times_i(Pair a) { return {{-a.v[1], a.v[0], -a.v[3], a.v[2]}}; }
inline Pair times_minus_i(Pair a) { return {{a.v[1], -a.v[0], a.v[3], -a.v[2]}}; }
inline Pair conj(Pair a) { return {{a.v[0], -a.v[1], a.v[2], -a.v[3]}}; }
inline Pair swap_halves(Pair a) { return {{a.v[2], a.v[3], a.v[0], a.v[1]}}; }
inline Pair second_times_i(Pair a) { return {{a.v[0], a.v[1], -a.v[3], a.v[2]}}; }
inline Pair second_times_minus_i(Pair a) { return {{a.v[0], a.v[1], a.v[3], -a.v[2]}}; }
inline Pair low_halves(Pair a, Pair b) { return {{a.v[0], a.v[1], b.v[0], b.v[1]}}; }
inline Pair high_halves(Pair a, Pair b) { return {{a.v[2], a.v[3], b.v[2], b.v[3]}}; }

// Each element of a uses the factor element at its own index, so c and s must hold every value
// twice, as dup2 and halves lay them out.
inline Pair cmul_dup(Pair a, Pair c, Pair s)
{
    return {{a.v[0] * c.v[0] - a.v[1] * s.v[0], a.v[1] * c.v[1] + a.v[0] * s.v[1],
             a.v[2] * c.v[2] - a.v[3] * s.v[2], a.v[3] * c.v[3] + a.v[2] * s.v[3]}};
}
inline Pair cmul_dup_conj(Pair a, Pair c, Pair s)
{
    return {{a.v[0] * c.v[0] + a.v[1] * s.v[0], a.v[1] * c.v[1] - a.v[0] * s.v[1],
             a.v[2] * c.v[2] + a.v[3] * s.v[2], a.v[3] * c.v[3] - a.v[2] * s.v[3]}};
}

// The turn by −i only swaps and negates, so applying it after the product adds no rounding.
inline Pair cmul_dup_minus_i(Pair a, Pair c, Pair s) { return times_minus_i(cmul_dup(a, c, s)); }
inline Pair cmul_dup_conj_i(Pair a, Pair c, Pair s) { return times_i(cmul_dup_conj(a, c, s)); }

#endif

// Written with the element-wise operators alone, these four serve either Pair. The product is a
// separate operation here, while the AVX2 path fuses it with the sum, so results of the two paths
// may differ in the last bits.
inline Pair mul_plus(Pair a, Pair b, Pair c) { return a * b + c; }
inline Pair mul_minus(Pair a, Pair b, Pair c) { return a * b - c; }
inline Pair mul_sub(Pair a, Pair b, Pair c, Pair d) { return a * b - c * d; }
inline Pair mul_add(Pair a, Pair b, Pair c, Pair d) { return a * b + c * d; }

#include "dsp/real_dft_kernels.h"

}  // namespace

// Filled by position. forward and inverse share one signature and the three scrambled functions
// another, so exchanging entries within either set would still compile but run the wrong
// transform.
const Path path = {forward, inverse, forward_scrambled, inverse_scrambled, forward_scrambled_padded};

}  // namespace tessivane::real_dft_paths::baseline
