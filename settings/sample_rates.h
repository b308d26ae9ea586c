// The one range of sample rates every host runs the crossover at, and the words it refuses
// another with: from 1000 Hz, below which no audio crossover makes sense, to 768000 Hz, the
// highest rate at which the filter bank still fits its largest block (2^21 samples) at the
// largest settings. A rate is a whole number of hertz in that range.
//
// Plain values and functions; any thread. rate_in_range and accepted_rate allocate nothing
// (an audio thread may call them); the texts are std::string.
#ifndef TESSIVANE_SETTINGS_SAMPLE_RATES_H
#define TESSIVANE_SETTINGS_SAMPLE_RATES_H

#include <cstdint>
#include <string>
#include <string_view>

namespace tessivane {

constexpr std::uint32_t lowest_rate = 1000;
constexpr std::uint32_t highest_rate = 768000;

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
