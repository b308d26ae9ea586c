// `tessivane process`, `response` and `kernels` for two, three and four ways end to end: the
// built command on files in a temporary folder, its outputs read back with libsndfile and held
// against the independent band model (tests/band_model.h). Three ways play through the
// component, two and four ways on the core.
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "band_model.h"
#include "cli_support.h"
#include "settings/bank_parameters.h"

namespace tessivane::cli_test {
namespace {

std::vector<double> noise(std::size_t frames, std::uint32_t seed = 12345)
{
    std::vector<double> values(2 * frames);
    std::uint32_t state = seed;
    for (double& x : values) {
        state = state * 1664525u + 1013904223u;
        x = 0.5 * (static_cast<double>(state >> 8) / 16777216.0 - 0.5);
    }
    return values;
}

const char* const names_of[5][4] = {{}, {}, {"low", "high"}, {"low", "mid", "high"}, {"sub", "low", "mid", "high"}};

// A speaker of each topology, in the units of the command line (taps and delays at 44100 Hz):
// crossovers, taps and the delays of the lowest and highest bands.
struct Topology {
    int ways;
    std::string crossover;
    std::vector<double> crossovers;
    std::vector<std::int32_t> taps;
    std::int32_t lowest_delay;
    std::int32_t highest_delay;
};

const Topology topologies[] = {
    {2, "2000", {2000}, {201, 151}, 5, 3},
    {3, "300,3000", {300, 3000}, {301, 201, 101}, 5, 3},
    {4, "100,600,4000", {100, 600, 4000}, {401, 301, 201, 101}, 5, 3},
};

// The command line's settings of a topology: every band at unit gain. Three ways leave `ways`
// unset, so that they are today's command line.
std::vector<std::string> settings_of(const Topology& t, bool tie)
{
    std::vector<std::string> args;
    if (t.ways != 3)
        args = {"-s", "ways=" + std::to_string(t.ways)};
    for (const std::string& assignment :
         {"crossover=" + t.crossover, std::string("adjust=") + (tie ? "1" : "0"),
          std::string(names_of[t.ways][0]) + ".delay=" + std::to_string(t.lowest_delay),
          std::string(names_of[t.ways][t.ways - 1]) + ".delay=" + std::to_string(t.highest_delay)}) {
        args.push_back("-s");
        args.push_back(assignment);
    }
    for (int b = 0; b < t.ways; ++b) {
        args.push_back("-s");
        args.push_back(std::string(names_of[t.ways][b]) + ".taps=" + std::to_string(t.taps[std::size_t(b)]));
        args.push_back("-s");
        args.push_back(std::string(names_of[t.ways][b]) + ".gain=1");
    }
    return args;
}

// The model's speaker at `rate`, its counts scaled by the rule every host shares.
band_model::Speaker model_of(const Topology& t, bool tie, std::uint32_t rate)
{
    std::vector<std::uint32_t> taps;
    std::vector<std::uint32_t> delays(std::size_t(t.ways), 0);
    for (std::int32_t count : t.taps)
        taps.push_back(scaled_taps(count, rate));
    delays.front() = scaled_delay(t.lowest_delay, rate);
    delays.back() = scaled_delay(t.highest_delay, rate);
    return band_model::crossover_speaker(t.ways, t.crossovers, taps, delays, tie);
}

// What the aligned output of `input` (interleaved stereo) is by the model: 2 × bands channels
// a frame, input length + largest delay frames.
std::vector<double> model_output(const band_model::Speaker& s, std::uint32_t rate, const std::vector<double>& input)
{
    const std::size_t frames = input.size() / 2;
    std::uint32_t largest_delay = 0;
    for (std::uint32_t d : s.delays)
        largest_delay = std::max(largest_delay, d);
    const std::size_t kept = frames + largest_delay;
    const std::size_t lead = band_model::centre(s);
    const auto kernels = band_model::kernels(s, rate, band_model::length(s));
    const std::size_t channels = 2 * std::size_t(s.bands);
    std::vector<double> out(kept * channels);
    for (int c = 0; c < 2; ++c) {
        std::vector<band_model::Real> side(frames);
        for (std::size_t i = 0; i < frames; ++i)
            side[i] = input[2 * i + std::size_t(c)];
        for (int b = 0; b < s.bands; ++b) {
            const auto band = band_model::convolve(kernels[std::size_t(b)], side, lead + kept);
            for (std::size_t i = 0; i < kept; ++i)
                out[i * channels + 2 * std::size_t(b) + std::size_t(c)] = static_cast<double>(band[lead + i]);
        }
    }
    return out;
}

class TopologyTest : public CliTest {};

// Every output channel within 1e-12 of the model for each topology, tie and rate; with the tie
// the bands, each moved back by its own delay, sum to the input.
TEST_F(TopologyTest, ProcessGivesTheModelsBandsForEveryTopologyTieAndRate)
{
    constexpr std::size_t frames = 2000;
    const std::vector<double> input = noise(frames);
    for (std::uint32_t rate : {44100u, 96000u}) {
        write_audio(path("in.wav"), 2, static_cast<int>(rate), input);
        for (const Topology& t : topologies) {
            for (bool tie : {true, false}) {
                SCOPED_TRACE(std::to_string(t.ways) + " ways, tie " + (tie ? "on" : "off") + ", " +
                             std::to_string(rate) + " Hz");
                std::vector<std::string> args = {"--defaults", "process", "in.wav", "-o", "out/bands.wav",
                                                 "--format", "double", "--force"};
                const std::vector<std::string> settings = settings_of(t, tie);
                args.insert(args.end(), settings.begin(), settings.end());
                const CommandResult result = run(args);
                ASSERT_EQ(result.exit_code, 0) << describe(result);
                const Audio out = read_audio(path("out/bands.wav"));
                const band_model::Speaker s = model_of(t, tie, rate);
                const std::vector<double> expected = model_output(s, rate, input);
                ASSERT_EQ(out.channels, 2 * t.ways);
                ASSERT_EQ(out.values.size(), expected.size());
                double largest = 0.0;
                for (std::size_t i = 0; i < expected.size(); ++i)
                    largest = std::max(largest, std::abs(out.values[i] - expected[i]));
                EXPECT_LT(largest, 1e-12);
                if (!tie)
                    continue;
                double off = 0.0;
                for (std::size_t i = 0; i < frames; ++i)
                    for (int c = 0; c < 2; ++c) {
                        double sum = 0.0;
                        for (int b = 0; b < t.ways; ++b)
                            sum += out.at(i + s.delays[std::size_t(b)], 2 * b + c);
                        off = std::max(off, std::abs(sum - input[2 * i + std::size_t(c)]));
                    }
                EXPECT_LT(off, 1e-12);
            }
        }
    }
}

// The mask libsndfile reads back from a band file of each topology, and the one in the header.
TEST_F(TopologyTest, BandFilesCarryTheStandardLayoutOfTheirChannelCount)
{
    write_audio(path("in.wav"), 2, 44100, noise(1000));
    const struct {
        int ways;
        std::vector<int> positions;
        unsigned mask;
        const char* note;
    } cases[] = {
        {2,
         {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT},
         0x33,
         "4 channels LowL LowR HighL HighR"},
        {3,
         {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
          SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT},
         0x3F,
         "6 channels LowL LowR MidL MidR HighL HighR"},
        {4,
         {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
          SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT},
         0x63F,
         "8 channels SubL SubR LowL LowR MidL MidR HighL HighR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ways) + " ways");
        const std::string output = "out/bands" + std::to_string(c.ways) + ".wav";
        const CommandResult result =
            run({"--defaults", "process", "in.wav", "-o", output, "-s", "ways=" + std::to_string(c.ways)});
        ASSERT_EQ(result.exit_code, 0) << describe(result);
        EXPECT_NE(result.out.find(c.note), std::string::npos) << result.out;
        SF_INFO info{};
        SNDFILE* file = sf_open(path(output).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        std::vector<int> positions(std::size_t(info.channels));
        EXPECT_EQ(sf_command(file, SFC_GET_CHANNEL_MAP_INFO, positions.data(),
                             static_cast<int>(positions.size() * sizeof(int))),
                  SF_TRUE);
        sf_close(file);
        EXPECT_EQ(positions, c.positions);
        // WAVE_FORMAT_EXTENSIBLE: the mask follows the format tag, channels, rate, byte rate,
        // block align, bits, extension size and valid bits, 20 bytes into the chunk's data.
        std::ifstream in(path(output), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t fmt = bytes.find("fmt ");
        ASSERT_NE(fmt, std::string::npos);
        unsigned mask = 0;
        for (int i = 0; i < 4; ++i)
            mask |= unsigned(static_cast<unsigned char>(bytes[fmt + 8 + 20 + std::size_t(i)])) << (8 * i);
        EXPECT_EQ(mask, c.mask);
    }
}

// --split of a four-way run: a stereo file a band, named after it, each its pair of the band file.
TEST_F(TopologyTest, SplitWritesAFileForEachOfTheFourBands)
{
    write_audio(path("in.wav"), 2, 44100, noise(1500));
    const CommandResult whole =
        run({"--defaults", "process", "in.wav", "-o", "out/all.wav", "--format", "double", "-s", "ways=4"});
    ASSERT_EQ(whole.exit_code, 0) << describe(whole);
    const CommandResult split = run(
        {"--defaults", "process", "in.wav", "-o", "out/x.wav", "--format", "double", "--split", "-s", "ways=4"});
    ASSERT_EQ(split.exit_code, 0) << describe(split);
    EXPECT_NE(split.out.find("out/x.sub.wav, out/x.low.wav, out/x.mid.wav, out/x.high.wav"), std::string::npos)
        << split.out;
    EXPECT_NE(split.out.find("4 stereo files"), std::string::npos) << split.out;
    const Audio all = read_audio(path("out/all.wav"));
    for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE(names_of[4][b]);
        const Audio pair = read_audio(path(std::string("out/x.") + names_of[4][b] + ".wav"));
        ASSERT_EQ(pair.channels, 2);
        ASSERT_EQ(pair.frames(), all.frames());
        for (std::size_t i = 0; i < all.frames(); ++i)
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(pair.at(i, c), all.at(i, 2 * b + c)) << "frame " << i;
    }
    EXPECT_EQ(entries("out").size(), 5u);
}

// A band summed to mono carries the mean of its two sides in both channels, after the gains;
// the other bands are as they were, and a gain scales its band. Two and four ways on the core,
// three ways after the component; --as-player, which writes what the player gets, leaves the
// mono band out and says so.
TEST_F(TopologyTest, AMonoBandCarriesTheMeanOfItsSidesInBothChannels)
{
    write_audio(path("in.wav"), 2, 44100, noise(1500, 777));
    const struct {
        std::vector<std::string> ways;  // empty: three ways, unset
        std::string mono;               // the band summed to mono
        int band;
        std::string gained;             // a band at half gain, inverted
        int gained_band;
        bool as_player;
    } cases[] = {
        {{"-s", "ways=4"}, "sub", 0, "high", 3, false},
        {{"-s", "ways=2"}, "low", 0, "high", 1, false},
        {{"-s", "ways=4"}, "mid", 2, "low", 1, false},
        {{}, "mid", 1, "high", 2, false},
        {{}, "mid", -1, "high", 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.ways.empty() ? std::string("three ways") : c.ways[1]) + ", " + c.mono + ".mono" +
                     (c.as_player ? ", --as-player" : ""));
        const auto run_with = [&](const std::string& output, const std::vector<std::string>& more) {
            std::vector<std::string> args = {"--defaults", "process", "in.wav", "-o", output, "--format", "double",
                                             "--force"};
            if (c.as_player)
                args.push_back("--as-player");
            args.insert(args.end(), c.ways.begin(), c.ways.end());
            args.insert(args.end(), more.begin(), more.end());
            const CommandResult result = run(args);
            EXPECT_EQ(result.exit_code, 0) << describe(result);
            return result;
        };
        run_with("out/unit.wav", {"-s", c.gained + ".gain=1"});
        const std::vector<std::string> half_inverted = {"-s", c.gained + ".gain=0.5", "-s", c.gained + ".invert=on"};
        run_with("out/gained.wav", half_inverted);
        std::vector<std::string> with_mono = half_inverted;
        with_mono.insert(with_mono.end(), {"-s", c.mono + ".mono=on"});
        const CommandResult mixed = run_with("out/mixed.wav", with_mono);
        EXPECT_EQ(mixed.err.find("the player has no mono band") != std::string::npos, c.as_player) << mixed.err;
        const Audio unit = read_audio(path("out/unit.wav"));
        const Audio gained = read_audio(path("out/gained.wav"));
        const Audio out = read_audio(path("out/mixed.wav"));
        ASSERT_EQ(out.values.size(), gained.values.size());
        ASSERT_EQ(unit.values.size(), gained.values.size());
        double gain_off = 0.0;
        double mono_off = 0.0;
        for (std::size_t i = 0; i < out.frames(); ++i)
            for (int band = 0; band < out.channels / 2; ++band)
                for (int side = 0; side < 2; ++side) {
                    const int channel = 2 * band + side;
                    if (band == c.gained_band)
                        gain_off = std::max(gain_off, std::abs(gained.at(i, channel) + 0.5 * unit.at(i, channel)));
                    const double want = band == c.band ? 0.5 * (gained.at(i, 2 * band) + gained.at(i, 2 * band + 1))
                                                       : gained.at(i, channel);
                    mono_off = std::max(mono_off, std::abs(out.at(i, channel) - want));
                }
        EXPECT_LT(gain_off, 1e-15);
        EXPECT_EQ(mono_off, 0.0);
    }
}

// The warnings of two and four ways in process's and response's report, naming the topology's
// keys, and taps=auto bringing the low band to its edge.
TEST_F(TopologyTest, TwoAndFourWaysAreWarnedOfBandsShortOfTheirEdges)
{
    write_audio(path("in.wav"), 2, 44100, noise(1000));
    const struct {
        std::vector<std::string> args;
        const char* warned;  // null: no band short of its edges
    } cases[] = {
        {{"process", "in.wav", "-o", "/dev/null", "-s", "ways=2", "-s", "crossover=80"},
         "the low band's 701 taps (low.taps 701) are too few for its edges"},
        {{"response", "-s", "ways=2", "-s", "crossover=80"}, "raise low.taps to 1635"},
        {{"response", "-s", "ways=4", "-s", "sub.taps=301"}, "the sub band's 301 taps (sub.taps 301)"},
        {{"process", "in.wav", "-o", "/dev/null", "-s", "ways=4"}, nullptr},
        {{"response", "-s", "ways=2", "-s", "crossover=80", "-s", "low.taps=auto"}, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--defaults"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 1]);
        const CommandResult result = run(args);
        ASSERT_EQ(result.exit_code, 0) << describe(result);
        if (c.warned != nullptr) {
            EXPECT_NE(result.err.find("tessivane: warning: at 44100 Hz "), std::string::npos)
                << result.err;
            EXPECT_NE(result.err.find(c.warned), std::string::npos) << result.err;
        } else {
            EXPECT_EQ(result.err.find("too few for its edges"), std::string::npos) << result.err;
        }
    }
    const CommandResult reached =
        run({"--defaults", "response", "-s", "ways=2", "-s", "crossover=80", "-s", "low.taps=auto"});
    const std::size_t at = reached.out.find("low   -6 dB at ");
    ASSERT_NE(at, std::string::npos) << reached.out;
    EXPECT_NEAR(std::stod(reached.out.substr(at + 15)), 80.0, 0.8);  // within 1 %
}

// response and kernels name every band of the topology: the table, the CSV's columns, one
// kernel file a band centred where the table says.
TEST_F(TopologyTest, ResponseAndKernelsKnowEveryBand)
{
    const CommandResult response =
        run({"--defaults", "response", "-s", "ways=4", "--csv", "out/r.csv", "--plot", "out/r.svg"});
    ASSERT_EQ(response.exit_code, 0) << describe(response);
    for (const char* line : {"four-way on the core, taps 3381 / 2629 / 421 / 201", "  sub   -6 dB at 80.0 Hz;",
                             "  low   -6 dB at 80.", "  mid   -6 dB at 500.", "  high  -6 dB at 3000."})
        EXPECT_NE(response.out.find(line), std::string::npos) << line << "\n" << response.out;
    const std::string csv = read_text(path("out/r.csv"));
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "frequency_hz,sub_db,low_db,mid_db,high_db,sum_db,sub_delay_samples,low_delay_samples,"
              "mid_delay_samples,high_delay_samples,sum_delay_samples");
    const CommandResult kernels = run({"--defaults", "kernels", "-s", "ways=2", "-s", "low.delay=10", "--out", "k"});
    ASSERT_EQ(kernels.exit_code, 0) << describe(kernels);
    EXPECT_EQ(entries("k"), (std::vector<std::string>{"high.wav", "low.wav"}));
    // 701 taps: centred at 350, the low band 10 samples later.
    EXPECT_EQ(peak_frame(read_audio(path("k/low.wav")), 0), 360u);
    EXPECT_EQ(peak_frame(read_audio(path("k/high.wav")), 0), 350u);
}

}  // namespace
}  // namespace tessivane::cli_test
