// The warnings every host gives of settings that work but probably not as meant, on the high
// band's kernel as the filter design makes it (what the LV2 plug-in passes), and the
// magnitudes they are read from against the defining sum in long double.
#include "settings/crossover_warnings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "dsp/crossover_kernels.h"
#include "settings/sample_rates.h"
#include "tests/default_bank.h"

using namespace tessivane;

namespace {

// The high band's kernel as designed for `settings` at `rate`, times `gain`.
std::vector<double> high_kernel(const BankSettings& settings, std::uint32_t rate, double gain = 1.0)
{
    CrossoverKernels kernels;
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function that
    // returns a vector cannot do. After a failure the copy below still runs.
    EXPECT_TRUE(kernels.design(rate, bank_parameters(settings, rate)));
    // Index 2 is the high band, as in taps[2]. The range is copied because `kernels` dies with
    // this call. Its length is that of the whole bank and not the band's own tap count: with the
    // default low band it is 901 even when the high band has 31 taps, and a band delay adds to it.
    std::vector<double> kernel(kernels.kernel(2), kernels.kernel(2) + kernels.length());
    for (double& x : kernel)
        x *= gain;
    return kernel;
}

// Takes the kernel and the warnings from the same settings and rate, as a host without a gain
// would. The test of gains and delays below uses its answer as the reference for the altered
// responses.
std::vector<CrossoverWarning> warnings_for(const BankSettings& settings, std::uint32_t rate,
                                           SettingNames names = SettingNames::command_line)
{
    const std::vector<double> kernel = high_kernel(settings, rate);
    return crossover_warnings(settings, rate, kernel.data(), kernel.size(), names);
}

using Kind = CrossoverWarningKind;

struct WarningCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything. Each gets a
    // fresh default bank and changes only what its case is about.
    void (*change)(BankSettings&);
    std::uint32_t rate;
    SettingNames names;
    std::vector<std::pair<Kind, std::string>> expected;  // the whole texts
};

// gtest prints a parameter through this operator when a case fails, so the report shows the case's
// name and not the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const WarningCase& c) { return out << c.name; }

class Warnings : public ::testing::TestWithParam<WarningCase> {};

