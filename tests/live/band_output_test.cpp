// The band writer's paths against the value-by-value reading (gain, clamp to a float's range,
// round to float): every band to its own output in order, for every remainder of four frames,
// at an offset into the outputs, with values beyond a float's range; for three bands and for
// any band count.
#include <gtest/gtest.h>

#include <cfloat>
#include <random>
#include <vector>

#include "live/band_output.h"

namespace tessivane::live {
namespace {

TEST(BandOutput, EveryPathWritesEachBandTimesItsGainToItsOwnOutput)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const double gains[band_channels] = {0.707945, 0.5, -0.25, 0.125, 1.0, -1.0};
    const BandWriters writers = band_writers();
    for (int path = 0; path < writers.count; ++path)
        for (const std::uint32_t count : {0u, 1u, 3u, 4u, 5u, 7u, 64u, 1023u}) {
            SCOPED_TRACE(testing::Message() << "path " << path << ", " << count << " frames");
            std::vector<double> frames(std::size_t(band_channels) * count);
            for (double& v : frames)
                v = uniform(random);
            if (count > 2) {
                frames[0] = 1e300;             // beyond a float: its limit
                frames[band_channels + 3] = -1e39;
                frames[2 * band_channels + 5] = 3e-45;  // below a float's smallest: rounds
            }
            const std::uint32_t at = 3;
            std::vector<std::vector<float>> out(band_channels, std::vector<float>(at + count + 2, -7.0f));
            float* outputs[band_channels];
            for (int c = 0; c < band_channels; ++c)
                outputs[c] = out[c].data();
            writers.paths[path](frames.data(), gains, outputs, at, count);
            for (int c = 0; c < band_channels; ++c) {
                EXPECT_EQ(out[c][at - 1], -7.0f);
                EXPECT_EQ(out[c][at + count], -7.0f);
                for (std::uint32_t i = 0; i < count; ++i)
                    ASSERT_EQ(out[c][at + i], to_output(gains[c] * frames[std::size_t(band_channels) * i + c]))
                        << "channel " << c << ", frame " << i;
            }
        }
}

// The path of any band count, for two, three and four bands, against the same reading.
TEST(BandOutput, AnyBandCountWritesEachBandTimesItsGainToItsOwnOutput)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const double gains[most_band_channels] = {0.707945, 0.5, -0.25, 0.125, 1.0, -1.0, 2.0, 0.0};
    for (const int bands : {2, 3, 4})
        for (const std::uint32_t count : {0u, 1u, 3u, 4u, 5u, 7u, 64u, 1023u}) {
            SCOPED_TRACE(testing::Message() << bands << " bands, " << count << " frames");
            const int channels = 2 * bands;
            std::vector<double> frames(std::size_t(channels) * count);
            for (double& v : frames)
                v = uniform(random);
            if (count > 2) {
                frames[1] = 1e300;
                frames[std::size_t(channels) + 2] = -1e39;
            }
            const std::uint32_t at = 3;
            std::vector<std::vector<float>> out(std::size_t(channels), std::vector<float>(at + count + 2, -7.0f));
            float* outputs[most_band_channels];
            for (int c = 0; c < channels; ++c)
                outputs[c] = out[std::size_t(c)].data();
            write_band_channels_any(frames.data(), gains, outputs, at, count, bands);
            for (int c = 0; c < channels; ++c) {
                EXPECT_EQ(out[std::size_t(c)][at - 1], -7.0f);
                EXPECT_EQ(out[std::size_t(c)][at + count], -7.0f);
                for (std::uint32_t i = 0; i < count; ++i)
                    ASSERT_EQ(out[std::size_t(c)][at + i],
                              to_output(gains[c] * frames[std::size_t(channels) * i + std::size_t(c)]))
                        << "channel " << c << ", frame " << i;
            }
        }
}

TEST(BandOutput, ValuesBeyondAFloatLeaveAsItsLimit)
{
    EXPECT_EQ(to_output(1e300), FLT_MAX);
    EXPECT_EQ(to_output(-1e39), -FLT_MAX);
    EXPECT_EQ(to_output(0.5), 0.5f);
}

}  // namespace
}  // namespace tessivane::live
