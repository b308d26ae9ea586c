// The one range of sample rates every host runs the crossover at, and the words it refuses
// another with: from lowest_rate, below which no audio crossover makes sense, to
// highest_rate, a choice within the ceiling the bank's bound sets (fastest_rate_at_limits). A
// rate is a whole number of hertz in that range.
//
// Plain values and functions; any thread. rate_in_range and accepted_rate allocate nothing
// (an audio thread may call them); the texts are std::string.
#ifndef TESSIVANE_SETTINGS_SAMPLE_RATES_H
#define TESSIVANE_SETTINGS_SAMPLE_RATES_H

#include <cstdint>
#include <string>
#include <string_view>

#include "dsp/bank_geometry.h"
#include "settings/bank_parameters.h"

namespace tessivane {

// The samples the largest bank the settings allow spans at `rate`: every tap count at
// max_taps_setting and every delay at max_delay_setting, scaled as a bank scales them.
constexpr std::uint64_t span_at_limits(std::uint32_t rate)
{
    return std::uint64_t(scaled_taps(max_taps_setting, rate)) + scaled_delay(max_delay_setting, rate);
}

// The fastest rate at which that bank still fits max_kernel_length (dsp/bank_geometry.h):
// about max_kernel_length × 44100 / (65535 + 44100), 843566 Hz; the spans only grow with the
// rate, so the search from just above the estimate down finds it.
constexpr std::uint32_t fastest_rate_at_limits = [] {
    auto rate = static_cast<std::uint32_t>(std::uint64_t(max_kernel_length) * reference_rate /
                                           (std::uint64_t(max_taps_setting) + max_delay_setting)) + 2;
    while (span_at_limits(rate) > max_kernel_length)
        --rate;
    return rate;
}();

constexpr std::uint32_t lowest_rate = 1000;
// A choice, not the ceiling: 768 kHz is sixteen times 48 kHz, the fastest rate audio
// interfaces and files use; a round figure below fastest_rate_at_limits, so that at every
// rate a host takes every setting builds.
constexpr std::uint32_t highest_rate = 768000;
static_assert(highest_rate <= fastest_rate_at_limits, "every setting fits the bank at every rate a host takes");
static_assert(lowest_rate < highest_rate);

// True for a whole number of hertz from lowest_rate to highest_rate; false for anything else,
// NaN and infinities included. A std::uint32_t rate converts to double exactly.
constexpr bool rate_in_range(double rate)
{
    return rate >= lowest_rate && rate <= highest_rate &&
           rate == static_cast<double>(static_cast<std::uint32_t>(rate));
}

// The rate as a whole number when rate_in_range holds, else 0.
constexpr std::uint32_t accepted_rate(double rate)
{
    return rate_in_range(rate) ? static_cast<std::uint32_t>(rate) : 0;
}

// "1000 to 768000 Hz".
std::string rate_range_text();

// A value in hertz as written for a person: a whole number in full ("44100", "-48000",
// "1000000000000"), any other finite value in the fewest digits that read back as it
// ("44100.5", "1e+300"), and "NaN", "infinity", "-infinity".
std::string hertz_text(double hz);

// Why `rate` is refused, naming it by `subject` (a host that speaks of a file may say "its
// rate"):
//   "the sample rate of 800000 Hz is outside the rates the crossover takes, 1000 to 768000 Hz"
//   "the sample rate of 44100.5 Hz is not a whole number of hertz; the crossover takes whole
//    rates from 1000 to 768000 Hz"
//   "the sample rate is not a number (NaN); the crossover takes 1000 to 768000 Hz"
// Empty for a rate in range.
std::string rate_refusal(double rate, std::string_view subject = "the sample rate");

}  // namespace tessivane

#endif
