/*
 * Words rates for messages: rate_refusal returns an empty string for an accepted rate, otherwise
 * picks one of three reasons and writes the number through hertz_text.
 */
#include "settings/sample_rates.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tessivane {

std::string rate_range_text() { return std::to_string(lowest_rate) + " to " + std::to_string(highest_rate) + " Hz"; }

std::string hertz_text(double hz)
{
    if (std::isnan(hz))
        return "NaN";
    if (std::isinf(hz))
        return hz > 0 ? "infinity" : "-infinity";
    if (hz == 0.0)
        return "0";  // -0 too
    char text[400];
    // Whole numbers below 2^53 in full; beyond, the fewest digits that read back (1e+300).
    if (hz == std::trunc(hz) && std::fabs(hz) < 9007199254740992.0) {
        std::snprintf(text, sizeof text, "%.0f", hz);
        return text;
    }
    // to_chars writes no terminating NUL, so the string is built up to the end pointer it returns.
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, hz);
    return std::string(text, written.ptr);
}

std::string rate_refusal(double rate, std::string_view subject)
{
    if (rate_in_range(rate))
        return {};
    const std::string who(subject);
    // NaN is tested first, since it fails the comparisons below and would otherwise be called
    // outside the range. After that, 44100.5 is within the limits but fractional, while 800000
    // falls through to the last text.
    if (std::isnan(rate))
        return who + " is not a number (NaN); the crossover takes " + rate_range_text();
    if (rate >= lowest_rate && rate <= highest_rate)
        return who + " of " + hertz_text(rate) +
               " Hz is not a whole number of hertz; the crossover takes whole rates from " + rate_range_text();
    return who + " of " + hertz_text(rate) + " Hz is outside the rates the crossover takes, " + rate_range_text();
}

}  // namespace tessivane
