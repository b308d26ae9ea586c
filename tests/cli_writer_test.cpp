// The command-line host's AudioWriter on its own: the integers it makes at full scale, at the
// ties and one step beyond, in the containers that pack them differently, and the clip report
// that goes with them.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/audio/audio_writer.h"

namespace tessivane {
namespace {

class WriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessivane-writer-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dir_;
};

// Reads a file's samples back as the integers they hold.
std::vector<int> read_integers(const std::string& path, int bits)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (file == nullptr)
        return {};
    std::vector<int> values(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_int(file, values.data(), static_cast<sf_count_t>(values.size()));
    sf_close(file);
    for (int& value : values)
        value >>= 32 - bits;  // libsndfile gives them in the upper bits of 32
    return values;
}

TEST_F(WriterTest, IntegersRoundToNearestEvenAndClipOnlyWhatDoesNotFit)
{
    struct Sample {
        double steps;  // the value given, in steps of the format
        int written;
    };
    const Sample samples[] = {
        {0.0, 0},          {-1e-12, 0},        {0.4999, 0},       {0.5, 0},
        {-0.5, 0},         {1.5, 2},           {-1.5, -2},        {2.5, 2},
        {-0.5001, -1},     {-1.0, -1},         {-2.0, -2},
    };
    for (int bits : {16, 24}) {
        const double full = std::ldexp(1.0, bits - 1);
        for (const char* extension : {"wav", "aiff", "flac", "caf", "au"}) {
            const std::string path = dir_ + "/x" + std::to_string(bits) + "." + extension;
            SCOPED_TRACE(path);
            // Channel 0 the table's values, channel 1 the edges of full scale.
            const double edges[] = {1.0, -1.0, (full - 0.5001) / full, (full - 0.5) / full, -(full + 0.5) / full,
                                    -(full + 0.5001) / full, 1e300, -1e300, (full - 1.0) / full, -1.0, 0.0};
            static_assert(std::size(edges) == std::size(samples));
            const int edge_written[] = {int(full) - 1, -int(full), int(full) - 1, int(full) - 1, -int(full),
                                        -int(full),    int(full) - 1, -int(full), int(full) - 1, -int(full), 0};
            // +1.0, the tie just below it (rounded up to even), one beyond the tie below −1.0, ±1e300.
            const std::uint64_t edge_clips = 5;
            std::vector<double> interleaved;
            for (std::size_t i = 0; i < std::size(samples); ++i) {
                interleaved.push_back(samples[i].steps / full);
                interleaved.push_back(edges[i]);
            }
            OutputRequest request;
            request.format = bits == 16 ? SampleFormat::pcm16 : SampleFormat::pcm24;
            {
                AudioWriter writer(path, {"table", "edges"}, 44100, request, Existing::refuse, false, {}, false);
                writer.write(interleaved.data(), std::size(samples));
                writer.commit();
                const std::vector<ChannelOvers> overs = writer.overs();
                ASSERT_EQ(overs.size(), 1u) << "the table's values all fit";
                EXPECT_EQ(overs[0].channel, "edges");
                EXPECT_EQ(overs[0].overs, edge_clips);
            }
            const std::vector<int> written = read_integers(path, bits);
            ASSERT_EQ(written.size(), interleaved.size());
            for (std::size_t i = 0; i < std::size(samples); ++i) {
                EXPECT_EQ(written[2 * i], samples[i].written) << samples[i].steps << " steps";
                EXPECT_EQ(written[2 * i + 1], edge_written[i]) << "edge " << i;
            }
        }
    }
}

TEST_F(WriterTest, AFloatOutputReportsOnlyValuesBeyondFullScale)
{
    const std::vector<double> values = {1.0, -1.0, 1.0000001, -1.0000001, 0.5, NAN};
    OutputRequest request;
    request.format = SampleFormat::float32;
    AudioWriter writer(dir_ + "/f.wav", {"one"}, 44100, request, Existing::refuse, false);
    writer.write(values.data(), values.size());
    writer.commit();
    const std::vector<ChannelOvers> overs = writer.overs();
    ASSERT_EQ(overs.size(), 1u);
    EXPECT_EQ(overs[0].overs, 2u);
    EXPECT_EQ(overs[0].non_finite, 1u);
}

}  // namespace
}  // namespace tessivane
