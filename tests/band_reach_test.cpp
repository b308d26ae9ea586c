// Whether a band reaches its edges: the -6 dB points and pass-band level measured from its
// kernel against a long double scan of the defining sum, the shortest tap count that reaches
// them, and the warning both hosts give of a band that falls short.
#include "settings/band_reach.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/crossover_kernels.h"
#include "settings/crossover_warnings.h"
#include "tests/default_bank.h"

using namespace tessivane;

namespace {

using Real = long double;

// Designs one band by itself into a buffer of exactly that band's tap count, so the layout must
// already hold the count under test. A failed design is only recorded here, because a function
// that returns a value cannot stop the test with ASSERT; the caller still receives the vector.
std::vector<double> own_filter(const BandLayout& layout, int band, std::uint32_t rate)
{
    std::vector<double> kernel(layout.taps[band]);
    EXPECT_TRUE(design_band_filter(layout, band, rate, kernel.data()));
    return kernel;
}

// |H(f)| in dB by the direct sum in long double.
Real direct_db(const std::vector<double>& h, std::uint32_t rate, Real hz)
{
    const Real two_pi = 6.283185307179586476925286766559L;
    Real re = 0, im = 0;
    // Every call costs a cosine and a sine per tap, so a scan over many frequencies grows with
    // both the grid and the kernel.
    for (std::size_t n = 0; n < h.size(); ++n) {
        re += h[n] * std::cos(two_pi * hz * Real(n) / rate);
        im -= h[n] * std::sin(two_pi * hz * Real(n) / rate);
    }
    // Ten times the logarithm of the squared magnitude spares the square root: re 0.5 and im 0
    // give 0.25, or -6.02 dB. A sum of exactly zero gives minus infinity, which still compares as
    // below a threshold.
    return 10 * std::log10(re * re + im * im);
}

// Where the direct magnitude crosses `threshold` between a and b: a scan of 64 steps, then
// the step that crosses halved down to 1e-6 Hz.
Real direct_crossing(const std::vector<double>& h, std::uint32_t rate, Real a, Real b, Real threshold)
{
    // The side of the threshold at a is remembered, so the same search serves a lower edge, where
    // the response rises from a, and an upper edge, where it falls.
    const bool above_at_a = direct_db(h, rate, a) >= threshold;
    Real step = (b - a) / 64;
    Real x = a;
    // Nothing stops this walk at b: a and b must lie on opposite sides of the threshold. With
    // several crossings it settles on the first one from a that shows at the step's spacing.
    while ((direct_db(h, rate, x + step) >= threshold) == above_at_a)
        x += step;
    Real lo = x, hi = x + step;
    // Each pass halves the bracket. From 0 to 22050 Hz a step is about 344.5 Hz, so 29 halvings
    // bring it under 1e-6 Hz.
    while (std::fabs(hi - lo) > 1e-6L) {
        // The midpoint replaces whichever end lies on its own side of the threshold, so lo stays
        // on a's side, hi on b's, and the crossing stays between them.
        const Real mid = (lo + hi) / 2;
        ((direct_db(h, rate, mid) >= threshold) == above_at_a ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

// One band of one crossover to measure. The crossovers are in Hz, lowest first, one fewer than the
// bands, and taps replaces the layout's count for the measured band only.
struct MeasureCase {
    int bands;
    std::vector<double> crossovers;
    int band;
    std::uint32_t taps;
    std::uint32_t rate;
};

const MeasureCase measure_cases[] = {
    {2, {2000}, 0, 301, 44100}, {2, {2000}, 1, 101, 96000},      {3, {80, 2000}, 0, 901, 44100},
    {3, {80, 2000}, 1, 701, 96000}, {3, {300, 2000}, 2, 31, 44100}, {4, {80, 500, 3000}, 0, 1201, 96000},
    {4, {80, 500, 3000}, 1, 901, 44100}, {4, {80, 500, 3000}, 2, 301, 44100},
};

TEST(BandReach, MeasuresTheLevelAndTheMinusSixDecibelPointsAsTheDirectSumDoes)
{
    for (const MeasureCase& c : measure_cases) {
        BandLayout layout = crossover_layout(c.bands, c.crossovers.data(), false);
        layout.taps[c.band] = c.taps;
        const std::vector<double> h = own_filter(layout, c.band, c.rate);
        const BandReach reach = measure_band_reach(layout, c.band, c.rate, h.data(), h.size());
        const Real nyquist = c.rate / 2.0L;
        // Crossover k lies between bands k and k + 1, so band 1 of {80, 2000} spans 80 to 2000 Hz.
        // The lowest band starts at 0 Hz and the highest ends at half the rate.
        const Real lower = c.band > 0 ? c.crossovers[c.band - 1] : 0;
        const Real upper = c.band < c.bands - 1 ? c.crossovers[c.band] : nyquist;
        // The level: the largest magnitude over a fine grid of the pass band.
        Real level = -1000, peak_hz = lower;
        // Both ends are included, 401 points in all; between 80 and 2000 Hz they lie 4.8 Hz apart.
        // The frequency of the maximum is kept because the edge searches below need a point known
        // to be above the threshold.
        for (int i = 0; i <= 400; ++i) {
            const Real hz = lower + (upper - lower) * i / 400;
            const Real db = direct_db(h, c.rate, hz);
            if (db > level) {
                level = db;
                peak_hz = hz;
            }
        }
        const std::string where = std::to_string(c.bands) + " bands, band " + std::to_string(c.band);
        // The grid can miss the true peak by a little, so the level is compared to 1e-4 dB and not
        // to the last digits of the sum.
        EXPECT_NEAR(reach.level_db, double(level), 1e-4) << where;
        EXPECT_EQ(reach.lower_measured, c.band > 0) << where;
        EXPECT_EQ(reach.upper_measured, c.band < c.bands - 1) << where;
        // A band still above the threshold at 0 Hz or half the rate has its point there.
        if (reach.lower_measured) {
            // The test at 0 Hz has to come first: if the response is already above the threshold
            // there, both ends of the search would be on the same side and the scan would have no
            // crossing to stop at.
            const Real expected = direct_db(h, c.rate, 0) >= level - 6 ? 0 : direct_crossing(h, c.rate, 0, peak_hz, level - 6);
            EXPECT_NEAR(reach.lower_hz, double(expected), 1e-3) << where;
        }
        if (reach.upper_measured) {
            // The mirror of the lower edge: the search starts at the peak, above the threshold,
            // and runs to half the rate, which must be below it.
            const Real expected = direct_db(h, c.rate, nyquist) >= level - 6
                                      ? nyquist
                                      : direct_crossing(h, c.rate, peak_hz, nyquist, level - 6);
            EXPECT_NEAR(reach.upper_hz, double(expected), 1e-3) << where;
        }
    }
}

TEST(BandReach, AnEightyHertzLowBandOfTheDefaultTapsEndsAtNinetyFourHertz)
{
    BankSettings settings = default_bank();
    // Both settings of the low crossover move together, so the low band's edge is 80 Hz whichever
    // of them the layout takes.
    settings.cross_low = settings.cross_mid_low = 80;
    // With 901 taps the slope is too wide for an 80 Hz edge and the -6 dB point lands at 93.6 Hz,
    // 17 % too high; with 4001 it sits on the edge.
    for (const auto& row : {std::pair<std::int32_t, double>{901, 93.6}, {4001, 80.0}}) {
        settings.taps[0] = row.first;
        const BandLayout layout = bank_layout(settings, 44100);
        const std::vector<double> h = own_filter(layout, 0, 44100);
        const BandReach reach = measure_band_reach(layout, 0, 44100, h.data(), h.size());
        EXPECT_NEAR(reach.upper_hz, row.second, 0.05) << row.first << " taps";
    }
}

// Every topology and band, at both rates: the count found reaches its edges, the next shorter
// odd count does not; a limit below it finds none.
TEST(BandReach, TheShortestReachingCountReachesAndTheOneBelowDoesNot)
{
    struct Row {
        int bands;
        std::vector<double> crossovers;
        bool tie;
    };
    const Row rows[] = {{2, {2000}, true}, {3, {80, 2000}, true}, {3, {300, 2000}, false}, {4, {80, 500, 3000}, false}};
    for (const Row& row : rows)
        for (std::uint32_t rate : {44100u, 96000u})
            for (int band = 0; band < row.bands; ++band) {
                const BandLayout layout = crossover_layout(row.bands, row.crossovers.data(), row.tie);
                // The search may go as far as the largest setting allows at this rate, so a count
                // it finds is one a user could set.
                const std::uint32_t most = scaled_taps(max_taps_setting, rate);
                const std::uint32_t taps = shortest_reaching_taps(layout, band, rate, most);
                const std::string where = std::to_string(row.bands) + " bands, band " + std::to_string(band) + ", " +
                                          std::to_string(rate) + " Hz";
                // Zero would mean that no count was found, and with 0 or 1 the unsigned taps - 2
                // below would wrap to a huge number, so the test stops here.
                ASSERT_GT(taps, 1u) << where;
                EXPECT_EQ(taps % 2, 1u) << where;
                // Counts stay odd, so the next shorter candidate is two taps less: after 1635
                // comes 1633.
                for (const auto& trial : {std::pair<std::uint32_t, bool>{taps, true}, {taps - 2, false}}) {
                    // Only this band's count changes in the copy, and the kernel is designed anew
                    // from it, so the search's answer is checked by a measurement of its own.
                    BandLayout tried = layout;
                    tried.taps[band] = trial.first;
                    const std::vector<double> h = own_filter(tried, band, rate);
                    EXPECT_EQ(band_reaches(measure_band_reach(tried, band, rate, h.data(), h.size()),
                                           reached_edge_fraction, reached_level_db),
                              trial.second)
                        << where << ", " << trial.first << " taps";
                }
                // The same search with its limit just under the answer must return 0, its sign
                // that no allowed count reaches the edges.
                EXPECT_EQ(shortest_reaching_taps(layout, band, rate, taps - 2), 0u) << where;
            }
}

TEST(BandReach, ASettingIsTheSmallestOddCountThatScalesToTheTaps)
{
    struct Row {
        std::uint32_t taps, rate;
        std::int32_t setting;
    };
    // At 96000 Hz a setting of 1633 scales to 3554.8, which becomes 3555 taps, while 1631 gives
    // only about 3550. At 88200 Hz the largest setting, 65535, doubles to 131070 and is made odd
    // as 131071; a need of 131073 is therefore out of range and answers 0.
    const Row rows[] = {
        {1635, 44100, 1635}, {1634, 44100, 1635}, {3555, 96000, 1633}, {1, 44100, 1},
        {131071, 88200, 65535}, {131073, 88200, 0},  // beyond 65535 at 44100 Hz
        {65535, 44100, 65535},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(taps_setting_for(row.taps, row.rate), row.setting) << row.taps << " at " << row.rate;
        // A setting of 0 says that none is large enough, so there is nothing to scale back.
        if (row.setting != 0) {
            EXPECT_GE(scaled_taps(row.setting, row.rate), row.taps);
        }
    }
}

using Kind = CrossoverWarningKind;

// A change applied to fresh default settings, with the rate and the naming style to report in. The
// names decide how the advice spells the setting to raise, low.taps or taps_low; the names in
// parentheses are the same in both.
struct WarningCase {
    const char* name;
    void (*change)(BankSettings&);
    std::uint32_t rate;
    SettingNames names;
    std::vector<std::string> expected;  // the whole texts
};

// The advice is a setting, not a count at the rate: at 96 kHz, 901 stands for 1961 taps, and the
// advised 1633 for 3555. The row with 1635 taps shows that following the advice silences the
// warning. One high-pass tap for 20000 Hz is 1 - 2 · 20000 / 44100, about 0.093, so its level is
// -20.63 dB at every frequency and it can never fall 6 dB towards 0 Hz.
const WarningCase warning_cases[] = {
    {"the defaults", [](BankSettings&) {}, 44100, SettingNames::command_line, {}},
    {"the defaults at 192 kHz", [](BankSettings&) {}, 192000, SettingNames::command_line, {}},
    {"an 80 Hz crossover", [](BankSettings& s) { s.cross_mid_low = 80; }, 44100, SettingNames::command_line,
     {"at 44100 Hz the low band's 901 taps (NtapLow 901) are too few for its edges: its -6 dB point is at 93.6 Hz, "
      "17.0 % above its edge (CrossMidL 80 Hz) and its level is -1.74 dB; raise low.taps to 1635 to reach them"}},
    {"an 80 Hz crossover in the controls' names at 96 kHz", [](BankSettings& s) { s.cross_mid_low = 80; }, 96000,
     SettingNames::lv2,
     {"at 96000 Hz the low band's 1961 taps (NtapLow 901) are too few for its edges: its -6 dB point is at 93.6 Hz, "
      "17.0 % above its edge (CrossMidL 80 Hz) and its level is -1.73 dB; raise taps_low to 1633 to reach them"}},
    {"an 80 Hz crossover with enough taps", [](BankSettings& s) { s.cross_mid_low = 80; s.taps[0] = 1635; }, 44100,
     SettingNames::command_line, {}},
    // Without the tie the mid band is a band-pass of its own taps, measured on both sides.
    {"a short mid band of its own", [](BankSettings& s) { s.adjust = 0; s.taps[1] = 101; }, 44100,
     SettingNames::command_line,
     {"at 44100 Hz the mid band's 101 taps (NtapMid 101) are too few for its edges: it is less than 6 dB down at "
      "0 Hz, below its edge (CrossMidL 300 Hz) and its level is -1.01 dB; raise mid.taps to 219 to reach them"}},
    // With the tie the mid band is the others' complement: its own taps change nothing.
    {"a short mid band tied", [](BankSettings& s) { s.taps[1] = 1; }, 44100, SettingNames::command_line, {}},
    {"a one-tap high band", [](BankSettings& s) { s.taps[2] = 1; s.cross_mid_high = 20000; }, 44100,
     SettingNames::command_line,
     {"at 44100 Hz the high band's 1 tap (NtapHigh 1) is too few for its edges: it is less than 6 dB down at 0 Hz, "
      "below its edge (CrossMidH 20000 Hz) and its level is -20.63 dB; raise high.taps to 65 to reach them"}},
    {"a rate outside the range", [](BankSettings& s) { s.cross_mid_low = 80; }, 800, SettingNames::command_line, {}},
};

TEST(BandReachWarnings, SayABandThatFallsShortOfItsEdgesAndTheTapsThatReachThem)
{
    for (const WarningCase& c : warning_cases) {
        BankSettings settings = default_bank();
        c.change(settings);
        std::vector<std::string> texts;
        // No kernels are handed over here, so the rule has to design each band from the settings.
        for (const CrossoverWarning& warning : band_reach_warnings(settings, c.rate, nullptr, 0, c.names)) {
            EXPECT_EQ(warning.kind, Kind::band_misses_edge) << c.name;
            texts.push_back(warning.text);
        }
        // Comparing the whole lists checks the number, the order and the wording of the warnings
        // at once; an empty list demands silence.
        EXPECT_EQ(texts, c.expected) << c.name;
    }
}

// The plug-in passes the bank's kernels, delays and all; the command line lets the rule design
// each band: the same warnings.
TEST(BandReachWarnings, TheBanksKernelsGiveTheWarningsOfTheBandsDesignedAlone)
{
    BankSettings settings = default_bank();
    // Without the tie the mid band is a filter of its own, so its 151 taps can fall short; tied,
    // its count would not matter.
    settings.adjust = 0;
    settings.cross_low = 80;
    settings.cross_mid_low = 90;
    settings.taps = {901, 151, 31};
    // Unequal delays shift the kernels inside their common length. A delay changes the phase and
    // not the magnitude, so the measured levels and edges must not move.
    settings.delays = {5, 0, 40};
    for (std::uint32_t rate : {44100u, 96000u}) {
        CrossoverKernels kernels;
        ASSERT_TRUE(kernels.design(rate, bank_parameters(settings, rate)));
        const double* const bands[] = {kernels.kernel(0), kernels.kernel(1), kernels.kernel(2)};
        std::vector<std::string> from_bank, designed_here;
        for (const CrossoverWarning& w : band_reach_warnings(settings, rate, bands, kernels.length(), SettingNames::lv2))
            from_bank.push_back(w.text);
        for (const CrossoverWarning& w : band_reach_warnings(settings, rate, nullptr, 0, SettingNames::lv2))
            designed_here.push_back(w.text);
        // The two elements are indexed next, so a wrong count ends the test here. The high band's
        // 31 taps are enough and add no warning.
        ASSERT_EQ(from_bank.size(), 2u) << rate;  // the low and the mid band
        EXPECT_NE(from_bank[0].find("the low band"), std::string::npos) << from_bank[0];
        EXPECT_NE(from_bank[1].find("the mid band"), std::string::npos) << from_bank[1];
        EXPECT_EQ(from_bank, designed_here) << rate;
        // Both rules together, the tweeter's first.
        const std::vector<CrossoverWarning> all = bank_warnings(settings, rate, bands, kernels.length(), SettingNames::lv2);
        // One warning from the tweeter rule and the two about reach, which keep their own order
        // behind it.
        ASSERT_EQ(all.size(), 3u) << rate;
        EXPECT_EQ(all[0].kind, Kind::bass_to_tweeter);
        EXPECT_EQ(all[1].text, from_bank[0]);
    }
}

}  // namespace
