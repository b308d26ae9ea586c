// The one range of sample rates: which rates every host takes, and the words a refused one is
// named by, whatever double a host hands in.
#include "settings/sample_rates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/bank_geometry.h"
#include "settings/bank_parameters.h"

using namespace tessivane;

namespace {

// NaN fails every ordered comparison and equality, so a range check written as two rejections
// (below the minimum, above the maximum) would let it through; both tables below include it for
// that reason.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// An audio thread may ask, with nothing allocated.
static_assert(rate_in_range(44100.0) && !rate_in_range(44100.5) && accepted_rate(768000.0) == 768000);

// Three functions must agree on each rate: accepted_rate gives the rate as an integer or 0,
// rate_in_range is true exactly when that is nonzero, and rate_refusal is empty exactly then too.
// Zero can mark a refusal because 0 Hz is itself out of range.
TEST(SampleRates, AWholeNumberOfHertzFrom1000To768000IsTaken)
{
    // Values just beside a bound or a whole number catch rounding before the check: 999.9999999
    // must not become 1000. 4294967296 + 44100 is 2^32 too high, so a 32-bit wrap before the range
    // check would turn it into the valid 44100.
    const struct {
        double rate;
        std::uint32_t accepted;  // 0: refused
    } cases[] = {
        {1000, 1000},     {44100, 44100},   {768000, 768000}, {999, 0},          {768001, 0},
        {999.9999999, 0}, {44100.5, 0},     {1000.0000001, 0}, {767999.99999, 0}, {0, 0},
        {-0.0, 0},        {-48000, 0},      {1e12, 0},        {4294967296.0 + 44100, 0},
        {nan, 0},         {infinity, 0},    {-infinity, 0},   {std::numeric_limits<double>::denorm_min(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(accepted_rate(c.rate), c.accepted);
        EXPECT_EQ(rate_in_range(c.rate), c.accepted != 0);
        EXPECT_EQ(rate_refusal(c.rate).empty(), c.accepted != 0) << rate_refusal(c.rate);
    }
}

// The ceiling is the last rate at which the largest settings still fit the bank's bound, by
// the bank's own geometry: one rate more and they no longer do.
TEST(SampleRates, TheCeilingIsTheLastRateAtWhichTheLargestSettingsFit)
{
    // Kernel span with all three taps and all three delays at their maximum, leaving the rate as
    // the only variable.
    const auto span_at = [](std::uint32_t rate) {
        BankSettings largest;
        largest.taps = {max_taps_setting, max_taps_setting, max_taps_setting};
        largest.delays = {max_delay_setting, max_delay_setting, max_delay_setting};
        return kernel_span(bank_parameters(largest, rate));
    };
    // Before the tap count is made odd, 843566 gives about 1253584.98 + 843566 = 2097150.98, just
    // under 2^21 = 2097152; 843567 gives about 2097153.47, which is over.
    EXPECT_EQ(fastest_rate_at_limits, 843566u) << "65535·R/44100 (odd) + R <= 2^21";
    EXPECT_LE(span_at(fastest_rate_at_limits), max_kernel_length);
    EXPECT_GT(span_at(fastest_rate_at_limits + 1), max_kernel_length);
    // Block length is a separate bound from the kernel span, and is checked at highest_rate, not
    // at fastest_rate_at_limits.
    EXPECT_LE(bank_geometry(bank_parameters(BankSettings{{max_taps_setting, max_taps_setting, max_taps_setting},
                                                         {max_delay_setting, max_delay_setting, max_delay_setting}},
                                            highest_rate))
                  .block_length,
              max_block_length);
}

// The cases also fix which reason wins: 999.5 is both fractional and too low, and is reported as
// out of range. A fractional rate must print with enough digits to show its fraction, since
// 48000.000000001 shortened to 48000 would contradict the message.
TEST(SampleRates, ARefusalSaysTheRateAsGiven)
{
    const struct {
        double rate;
        const char* text;
    } cases[] = {
        {800000, "the sample rate of 800000 Hz is outside the rates the crossover takes, 1000 to 768000 Hz"},
        {1e12, "the sample rate of 1000000000000 Hz is outside the rates the crossover takes, 1000 to 768000 Hz"},
        {-48000, "the sample rate of -48000 Hz is outside the rates the crossover takes, 1000 to 768000 Hz"},
        {0, "the sample rate of 0 Hz is outside the rates the crossover takes, 1000 to 768000 Hz"},
        {-0.0, "the sample rate of 0 Hz is outside the rates the crossover takes, 1000 to 768000 Hz"},
        {999.5, "the sample rate of 999.5 Hz is outside the rates the crossover takes, 1000 to 768000 Hz"},
        {0.1, "the sample rate of 0.1 Hz is outside the rates the crossover takes, 1000 to 768000 Hz"},
        {1e300, "the sample rate of 1e+300 Hz is outside the rates the crossover takes, 1000 to 768000 Hz"},
        {infinity, "the sample rate of infinity Hz is outside the rates the crossover takes, 1000 to 768000 Hz"},
        {-infinity, "the sample rate of -infinity Hz is outside the rates the crossover takes, 1000 to 768000 Hz"},
        {44100.5,
         "the sample rate of 44100.5 Hz is not a whole number of hertz; the crossover takes whole rates from 1000 to "
         "768000 Hz"},
        {48000.000000001,
         "the sample rate of 48000.000000001 Hz is not a whole number of hertz; the crossover takes whole rates from "
         "1000 to 768000 Hz"},
        {nan, "the sample rate is not a number (NaN); the crossover takes 1000 to 768000 Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rate_refusal(c.rate), c.text);
    }
    // The command-line host names a file's rate.
    EXPECT_EQ(rate_refusal(800000, "its rate"),
              "its rate of 800000 Hz is outside the rates the crossover takes, 1000 to 768000 Hz");
    EXPECT_EQ(rate_range_text(), "1000 to 768000 Hz");
}

}  // namespace
