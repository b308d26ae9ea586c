// Every topology's settings: the defaults a user starts from, their names, and the warnings of
// bands that miss their edges, in the names of the topology.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsp/crossover_kernels.h"
#include "settings/crossover_warnings.h"
#include "settings/speaker_keys.h"
#include "settings/speaker_settings.h"

namespace {

using namespace tessivane;

// Designs the speaker's real kernels at the rate and has speaker_warnings judge those taps, so the
// tests that call it cover layout, design and wording together. Texts come back with command-line
// names.
std::vector<CrossoverWarning> designed_warnings(const SpeakerSettings& speaker, std::uint32_t rate)
{
    CrossoverKernels kernels;
    EXPECT_TRUE(kernels.design(rate, speaker_layout(speaker, rate)));
    // Slots past the speaker's band count stay null; a two-way speaker fills only the first two.
    const double* bands[most_bands] = {};
    for (int b = 0; b < kernels.bands(); ++b)
        bands[b] = kernels.kernel(b);
    return speaker_warnings(speaker, rate, bands, kernels.length(), SettingNames::command_line);
}

TEST(SpeakerSettings, EveryTopologysDefaultsReachTheirEdgesAtEveryRate)
{
    for (int ways : {2, 3, 4})
        for (std::uint32_t rate : {44100u, 96000u, 192000u}) {
            const SpeakerSettings speaker = default_speaker_settings(ways);
            EXPECT_EQ(speaker.ways, ways);
            const auto warnings = designed_warnings(speaker, rate);
            // The streamed text is evaluated only when the expectation fails, that is when there
            // is a warning, so front() always has an element to read.
            EXPECT_TRUE(warnings.empty()) << ways << " ways at " << rate << ": " << warnings.front().text;
        }
}

TEST(SpeakerSettings, DefaultsSitWhereSuchSpeakersCrossOver)
{
    struct Case {
        int ways;
        std::vector<std::int32_t> crossovers;
    };
    for (const Case& c : {Case{2, {2000}}, Case{3, {300, 2000}}, Case{4, {80, 500, 3000}}}) {
        const SpeakerSettings speaker = default_speaker_settings(c.ways);
        EXPECT_EQ(speaker.adjust, 1);
        // A speaker has one crossover fewer than it has ways: for four ways k runs 0, 1, 2 against
        // 80, 500 and 3000 Hz.
        for (int k = 0; k + 1 < c.ways; ++k)
            EXPECT_EQ(speaker.crossover(k), c.crossovers[std::size_t(k)]) << c.ways << " ways, crossover " << k;
    }
}

TEST(SpeakerSettings, ThreeWaysAreTheComponentsValuesBothWays)
{
    SettingValues values = default_setting_values();
    values[std::size_t(schema_index(SettingRole::taps, 1))] = 1201;
    values[std::size_t(schema_index(SettingRole::edge, 3))] = 2400;
    values[std::size_t(schema_index(SettingRole::gain, 2))] = -0.5;
    values[std::size_t(schema_index(SettingRole::tie))] = 0;
    // The comparison takes in the untouched entries too, so a value dropped in either direction
    // shows.
    EXPECT_EQ(three_way_values(three_way_speaker(values)), values);
    // The round trip alone would still pass if both conversions swapped the same two bands;
    // reading one band directly pins the mapping.
    EXPECT_EQ(three_way_speaker(default_setting_values()).band(0).taps, 901);
}

TEST(SpeakerKeys, EveryTopologyNamesItsBandsAndEdges)
{
    struct Case {
        int ways;
        std::vector<std::string> edges;  // command line, then LV2
        std::vector<std::string> symbols;
    };
    const Case cases[] = {
        {2, {"crossover.low", "crossover.high"}, {"cross_low", "cross_high"}},
        {3,
         {"crossover.low", "crossover.mid-low", "crossover.mid-high", "crossover.high"},
         {"cross_low", "cross_mid_low", "cross_mid_high", "cross_high"}},
        {4,
         {"crossover.sub", "crossover.low-low", "crossover.low-high", "crossover.mid-low", "crossover.mid-high",
          "crossover.high"},
         {"cross_sub", "cross_low_low", "cross_low_high", "cross_mid_low", "cross_mid_high", "cross_high"}},
    };
    for (const Case& c : cases) {
        // Each crossover has two edges, one for the band on either side, so two, three and four
        // ways have 2, 4 and 6 edges.
        for (int e = 0; e < 2 * (c.ways - 1); ++e) {
            EXPECT_EQ(edge_key(c.ways, e, SettingNames::command_line), c.edges[std::size_t(e)]);
            EXPECT_EQ(edge_key(c.ways, e, SettingNames::lv2), c.symbols[std::size_t(e)]);
        }
        // Asks for the first index past the last edge, 2 for two ways and 6 for four.
        EXPECT_EQ(edge_key(c.ways, 2 * (c.ways - 1), SettingNames::command_line), "");
    }
    // Bands count from the lowest, so band 0 of four is the sub and band 1 of two is the high. The
    // command line puts the band before the key, LV2 after it.
    EXPECT_EQ(band_key(4, 0, BandKey::taps, SettingNames::command_line), "sub.taps");
    EXPECT_EQ(band_key(2, 1, BandKey::mono, SettingNames::lv2), "mono_high");
    EXPECT_EQ(band_key(2, 2, BandKey::taps, SettingNames::command_line), "");
}

TEST(SpeakerWarnings, ABandShortOfItsEdgeIsNamedAsItsTopologyNamesIt)
{
    SpeakerSettings four = default_speaker_settings(4);
    // At 44100 Hz 901 taps last about 20 ms, under two cycles of 80 Hz.
    four.band(0).taps = 901;  // far too few for 80 Hz; tied, the edge read is the low band's
    const auto warnings = designed_warnings(four, 44100);
    // Stops the test here on any other count, since the lines below index the first warning.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].kind, CrossoverWarningKind::band_misses_edge);
    EXPECT_NE(warnings[0].text.find("the sub band's 901 taps (sub.taps 901)"), std::string::npos) << warnings[0].text;
    EXPECT_NE(warnings[0].text.find("(crossover.low-low 80 Hz)"), std::string::npos) << warnings[0].text;
    EXPECT_NE(warnings[0].text.find("raise sub.taps to"), std::string::npos) << warnings[0].text;

    SpeakerSettings two = default_speaker_settings(2);
    // At 48000 Hz 11 taps last about 0.23 ms, less than half a cycle of the 2000 Hz crossover.
    two.band(1).taps = 11;  // a tweeter band that lets bass through
    two.adjust = 0;
    bool tweeter = false;
    // Other warnings may accompany this one, so the loop looks for a single warning with both the
    // kind and the advice.
    for (const CrossoverWarning& warning : designed_warnings(two, 48000))
        tweeter = tweeter || (warning.kind == CrossoverWarningKind::bass_to_tweeter &&
                              warning.text.find("raise high.taps") != std::string::npos);
    EXPECT_TRUE(tweeter);
}

}  // namespace
