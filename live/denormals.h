// Flush-to-zero for the length of a scope: denormal results and inputs count as zero, so a
// decaying filter tail costs no more than any other value. The caller's mode is restored when
// the scope ends.
#ifndef TESSIVANE_LIVE_DENORMALS_H
#define TESSIVANE_LIVE_DENORMALS_H

#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace tessivane::live {

class FlushDenormals {
public:
#if defined(__SSE__) || defined(__x86_64__)
    // MXCSR bit 15 flushes results to zero, bit 6 reads denormal inputs as zero.
    static constexpr unsigned flush_bits = 0x8040;
    FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | flush_bits); }
    ~FlushDenormals() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#elif defined(__aarch64__)
    // FPCR bit 24 (FZ) flushes denormals to zero.
    FlushDenormals() : saved_(__builtin_aarch64_get_fpcr64()) { __builtin_aarch64_set_fpcr64(saved_ | (1u << 24)); }
    ~FlushDenormals() { __builtin_aarch64_set_fpcr64(saved_); }

private:
    std::uint64_t saved_;
#else
    FlushDenormals() = default;
#endif

public:
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;
};

}  // namespace tessivane::live

#endif
