// The AVX2 + FMA path of real_dft: two complex numbers per 256-bit register. Compiled only for
// x86-64 outside Windows, where the compiler keeps 32-byte stack slots aligned; the functions
// below are compiled for AVX2 and FMA by the target pragma and run only after supported() says
// the processor and the system allow it.
#include "dsp/real_dft_paths.h"
#include "dsp/cpu_features.h"

#if TESSIVANE_AVX2_PATHS

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace tessivane::real_dft_paths::avx2 {
namespace {

struct Pair {
    __m256d v;
};

inline __m256d swap_parts(__m256d a) { return _mm256_permute_pd(a, 0x5); }
inline __m256d imaginary_signs() { return _mm256_set_pd(-0.0, 0.0, -0.0, 0.0); }

inline Pair operator+(Pair a, Pair b) { return {_mm256_add_pd(a.v, b.v)}; }
inline Pair operator-(Pair a, Pair b) { return {_mm256_sub_pd(a.v, b.v)}; }
inline Pair operator*(Pair a, Pair b) { return {_mm256_mul_pd(a.v, b.v)}; }

inline Pair load(const double* p) { return {_mm256_loadu_pd(p)}; }
inline void store(double* p, Pair a) { _mm256_storeu_pd(p, a.v); }
inline Pair load_split(const double* p, const double* q)
{
    return {_mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)), _mm_loadu_pd(q), 1)};
}
inline void store_split(double* p, double* q, Pair a)
{
    _mm_storeu_pd(p, _mm256_castpd256_pd128(a.v));
    _mm_storeu_pd(q, _mm256_extractf128_pd(a.v, 1));
}
inline Pair all(double c) { return {_mm256_set1_pd(c)}; }
inline Pair halves(double p, double q) { return {_mm256_set_pd(q, q, p, p)}; }
inline Pair dup2(const double* p, const double* q)
{
    return {_mm256_blend_pd(_mm256_broadcast_sd(p), _mm256_broadcast_sd(q), 0xc)};
}

// From one 16-byte load broadcast to both halves (a load with no shuffle) and a permutation
// within the halves, where loads of 32 bytes and permutations across the halves cost more.
inline Pair dup2_rising(const double* p)
{
    return {_mm256_permute_pd(_mm256_broadcast_pd(reinterpret_cast<const __m128d*>(p)), 0xc)};
}
inline Pair dup2_falling(const double* p)
{
    return {_mm256_permute_pd(_mm256_broadcast_pd(reinterpret_cast<const __m128d*>(p - 1)), 0x3)};
}

inline Pair swap_halves(Pair a) { return {_mm256_permute2f128_pd(a.v, a.v, 1)}; }
inline Pair second_times_i(Pair a) { return {_mm256_xor_pd(_mm256_permute_pd(a.v, 0x6), _mm256_set_pd(0.0, -0.0, 0.0, 0.0))}; }
inline Pair second_times_minus_i(Pair a)
{
    return {_mm256_xor_pd(_mm256_permute_pd(a.v, 0x6), _mm256_set_pd(-0.0, 0.0, 0.0, 0.0))};
}

inline Pair times_i(Pair a) { return {_mm256_addsub_pd(_mm256_setzero_pd(), swap_parts(a.v))}; }
inline Pair times_minus_i(Pair a) { return {_mm256_xor_pd(swap_parts(a.v), imaginary_signs())}; }
inline Pair conj(Pair a) { return {_mm256_xor_pd(a.v, imaginary_signs())}; }
inline Pair low_halves(Pair a, Pair b) { return {_mm256_permute2f128_pd(a.v, b.v, 0x20)}; }
inline Pair high_halves(Pair a, Pair b) { return {_mm256_permute2f128_pd(a.v, b.v, 0x31)}; }

inline Pair cmul_dup(Pair a, Pair cosines, Pair sines)
{
    return {_mm256_fmaddsub_pd(a.v, cosines.v, _mm256_mul_pd(swap_parts(a.v), sines.v))};
}
inline Pair cmul_dup_conj(Pair a, Pair cosines, Pair sines)
{
    return {_mm256_fmsubadd_pd(a.v, cosines.v, _mm256_mul_pd(swap_parts(a.v), sines.v))};
}
// −i·a·w = (a_im·c + a_re·s, a_im·s − a_re·c) and i·a·conj w = (a_re·s − a_im·c, a_im·s + a_re·c).
inline Pair cmul_dup_minus_i(Pair a, Pair cosines, Pair sines)
{
    return {_mm256_fmsubadd_pd(a.v, sines.v, _mm256_mul_pd(swap_parts(a.v), cosines.v))};
}
inline Pair cmul_dup_conj_i(Pair a, Pair cosines, Pair sines)
{
    return {_mm256_fmaddsub_pd(a.v, sines.v, _mm256_mul_pd(swap_parts(a.v), cosines.v))};
}
inline Pair mul_plus(Pair a, Pair b, Pair c) { return {_mm256_fmadd_pd(a.v, b.v, c.v)}; }
inline Pair mul_minus(Pair a, Pair b, Pair c) { return {_mm256_fmsub_pd(a.v, b.v, c.v)}; }
inline Pair mul_sub(Pair a, Pair b, Pair c, Pair d) { return {_mm256_fmsub_pd(a.v, b.v, _mm256_mul_pd(c.v, d.v))}; }
inline Pair mul_add(Pair a, Pair b, Pair c, Pair d) { return {_mm256_fmadd_pd(a.v, b.v, _mm256_mul_pd(c.v, d.v))}; }

#include "dsp/real_dft_kernels.h"

}  // namespace
}  // namespace tessivane::real_dft_paths::avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace tessivane::real_dft_paths::avx2 {

const Path path = {forward, inverse, forward_scrambled, inverse_scrambled, forward_scrambled_padded};

bool supported()
{ return cpu_has_avx2_fma(); }

}  // namespace tessivane::real_dft_paths::avx2

#endif
