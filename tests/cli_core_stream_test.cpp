// The core's stream (cli/core/core_stream.h) against the component's: three-way settings played
// on the core give what the component gives the player, value for value, chunk timing and
// drain included; and the stream keeps its contract for two and four ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cli/core/core_stream.h"
#include "cli/host/component_module.h"
#include "cli/host/crossover_stream.h"
#include "settings/plugin_values.h"
#include "settings/speaker_settings.h"

namespace tessivane {
namespace {

std::vector<double> noise(std::size_t frames)
{
    std::vector<double> values(2 * frames);
    std::uint32_t state = 99;
    for (double& x : values) {
        state = state * 1664525u + 1013904223u;
        x = 0.9 * (static_cast<double>(state >> 8) / 16777216.0 - 0.5);
    }
    return values;
}

// The module's settings are its globals: one load for the whole test.
const ComponentModule& module()
{
    static const ComponentModule loaded(TESSIVANE_MODULE_PATH);
    return loaded;
}

// Every value the stream gives for `input` in chunks of `chunk` frames, as one track.
template <class Push>
std::vector<double> played(const std::vector<double>& input, std::size_t chunk, Push push)
{
    std::vector<double> out;
    const std::size_t frames = input.size() / 2;
    for (std::size_t start = 0; start < frames; start += chunk) {
        const std::size_t count = std::min(chunk, frames - start);
        push(input.data() + 2 * start, count, start + count == frames, out);
    }
    return out;
}

TEST(CoreStream, ThreeWaySettingsOnTheCoreGiveTheComponentsOutputBitForBit)
{
    const struct {
        const char* name;
        void (*change)(SpeakerSettings&);
    } variants[] = {
        {"the defaults", [](SpeakerSettings&) {}},
        {"untied, edges apart, delays, an inverted band",
         [](SpeakerSettings& s) {
             s.adjust = 0;
             s.edges = {250, 230, 4200, 3900};
             s.band(0).delay = 12;
             s.band(2).delay = 31;
             s.band(1).gain = -0.5;
             s.band(2).taps = 451;
         }},
        {"tied, the mid band delayed and muted low band",
         [](SpeakerSettings& s) {
             s.band(1).delay = 40;
             s.band(0).gain = 0.0;
             s.set_crossover(0, 120);
         }},
    };
    const std::vector<double> input = noise(9000);
    for (const auto& variant : variants) {
        SpeakerSettings speaker = default_speaker_settings(3);
        variant.change(speaker);
        const SettingsImageBytes image = settings_image(three_way_values(speaker));
        module().load_settings(Bytes(image.begin(), image.end()));
        for (std::uint32_t rate : {44100u, 96000u}) {
            SCOPED_TRACE(std::string(variant.name) + " at " + std::to_string(rate) + " Hz");
            DspHandle dsp = module().create_dsp();
            CrossoverStream component(*dsp);
            const std::vector<double> expected =
                played(input, 1500, [&](const double* stereo, std::size_t frames, bool last, std::vector<double>& out) {
                    component.push(stereo, frames, rate, last, [&](const double* values, std::size_t count) {
                        out.insert(out.end(), values, values + count * band_channels);
                    });
                });
            CoreStream core(speaker, rate);
            std::vector<double> chunk;
            const std::vector<double> got =
                played(input, 1500, [&](const double* stereo, std::size_t frames, bool last, std::vector<double>& out) {
                    core.push(stereo, frames, last, chunk);
                    out.insert(out.end(), chunk.begin(), chunk.end());
                });
            ASSERT_EQ(core.channels(), band_channels);
            ASSERT_FALSE(expected.empty());
            ASSERT_EQ(got.size(), expected.size());
            std::size_t differing = 0;
            for (std::size_t i = 0; i < got.size(); ++i)
                differing += got[i] != expected[i];
            EXPECT_EQ(differing, 0u);
        }
    }
    module().load_settings(module().default_image());
}

// Whole blocks while the track lasts, then the drain; a track's end starts the next afresh, so
// two tracks give the same output. A bank beyond the block limit (every setting fits at the
// rates a host takes, so only a rate beyond them gets there) is refused with the reason.
TEST(CoreStream, EachTrackEndsWithItsDrainAndTheNextStartsAfresh)
{
    for (int ways : {2, 4}) {
        SCOPED_TRACE(std::to_string(ways) + " ways");
        CoreStream stream(default_speaker_settings(ways), 48000);
        const std::vector<double> input = noise(3000);
        const std::uint32_t block = stream.bank().block_length;
        std::vector<double> first;
        stream.push(input.data(), 3000, true, first);
        std::vector<double> second;
        stream.push(input.data(), 3000, true, second);
        EXPECT_EQ(first, second);
        const std::size_t frames = first.size() / static_cast<std::size_t>(stream.channels());
        EXPECT_EQ(frames % block, 0u);
        EXPECT_GE(frames, 3000u + stream.bank().kernel_span - 1);
        // Less than a block is withheld: nothing comes out until the block is whole.
        const std::vector<double> short_of_a_block = noise(block - 1);
        std::vector<double> part;
        stream.push(short_of_a_block.data(), block - 1, false, part);
        EXPECT_TRUE(part.empty());
        stream.reset();
    }
    SpeakerSettings huge = default_speaker_settings(4);
    huge.band(0).taps = 65535;
    try {
        CoreStream refused(huge, 2 * 768000);
        ADD_FAILURE() << "a bank beyond the block limit was built";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("above the core's limit"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace tessivane
