// What the processor offers beyond the build's baseline, asked once by each path that has a
// faster variant when it chooses that variant at load.
#ifndef TESSIVANE_ENGINE_CPU_FEATURES_H
#define TESSIVANE_ENGINE_CPU_FEATURES_H

namespace tessivane {

#if defined(__x86_64__) && !defined(_WIN32) && defined(__GNUC__)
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
