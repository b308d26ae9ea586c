// `tessivane process` with the files people bring: every sample format and container in and
// out, pipes and FIFOs, tags and channel layouts, mono, empty, truncated and damaged inputs,
// links, modes and leftovers of a killed run; each run of the built command, each output read
// back with libsndfile.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "cli_support.h"

namespace tessivane::cli_test {
namespace {

// Each test writes its inputs under path(), runs the command there, and judges it by exit code,
// the two output streams and the files left behind. Runs that must succeed go through ok(), others
// through run(), run_shell() for pipelines, or start() and finish() when the test acts on a
// running process. Many tests loop over a table whose cases share one folder, so the loops clear
// it, pass --force or give each case its own output name. Where samples are compared, the
// reference is another run of the command, not stored audio.
constexpr int rate_44k = 44100;

// Adds a test signal and a checked run to CliTest and holds no data of its own, so what passes
// from one step of a test to the next is on disk.
class FilesTest : public CliTest {
protected:
    // A stereo signal that uses every band: a slow sweep, a little apart in the two channels.
    static std::vector<double> music(std::size_t frames, int rate = rate_44k)
    {
        // Samples are interleaved, left at 2 * i and right at 2 * i + 1, so a count of frames
        // needs twice as many values. Zero frames give an empty vector and the loop below does not
        // run.
        std::vector<double> values(2 * frames);
        double phase = 0.0;
        for (std::size_t i = 0; i < frames; ++i) {
            // The pitch rises by equal ratios: 50 Hz at the start, 50 * 400^0.5 = 1000 Hz half
            // way, and just under 20000 Hz at the last frame. At a rate of 8000 Hz the upper part
            // of the sweep lies above half the rate and folds back down.
            const double hz = 50.0 * std::pow(400.0, static_cast<double>(i) / frames);
            // The phase is summed step by step because the frequency changes at every frame; sin(2
            // * pi * hz * t) with a moving hz would sweep at the wrong speed.
            phase += 2.0 * M_PI * hz / rate;
            values[2 * i] = 0.5 * std::sin(phase);
            values[2 * i + 1] = 0.4 * std::sin(phase + 0.3);
        }
        return values;
    }

    // Runs the command and requires it to succeed.
    CommandResult ok(const std::vector<std::string>& args)
    {
        const CommandResult result = run(args);
        // EXPECT rather than ASSERT: a fatal assertion cannot be used in a function that returns a
        // value. After a failed run the caller therefore goes on with its own checks on the
        // result.
        EXPECT_EQ(result.exit_code, 0) << describe(result);
        return result;
    }
};

bool all_finite(const Audio& audio)
{
    // NaN and both infinities fail the test; audio with no values passes.
    return std::all_of(audio.values.begin(), audio.values.end(), [](double v) { return std::isfinite(v); });
}

// WAV outputs are expected as WAVEX, the header form that can carry a channel mask. In this table
// only 16-bit outputs are dithered, and only without --no-dither; 24-bit and floating-point
// outputs are not.
TEST_F(FilesTest, OutputSampleFormatFollowsTheInputWhereTheContainerHoldsIt)
{
    const struct {
        int input_format;
        std::string output;
        std::vector<std::string> extra;
        // The whole libsndfile format word, container and sample type together, so a right sample
        // type in the wrong container fails too.
        int expected;
        bool dithered;
    } cases[] = {
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "a.wav", {}, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, true},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "b.wav", {"--no-dither"}, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, false},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_24, "c.wav", {}, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, false},
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "d.wav", {}, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, false},
        {SF_FORMAT_WAV | SF_FORMAT_DOUBLE, "e.wav", {}, SF_FORMAT_WAVEX | SF_FORMAT_DOUBLE, false},
        {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "f.wav", {}, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, true},
        {SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "g.caf", {}, SF_FORMAT_CAF | SF_FORMAT_PCM_24, false},
        // FLAC holds no floats: its own 24 bits, more than enough not to need dither.
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "h.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false},
        // A format asked for wins over the input's.
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "i.wav", {"--format", "float"}, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, false},
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "j.aiff", {"--format", "pcm16"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true},
    };
    const std::vector<double> signal = music(6000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const int container = c.input_format & SF_FORMAT_TYPEMASK;
        // The input's name is built from the output's, so each case has its own input: g.caf is
        // made from in-g.caf.aiff. The suffix follows the container actually written.
        const std::string in_name = "in-" + c.output +
                                    (container == SF_FORMAT_FLAC ? ".flac" : container == SF_FORMAT_AIFF ? ".aiff" : ".wav");
        write_audio(path(in_name), 2, rate_44k, signal, c.input_format);
        std::vector<std::string> args = {"process", in_name, "-o", "out/" + c.output};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CommandResult result = ok(args);
        const Audio written = read_audio(path("out/" + c.output));
        EXPECT_EQ(written.format, c.expected);
        EXPECT_EQ(written.frames(), 6000u);
        // Compares two truth values, so a summary that mentions dither where none is expected
        // fails just as a missing mention does.
        EXPECT_EQ(result.out.find("TPDF dither") != std::string::npos, c.dithered) << result.out;
    }
}

