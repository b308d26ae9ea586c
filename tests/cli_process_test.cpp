// `tessivane process` end to end: the built command on files in a temporary folder, the
// outputs read back with libsndfile.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cli_support.h"
#include "abi/service_tables.h"
#include "hostside/memory_chunks.h"

namespace tessivane::cli_test {
namespace {

// Runs the built command on short signals in a temporary folder and judges the files, messages and
// exit codes that come out. ProcessTest supplies a generated input, read back from its file so
// that comparisons start from the stored samples. relative_error_db serves where rounding is
// allowed; where the output has to be the component's own, play_through_module drives the
// component without the command and the values must be equal bit for bit. A run's exit code is
// asserted before its outputs are read.
constexpr int rate_44k = 44100;
// Default settings: 901 taps at most, so the common centre is 450 samples at 44100 Hz.
constexpr std::size_t default_centre_44k = 450;

// The largest difference of two signals relative to the first one's peak, in dB.
double relative_error_db(const std::vector<double>& reference, const std::vector<double>& other)
{
    // `other` is indexed by the length of `reference`, so it must be at least as long; callers
    // assert equal sizes or build it at that size.
    double peak = 0.0;
    double error = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        peak = std::max(peak, std::abs(reference[i]));
        error = std::max(error, std::abs(reference[i] - other[i]));
    }
    // Equal signals are answered apart, since a silent pair would give 0/0, a NaN that fails every
    // comparison. Otherwise an error of 5e-11 against a peak of 0.5 is a ratio of 1e-10, so -200
    // dB.
    return error == 0.0 ? -INFINITY : 20.0 * std::log10(error / peak);
}

// One band (0 low, 1 mid, 2 high) of a six-channel signal as interleaved stereo.
std::vector<double> band_pair(const Audio& six, int band)
{
    std::vector<double> pair;
    // Band b sits in channels 2b and 2b + 1: the mid band (1) comes from channels 2 and 3.
    for (std::size_t i = 0; i < six.frames(); ++i) {
        pair.push_back(six.at(i, 2 * band));
        pair.push_back(six.at(i, 2 * band + 1));
    }
    return pair;
}

// The component driven directly, as the player drives it: one chunk per list, TRACK_ENDS on
// the list with the last chunk; returns every six-channel value it gives back.
std::vector<double> play_through_module(const std::vector<double>& stereo, std::size_t chunk, std::uint32_t rate)
{
    void* module = ::dlopen(module_path(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << ::dlerror();
    if (module == nullptr)
        return {};
    auto get_interface = reinterpret_cast<GetInterfaceFunction>(::dlsym(module, "foobar2000_get_interface"));
    ComponentEntryTable* entry = get_interface(nullptr, module);
    ServiceEntry* service = entry->first_service();
    // The services form a linked list. The DSP is found by the bytes of its Guid, so its place in
    // the list does not matter.
    while (service != nullptr && std::memcmp(&service->kind, &dsp_kind, sizeof(Guid)) != 0)
        service = service->next;
    EXPECT_NE(service, nullptr);
    auto* dsp = static_cast<DspInstance*>(service->create_instance());
    std::vector<double> output;
    const std::size_t frames = stereo.size() / 2;
    // The last chunk may be short: 22050 frames in chunks of 1000 give 22 full ones and one of 50,
    // and that one carries TRACK_ENDS. Offsets into `stereo` are doubled because a frame is two
    // values.
    for (std::size_t start = 0; start < frames; start += chunk) {
        const std::size_t count = std::min(chunk, frames - start);
        MemoryChunkList list;
        list.add(std::vector<double>(stereo.begin() + 2 * start, stereo.begin() + 2 * (start + count)), 2, rate);
        dsp->process_list(&list, nullptr, start + count == frames ? TRACK_ENDS : 0);
        // process_list works on the list in place: what it holds after the call is output, and the
        // chunk count may have changed, so it is read anew.
        for (std::uint32_t i = 0; i < list.item_count(); ++i) {
            const std::vector<double> values = list.chunk(i).values();
            EXPECT_EQ(list.chunk(i).channel_count(), 6u);
            output.insert(output.end(), values.begin(), values.end());
        }
    }
    // The instance goes before the module, since release() runs code that dlclose may unmap.
    dsp->release();
    ::dlclose(module);
    return output;
}

class ProcessTest : public CliTest {
protected:
    // A generated test signal (sweep and pink noise) of `seconds`, read back as doubles.
    Audio generated_input(const std::string& name, double seconds, int rate = rate_44k)
    {
        // Use a name once per folder: `generate` exits with 1 when the file is already there, and
        // the check below would then fail.
        const CommandResult made =
            run({"generate", name, "--seconds", std::to_string(seconds), "--rate", std::to_string(rate), "-q"});
        EXPECT_EQ(made.exit_code, 0) << describe(made);
        return read_audio(path(name));
    }
};

TEST_F(ProcessTest, SixChannelWavHasTheInputLengthTheBandOrderAndThe51Mask)
{
    const Audio input = generated_input("in.wav", 1.0);
    const CommandResult result = run({"process", "in.wav", "-o", "out/x.wav"});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    EXPECT_NE(result.out.find("LowL LowR MidL MidR HighL HighR"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "") << "no progress bar when standard error is not a terminal";

    SF_INFO info{};
    SNDFILE* file = sf_open(path("out/x.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    int layout[6] = {};
    ASSERT_EQ(sf_command(file, SFC_GET_CHANNEL_MAP_INFO, layout, sizeof layout), SF_TRUE);
    sf_close(file);
    EXPECT_EQ(info.channels, 6);
    EXPECT_EQ(info.samplerate, rate_44k);
    EXPECT_EQ(static_cast<std::size_t>(info.frames), input.frames());
    // WAVEX rather than WAV, because the extensible header is the one with a field for the speaker
    // mask.
    EXPECT_EQ(info.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
    // In the order LowL to HighR, the low pair lands on front left and right, the mid pair on
    // centre and LFE, the high pair on the rear speakers.
    const int surround[6] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                             SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(layout[c], surround[c]) << "channel " << c;
}

struct AlignmentCase {
    int rate;
    std::array<int, 3> delay_settings;  // samples at 44100 Hz
    // The setting times rate / 44100 with the fraction dropped: 100 at 48000 Hz is 108.8 and
    // becomes 108, and 1 at 22050 Hz is 0.5 and becomes 0. Rounding to nearest would fail these
    // cases.
    std::array<std::size_t, 3> delays;  // what they become at the rate
};

class AlignmentTest : public ProcessTest, public ::testing::WithParamInterface<AlignmentCase> {};

TEST_P(AlignmentTest, EachBandPeaksAtTheInputImpulsePlusItsOwnDelay)
{
    const AlignmentCase& c = GetParam();
    constexpr std::size_t frames = 5000;
    constexpr std::size_t impulse_at = 1000;
    write_audio(path("impulse.wav"), 2, c.rate, stereo_impulse(frames, impulse_at));
    const CommandResult result =
        run({"process", "impulse.wav", "-o", "out/aligned.wav", "--format", "double",
             "-s", "low.delay=" + std::to_string(c.delay_settings[0]),
             "-s", "mid.delay=" + std::to_string(c.delay_settings[1]),
             "-s", "high.delay=" + std::to_string(c.delay_settings[2])});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    const Audio out = read_audio(path("out/aligned.wav"));
    ASSERT_EQ(out.channels, 6);
    EXPECT_EQ(out.rate, c.rate);
    // The file grows by the largest delay so that the latest band is not cut off: 5000 + 108
    // frames in the third case.
    EXPECT_EQ(out.frames(), frames + *std::max_element(c.delays.begin(), c.delays.end()));
    // channel / 2 gives the band. The filters' common centre is no part of the sum, as this output
    // has it removed: with no delays the peak stays at frame 1000.
    for (int channel = 0; channel < 6; ++channel)
        EXPECT_EQ(peak_frame(out, channel), impulse_at + c.delays[channel / 2]) << "channel " << channel;
}

INSTANTIATE_TEST_SUITE_P(RatesAndDelays, AlignmentTest,
                         ::testing::Values(AlignmentCase{44100, {0, 0, 0}, {0, 0, 0}},
                                           AlignmentCase{44100, {3, 17, 40}, {3, 17, 40}},
                                           AlignmentCase{48000, {10, 0, 100}, {10, 0, 108}},
                                           AlignmentCase{96000, {0, 5, 0}, {0, 10, 0}},
                                           AlignmentCase{22050, {7, 0, 1}, {3, 0, 0}}));

TEST_F(ProcessTest, ComplementaryBandsAtUnitGainSumBackToTheInput)
{
    const Audio input = generated_input("in.wav", 2.0);
    // Single-precision output would by itself leave rounding errors near -150 dB, far above the
    // limit below, hence double. The levels are set to 0 dB because the default of -3 dB would
    // scale the sum by about 0.708.
    const CommandResult result =
        run({"process", "in.wav", "-o", "out/sum.wav", "--format", "double", "-s", "adjust=on", "-s",
             "low.level=0dB", "-s", "mid.level=0dB", "-s", "high.level=0dB"});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    const Audio out = read_audio(path("out/sum.wav"));
    ASSERT_EQ(out.frames(), input.frames());
    std::vector<double> sum(input.values.size());
    for (std::size_t i = 0; i < out.frames(); ++i)
        for (int c = 0; c < 2; ++c)
            sum[2 * i + c] = out.at(i, c) + out.at(i, 2 + c) + out.at(i, 4 + c);
    EXPECT_LT(relative_error_db(input.values, sum), -200.0);
}

TEST_F(ProcessTest, AsPlayerWritesExactlyWhatTheInstanceGivesAndAlignedIsItsShiftedCut)
{
    const Audio input = generated_input("in.wav", 0.5);
    constexpr std::size_t chunk = 1000;
    const CommandResult player = run({"process", "in.wav", "-o", "out/player.wav", "--as-player", "--format",
                                      "double", "--chunk", std::to_string(chunk)});
    ASSERT_EQ(player.exit_code, 0) << describe(player);
    const CommandResult aligned = run({"process", "in.wav", "-o", "out/aligned.wav", "--format", "double"});
    ASSERT_EQ(aligned.exit_code, 0) << describe(aligned);

    // The chunk size is that of the --as-player run, so both hand the track over in the same
    // pieces, as a bit-for-bit comparison calls for.
    const std::vector<double> direct = play_through_module(input.values, chunk, rate_44k);
    const Audio written = read_audio(path("out/player.wav"));
    EXPECT_EQ(written.channels, 6);
    EXPECT_EQ(written.frames() % 1024, 0u) << "whole blocks";
    // Filtering N frames with 901 taps gives N + 900, tail included. For 22050 input frames that
    // is 22950, and the next multiple of 1024 is 23552.
    EXPECT_GE(written.frames(), input.frames() + 900) << "the complete filtered track";
    ASSERT_EQ(written.values.size(), direct.size());
    EXPECT_TRUE(written.values == direct) << "bit for bit";

    const Audio cut = read_audio(path("out/aligned.wav"));
    ASSERT_EQ(cut.frames(), input.frames());
    // Frame 0 of the aligned file is frame 450 of the player's output. The last index read is N +
    // 449, inside the N + 900 frames expected above.
    for (std::size_t i = 0; i < cut.frames(); ++i)
        for (int c = 0; c < 6; ++c)
            ASSERT_EQ(cut.at(i, c), written.at(i + default_centre_44k, c)) << "sample " << i << " channel " << c;
}

TEST_F(ProcessTest, SplitWritesEachBandAsAStereoFileEqualToItsPairOfChannels)
{
    generated_input("in.wav", 0.5);
    ASSERT_EQ(run({"process", "in.wav", "-o", "out/six.wav", "--format", "double"}).exit_code, 0);
    const CommandResult split = run({"process", "in.wav", "-o", "out/band.wav", "--split", "--format", "double"});
    ASSERT_EQ(split.exit_code, 0) << describe(split);
    // The band name goes before the extension. The full listing also shows that no six-channel
    // band.wav is left beside the three files.
    EXPECT_EQ(entries("out"), (std::vector<std::string>{"band.high.wav", "band.low.wav", "band.mid.wav", "six.wav"}));
    const Audio six = read_audio(path("out/six.wav"));
    const char* const names[] = {"low", "mid", "high"};
    for (int band = 0; band < 3; ++band) {
        const Audio pair = read_audio(path(std::string("out/band.") + names[band] + ".wav"));
        EXPECT_EQ(pair.channels, 2);
        // Two channels need no speaker mask, so this is plain WAV where the six-channel default is
        // WAVEX.
        EXPECT_EQ(pair.format, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
        EXPECT_TRUE(pair.values == band_pair(six, band)) << names[band];
    }
}

TEST_F(ProcessTest, BatchGivesEachFileWhatItGivesAloneInSequenceAndInParallel)
{
    // The middle file has another rate than its neighbours, and the lengths differ (0.3, 0.5 and
    // 0.7 s), so state carried from one file into the next would show.
    const std::vector<std::pair<std::string, int>> inputs = {{"a.wav", 44100}, {"b.wav", 48000}, {"c.wav", 44100}};
    for (std::size_t i = 0; i < inputs.size(); ++i)
        generated_input(inputs[i].first, 0.3 + 0.2 * i, inputs[i].second);
    for (const auto& [name, rate] : inputs)
        ASSERT_EQ(run({"process", name, "-o", "out/alone-" + name, "--format", "double"}).exit_code, 0);
    std::filesystem::create_directories(path("seq"));
    std::filesystem::create_directories(path("par"));
    const CommandResult sequential =
        run({"process", "a.wav", "b.wav", "c.wav", "-d", "seq", "--format", "double", "--chunk", "777"});
    ASSERT_EQ(sequential.exit_code, 0) << describe(sequential);
    const CommandResult parallel = run({"process", "a.wav", "b.wav", "c.wav", "-d", "par", "--format", "double", "-j", "3"});
    ASSERT_EQ(parallel.exit_code, 0) << describe(parallel);
    for (const auto& [name, rate] : inputs) {
        const Audio alone = read_audio(path("out/alone-" + name));
        EXPECT_EQ(alone.rate, rate);
        for (const char* folder : {"seq/", "par/"}) {
            const Audio batch = read_audio(path(folder + name));
            ASSERT_EQ(batch.values.size(), alone.values.size()) << folder << name;
            // -280 dB is 1e-14 of the peak, some 45 times the spacing of doubles at 1: room for
            // rounding that differs between runs, such as with chunks of 777, and for little else.
            EXPECT_LT(relative_error_db(alone.values, batch.values), -280.0) << folder << name;
        }
    }
}

TEST_F(ProcessTest, SampleFormatFollowsTheContainerUnlessGiven)
{
    generated_input("in.wav", 0.2);
    const struct {
        std::vector<std::string> extra;
        std::string output;
        int format;
    } cases[] = {
        {{}, "out/a.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
        {{}, "out/a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {{"--format", "pcm16"}, "out/b.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16},
        {{"--format", "pcm24", "--split"}, "out/c.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"process", "in.wav", "-o", c.output};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CommandResult result = run(args);
        ASSERT_EQ(result.exit_code, 0) << describe(result);
        // Three extra arguments mark the case with --split, which is checked on its low band's
        // file. A new case with three arguments but no --split would be looked for under the wrong
        // name.
        const std::string written = c.extra.size() == 3 ? path("out/c.low.aiff") : path(c.output);
        EXPECT_EQ(read_audio(written).format, c.format) << c.output;
    }
}

TEST_F(ProcessTest, ClippedSamplesOfAnIntegerOutputAreCountedPerChannelWithThePeak)
{
    // 1 kHz lies in the mid band: at 1.6 × the default gain 0.707945 it peaks at +1.1 dBFS.
    // Slow fades keep the band's ringing at an abrupt start out of the peak.
    constexpr std::size_t frames = 20000;
    constexpr std::size_t fade = 4000;
    std::vector<double> loud(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Distance to the nearer end, capped at the fade length and scaled to 0..1. The raised
        // cosine then gives 0.5 at frame 2000 and full level from frame 4000 to 15999.
        const double edge = std::min<double>(std::min(i, frames - 1 - i), fade) / fade;
        const double envelope = 0.5 - 0.5 * std::cos(M_PI * edge);
        loud[2 * i] = loud[2 * i + 1] = 1.6 * envelope * std::sin(2.0 * M_PI * 1000.0 * i / rate_44k);
    }
    // The input has to be a float file: a PCM one cannot hold samples up to 1.6 and would be
    // clipped before the command reads it.
    write_audio(path("loud.wav"), 2, rate_44k, loud, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const CommandResult result = run({"process", "loud.wav", "-o", "out/loud.wav", "--format", "pcm16"});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    EXPECT_NE(result.err.find("out/loud.wav: MidL clipped in "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("out/loud.wav: MidR clipped in "), std::string::npos) << result.err;
    // 1.6 × 0.707945 is 1.1327, which is 1.08 dB and prints as 1.1. Clipping is reported, not
    // treated as a failure: the exit code above is still 0.
    EXPECT_NE(result.err.find("(peak +1.1 dBFS)"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Low"), std::string::npos) << "the low band stays far below full scale";
    EXPECT_EQ(result.err.find("High"), std::string::npos) << "the high band stays far below full scale";

    // A float output holds the peaks, but a converter or a DAC after it clips them: reported too.
    const CommandResult as_float = run({"process", "loud.wav", "-o", "out/loud-float.wav"});
    ASSERT_EQ(as_float.exit_code, 0) << describe(as_float);
    EXPECT_NE(as_float.err.find("out/loud-float.wav: MidL over 0 dBFS in "), std::string::npos) << as_float.err;
    EXPECT_NE(as_float.err.find("(peak +1.1 dBFS)"), std::string::npos) << as_float.err;
    EXPECT_EQ(as_float.err.find("Low"), std::string::npos) << as_float.err;
}

}  // namespace
}  // namespace tessivane::cli_test