// The texts are compared whole, so a change of wording has to be made here too. The tap count is
// the one at the case's rate: 31 at 96000 Hz is 31 · 96000 / 44100 = 67.5, said as 67, with the
// stored 31 in brackets. The level is read one octave below the edge but no lower than 10 Hz: an
// edge of 20 Hz reads at 10 Hz, and so does one of 15 Hz, whose octave would be 7.5 Hz. Below 20
// Hz the advice is to raise the edge, not the taps.
const WarningCase warning_cases[] = {
    {"the defaults", [](BankSettings&) {}, 44100, SettingNames::command_line, {}},
    {"enough high taps", [](BankSettings& s) { s.taps[2] = 601; }, 44100, SettingNames::command_line, {}},
    {"too few high taps", [](BankSettings& s) { s.taps[2] = 31; }, 44100, SettingNames::command_line,
     {{Kind::bass_to_tweeter,
       "at 44100 Hz the high band is only 9 dB down at 1000 Hz, one octave below its edge (CrossMidH 2000 Hz): its 31 "
       "taps (NtapHigh 31) let bass through to the tweeter; raise high.taps (60 dB needs more)"}}},
    {"too few high taps, named as the LV2 controls", [](BankSettings& s) { s.taps[2] = 31; }, 44100,
     SettingNames::lv2,
     {{Kind::bass_to_tweeter,
       "at 44100 Hz the high band is only 9 dB down at 1000 Hz, one octave below its edge (CrossMidH 2000 Hz): its 31 "
       "taps (NtapHigh 31) let bass through to the tweeter; raise taps_high (60 dB needs more)"}}},
    {"too few high taps, scaled to the rate", [](BankSettings& s) { s.taps[2] = 31; }, 96000,
     SettingNames::command_line,
     {{Kind::bass_to_tweeter,
       "at 96000 Hz the high band is only 10 dB down at 1000 Hz, one octave below its edge (CrossMidH 2000 Hz): its 67 "
       "taps (NtapHigh 31) let bass through to the tweeter; raise high.taps (60 dB needs more)"}}},
    {"one high tap: flat from DC", [](BankSettings& s) { s.taps[2] = 1; }, 44100, SettingNames::command_line,
     {{Kind::bass_to_tweeter,
       "at 44100 Hz the high band is only 0 dB down at 1000 Hz, one octave below its edge (CrossMidH 2000 Hz): its 1 "
       "tap (NtapHigh 1) lets bass through to the tweeter; raise high.taps (60 dB needs more)"}}},
    {"tied mid edges at 0 Hz: a full-range high band",
     [](BankSettings& s) { s.cross_low = s.cross_mid_low = s.cross_mid_high = s.cross_high = 0; }, 44100,
     SettingNames::lv2,
     {{Kind::bass_to_tweeter,
       "at 44100 Hz the high band starts at 0 Hz (CrossMidH), below 20 Hz, and is only 0 dB down at 10 Hz: it lets "
       "bass through to the tweeter; raise cross_mid_high"}}},
    {"a high edge an octave above the lowest frequency checked",
     [](BankSettings& s) { s.cross_mid_low = 5, s.cross_mid_high = 20; }, 44100, SettingNames::command_line,
     {{Kind::bass_to_tweeter,
       "at 44100 Hz the high band is only 1 dB down at 10 Hz, one octave below its edge (CrossMidH 20 Hz): its 301 "
       "taps (NtapHigh 301) let bass through to the tweeter; raise high.taps (60 dB needs more)"}}},
    {"a high edge less than an octave above it", [](BankSettings& s) { s.cross_mid_low = 5, s.cross_mid_high = 15; },
     44100, SettingNames::command_line,
     {{Kind::bass_to_tweeter,
       "at 44100 Hz the high band starts at 15 Hz (CrossMidH), below 20 Hz, and is only 1 dB down at 10 Hz: it lets "
       "bass through to the tweeter; raise crossover.mid-high"}}},
    {"a steep high band starting below 20 Hz still takes bass",
     [](BankSettings& s) { s.cross_mid_low = 5, s.cross_mid_high = 19, s.taps[2] = 65535; }, 44100,
     SettingNames::command_line,
     {{Kind::bass_to_tweeter,
       "at 44100 Hz the high band starts at 19 Hz (CrossMidH), below 20 Hz: it lets bass through to the tweeter; "
       "raise crossover.mid-high"}}},
    {"one tap and a high edge below 20 Hz, untied",
     [](BankSettings& s) { s.adjust = 0, s.cross_low = 4, s.cross_mid_low = 5, s.cross_high = 8, s.taps[2] = 1; },
     44100, SettingNames::command_line,
     {{Kind::bass_to_tweeter,
       "at 44100 Hz the high band starts at 8 Hz (CrossHigh), below 20 Hz, and is only 0 dB down at 10 Hz: it lets "
       "bass through to the tweeter; raise crossover.high"}}},
    {"a high edge that is not a number reads as 0 Hz",
     [](BankSettings& s) { s.cross_mid_high = std::numeric_limits<double>::quiet_NaN(); }, 44100, SettingNames::lv2,
     {{Kind::bass_to_tweeter,
       "at 44100 Hz the high band starts at NaN Hz (CrossMidH), below 20 Hz, and is only 0 dB down at 10 Hz: it lets "
       "bass through to the tweeter; raise cross_mid_high"}}},
    {"an edge above half the rate: the high band is silent",
     [](BankSettings& s) { s.cross_mid_high = 4500; }, 8000, SettingNames::command_line,
     {{Kind::edge_at_half_rate,
       "at 8000 Hz the crossover at 4500 Hz (CrossMidH) is at or above half the rate (4000 Hz); the bands beyond it "
       "stay silent"}}},
    {"untied, every edge that takes effect, lowest first",
     [](BankSettings& s) {
         // With half the rate at 500 Hz all four edges qualify, and adjust = 0 makes each count by
         // itself. 700 ahead of 600 shows that the expected order is that of the edges' settings,
         // CrossLow to CrossHigh, and not that of their frequencies. No bass warning joins them,
         // since a high band starting at 1000 Hz is silent at this rate.
         s.adjust = 0, s.cross_low = 700, s.cross_mid_low = 600, s.cross_mid_high = 800, s.cross_high = 1000;
     },
     1000, SettingNames::command_line,
     {{Kind::edge_at_half_rate,
       "at 1000 Hz the crossover at 700 Hz (CrossLow) is at or above half the rate (500 Hz); the bands beyond it stay "
       "silent"},
      {Kind::edge_at_half_rate,
       "at 1000 Hz the crossover at 600 Hz (CrossMidL) is at or above half the rate (500 Hz); the bands beyond it stay "
       "silent"},
      {Kind::edge_at_half_rate,
       "at 1000 Hz the crossover at 800 Hz (CrossMidH) is at or above half the rate (500 Hz); the bands beyond it stay "
       "silent"},
      {Kind::edge_at_half_rate,
       "at 1000 Hz the crossover at 1000 Hz (CrossHigh) is at or above half the rate (500 Hz); the bands beyond it "
       "stay silent"}}},
    {"an edge exactly at half an odd rate", [](BankSettings& s) { s.adjust = 0, s.cross_high = 22050.5; }, 44101,
     SettingNames::command_line,
     {{Kind::edge_at_half_rate,
       "at 44101 Hz the crossover at 22050.5 Hz (CrossHigh) is at or above half the rate (22050.5 Hz); the bands "
       "beyond it stay silent"}}},
    {"tied: the outer edges as stored do not count", [](BankSettings& s) { s.cross_low = 1, s.cross_high = 9000; },
     8000, SettingNames::command_line, {}},
    {"a rate outside the range", [](BankSettings& s) { s.taps[2] = 1; }, 800, SettingNames::command_line, {}},
};

}  // namespace

