// How both engines read a bank's parameters before designing it: a tap count of 0 as 1 and
// each edge through 0 … rate/2, NaN as 0.
#ifndef TESSIVANE_DSP_PARAMETER_LIMITS_H
#define TESSIVANE_DSP_PARAMETER_LIMITS_H

#include <cstdint>

namespace tessivane {

inline std::uint32_t counted_taps(std::uint32_t taps) { return taps == 0 ? 1 : taps; }

// An edge read through 0 … rate/2; NaN counts as 0.
inline double limited_edge(double hz, std::uint32_t rate)
{
    const double nyquist = 0.5 * static_cast<double>(rate);
    if (!(hz > 0.0))
        return 0.0;
    return hz < nyquist ? hz : nyquist;
}

}  // namespace tessivane

#endif