// Silence makes dither visible by itself: a filtered zero is zero, so any other value in the
// output was added when the samples were reduced to 16 bits.
TEST_F(FilesTest, DitherIsOneStepOfNoiseOnSilenceAndNoneWithNoDither)
{
    write_audio(path("silence.wav"), 2, rate_44k, std::vector<double>(2 * 20000, 0.0), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ok({"process", "silence.wav", "-o", "out/dithered.wav"});
    ok({"process", "silence.wav", "-o", "out/plain.wav", "--no-dither"});
    const Audio dithered = read_audio(path("out/dithered.wav"));
    const Audio plain = read_audio(path("out/plain.wav"));
    // One step of 16-bit PCM when full scale is read as 1.0.
    const double step = 1.0 / 32768.0;
    double largest = 0.0;
    std::size_t nonzero = 0;
    for (double v : dithered.values) {
        largest = std::max(largest, std::abs(v));
        // The comparison counts as 1 or 0, so this adds up the samples that are not exactly zero.
        nonzero += v != 0.0;
    }
    EXPECT_GT(nonzero, dithered.values.size() / 4) << "TPDF dither moves most samples off zero";
    // The factor leaves room for rounding in the floating-point comparison, far less than would
    // let a second step pass.
    EXPECT_LE(largest, step * 1.0001) << "and never by more than one step";
    EXPECT_TRUE(std::all_of(plain.values.begin(), plain.values.end(), [](double v) { return v == 0.0; }));
}

TEST_F(FilesTest, TagsAreCopiedToEveryOutputSplitFilesIncluded)
{
    {
        // The input is written with libsndfile directly because it needs tags. The block ends with
        // sf_close, so the FLAC file is complete before the command reads it.
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = rate_44k;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path("tagged.flac").c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        // Tags are set before the first samples because FLAC keeps its metadata ahead of the
        // audio.
        sf_set_string(file, SF_STR_TITLE, "Tessellation");
        sf_set_string(file, SF_STR_ARTIST, "The Vanes");
        sf_set_string(file, SF_STR_ALBUM, "Three Ways");
        const std::vector<double> signal = music(4000);
        sf_writef_double(file, signal.data(), 4000);
        sf_close(file);
    }
    ok({"process", "tagged.flac", "-o", "out/six.flac"});
    ok({"process", "tagged.flac", "-o", "out/six.wav"});
    ok({"process", "tagged.flac", "-o", "out/pair.flac", "--split"});
    // The runs above leave two six-channel files and, from --split, one file for each band, named
    // by putting low, mid or high before the extension.
    for (const char* name : {"six.flac", "six.wav", "pair.low.flac", "pair.mid.flac", "pair.high.flac"}) {
        SCOPED_TRACE(name);
        SF_INFO info{};
        SNDFILE* file = sf_open(path(std::string("out/") + name).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        const auto tag = [&](int kind) {
            const char* text = sf_get_string(file, kind);
            return std::string(text == nullptr ? "(none)" : text);
        };
        EXPECT_EQ(tag(SF_STR_TITLE), "Tessellation");
        EXPECT_EQ(tag(SF_STR_ARTIST), "The Vanes");
        EXPECT_EQ(tag(SF_STR_ALBUM), "Three Ways");
        sf_close(file);
    }
}

// Each case checks both the wording of the summary and that the file has six channels; the mask
// itself is read back for the WAV only.
TEST_F(FilesTest, SixChannelOutputsCarryALayoutOrTheSummarySaysTheyHaveNone)
{
    write_audio(path("in.wav"), 2, rate_44k, music(3000));
    const struct {
        const char* output;
        const char* note;
    } cases[] = {
        {"x.wav", "5.1 channel mask"},
        {"x.rf64", "5.1 channel mask"},
        {"x.caf", "5.1 channel layout"},
        {"x.aiff", "5.1 channel layout"},
        {"x.flac", "FLAC's own six-channel order, 5.1"},
        {"x.w64", "no channel layout: Wave64 has none"},
        {"x.au", "no channel layout: AU has none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const CommandResult result = ok({"process", "in.wav", "-o", std::string("out/") + c.output});
        EXPECT_NE(result.out.find(c.note), std::string::npos) << result.out;
        EXPECT_EQ(read_audio(path(std::string("out/") + c.output)).channels, 6);
    }
    // The WAV's mask names the six speakers of 5.1 in the band order.
    SF_INFO info{};
    SNDFILE* file = sf_open(path("out/x.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    int map[6] = {};
    // The size passed must be six ints, one for each channel of the file. libsndfile answers
    // SF_TRUE only if the file has a channel map, so this also fails when the mask is absent.
    ASSERT_EQ(sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map, sizeof map), SF_TRUE);
    // With the channels in the order LowL LowR MidL MidR HighL HighR, the low band sits on front
    // left and right, the mid band on center and LFE, and the high band on the rear pair. Changing
    // the band order or the mask alone would send a band to another speaker.
    const int expected[6] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                             SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
    EXPECT_TRUE(std::equal(map, map + 6, expected));
    sf_close(file);
}

TEST_F(FilesTest, PipesAndFifosCarryTheSameAudioAsFiles)
{
    // 24-bit inputs keep 24 bits in the output and get no dither, so two runs can be compared for
    // exact equality below.
    write_audio(path("in.wav"), 2, rate_44k, music(9000), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    write_audio(path("in.flac"), 2, rate_44k, music(9000), SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    // One plain file-to-file run for each pairing of input and output container used below. The
    // FLAC input has its own reference rather than sharing the WAV's.
    ok({"process", "in.wav", "-o", "out/reference.wav"});
    ok({"process", "in.wav", "-o", "out/reference.flac"});
    ok({"process", "in.wav", "-o", "out/reference.au"});
    ok({"process", "in.flac", "-o", "out/reference-flac.wav"});
    ASSERT_EQ(::mkfifo(path("fifo.wav").c_str(), 0600), 0);
    // A single dash stands for standard input or output. Standard output has no name to take a
    // type from, so those cases give one with -t or --type. In the FIFO case the writer runs in
    // the background, because opening a FIFO for writing blocks until a reader opens it; wait then
    // collects it.
    const struct {
        const char* name;
        const char* command_line;
        const char* output;
        const char* reference;
    } cases[] = {
        {"standard input, a WAV", "cat in.wav | $TESSIVANE process - -o out/a.wav", "out/a.wav", "out/reference.wav"},
        {"standard input, a FLAC", "cat in.flac | $TESSIVANE process - -o out/b.wav", "out/b.wav",
         "out/reference-flac.wav"},
        {"standard output, a WAV", "$TESSIVANE process in.wav -o - -t wav | cat > out/c.wav", "out/c.wav",
         "out/reference.wav"},
        {"standard output, a FLAC", "$TESSIVANE process in.wav -o - --type flac | cat > out/d.flac", "out/d.flac",
         "out/reference.flac"},
        {"both ends, AU", "cat in.wav | $TESSIVANE process - -o - -t au | cat > out/e.au", "out/e.au",
         "out/reference.au"},
        {"a FIFO", "cat in.wav > fifo.wav & $TESSIVANE process fifo.wav -o out/f.wav; wait", "out/f.wav",
         "out/reference.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = run_shell(c.command_line);
        ASSERT_EQ(result.exit_code, 0) << describe(result);
        // Matches only the cases that write audio to standard output: "-o out/a.wav" does not
        // contain "-o -".
        if (std::string(c.command_line).find("-o -") != std::string::npos) {
            EXPECT_NE(result.err.find("6 channels LowL LowR MidL MidR HighL HighR"), std::string::npos)
                << "the summary on standard error, where it cannot mix with the audio: " << result.err;
        }
        // Exactly zero: a pipe may not change a single sample.
        EXPECT_EQ(largest_difference(read_audio(path(c.output)), read_audio(path(c.reference))), 0.0);
    }
}

// The mono file and a stereo file with the same samples in both channels must give the same six
// channels, without even a difference in level.
TEST_F(FilesTest, MonoIsCrossedOverAsDualMono)
{
    const std::vector<double> stereo = music(7000);
    std::vector<double> mono(7000);
    // Filled in the loop below with the left channel of the sweep twice per frame; the right
    // channel, which differs in level and phase, is not used.
    std::vector<double> doubled(2 * 7000);
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = doubled[2 * i] = doubled[2 * i + 1] = stereo[2 * i];
    write_audio(path("mono.wav"), 1, rate_44k, mono);
    write_audio(path("doubled.wav"), 2, rate_44k, doubled);
    const CommandResult result = ok({"process", "mono.wav", "-o", "out/mono.wav"});
    EXPECT_NE(result.out.find("mono input, crossed over as dual mono"), std::string::npos) << result.out;
    ok({"process", "doubled.wav", "-o", "out/doubled.wav"});
    const Audio from_mono = read_audio(path("out/mono.wav"));
    EXPECT_EQ(from_mono.channels, 6);
    EXPECT_EQ(largest_difference(from_mono, read_audio(path("out/doubled.wav"))), 0.0);
}

// With no frames, the channel count and rate can come only from the header, so these checks show
// that it was written although no audio followed.
TEST_F(FilesTest, EmptyInputsGiveValidEmptyOutputsInEveryContainer)
{
    write_audio(path("empty.wav"), 2, rate_44k, {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    for (const char* output : {"e.wav", "e.flac", "e.aiff", "e.caf", "e.au", "e.w64"}) {
        SCOPED_TRACE(output);
        const CommandResult result = ok({"process", "empty.wav", "-o", std::string("out/") + output});
        EXPECT_NE(result.out.find("0 samples"), std::string::npos) << result.out;
        const Audio written = read_audio(path(std::string("out/") + output));
        EXPECT_EQ(written.channels, 6);
        EXPECT_EQ(written.rate, rate_44k);
        EXPECT_EQ(written.frames(), 0u);
    }
    // Split outputs hold one band in stereo, hence two channels rather than six, with an empty
    // input as well.
    ok({"process", "empty.wav", "-o", "out/pair.flac", "--split"});
    EXPECT_EQ(read_audio(path("out/pair.high.flac")).channels, 2);
}

// A short file is both a failure and a result: the run exits with 1, yet the output stays and its
// length is what was read, not what the header promised.
TEST_F(FilesTest, ATruncatedInputIsReportedAndItsSamplesKept)
{
    write_audio(path("whole.wav"), 2, rate_44k, music(5000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The header still promises 5000 samples; the file ends after 3000 (44 header bytes, 4 per sample).
    std::filesystem::copy_file(path("whole.wav"), path("cut.wav"));
    // Leaves 12044 bytes out of 44 + 4 * 5000 = 20044, so the cut falls between two samples and
    // exactly 3000 are whole.
    std::filesystem::resize_file(path("cut.wav"), 44 + 4 * 3000);
    const CommandResult result = run({"process", "cut.wav", "-o", "out/cut.wav"});
    EXPECT_EQ(result.exit_code, 1) << describe(result);
    EXPECT_NE(result.err.find("tessivane: cut.wav: truncated: its header gives 5000 samples, only 3000 could be read"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(read_audio(path("out/cut.wav")).frames(), 3000u);
}

// Damaged samples are a warning and not a failure: the run goes through ok() and so must exit with
// 0. Samples are counted per channel, so L has 2 (4410 and 7000) and R has 3 (6000, 6001 and
// 6500), and the time given is 4410 / 44100 = 0.100 s.
TEST_F(FilesTest, DamagedInputIsCountedPerChannelWithItsFirstPositionAndCrossedOverAsSilence)
{
    std::vector<double> signal = music(8000);
    signal[2 * 4410] = NAN;            // L at 0.1 s
    signal[2 * 6000 + 1] = INFINITY;   // R
    signal[2 * 6001 + 1] = -INFINITY;  // R again
    signal[2 * 6500 + 1] = -1100.0;    // R, finite but 60 dB above full scale: no audio
    signal[2 * 7000] = NAN;            // L again
    signal[2 * 7100] = 1024.0;         // L, at the limit: still audio
    // Stored as doubles because integer PCM can hold neither NaN nor infinity, nor values beyond
    // full scale.
    write_audio(path("bad.wav"), 2, rate_44k, signal, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
    const CommandResult result = ok({"process", "bad.wav", "-o", "out/bad.wav"});
    EXPECT_NE(result.err.find("tessivane: warning: bad.wav: channel L holds 2 damaged samples "
                              "(NaN, infinity or beyond ±1024), the first at sample 4410 (0.100 s)"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("channel R holds 3 damaged samples (NaN, infinity or beyond ±1024), the first "
                              "at sample 6000"),
              std::string::npos)
        << result.err;
    const Audio written = read_audio(path("out/bad.wav"));
    // A single NaN or infinity that reached a filter would spread to every output sample it
    // contributes to.
    EXPECT_TRUE(all_finite(written));

    // The same signal with those samples silent gives the same output.
    signal[2 * 4410] = signal[2 * 6000 + 1] = signal[2 * 6001 + 1] = signal[2 * 6500 + 1] = signal[2 * 7000] = 0.0;
    // The 1024.0 at frame 7100 stays in this copy too. If the command silenced it in the first
    // run, the two outputs would differ.
    write_audio(path("silenced.wav"), 2, rate_44k, signal, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
    ok({"process", "silenced.wav", "-o", "out/silenced.wav"});
    EXPECT_EQ(largest_difference(written, read_audio(path("out/silenced.wav"))), 0.0);
}

// The command still succeeds with each of these settings; only standard error tells them apart. A
// warning names the setting to change, and the cases that follow that advice must then be quiet.
TEST_F(FilesTest, SettingsThatWorkButProbablyNotAsMeantAreWarnedAbout)
{
    // Some numbers can be checked by hand. Half of 8000 Hz is 4000 Hz, and an edge exactly there
    // is warned about. A half-level point at 93.6 Hz for an 80 Hz edge is 93.6 / 80 = 1.17, or
    // 17.0 % above. Tap counts are given for 44100 Hz and scaled with the rate: 901 * 96000 /
    // 44100 is about 1961. The taps advised at 96 kHz are again in terms of 44100 Hz.
    const struct {
        const char* name;
        int rate;
        // With adjust=off the two sides of a crossover are set apart, which is why those messages
        // name CrossHigh and crossover.high where the others name CrossMidH and
        // crossover.mid-high.
        std::vector<std::string> sets;
        std::string warning;  // empty: none
    } cases[] = {
        {"the defaults", rate_44k, {}, ""},
        {"an edge above half the rate", 8000, {"crossover=300,4500"},
         "at 8000 Hz the crossover at 4500 Hz (CrossMidH) is at or above half the rate (4000 Hz)"},
        {"an edge at half the rate", 8000, {"adjust=off", "crossover.high=4000"},
         "at 8000 Hz the crossover at 4000 Hz (CrossHigh) is at or above half the rate"},
        {"too few high taps", rate_44k, {"high.taps=31"},
         "at 44100 Hz the high band is only 9 dB down at 1000 Hz, one octave below its edge (CrossMidH 2000 Hz): its 31 taps"},
        {"enough high taps", rate_44k, {"high.taps=601"}, ""},
        {"one high tap", rate_44k, {"high.taps=1"},
         "at 44100 Hz the high band is only 0 dB down at 1000 Hz, one octave below its edge (CrossMidH 2000 Hz): its 1 "
         "tap (NtapHigh 1) lets bass through"},
        {"a high band from 2 Hz", rate_44k, {"crossover=1,2"},
         "at 44100 Hz the high band starts at 2 Hz (CrossMidH), below 20 Hz, and is only 0 dB down at 10 Hz: it lets "
         "bass through to the tweeter; raise crossover.mid-high"},
        {"a steep high band from 15 Hz, untied", rate_44k,
         {"adjust=off", "crossover=5,300", "crossover.low=4", "crossover.high=15", "high.taps=65535"},
         "at 44100 Hz the high band starts at 15 Hz (CrossHigh), below 20 Hz: it lets bass through to the tweeter; "
         "raise crossover.high"},
        {"a silent high band takes no bass", rate_44k, {"high.taps=31", "vLevelHigh=0"}, ""},
        {"a low band short of an 80 Hz edge", rate_44k, {"crossover=80,2000"},
         "at 44100 Hz the low band's 901 taps (NtapLow 901) are too few for its edges: its -6 dB point is at 93.6 Hz, "
         "17.0 % above its edge (CrossMidL 80 Hz) and its level is -1.74 dB; raise low.taps to 1635 to reach them"},
        {"the taps named reach it", rate_44k, {"crossover=80,2000", "low.taps=1635"}, ""},
        {"at 96 kHz the setting named is for 44.1 kHz", 96000, {"crossover=80,2000"},
         "at 96000 Hz the low band's 1961 taps (NtapLow 901) are too few for its edges: its -6 dB point is at 93.6 Hz, "
         "17.0 % above its edge (CrossMidL 80 Hz) and its level is -1.73 dB; raise low.taps to 1633 to reach them"},
        // A band's level is read at unit gain: the band's own gain is not a miss.
        {"a quiet band is no miss", rate_44k, {"low.level=-12dB"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Input and output are rewritten for each case, at that case's rate; the output needs
        // --force from the second case on.
        write_audio(path("in.wav"), 2, c.rate, music(3000, c.rate));
        std::vector<std::string> args = {"process", "in.wav", "-o", "out/x.wav", "--force"};
        for (const std::string& set : c.sets) {
            args.push_back("-s");
            args.push_back(set);
        }
        const CommandResult result = ok(args);
        // An empty expectation means no warning of any kind. Otherwise the text only has to be
        // present, so a case may bring further warnings.
        if (c.warning.empty()) {
            EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
        } else {
            EXPECT_NE(result.err.find("tessivane: warning: " + c.warning), std::string::npos) << result.err;
        }
    }
}

// The link must survive as a link, with the new audio in the file it points to and that file's
// permissions unchanged.
TEST_F(FilesTest, ALinkIsWrittenThroughAndAReplacedFileKeepsItsMode)
{
    write_audio(path("in.wav"), 2, rate_44k, music(3000));
    std::filesystem::create_directories(path("takes"));
    std::ofstream(path("takes/real.wav")) << "the old take";
    // A relative target is resolved from the folder that holds the link, so this leads from out to
    // takes beside it.
    std::filesystem::create_symlink("../takes/real.wav", path("out/link.wav"));
    ::chmod(path("takes/real.wav").c_str(), 0640);
    // 0640 was chosen above as a mode that a newly made file would not get under the common umask
    // of 022, which gives 0644.
    ok({"process", "in.wav", "-o", "out/link.wav", "--force"});
    EXPECT_TRUE(std::filesystem::is_symlink(path("out/link.wav")));
    EXPECT_EQ(read_audio(path("takes/real.wav")).channels, 6);
    struct stat status {};
    ASSERT_EQ(::stat(path("takes/real.wav").c_str(), &status), 0);
    // The mask drops the file type bits of st_mode and keeps the permissions along with the set-id
    // and sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(entries("takes"), std::vector<std::string>{"real.wav"}) << "no temporary left beside the target";
}

// The run is stopped while its output is unfinished. The exit codes follow the shell's convention,
// for example 130 for SIGINT (2) and 143 for SIGTERM (15).
TEST_F(FilesTest, ASignalEndsTheRunWith128PlusItsNumberAndLeavesNoTemporary)
{
    // 60 s at 8000 Hz in chunks of one sample keeps the run going for seconds.
    ok({"generate", "long.wav", "--seconds", "60", "--rate", "8000", "-q"});
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(signal_number);
        // The folder has to be empty before the child starts, because the first entry to appear in
        // it is taken as the sign that the child is at work.
        std::filesystem::remove_all(path("out"));
        std::filesystem::create_directories(path("out"));
        const pid_t child = start({"process", "long.wav", "-o", "out/x.wav", "--chunk", "1", "-q"});
        // Once its temporary output exists, the run is under way.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls every 2 ms for at most 30 s, so a child that writes nothing fails the check below
        // instead of hanging the test.
        while (entries("out").empty() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_FALSE(entries("out").empty());
        ::kill(child, signal_number);
        const CommandResult result = finish(child);
        EXPECT_EQ(result.exit_code, 128 + signal_number) << describe(result);
        // The whole of standard error is compared: -q keeps other messages out, and the
        // interruption is still reported.
        EXPECT_EQ(result.err, "tessivane: interrupted; unfinished outputs were removed\n");
        EXPECT_TRUE(entries("out").empty());
    }
}

// A leftover is recognised by the process id in its name, and removed only if that process no
// longer runs. The leftovers belong to old.wav while this run writes new.wav, so the cleaning
// covers the folder and not just the output's own name.
TEST_F(FilesTest, TemporariesOfAKilledRunAreRemovedByTheNextRunInThatFolder)
{
    write_audio(path("in.wav"), 2, rate_44k, music(3000));
    // The process id of a run that has ended.
    const pid_t gone = ::fork();
    // The child leaves with _exit, which skips the exit handlers and buffered output copied from
    // the test process. The parent then waits for it, since an ended child that is not collected
    // still occupies its process id.
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string stale = ".old.wav.part-" + std::to_string(gone) + "-a1b2c3";
    // The test's own process id serves as the running one, as it exists for as long as the command
    // does.
    const std::string live = ".old.wav.part-" + std::to_string(::getpid()) + "-d4e5f6";  // a run still going
    std::ofstream(path("out/" + stale)) << "half a file";
    std::ofstream(path("out/" + live)) << "half a file";
    std::ofstream(path("out/.notes.part-x")) << "someone else's";
    ok({"process", "in.wav", "-o", "out/new.wav"});
    // The unrelated file stays because its name has no process id after ".part-". Names that start
    // with a dot sort before the others.
    EXPECT_EQ(entries("out"), (std::vector<std::string>{".notes.part-x", live, "new.wav"}));
}

// --keep-going changes which files get processed, not the verdict: one bad input still makes the
// exit code 1. Both kinds of failure are covered, one found by the checks beforehand and one met
// during processing.
TEST_F(FilesTest, KeepGoingProcessesTheOtherFilesAndStillFailsTheRun)
{
    write_audio(path("a.wav"), 2, rate_44k, music(3000));
    std::ofstream(path("b.wav")) << "not audio";
    write_audio(path("c.wav"), 2, rate_44k, music(3000));
    // a.wav comes before the bad file, so an empty folder afterwards shows that the checks cover
    // all inputs first.
    const CommandResult stopping = run({"process", "a.wav", "b.wav", "c.wav", "-d", "out"});
    EXPECT_EQ(stopping.exit_code, 1) << describe(stopping);
    EXPECT_TRUE(entries("out").empty()) << "the inputs are checked before any is processed";

    const CommandResult going = run({"process", "a.wav", "b.wav", "c.wav", "-d", "out", "--keep-going"});
    EXPECT_EQ(going.exit_code, 1) << describe(going);
    EXPECT_NE(going.err.find("tessivane: b.wav: not an audio file that libsndfile can read"), std::string::npos);
    EXPECT_NE(going.err.find("; skipped"), std::string::npos) << going.err;
    EXPECT_EQ(entries("out"), (std::vector<std::string>{"a.wav", "c.wav"}));

    // A file that fails while it is processed does not stop the others either.
    write_audio(path("whole.wav"), 2, rate_44k, music(5000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // b.wav still holds the text from above, and copy_file fails on an existing target unless told
    // to overwrite it.
    std::filesystem::copy_file(path("whole.wav"), path("b.wav"), std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(path("b.wav"), 44 + 4 * 3000);
    std::filesystem::remove_all(path("out"));
    // The failing file comes first, so a.wav appears only if the run went on. b.wav is there as
    // well, because a truncated input keeps the samples that were read.
    const CommandResult truncated = run({"process", "b.wav", "a.wav", "-d", "out", "-k"});
    EXPECT_EQ(truncated.exit_code, 1) << describe(truncated);
    EXPECT_EQ(entries("out"), (std::vector<std::string>{"a.wav", "b.wav"}));
}

// The tally goes to standard output when all files succeeded and to standard error when any
// failed. -q silences the first but not the second.
TEST_F(FilesTest, KeepGoingEndsWithATallyOfTheFilesCrossedOverAndThoseThatFailed)
{
    write_audio(path("a.wav"), 2, rate_44k, music(3000));
    write_audio(path("c.wav"), 2, rate_44k, music(3000));
    std::ofstream(path("bad.wav")) << "not audio";
    write_audio(path("whole.wav"), 2, rate_44k, music(5000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::filesystem::copy_file(path("whole.wav"), path("cut.wav"));
    std::filesystem::resize_file(path("cut.wav"), 44 + 4 * 3000);
    // The noun follows the total and not the number done, hence "0 of 1 file". In the case with
    // cut.wav and bad.wav, bad.wav fails first, during the checks, yet is named last, as it was
    // given.
    const struct {
        std::vector<std::string> args;
        int exit_code;
        const char* out_tail;  // the last line of standard output, or null
        const char* err_tail;  // the last line of standard error, or null
    } cases[] = {
        {{"a.wav", "c.wav"}, 0, "2 of 2 files crossed over\n", nullptr},
        {{"a.wav", "bad.wav", "c.wav"}, 1, nullptr, "tessivane: 2 of 3 files crossed over, 1 failed: bad.wav\n"},
        // One fails its checks, one while it is processed: named in the order of the inputs.
        {{"cut.wav", "a.wav", "bad.wav", "-j", "2"}, 1, nullptr,
         "tessivane: 1 of 3 files crossed over, 2 failed: cut.wav, bad.wav\n"},
        {{"bad.wav"}, 1, nullptr, "tessivane: 0 of 1 file crossed over, 1 failed: bad.wav\n"},
        {{"a.wav", "bad.wav", "-q"}, 1, nullptr, "tessivane: 1 of 2 files crossed over, 1 failed: bad.wav\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::filesystem::remove_all(path("out"));
        std::vector<std::string> args = {"process", "-d", "out", "-k"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult result = run(args);
        EXPECT_EQ(result.exit_code, c.exit_code) << describe(result);
        const auto ends_with = [](const std::string& text, const char* tail) {
            const std::string end = tail;
            // The size is compared first because the subtraction is unsigned and would wrap for a
            // text shorter than the tail.
            return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
        };
        if (c.out_tail != nullptr)
            EXPECT_TRUE(ends_with(result.out, c.out_tail)) << result.out;
        else
            EXPECT_EQ(result.out.find("crossed over"), std::string::npos) << result.out;
        if (c.err_tail != nullptr)
            EXPECT_TRUE(ends_with(result.err, c.err_tail)) << result.err;
        else
            EXPECT_EQ(result.err, "");
    }
    // out still holds a.wav from the last case of the table, so this run and the next need
    // --force.
    const CommandResult quiet = run({"process", "-d", "out", "-k", "-q", "--force", "a.wav"});
    EXPECT_EQ(quiet.out + quiet.err, "") << "-q with nothing failed: no tally";
    const CommandResult without = run({"process", "-d", "out", "--force", "a.wav"});
    EXPECT_EQ(without.out.find("crossed over"), std::string::npos) << "no tally without -k";
}

// Both streams are checked: the summary lines on standard output and the error on standard error
// have to read as if the files had been processed one after another.
TEST_F(FilesTest, ReportsComeInTheOrderOfTheInputsWhicheverJobEndsFirst)
{
    // The first input is long, so that with -j 3 the others end before it.
    write_audio(path("long.wav"), 2, rate_44k, music(20 * rate_44k));
    write_audio(path("a.wav"), 2, rate_44k, music(3000));
    write_audio(path("whole.wav"), 2, rate_44k, music(5000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::filesystem::copy_file(path("whole.wav"), path("cut.wav"));
    std::filesystem::resize_file(path("cut.wav"), 44 + 4 * 3000);
    write_audio(path("b.wav"), 2, rate_44k, music(3000));
    const CommandResult result = run({"process", "long.wav", "a.wav", "cut.wav", "b.wav", "-d", "out", "-j", "3", "-k"});
    EXPECT_EQ(result.exit_code, 1) << describe(result);
    // Collects the input names from the summary lines, taking what stands before " -> " and
    // passing over lines without an arrow. The truncated file is among them, as it too has an
    // output.
    std::vector<std::string> inputs;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" -> ") != std::string::npos)
            inputs.push_back(line.substr(0, line.find(" -> ")));
    EXPECT_EQ(inputs, (std::vector<std::string>{"long.wav", "a.wav", "cut.wav", "b.wav"})) << result.out;
    // rfind with position 0 can match only at the very start, so this asks whether standard error
    // begins with the message.
    EXPECT_EQ(result.err.rfind("tessivane: cut.wav: truncated", 0), 0u) << result.err;
}

// Without --ext or -t, each output keeps its input's extension, capitals included, unless that
// type cannot hold the channels or sample format wanted.
TEST_F(FilesTest, AFolderOfOutputsKeepsEachInputsTypeWhereItHoldsTheOutputElseWav)
{
    const std::vector<double> signal = music(3000);
    write_audio(path("a.flac"), 2, rate_44k, signal, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_audio(path("b.aiff"), 2, rate_44k, signal, SF_FORMAT_AIFF | SF_FORMAT_PCM_24);
    write_audio(path("c.mp3"), 2, rate_44k, signal, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    write_audio(path("d.CAF"), 2, rate_44k, signal, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
    write_audio(path("e.ogg"), 2, rate_44k, signal, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    // This is a FLAC file by content, but with no extension to keep its output is named noext.wav.
    std::filesystem::copy_file(path("a.flac"), path("noext"));
    const struct {
        std::vector<std::string> args;
        // In alphabetical order, as entries() is compared with it directly; for split files that
        // puts high before low and mid. A split MP3 stays MP3 because each file has two channels
        // and not six.
        std::vector<std::string> written;
    } cases[] = {
        {{"a.flac", "b.aiff", "d.CAF", "noext"}, {"a.flac", "b.aiff", "d.CAF", "noext.wav"}},
        // Six band channels are refused in MP3 and Vorbis: WAV.
        {{"c.mp3", "e.ogg"}, {"c.wav", "e.wav"}},
        {{"c.mp3", "--split"}, {"c.high.mp3", "c.low.mp3", "c.mid.mp3"}},
        {{"a.flac", "--split"}, {"a.high.flac", "a.low.flac", "a.mid.flac"}},
        // FLAC holds no float samples.
        {{"a.flac", "b.aiff", "--format", "float"}, {"a.wav", "b.aiff"}},
        {{"a.flac", "b.aiff", "--ext", "wav"}, {"a.wav", "b.wav"}},
        {{"a.flac", "c.mp3", "-t", "caf"}, {"a.caf", "c.caf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::filesystem::remove_all(path("out"));
        std::vector<std::string> args = {"process", "-d", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Files follow the options on the command line, and a case may end with options of its
        // own.
        ok(args);
        EXPECT_EQ(entries("out"), c.written);
    }
    // The type is the container's, not only the name's.
    std::filesystem::remove_all(path("out"));
    ok({"process", "-d", "out", "a.flac", "b.aiff"});
    EXPECT_EQ(read_audio(path("out/a.flac")).format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    EXPECT_EQ(read_audio(path("out/b.aiff")).format & SF_FORMAT_TYPEMASK, SF_FORMAT_AIFF);

    // An input whose type falls back to WAV meets another input's WAV: refused before anything is written.
    write_audio(path("c.wav"), 2, rate_44k, signal);
    std::filesystem::remove_all(path("out"));
    // c.mp3 falls back to c.wav, the name that c.wav itself keeps. The exit code is 2, where a
    // file that fails gives 1.
    const CommandResult meeting = run({"process", "-d", "out", "c.mp3", "c.wav"});
    EXPECT_EQ(meeting.exit_code, 2) << describe(meeting);
    EXPECT_EQ(meeting.err, "tessivane: out/c.wav: two inputs would both be written here\n");
    EXPECT_FALSE(std::filesystem::exists(path("out/c.wav")));
}

// The order of the cases matters: mid.taps=500 is stored by one and shown by the next. Runs that
// write audio use different names, so none needs --force.
TEST_F(FilesTest, MessagesSayWhatWasRoundedAndTheHelpGivesEveryDefault)
{
    write_audio(path("in.wav"), 2, rate_44k, music(3000));
    // The rounded figures can be followed by hand. 2.01 ms at 44100 Hz is 88.6 samples, which
    // becomes 89, and 89 / 44100 is 2.018 ms. 500 taps become 501, and 501 * 48000 / 44100 gives
    // the 545 shown for 48000 Hz.
    const struct {
        const char* name;
        std::vector<std::string> args;
        // Tells which stream to search: notes go to standard error, while help, version and shown
        // settings go to standard output.
        bool on_stdout;
        std::string expected;
    } cases[] = {
        {"the version", {"--version"}, true, "tessivane 0.45\n"},
        {"an even tap count set", {"process", "in.wav", "-o", "out/a.wav", "-s", "low.taps=300"}, false,
         "tessivane: note: 'low.taps=300': an even tap count; the filter bank makes it odd, 301 taps at 44100 Hz\n"},
        {"an even tap count stored", {"settings", "set", "mid.taps=500"}, false, "the filter bank makes it odd, 501"},
        {"an even tap count shown", {"settings", "show", "--rate", "48000"}, true, "NtapMid        500 taps, 545 at 48000 Hz (even: the filter bank uses 501 at 44100 Hz)"},
        {"a delay in millimetres", {"process", "in.wav", "-o", "out/b.wav", "-s", "low.delay=40mm"}, false,
         "tessivane: note: 'low.delay=40mm': rounded to 5 samples at 44100 Hz, 38.9 mm or 0.113 ms\n"},
        {"a delay in milliseconds", {"process", "in.wav", "-o", "out/c.wav", "-s", "mid.delay=2.01ms"}, false,
         "rounded to 89 samples at 44100 Hz, 693.2 mm or 2.018 ms"},
        {"the process help", {"process", "--help"}, true, "--chunk UINT                samples per chunk handed to the component, 1 to 1048576 (default: 4096)"},
        {"the dither flag's help", {"process", "--help"}, true, "--no-dither                 no TPDF dither"},
        {"the settings' defaults", {"settings", "--help"}, true, "default 901, 701, 301"},
        {"the settings' defaults of the crossovers", {"settings", "set", "--help"}, true, "default 300, 300, 2000, 2000"},
        {"one -s, one setting", {"process", "--help"}, true, "-s,--set KEY=VALUE"},
        {"a missing settings file, once", {"--settings", "none.bin", "process", "in.wav", "-o", "out/d.wav"}, false,
         "tessivane: note: none.bin does not exist; the component's defaults are used\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = ok(c.args);
        const std::string& text = c.on_stdout ? result.out : result.err;
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        const std::size_t first = text.find(c.expected);
        // Searches again from just past the first match, so a message printed twice fails. If
        // there was no match, first + 1 wraps to 0 and this check passes, leaving the one above to
        // report it.
        EXPECT_EQ(text.find(c.expected, first + 1), std::string::npos) << "said once: " << text;
        // A flag's raw default in braces must not appear in the text of any case.
        EXPECT_EQ(text.find("{false}"), std::string::npos) << text;
    }

    // Every option of every command says what holds when it is not given.
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{}, {"process"}, {"response"}, {"kernels"}, {"settings", "show"},
                                               {"generate"}}) {
        std::vector<std::string> args = command;
        args.push_back("--help");
        std::istringstream help(ok(args).out);
        for (std::string line; std::getline(help, line);) {
            // Only lines that begin an option are examined, those with two spaces and a dash;
            // wrapped text and headings are passed over. Help, version and required options have
            // no default to state.
            if (line.rfind("  -", 0) != 0 || line.find("--help") != std::string::npos ||
                line.find("--version") != std::string::npos || line.find("REQUIRED") != std::string::npos)
                continue;
            // The default has to stand on the option's first line, because continuation lines are
            // not searched.
            EXPECT_NE(line.find("(default"), std::string::npos) << line;
        }
    }
}

}  // namespace
}  // namespace tessivane::cli_test
