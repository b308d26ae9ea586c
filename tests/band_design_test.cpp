// The design of two, three and four bands against the independent model (band_model.h). Three
// ways must be design_kernels' kernels exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "band_model.h"
#include "dsp/band_design.h"
#include "dsp/crossover_design.h"

namespace {

using tessivane::BandLayout;
using Real = long double;

// Rounding of the double design against long double: a few eps of the kernel's largest tap
// (at most 1) per formula, and the complement adds up to four bands' errors; 1e-13 leaves a
// wide margin while a wrong edge, window or sign is off by 1e-4 or more.
constexpr Real tolerance = 1e-13L;

struct Case {
    int bands;
    std::vector<double> crossovers;  // bands − 1
    std::vector<std::uint32_t> taps;
    std::vector<std::uint32_t> delays;
};

// The model's kernels, each `length` long.
std::vector<std::vector<Real>> model_kernels(const Case& c, bool tie, std::uint32_t rate, std::uint64_t length)
{
    return band_model::kernels(band_model::crossover_speaker(c.bands, c.crossovers, c.taps, c.delays, tie), rate,
                               length);
}

BandLayout layout_of(const Case& c, bool tie)
{
    BandLayout layout = tessivane::crossover_layout(c.bands, c.crossovers.data(), tie);
    for (int b = 0; b < c.bands; ++b) {
        layout.taps[b] = c.taps[b];
        layout.delays[b] = c.delays[b];
    }
    return layout;
}

std::vector<std::vector<double>> designed(const BandLayout& layout, std::uint32_t rate, std::uint64_t length)
{
    std::vector<std::vector<double>> kernels(layout.bands, std::vector<double>(length, -1.0));
    std::vector<double*> out;
    for (auto& k : kernels)
        out.push_back(k.data());
    EXPECT_TRUE(tessivane::design_band_kernels(layout, rate, length, out.data()));
    return kernels;
}

const Case cases[] = {
    {2, {2000}, {301, 301}, {0, 0}},
    {2, {2500}, {201, 455}, {3, 0}},
    {3, {300, 2000}, {901, 701, 301}, {0, 0, 0}},
    {3, {250, 3000}, {601, 701, 201}, {0, 5, 2}},
    {4, {80, 500, 3000}, {2001, 901, 401, 201}, {0, 0, 0, 0}},
    {4, {60, 400, 4000}, {1501, 1201, 301, 101}, {4, 0, 9, 1}},
};
const std::uint32_t rates[] = {44100, 96000};

TEST(BandDesign, EveryTopologyWithAndWithoutTheTieMatchesTheModelAtBothRates)
{
    for (const Case& c : cases)
        for (bool tie : {false, true})
            for (std::uint32_t rate : rates) {
                const BandLayout layout = layout_of(c, tie);
                const std::uint64_t length = tessivane::layout_length(layout) + 3;
                const auto ours = designed(layout, rate, length);
                const auto model = model_kernels(c, tie, rate, length);
                Real worst = 0;
                for (int b = 0; b < c.bands; ++b)
                    for (std::uint64_t j = 0; j < length; ++j)
                        worst = std::max(worst, std::fabs(Real(ours[b][j]) - model[b][j]));
                EXPECT_LE(worst, tolerance) << c.bands << " bands, tie " << tie << ", " << rate << " Hz";
            }
}

TEST(BandDesign, WithTheTieAndEqualDelaysTheBandsSumToAPureDelay)
{
    for (const Case& c : cases)
        for (std::uint32_t rate : rates) {
            Case same = c;
            std::fill(same.delays.begin(), same.delays.end(), 2u);
            const BandLayout layout = layout_of(same, true);
            const std::uint64_t length = tessivane::layout_length(layout);
            const auto ours = designed(layout, rate, length);
            const std::uint64_t centre = 2 + (tessivane::layout_span(layout) - 1) / 2;
            double worst = 0;
            for (std::uint64_t j = 0; j < length; ++j) {
                double sum = 0;
                for (int b = 0; b < c.bands; ++b)
                    sum += ours[b][j];
                worst = std::max(worst, std::fabs(sum - (j == centre ? 1.0 : 0.0)));
            }
            EXPECT_LE(worst, 4e-16) << c.bands << " bands, " << rate << " Hz";
        }
}

TEST(BandDesign, ThreeWaysAreTheComponentsKernelsBitForBit)
{
    struct Three {
        std::uint32_t taps[3];
        double edges[4];  // CrossLow, CrossMidL, CrossMidH, CrossHigh as the bank reads them
        bool tie;
        std::uint32_t delays[3];
    };
    const Three threes[] = {
        {{901, 701, 301}, {300, 300, 2000, 2000}, true, {0, 0, 0}},
        {{901, 701, 301}, {250, 300, 2000, 2400}, false, {0, 0, 0}},
        {{1, 3, 5}, {300, 300, 2000, 2000}, true, {0, 1, 2}},
        {{4001, 901, 1301}, {80, 100, 1800, 2000}, false, {7, 0, 3}},
    };
    for (const Three& t : threes)
        for (std::uint32_t rate : rates) {
            BandLayout layout;
            layout.bands = 3;
            layout.tie = t.tie;
            for (int i = 0; i < 4; ++i)
                layout.edges[i] = t.edges[i];
            for (int b = 0; b < 3; ++b) {
                layout.taps[b] = t.taps[b];
                layout.delays[b] = t.delays[b];
            }
            const std::uint64_t length = tessivane::layout_length(layout) + 5;
            const auto ours = designed(layout, rate, length);
            std::vector<double> theirs[3];
            for (auto& k : theirs)
                k.assign(length, 0.0);
            ASSERT_TRUE(tessivane::design_kernels(t.taps[0], t.taps[1], t.taps[2], t.edges[0], t.edges[1], t.edges[2],
                                                  t.edges[3], t.tie ? 1 : 0, rate, t.delays[0], t.delays[1],
                                                  t.delays[2], std::uint32_t(length), theirs[0].data(),
                                                  theirs[1].data(), theirs[2].data()));
            for (int b = 0; b < 3; ++b)
                EXPECT_EQ(ours[b], theirs[b]) << "band " << b << ", tie " << t.tie << ", " << rate << " Hz";
        }
}

TEST(BandDesign, TheTieReadsEachCrossoverOnTheComplementBandsSide)
{
    // Own edges that differ within each pair: with the tie, the complement band's win.
    struct Row {
        int bands;
        std::vector<double> edges;
        std::vector<double> lower, upper;  // per band, as read with the tie
    };
    const Row rows[] = {
        {2, {1900, 2000}, {0, 2000}, {2000, 0}},
        {3, {250, 300, 2000, 2400}, {0, 300, 2000}, {300, 2000, 0}},
        {4, {70, 80, 450, 500, 3000, 3300}, {0, 80, 500, 3000}, {80, 500, 3000, 0}},
    };
    for (const Row& row : rows) {
        BandLayout layout;
        layout.bands = row.bands;
        layout.tie = true;
        std::copy(row.edges.begin(), row.edges.end(), layout.edges.begin());
        for (int b = 0; b < row.bands; ++b) {
            EXPECT_EQ(tessivane::lower_edge(layout, b), row.lower[b]) << row.bands << " bands, band " << b;
            EXPECT_EQ(tessivane::upper_edge(layout, b), row.upper[b]) << row.bands << " bands, band " << b;
        }
    }
}

TEST(BandDesign, BandNamesAndComplementsFollowTheTopology)
{
    EXPECT_EQ(std::string(tessivane::band_name(2, 0)) + tessivane::band_name(2, 1), "lowhigh");
    EXPECT_EQ(std::string(tessivane::band_name(4, 0)) + tessivane::band_name(4, 3), "subhigh");
    EXPECT_STREQ(tessivane::band_name(3, 1), "mid");
    EXPECT_EQ(tessivane::band_name(3, 3), nullptr);
    EXPECT_EQ(tessivane::band_name(5, 0), nullptr);
    EXPECT_EQ(tessivane::complement_band(2), 1);
    EXPECT_EQ(tessivane::complement_band(3), 1);
    EXPECT_EQ(tessivane::complement_band(4), 2);
}

TEST(BandDesign, EdgeOrderCarriesTheThreeWayRulesOver)
{
    struct Row {
        int bands;
        bool tie;
        std::vector<double> edges;
        bool in_order;
    };
    const Row rows[] = {
        {2, true, {2000, 2000}, true},
        {2, false, {2200, 1800}, true},  // neighbours may overlap
        {3, false, {250, 300, 2000, 2400}, true},
        {3, false, {350, 300, 2000, 2400}, true},   // the low-pass above the mid band's lower edge
        {3, false, {2100, 300, 2000, 2400}, false}, // the low-pass above the mid band's upper edge
        {3, false, {250, 300, 2000, 290}, false},   // the high-pass below the mid band's lower edge
        {3, false, {250, 2100, 2000, 2400}, false}, // the mid band's edges exchanged
        {3, true, {300, 300, 300, 300}, false},
        {4, true, {80, 80, 500, 500, 3000, 3000}, true},
        {4, true, {80, 80, 600, 500, 3000, 3000}, true},  // the tie reads the mid band's 500
        {4, true, {80, 80, 3000, 3000, 500, 500}, false},
        {4, false, {90, 80, 520, 450, 3100, 3000}, true},
        {4, false, {460, 80, 520, 450, 3100, 3000}, false},  // the sub band past the mid band's lower edge
    };
    for (const Row& row : rows) {
        BandLayout layout;
        layout.bands = row.bands;
        layout.tie = row.tie;
        std::copy(row.edges.begin(), row.edges.end(), layout.edges.begin());
        EXPECT_EQ(tessivane::edges_in_order(layout), row.in_order)
            << row.bands << " bands, tie " << row.tie << ", first edges " << row.edges[0] << ", " << row.edges[1];
    }
}

TEST(BandDesign, RefusesWhatItCannotDesign)
{
    const double crossovers[] = {300, 2000, 5000};
    BandLayout layout = tessivane::crossover_layout(3, crossovers, true);
    layout.taps = {11, 9, 7, 1};
    layout.delays = {0, 4, 0, 0};
    std::vector<double> k[3];
    for (auto& v : k)
        v.assign(16, 7.0);
    double* out[] = {k[0].data(), k[1].data(), k[2].data()};
    EXPECT_FALSE(tessivane::design_band_kernels(layout, 44100, 14, out));  // 11 taps + 4 > 14
    EXPECT_FALSE(tessivane::design_band_kernels(layout, 0, 16, out));
    layout.bands = 5;
    EXPECT_FALSE(tessivane::design_band_kernels(layout, 44100, 16, out));
    for (auto& v : k)
        EXPECT_EQ(v, std::vector<double>(16, 7.0));
}

}  // namespace