TEST_P(Warnings, SaySettingsThatProbablyDoNotDoWhatIsMeant)
{
    const WarningCase& c = GetParam();
    // A fresh bank for each case, so no change carries over to the next one.
    BankSettings settings = default_bank();
    c.change(settings);
    // At a rate outside the range there is no bank to design: any response will do.
    const std::vector<double> kernel = rate_in_range(c.rate) ? high_kernel(settings, c.rate) : std::vector<double>{1.0};
    const std::vector<CrossoverWarning> warnings =
        crossover_warnings(settings, c.rate, kernel.data(), kernel.size(), c.names);
    // ASSERT, because the loop indexes both vectors up to the number of warnings. With fewer
    // expected entries it would read past their end.
    ASSERT_EQ(warnings.size(), c.expected.size());
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        EXPECT_EQ(warnings[i].kind, c.expected[i].first);
        EXPECT_EQ(warnings[i].text, c.expected[i].second);
    }
}

// The runs are numbered by their place in the table, so a case inserted in the middle renumbers
// those after it; the printed case name is the steadier way to find one.
INSTANTIATE_TEST_SUITE_P(Cases, Warnings, ::testing::ValuesIn(warning_cases));

// What the hosts hand in differs: the command-line host's measured response carries the band's
// gain, the plug-in's kernel does not; a band delay puts zeros in front of either.
TEST(WarningsOnAResponse, AGainOrADelayChangesNothingAndASilentBandTakesNoBass)
{
    BankSettings settings = default_bank();
    // 31 taps give one warning with a level in its text, 9 dB, so a response that was read
    // differently shows up as different words.
    settings.taps[2] = 31;
    const std::vector<CrossoverWarning> plain = warnings_for(settings, 44100);
    ASSERT_EQ(plain.size(), 1u);

    // A gain of 0.1 lowers the whole response by 20 dB. Measured against full scale the level
    // would read 29 dB down and not 9, so the text stays the same only if the level is taken
    // relative to the response itself.
    const std::vector<double> quieter = high_kernel(settings, 44100, 0.1);
    BankSettings delayed = settings;
    // At 44100 Hz the delay of 44100 is taken sample for sample: the kernel grows from 901 to
    // 45001 values, while its magnitude at any frequency stays as it was.
    delayed.delays = {0, 0, 44100};
    const std::vector<double> behind = high_kernel(delayed, 44100);
    ASSERT_EQ(behind.size(), 901u + 44100u);
    // Both calls pass the undelayed `settings`, so the response is the only thing that differs
    // from the plain call.
    for (const std::vector<double>* response : {&quieter, &behind}) {
        const std::vector<CrossoverWarning> again =
            crossover_warnings(settings, 44100, response->data(), response->size(), SettingNames::command_line);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].text, plain[0].text);
    }

    // A band at gain 0 plays nothing; the edges are still said.
    const std::vector<double> silent(1001, 0.0);
    // The settings still have the 31 taps that warned above. All zeros have no pass band to
    // measure a level against, and the expected answer is silence and not a warning.
    EXPECT_TRUE(crossover_warnings(settings, 44100, silent.data(), silent.size(), SettingNames::command_line).empty());
    // Half of 8000 Hz is 4000 Hz: 4500 is above it and 100 is not. The bank is tied, so the stored
    // outer edges do not count and exactly one edge is reported.
    settings.cross_mid_low = 100;
    settings.cross_mid_high = 4500;
    const std::vector<CrossoverWarning> edges =
        crossover_warnings(settings, 8000, silent.data(), silent.size(), SettingNames::command_line);
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].kind, Kind::edge_at_half_rate);
}

