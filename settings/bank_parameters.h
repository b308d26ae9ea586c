// How the user's settings become a filter bank at a sample rate: the one rule every host
// uses (the player's component, the LV2 plug-in, the command-line host's analyses).
//
// Tap counts and delays are entered in samples at reference_rate (44100 Hz) and scaled to the
// rate R of the music:
//   taps:   limited to 1 … 65535, then floor(taps × R / 44100), made odd by setting the
//           lowest bit;
//   delays: read as signed, a negative value counting as 0, limited to 44100, then
//           floor(delay × R / 44100), the product formed in 64 bits so it never wraps.
// Crossover frequencies are in Hz at every rate; the crossover reads each through 0 … R/2.
// With adjust 1 the low-pass and the high-pass follow the mid band's edges and the mid band
// is the complement of the other two; any other value keeps four independent edges
// (settings/crossover_edges.h). The edges are taken in the order given.
//
// Plain values and functions; no state, any thread.
#ifndef TESSIVANE_SETTINGS_BANK_PARAMETERS_H
#define TESSIVANE_SETTINGS_BANK_PARAMETERS_H

#include <algorithm>
#include <array>
#include <cstdint>

#include "dsp/crossover_parameters.h"

namespace tessivane {

// Tap counts and delays are entered for this rate.
constexpr std::uint32_t reference_rate = 44100;

// The limits the bank reads tap counts and delays through, before scaling.
constexpr std::int32_t min_taps_setting = 1;
constexpr std::int32_t max_taps_setting = 65535;
constexpr std::int32_t max_delay_setting = 44100;

// What shapes a bank, in the units the user enters (the page's, the stored settings').
struct BankSettings {
    std::array<std::int32_t, band_count> taps{};    // NtapLow, NtapMid, NtapHigh: at 44100 Hz
    std::array<std::int32_t, band_count> delays{};  // DelayLow, DelayMid, DelayHigh: at 44100 Hz
    double cross_low = 0.0;                         // CrossLow, Hz
    double cross_mid_low = 0.0;                     // CrossMidL
    double cross_mid_high = 0.0;                    // CrossMidH
    double cross_high = 0.0;                        // CrossHigh
    std::int32_t adjust = 0;                        // AdjustC
};

// A tap count or delay entered for 44100 Hz, scaled to `rate` by the rules above.
constexpr std::uint32_t scaled_taps(std::int32_t setting, std::uint32_t rate)
{
    const std::int32_t limited = std::clamp(setting, min_taps_setting, max_taps_setting);
    return static_cast<std::uint32_t>((std::uint64_t(limited) * rate / reference_rate) | 1u);
}
constexpr std::uint32_t scaled_delay(std::int32_t setting, std::uint32_t rate)
{
    const std::int32_t limited = std::clamp(setting, 0, max_delay_setting);
    return static_cast<std::uint32_t>(std::uint64_t(limited) * rate / reference_rate);
}

// The crossover's parameters at `rate` (Hz, not 0).
CrossoverParameters bank_parameters(const BankSettings& settings, std::uint32_t rate);

}  // namespace tessivane

#endif