namespace {

double magnitude_db(const std::vector<double>& h, double hz, double rate)
{
    const double pi = 3.14159265358979323846;
    long double re = 0, im = 0;
    for (std::size_t n = 0; n < h.size(); ++n) {
        re += h[n] * std::cos(2 * pi * hz * double(n) / rate);
        im -= h[n] * std::sin(2 * pi * hz * double(n) / rate);
    }
    return 20.0 * std::log10(std::max(1e-30, double(std::sqrt(re * re + im * im))));
}

}  // namespace

// Tied, four ways' sub and low bands meet at a crossover the complement (mid) band does not
// touch. Their slopes there must be each other's complement, or the mid band takes what their
// sum leaves over at that crossover: bass in the midrange driver.
TEST(BandDesign, TiedFourWaysLeaveNoBassInTheMidBand)
{
    const std::uint32_t rate = 44100;
    const double crossovers[] = {80, 500, 3000};
    BandLayout layout = tessivane::crossover_layout(4, crossovers, true);
    layout.taps = {3381, 2629, 421, 201};
    const std::uint64_t length = tessivane::layout_length(layout);
    const auto kernels = designed(layout, rate, length);
    for (double hz : {20.0, 40.0, 60.0, 80.0, 100.0, 160.0})
        EXPECT_LT(magnitude_db(kernels[2], hz, rate), -120.0) << hz << " Hz";
    // The sub and low bands add up to the low band's own low-pass: -6 dB each at 80 Hz.
    EXPECT_NEAR(magnitude_db(kernels[0], 80.0, rate), -6.02, 0.05);
    EXPECT_NEAR(magnitude_db(kernels[1], 80.0, rate), -6.02, 0.05);
}