TEST(WarningsOnAResponse, TheResponseIsReadOnlyWhenTheHighBandIsHeard)
{
    BankSettings settings = default_bank();
    EXPECT_TRUE(high_band_checked(settings, 44100));
    // An edge at 0 Hz leaves the high band open over the full range. That is heard, so its
    // response still has to be measured.
    settings.cross_mid_high = 0;
    EXPECT_TRUE(high_band_checked(settings, 44100));
    settings.cross_mid_high = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(high_band_checked(settings, 44100));  // read as 0 Hz
    settings.cross_mid_high = 4000;
    EXPECT_FALSE(high_band_checked(settings, 8000));  // a high-pass at half the rate is silent
    // Half the rate is now 4001 Hz, just above the edge at 4000 Hz. Together with the line before,
    // this pins the limit: an edge equal to half the rate is already silent.
    EXPECT_TRUE(high_band_checked(settings, 8002));
    settings.adjust = 0;  // CrossHigh counts now
    // Untied, the high band starts at the stored cross_high of 2000 Hz, so it is heard although
    // cross_mid_high is still at half the rate.
    EXPECT_TRUE(high_band_checked(settings, 8000));

    // A host that need not measure passes nothing.
    settings.adjust = 1;
    // Tied again, the edge of 4000 Hz is exactly half of 8000 Hz. The edge warning has to come
    // from the settings alone, since there is no response to read.
    const std::vector<CrossoverWarning> warnings =
        crossover_warnings(settings, 8000, nullptr, 0, SettingNames::command_line);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].kind, Kind::edge_at_half_rate);
}

// The defining sum per sample, with cos and sin of each angle, in long double.
double direct_magnitude(const std::vector<double>& h, double hz, std::uint32_t rate)
{
    // The angle that one sample advances, 2π · hz / rate. The long double constant makes the whole
    // product long double, so the reference does not take on double rounding here.
    const long double step = 6.283185307179586476925286766559L * hz / rate;
    long double re = 0.0L;
    long double im = 0.0L;
    for (std::size_t n = 0; n < h.size(); ++n) {
        re += h[n] * std::cos(step * static_cast<long double>(n));
        // The minus sign follows the transform's e^(-iωn). It has no effect on the magnitude, but
        // keeps the sum in its usual form.
        im -= h[n] * std::sin(step * static_cast<long double>(n));
    }
    return static_cast<double>(std::hypot(re, im));
}

