// What the processor offers beyond the build's baseline, asked once by each path that has a
// faster variant when it chooses that variant at load.
#ifndef TESSIVANE_DSP_CPU_FEATURES_H
#define TESSIVANE_DSP_CPU_FEATURES_H

// 1 where the AVX2 and FMA paths of the transform and the block passes are compiled: x86-64
// outside Windows, with GCC or clang. They run only where cpu_has_avx2_fma() says so.
#if defined(__x86_64__) && !defined(_WIN32) && defined(__GNUC__)
#define TESSIVANE_AVX2_PATHS 1
#else
#define TESSIVANE_AVX2_PATHS 0
#endif

namespace tessivane {

#if TESSIVANE_AVX2_PATHS
// True when the processor (and the system, which must save the wide registers) runs AVX2 and
// FMA instructions.
inline bool cpu_has_avx2_fma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#endif

}  // namespace tessivane

#endif
