// Settings that work but probably not as meant, at one sample rate, as every host says them:
//   edge_at_half_rate  a crossover edge that takes effect lies at or above half the rate (the
//                      bands beyond it hold nothing);
//   bass_to_tweeter    the high band passes bass: with its edge at E Hz, less than 60 dB down
//                      at E/2, one octave below (too few taps for so steep a slope); or, with
//                      E below 20 Hz, where an octave below lies under the 10 Hz this rule
//                      looks down to, always (the band reaches into the bass whatever its taps).
//                      Levels are read from the high band's impulse response: its largest
//                      magnitude from one octave above the edge to near half the rate, against
//                      the magnitude at the point checked. A response that is all zeros (a
//                      band at gain 0) takes no bass to anyone and is not warned of.
//
// The response is what the host has: the command-line host measures it through the player's
// component (gain and delays included), the LV2 plug-in passes its designed high-band kernel
// (dsp/crossover_kernels.h, leading zeros for the delays). Neither a shift nor a gain changes
// the rule's levels, so both give the same warnings for the same settings.
//
// Plain functions; any thread but an audio thread (they allocate the texts); nothing kept.
#ifndef TESSIVANE_SETTINGS_CROSSOVER_WARNINGS_H
#define TESSIVANE_SETTINGS_CROSSOVER_WARNINGS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "settings/bank_parameters.h"
#include "settings/speaker_keys.h"
#include "settings/speaker_settings.h"

namespace tessivane {

// The attenuation one octave below the high band's edge that keeps bass out of a tweeter.
constexpr double tweeter_protection_db = 60.0;
// The lowest frequency the rule measures at: the lowest the command-line host shows.
constexpr double lowest_checked_hz = 10.0;

enum class CrossoverWarningKind { edge_at_half_rate, bass_to_tweeter, band_misses_edge };

struct CrossoverWarning {
    CrossoverWarningKind kind;
    std::string text;  // one line, without "warning: " in front
};

// Texts name the setting to change by SettingNames (settings/speaker_keys.h): the command
// line's ("high.taps", "crossover.mid-high") or the LV2 control symbols ("taps_high",
// "cross_mid_high"). For three ways the stored keys (NtapHigh, CrossMidH) are quoted in both;
// two and four ways have none, and quote the names.

// Whether the rule reads the high band's response: its edge, read through 0 … rate/2 as the
// core reads it (NaN as 0), lies below half the rate, so the band is not silent.
bool high_band_checked(const BankSettings& settings, std::uint32_t rate);

// The warnings for `settings` at `rate` (rate_in_range; none at any other rate), those of the
// edges first, lowest edge first. `high_response` holds `length` samples of the high band's
// impulse response at `rate`; it is read only when high_band_checked holds, and may be null
// (length 0) otherwise. Cost: 33 magnitudes over the response without its leading and
// trailing zeros (response_magnitudes), about 45 ms for 10^6 samples (bench/warnings_bench).
std::vector<CrossoverWarning> crossover_warnings(const BankSettings& settings, std::uint32_t rate,
                                                 const double* high_response, std::size_t length,
                                                 SettingNames names);

// The band_misses_edge warnings for `settings` at `rate` (rate_in_range; none at any other
// rate), lowest band first. `band_kernels`, when not null, holds the bank's three designed
// kernels of `length` samples each (dsp/crossover_kernels.h: unit gain, the delays as leading
// zeros); when null each band's filter is designed here. Cost: per band measured about 40
// magnitudes over its kernel, and, for a band warned about, the search of
// shortest_reaching_taps (bench/warnings_bench).
std::vector<CrossoverWarning> band_reach_warnings(const BankSettings& settings, std::uint32_t rate,
                                                  const double* const* band_kernels, std::size_t length,
                                                  SettingNames names);

// Every warning of both rules: crossover_warnings on band_kernels[2], then band_reach_warnings.
std::vector<CrossoverWarning> bank_warnings(const BankSettings& settings, std::uint32_t rate,
                                            const double* const* band_kernels, std::size_t length, SettingNames names);

// Both rules for a speaker of any topology: for three ways bank_warnings of its component
// settings, texts and all; for two and four ways the same rules over its bands (the highest
// band's response for the tweeter's, each band not the complement for its edges), with the
// names of settings/speaker_keys.h. `band_kernels` holds the bank's `ways` kernels of `length`
// samples each (dsp/crossover_kernels.h), or is null: each band's filter is then designed here
// and the tweeter's rule reads the highest band's own filter.
std::vector<CrossoverWarning> speaker_warnings(const SpeakerSettings& speaker, std::uint32_t rate,
                                               const double* const* band_kernels, std::size_t length,
                                               SettingNames names);

// |H(f)| = |Σ h[n]·e^(−2πi·f·n/rate)| of a response h of `length` samples, for `count`
// frequencies `hz` (any real values) into `magnitudes`, in the response's own scale. A phasor
// turned by one complex product a sample, set afresh from cos and sin in long double every
// 1024 samples, whose runs' sums are added in long double: the error stays within about
// 1e-13 of Σ|h| at any length (the 60 dB rule reads levels far above that). Leading and
// trailing zeros cost nothing.
void response_magnitudes(const double* response, std::size_t length, std::uint32_t rate, const double* hz,
                         double* magnitudes, std::size_t count);

}  // namespace tessivane

#endif