// Within a run of 1024 samples the double phasor drifts by at most 1024 roundings (2^-53 each)
// and the run's sums round as often, 2.3e-13 of Σ|h| at worst, whatever the length; the
// reference's own angles err by up to n·step·2^-64, 5e-14 rad at 3·10^5 samples. 1e-12 of Σ|h|
// (240 dB below it) holds both, far below anything the 60 dB rule could notice.
TEST(ResponseMagnitudes, MatchTheDirectSumAtAnyFrequencyAndLength)
{
    std::mt19937_64 random(19);
    std::normal_distribution<double> normal;
    // 1025 is one sample more than a run of 1024. Zeros in front move the first nonzero sample
    // away from index 0, and the five added behind each kernel must not change the result either.
    const struct {
        std::size_t length;
        std::uint32_t rate;
        std::size_t leading_zeros;
    } cases[] = {{1, 44100, 0}, {7, 44100, 3}, {1025, 48000, 0}, {300001, 44100, 0}, {300001, 768000, 20000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<double> h(c.leading_zeros + c.length + 5, 0.0);
        for (std::size_t n = 0; n < c.length; ++n)
            h[c.leading_zeros + n] = normal(random);
        // Σ|h| bounds the magnitude at any frequency, which makes it the natural scale for the
        // rounding error. For 300001 normal values it is about 2.4·10^5, so the tolerance there is
        // about 2.4·10^-7.
        double absolute_sum = 0.0;
        for (double x : h)
            absolute_sum += std::fabs(x);
        // Beside ordinary frequencies these are the awkward ones: 0 Hz, where the angle vanishes;
        // 0.001 Hz, where at 768000 Hz the cosine of one step rounds to 1 in double; half the rate
        // and just below it; and values outside 0 to half the rate, which the defining sum takes
        // as they are.
        const double hz[] = {0.0, 0.001, 10.0, 1000.0, 0.25 * c.rate, 0.5 * c.rate - 0.01, 0.5 * c.rate,
                             0.7 * c.rate, -123.0};
        double magnitude[std::size(hz)];
        response_magnitudes(h.data(), h.size(), c.rate, hz, magnitude, std::size(hz));
        for (std::size_t k = 0; k < std::size(hz); ++k) {
            SCOPED_TRACE(hz[k]);
            EXPECT_NEAR(magnitude[k], direct_magnitude(h, hz[k], c.rate), 1e-12 * absolute_sum);
        }
    }
}

// Deep in a long kernel's stop band the level the rule compares (in dB) is still exact.
TEST(ResponseMagnitudes, ReadALongKernelsStopBandAsTheDirectSumDoes)
{
    BankSettings settings = default_bank();
    settings.taps[2] = 65535;
    const std::vector<double> kernel = high_kernel(settings, 44100);
    // In order: an octave below the edge, where the rule reads, just below the edge, on it, and in
    // the pass band.
    const double hz[] = {1000.0, 1900.0, 2000.0, 8000.0};
    double magnitude[std::size(hz)];
    response_magnitudes(kernel.data(), kernel.size(), 44100, hz, magnitude, std::size(hz));
    for (std::size_t k = 0; k < std::size(hz); ++k) {
        SCOPED_TRACE(hz[k]);
        const double direct = direct_magnitude(kernel, hz[k], 44100);
        // At a level of -120 dB, a magnitude of 10^-6, an error of 10^-12 is one part in a
        // million, about 0.00001 dB.
        EXPECT_NEAR(magnitude[k], direct, 1e-12);
        if (k == 0) {
            // Guards the test's premise: if the kernel were not this deep at 1000 Hz, the
            // comparison above would say nothing about small magnitudes.
            EXPECT_LT(20.0 * std::log10(direct), -120.0);  // the stop band indeed
        }
    }
}
