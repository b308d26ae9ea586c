// The seventeen settings as typed values, read from a settings image, and what they mean to a
// person: units, the level formula, the delay as a distance.
#ifndef TESSIVANE_TOOLS_CROSSOVER_SETTINGS_H
#define TESSIVANE_TOOLS_CROSSOVER_SETTINGS_H

#include <array>
#include <cstdint>
#include <string>

#include "tools/bank_geometry.h"
#include "tools/settings_image.h"

namespace tessivane {

// Millimetres that sound travels in one sample period at 44100 Hz: 343.5 m/s ÷ 44100 Hz,
// the factor the configuration page uses for its distance labels.
constexpr double speed_of_sound_mm_per_s = 343500.0;
constexpr double millimetres_per_sample = speed_of_sound_mm_per_s / reference_rate;

// Level slider positions: 0 … 40, each step 0.5 dB of attenuation.
constexpr std::int32_t max_level_steps = 40;
constexpr double decibels_per_level_step = -0.5;

// The linear gain the page stores with a slider position: 10^(steps × -0.5 × 0.05).
double gain_of_level(std::int32_t steps);

struct CrossoverSettings {
    std::array<std::int32_t, band_total> taps{};         // NtapLow, NtapMid, NtapHigh
    std::int32_t cross_low = 0;                          // CrossLow, Hz
    std::int32_t cross_mid_low = 0;                      // CrossMidL
    std::int32_t cross_mid_high = 0;                     // CrossMidH
    std::int32_t cross_high = 0;                         // CrossHigh
    std::array<std::int32_t, band_total> level_steps{};  // LevelLow, LevelMid, LevelHigh
    std::array<std::int32_t, band_total> delays{};       // DelayLow, DelayMid, DelayHigh
    std::array<double, band_total> gains{};              // vLevelLow, vLevelMid, vLevelHigh
    std::int32_t adjust = 0;                             // AdjustC

    BankGeometry bank(std::uint32_t rate) const { return bank_geometry(taps, delays, rate); }
};

// Reads all seventeen values; throws ToolError when the image lacks one (a component that
// does not save what this host expects).
CrossoverSettings read_crossover_settings(const SettingsImage& image);

// The `settings show` listing: every setting with its units, tap counts and delays also at
// `rate`, then the bank's delays at that rate. `origin` says where the values came from.
std::string describe_settings(const CrossoverSettings& settings, std::uint32_t rate, const std::string& origin);

// Band names in band order.
extern const std::array<const char*, band_total> band_names;  // "low", "mid", "high"

}  // namespace tessivane

#endif
