// The seventeen settings as typed values, read from a settings image, and what they mean to a
// person: units, the level formula, the delay as a distance.
#ifndef TESSIVANE_CLI_CONFIG_CROSSOVER_VALUES_H
#define TESSIVANE_CLI_CONFIG_CROSSOVER_VALUES_H

#include <array>
#include <cstdint>
#include <string>

#include "cli/config/stored_image.h"
#include "dsp/bank_geometry.h"
#include "settings/bank_parameters.h"
#include "settings/crossover_edges.h"
#include "settings/page_units.h"

namespace tessivane {

struct CrossoverSettings {
    std::array<std::int32_t, band_count> taps{};         // NtapLow, NtapMid, NtapHigh
    std::int32_t cross_low = 0;                          // CrossLow, Hz
    std::int32_t cross_mid_low = 0;                      // CrossMidL
    std::int32_t cross_mid_high = 0;                     // CrossMidH
    std::int32_t cross_high = 0;                         // CrossHigh
    std::array<std::int32_t, band_count> level_steps{};  // LevelLow, LevelMid, LevelHigh
    std::array<std::int32_t, band_count> delays{};       // DelayLow, DelayMid, DelayHigh
    std::array<double, band_count> gains{};              // vLevelLow, vLevelMid, vLevelHigh
    std::int32_t adjust = 0;                             // AdjustC

    // What shapes the bank, as every host's rules read it (settings/bank_parameters.h).
    BankSettings bank_settings() const;
    // The crossover's parameters at `rate`, by the rule the component builds its bank with.
    CrossoverParameters parameters(std::uint32_t rate) const;
    // The shape of that bank: where every band lies behind the input, the block length.
    BankGeometry bank(std::uint32_t rate) const;
};

// Reads all seventeen values; throws ToolError when the image lacks one (a component that
// does not save what this host expects).
CrossoverSettings read_crossover_settings(const SettingsImage& image);

// The `settings show` listing: every setting with its units, tap counts and delays also at
// `rate`, then the bank's delays at that rate. `origin` says where the values came from.
std::string describe_settings(const CrossoverSettings& settings, std::uint32_t rate, const std::string& origin);

// What to say when the component could not get the memory for its filter bank at `rate`.
std::string bank_memory_message(std::uint32_t rate, const BankGeometry& bank);

// Band names in band order.
extern const std::array<const char*, band_count> band_names;  // "low", "mid", "high"

}  // namespace tessivane

#endif
