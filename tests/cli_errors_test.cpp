// The command's failures end to end: each with its exit code (2 usage, 1 failure) and a
// one-line message naming the file and the cause, and never a file left behind or damaged.
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "cli_support.h"

namespace tessivane::cli_test {
namespace {

// The two codes the table expects. An output of an unknown type, as out/x.xyz, gives 2, while an
// out/x.wav that already exists gives 1.
constexpr int usage = 2;
constexpr int failed = 1;

class ErrorTest : public CliTest {
protected:
    // The base fixture is set up first, and only then is the input written. Every test then has a
    // valid stereo in.wav at 44100 Hz, so a row that names it is refused for the reason it tests
    // and not for its input.
    void SetUp() override
    {
        CliTest::SetUp();
        write_audio(path("in.wav"), 2, 44100, stereo_impulse(3000, 100));
    }
};

// One row of the table: what to put in place, what to run, and what must come back. The file names
// in args are relative, while prepare builds the same names with path(), so both mean the same
// files.
struct ErrorCase {
    const char* name;
    // May be empty, which a row writes as nullptr. It gets the fixture as an argument because the
    // table is built outside any test and its lambdas have no fixture to capture.
    std::function<void(ErrorTest&)> prepare;
    std::vector<std::string> args;
    int exit_code;
    // Looked for anywhere in the error output, so a row may give only the telling part. A message
    // that ends in a newline also fixes where the line ends.
    std::string message;
};

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the text is in the file before the command under test starts.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The rows run in order in one test and share its folder. Only out and link.wav are cleared
// between them, so a file such as text.wav or three.wav stays for later rows, and no row may
// create missing.wav. Some limits can be worked out: +24 dB is 10^(24/20) = 15.8489, and the chunk
// 4294967296 is 2^32, which cut to 32 bits would be 0, so its message must still show the number
// as typed.
const ErrorCase error_cases[] = {
    {"missing input", nullptr, {"process", "missing.wav", "-o", "out/x.wav"}, failed,
     "tessivane: missing.wav: cannot open: No such file or directory\n"},
    {"folder as input", nullptr, {"process", "out", "-o", "out/x.wav"}, failed,
     "tessivane: out: is a folder, not an audio file\n"},
    {"text as input", [](ErrorTest& t) { write_text(t.path("text.wav"), "not audio at all\n"); },
     {"process", "text.wav", "-o", "out/x.wav"}, failed, "tessivane: text.wav: not an audio file that libsndfile can read"},
    {"three-channel input", [](ErrorTest& t) { write_audio(t.path("three.wav"), 3, 44100, std::vector<double>(300, 0.1)); },
     {"process", "three.wav", "-o", "out/x.wav"}, failed,
     "tessivane: three.wav: has 3 channels; the crossover takes stereo (2 channels) or mono (1, crossed over as dual mono)\n"},
    {"six-channel input", [](ErrorTest& t) { write_audio(t.path("six.wav"), 6, 44100, std::vector<double>(600, 0.1)); },
     {"process", "six.wav", "-o", "out/x.wav"}, failed,
     "tessivane: six.wav: has 6 channels; the crossover takes stereo (2 channels) or mono"},
    {"one bad input of a batch", [](ErrorTest& t) { write_text(t.path("text.wav"), "not audio\n"); },
     {"process", "in.wav", "text.wav", "-d", "out"}, failed, "tessivane: text.wav: not an audio file"},
    {"output exists", [](ErrorTest& t) { write_text(t.path("out/x.wav"), "keep me"); },
     {"process", "in.wav", "-o", "out/x.wav"}, failed,
     "tessivane: out/x.wav: already exists (use --force to replace it)\n"},
    {"one of the split outputs exists", [](ErrorTest& t) { write_text(t.path("out/x.mid.wav"), "keep me"); },
     {"process", "in.wav", "-o", "out/x.wav", "--split"}, failed,
     "tessivane: out/x.mid.wav: already exists (use --force to replace it)\n"},
    {"plot exists", [](ErrorTest& t) { write_text(t.path("out/r.png"), "keep me"); },
     {"response", "--plot", "out/r.png"}, failed, "tessivane: out/r.png: already exists (use --force to replace it)\n"},
    {"unknown option", nullptr, {"process", "in.wav", "-o", "out/x.wav", "--frobnicate"}, usage,
     "tessivane: unknown option --frobnicate (see tessivane --help)\n"},
    {"no command", nullptr, {}, usage, "give a command: process, response, kernels, info, settings, generate or live"},
    {"two inputs, one output file", nullptr, {"process", "in.wav", "in.wav", "-o", "out/x.wav"}, usage,
     "tessivane: process: -o names one output file; use -d FOLDER for 2 inputs\n"},
    {"no output named", nullptr, {"process", "in.wav"}, usage, "give either -o FILE"},
    {"a setting out of range", nullptr, {"process", "in.wav", "-o", "out/x.wav", "-s", "low.taps=0"}, usage,
     "tessivane: 'low.taps=0': a tap count is a whole number from 1 to 65535 (at 44100 Hz)\n"},
    {"an unknown setting", nullptr, {"process", "in.wav", "-o", "out/x.wav", "-s", "bass=9"}, usage,
     "tessivane: 'bass=9': unknown setting 'bass'"},
    {"unknown output type", nullptr, {"process", "in.wav", "-o", "out/x.xyz"}, usage,
     "tessivane: out/x.xyz: unknown kind of audio file '.xyz'"},
    {"a format the container lacks", nullptr, {"process", "in.wav", "-o", "out/x.flac", "--format", "float"}, usage,
     "tessivane: out/x.flac: FLAC cannot hold 32-bit float samples"},
    {"an unknown format", nullptr, {"process", "in.wav", "-o", "out/x.wav", "--format", "pcm12"}, usage,
     "tessivane: --format pcm12: expected pcm16, pcm24, float or double\n"},
    {"a plot that is neither png nor svg", nullptr, {"response", "--plot", "out/r.gif"}, usage,
     "tessivane: out/r.gif: a plot is a .png or an .svg file\n"},
    {"no module there", nullptr, {"--module", "out/nothing.so", "info"}, failed,
     "tessivane: out/nothing.so: cannot load the component: "},
    {"a module that is not the component", nullptr, {"--module", "/lib/x86_64-linux-gnu/libm.so.6", "info"}, failed,
     "tessivane: /lib/x86_64-linux-gnu/libm.so.6: not a player component (no foobar2000_get_interface)\n"},

    // Six band channels in a lossy format would be taken for surround by its encoder.
    {"six channels in Vorbis", nullptr, {"process", "in.wav", "-o", "out/x.ogg"}, usage,
     "tessivane: out/x.ogg: Ogg Vorbis would encode 6 band channels as surround"},
    {"six channels in Opus", nullptr, {"process", "in.wav", "-o", "out/x.opus"}, usage, "use --split for a stereo file per band"},
    {"six channels in MP3", nullptr, {"process", "in.wav", "-o", "out/x.mp3"}, usage, "use --split for a stereo file per band"},
    {"six channels in a lossy type named with --type", nullptr, {"process", "in.wav", "-o", "out/x.wav", "-t", "ogg"},
     usage, "use --split"},

    // Crossover edges out of order, whichever key sets them, and gains beyond +24 dB.
    {"edges swapped in one key", nullptr, {"process", "in.wav", "-o", "out/x.wav", "-s", "crossover=2000,300"}, usage,
     "tessivane: 'crossover=2000,300': the lower crossover must be below the upper one\n"},
    {"the mid band's lower edge above its upper one", nullptr,
     {"process", "in.wav", "-o", "out/x.wav", "-s", "CrossMidL=3000"}, usage,
     "tessivane: 'CrossMidL=3000': puts the crossovers in the wrong order"},
    {"the mid band's upper edge below its lower one", nullptr,
     {"process", "in.wav", "-o", "out/x.wav", "-s", "crossover.mid-high=200"}, usage, "puts the crossovers in the wrong order"},
    {"an edge out of order stored", nullptr, {"settings", "set", "crossover.mid-low=5kHz"}, usage,
     "puts the crossovers in the wrong order"},
    {"a linear gain above +24 dB", nullptr, {"process", "in.wav", "-o", "out/x.wav", "-s", "vLevelHigh=20"}, usage,
     "tessivane: 'vLevelHigh=20': a linear gain is 0 to 15.8489 (+24 dB)"},

    // The chunk's range, whatever the number's size.
    {"a chunk of nothing", nullptr, {"process", "in.wav", "-o", "out/x.wav", "--chunk", "0"}, usage,
     "tessivane: --chunk 0: a chunk is 1 to 1048576 samples (2^20)\n"},
    {"a chunk beyond the range", nullptr, {"process", "in.wav", "-o", "out/x.wav", "--chunk", "1000000000"}, usage,
     "tessivane: --chunk 1000000000: a chunk is 1 to 1048576 samples (2^20)\n"},
    {"a chunk beyond 32 bits", nullptr, {"process", "in.wav", "-o", "out/x.wav", "--chunk", "4294967296"}, usage,
     "tessivane: --chunk 4294967296: a chunk is 1 to 1048576 samples (2^20)\n"},
    {"a chunk that is no number", nullptr, {"process", "in.wav", "-o", "out/x.wav", "--chunk", "4k"}, usage,
     "tessivane: --chunk 4k: expected a whole number of samples; a chunk is 1 to 1048576 samples (2^20)\n"},

    // One range of rates for every command.
    {"response below the rates", nullptr, {"response", "--rate", "999"}, usage,
     "tessivane: --rate 999: a sample rate from 1000 to 768000 Hz\n"},
    {"kernels above the rates", nullptr, {"kernels", "--rate", "768001", "--out", "out"}, usage,
     "tessivane: --rate 768001: a sample rate from 1000 to 768000 Hz\n"},
    {"generate above the rates", nullptr, {"generate", "out/g.wav", "--rate", "900000"}, usage,
     "a sample rate from 1000 to 768000 Hz"},
    {"show below the rates", nullptr, {"settings", "show", "--rate", "800"}, usage, "a sample rate from 1000 to 768000 Hz"},
    {"a file above the rates",
     [](ErrorTest& t) { write_audio(t.path("fast.wav"), 2, 800000, std::vector<double>(200, 0.0)); },
     {"process", "fast.wav", "-o", "out/x.wav"}, failed,
     "tessivane: fast.wav: its rate of 800000 Hz is outside the rates the crossover takes, 1000 to 768000 Hz\n"},

    // An output never replaces an input or anything but a regular file.
    {"the output is the input", nullptr, {"process", "in.wav", "-o", "in.wav", "--force"}, usage,
     "tessivane: in.wav: is the input in.wav; an output never replaces an input, not even with --force\n"},
    {"the output folder holds the input", nullptr, {"process", "in.wav", "-d", ".", "--force"}, usage,
     "tessivane: ./in.wav: is the input in.wav; an output never replaces an input"},
    {"the output links to the input", [](ErrorTest& t) { std::filesystem::create_symlink("in.wav", t.path("link.wav")); },
     {"process", "in.wav", "-o", "link.wav", "--force"}, usage, "tessivane: link.wav: is the input in.wav;"},
    {"the input is a link to the output",
     [](ErrorTest& t) { std::filesystem::create_symlink("in.wav", t.path("link.wav")); },
     {"process", "link.wav", "-o", "in.wav", "--force"}, usage, "tessivane: in.wav: is the input link.wav;"},
    {"the output is a device other than the null device", nullptr,
     {"process", "in.wav", "-o", "/dev/zero", "-t", "wav", "--force"}, failed,
     "tessivane: /dev/zero: is a device, not a regular file; it is never replaced\n"},
    {"the output is a FIFO", [](ErrorTest& t) { ASSERT_EQ(::mkfifo(t.path("out/pipe.wav").c_str(), 0600), 0); },
     {"process", "in.wav", "-o", "out/pipe.wav", "--force"}, failed, "out/pipe.wav: is a FIFO"},

    // Settings files that cannot be used, and settings given the wrong way.
    {"a settings file that is a FIFO", [](ErrorTest& t) { ASSERT_EQ(::mkfifo(t.path("out/fifo.bin").c_str(), 0600), 0); },
     {"--settings", "out/fifo.bin", "settings", "show"}, failed,
     "tessivane: out/fifo.bin: not a regular file (a FIFO); the settings are read only from a file\n"},
    {"--defaults with settings set", nullptr, {"--defaults", "settings", "set", "low.taps=301"}, usage,
     "tessivane: settings set: --defaults would throw the stored settings away"},
    {"two settings after one -s", nullptr, {"process", "-s", "low.taps=301", "mid.taps=301", "in.wav", "-o", "out/x.wav"},
     usage, "tessivane: process: 'mid.taps=301' is no file; one -s takes one KEY=VALUE, so write -s before each\n"},
    {"settings set with nothing to set", nullptr, {"settings", "set"}, usage,
     "tessivane: settings set: give at least one change as KEY=VALUE (see tessivane settings --help)\n"},

    // The parser's complaints in the tool's words.
    {"a mistyped command", nullptr, {"proces", "in.wav"}, usage,
     "tessivane: unknown command 'proces' (did you mean 'process'?) (the commands are process, response, kernels, "
     "info, settings, generate or live"},
    {"an unknown command nothing is near", nullptr, {"mix", "in.wav"}, usage,
     "tessivane: unknown command 'mix' (the commands are"},
    {"an unknown settings command", nullptr, {"settings", "list"}, usage,
     "tessivane: settings: unknown command 'list' (show, set, reset or export)\n"},
    {"a mistyped settings command", nullptr, {"settings", "shwo"}, usage,
     "tessivane: settings: unknown command 'shwo' (did you mean 'show'?) (show, set, reset or export)\n"},
    {"a mistyped option", nullptr, {"process", "in.wav", "-o", "out/x.wav", "--forse"}, usage,
     "tessivane: unknown option --forse (did you mean --force?) (see tessivane --help)\n"},
    {"a mistyped option where an input is missing too", nullptr, {"process", "--forse"}, usage,
     "tessivane: unknown option --forse (did you mean --force?) (see tessivane --help)\n"},
    {"a mistyped option with its value", nullptr, {"process", "in.wav", "-o", "out/x.wav", "--chunck=4096"}, usage,
     "tessivane: unknown option --chunck (did you mean --chunk?)"},
    {"a mistyped option every command takes", nullptr, {"--defalts", "info"}, usage,
     "tessivane: unknown option --defalts (did you mean --defaults?)"},
    {"an option of another command", nullptr, {"settings", "show", "--split"}, usage,
     "tessivane: unknown option --split (see tessivane --help)\n"},
    {"a mistyped setting", nullptr, {"process", "in.wav", "-o", "out/x.wav", "-s", "low.tap=3"}, usage,
     "tessivane: 'low.tap=3': unknown setting 'low.tap' (did you mean 'low.taps'?) (see 'tessivane settings --help')\n"},
    {"a mistyped setting key of the image", nullptr, {"settings", "set", "NtapLwo=3"}, usage,
     "unknown setting 'NtapLwo' (did you mean 'NtapLow'?)"},
    {"an unexpected word is named alone, as given", nullptr, {"settings", "show", "-s", "adjust=off", "extra"}, usage,
     "tessivane: unexpected 'extra' (see tessivane --help)\n"},
    {"two unexpected words: the first is named", nullptr, {"info", "one", "two"}, usage,
     "tessivane: unexpected 'one' (see tessivane --help)\n"},
    {"a preset without a name", nullptr, {"settings", "export", "-o", "out"}, usage,
     "tessivane: settings export: name the preset with --lv2-preset NAME, or the file to write with --camilladsp FILE, "
     "--brutefir FILE or --pipewire-convolver FILE\n"},
    {"a preset whose name is empty", nullptr, {"settings", "export", "--lv2-preset", "", "-o", "out"}, usage,
     "tessivane: --lv2-preset: give the preset a name\n"},
    {"a preset over a file", [](ErrorTest& t) { write_text(t.path("out/tessivaneF3-x.preset.lv2"), "x"); },
     {"settings", "export", "--lv2-preset", "x", "-o", "out", "--force"}, failed,
     "tessivane: out/tessivaneF3-x.preset.lv2: exists and is not a folder; the preset is not written\n"},
    {"an option given twice, named as typed", nullptr, {"process", "in.wav", "-o", "out/a.wav", "-o", "out/b.wav"},
     usage, "tessivane: -o: takes one value (see tessivane --help)\n"},
    {"an option without its value", nullptr, {"process", "in.wav", "--output"}, usage,
     "tessivane: --output: give it a value (see tessivane --help)\n"},
    {"a word for a number", nullptr, {"process", "in.wav", "-o", "out/x.wav", "-j", "all"}, usage,
     "tessivane: -j all: expected a number"},
    {"a word for a number, joined to its option", nullptr, {"process", "in.wav", "-o", "out/x.wav", "--jobs=all"},
     usage, "tessivane: --jobs all: expected a number"},
    {"standard output without a type", nullptr, {"process", "in.wav", "-o", "-"}, usage,
     "tessivane: standard output: name its type with --type"},
    {"split files to standard output", nullptr, {"process", "in.wav", "-o", "-", "-t", "wav", "--split"}, usage,
     "--split writes 3 files, which standard output cannot be"},
    {"standard input twice", nullptr, {"process", "-", "-", "-d", "out"}, usage, "standard input (-) can be read only once"},
};

// Each row passes through the same steps: clear, prepare, record what out holds, run, compare. The
// checks after the run are EXPECT rather than ASSERT, so one failing row doesn't hide the rows
// after it, and the trace names the row.
TEST_F(ErrorTest, EachErrorHasItsExitCodeAndMessageAndLeavesNoFile)
{
    for (const ErrorCase& c : error_cases) {
        SCOPED_TRACE(c.name);
        // The folder is made anew for each row, so an output or a FIFO that one row puts there
        // can't make the next one fail with "already exists".
        std::filesystem::remove_all(path("out"));
        // Two rows create this link, and create_symlink throws if the name is taken. remove
        // deletes the link itself and not the file it points to, so in.wav stays for the rows that
        // follow.
        std::filesystem::remove(path("link.wav"));
        std::filesystem::create_directories(path("out"));
        // Calling an empty std::function would throw. An ASSERT that fails inside prepare leaves
        // only the lambda: the failure is recorded and the row still runs.
        if (c.prepare)
            c.prepare(*this);
        // Taken after prepare, so the files a row puts in place belong to the expected state, and
        // only what the command itself adds or removes makes a difference.
        const std::vector<std::string> before = entries("out");
        std::vector<std::string> contents;
        // Runs parallel to before, one text for each name. An entry that isn't a regular file gets
        // an empty text, because opening a FIFO that has no writer would block the test.
        for (const std::string& name : before)
            contents.push_back(std::filesystem::is_regular_file(path("out/" + name)) ? read_text(path("out/" + name)) : "");

        const CommandResult result = run(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << describe(result);
        // With a start position of 0, rfind can match only at the very beginning, so this asks
        // whether the output starts with the tool's name without searching the rest.
        EXPECT_EQ(result.err.rfind("tessivane: ", 0), 0u) << result.err;
        // The word stands for the option parser's own phrasing, so the tool's messages in this
        // table must do without it: a row that expects "required" in its message would fail here.
        EXPECT_EQ(result.err.find("required"), std::string::npos) << "the parser's own words: " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Counting newlines catches a second message or a usage text printed after the expected
        // line, which the search for the message alone would let through.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << "one line: " << result.err;
        // The same names as before also means that no temporary file is left over, whatever name
        // it had.
        EXPECT_EQ(entries("out"), before);
        for (std::size_t i = 0; i < before.size(); ++i)
            if (std::filesystem::is_regular_file(path("out/" + before[i]))) {
                // Equal names don't show that a file was overwritten in place, so the text is
                // compared too: the out/x.wav that held "keep me" must still hold it after the
                // refusal.
                EXPECT_EQ(read_text(path("out/" + before[i])), contents[i]) << before[i] << " untouched";
            }
    }
}

TEST_F(ErrorTest, AFullDiskFailsTheRunRemovesTheTemporaryAndKeepsTheOldFile)
{
    // The test process writes the input itself, without the limit. Its 200000 frames make an
    // output of 6 channels, which even at 16 bits is 2400000 bytes, far above the 262144 allowed,
    // so the write is sure to fail partway.
    write_audio(path("long.wav"), 2, 44100, std::vector<double>(2 * 200000, 0.25));
    // A file size limit makes writing fail with EFBIG, as a full disk fails with ENOSPC.
    constexpr rlim_t limit = 256 * 1024;
    const CommandResult fresh = run({"process", "long.wav", "-o", "out/big.wav"}, limit);
    EXPECT_EQ(fresh.exit_code, failed) << describe(fresh);
    // The whole output is compared: it must name the file the user asked for, not a temporary one,
    // and give the system's own text for EFBIG.
    EXPECT_EQ(fresh.err, "tessivane: out/big.wav: cannot write: File too large\n");
    EXPECT_TRUE(entries("out").empty());

    // The second run starts with a file already in place, so that the folder afterwards shows both
    // that the old file survived and that nothing was added to it.
    std::ofstream(path("out/big.wav")) << "the old take";
    // With --split the outputs are named by band, as out/x.mid.wav is for out/x.wav. Each one
    // holds 2 channels, at least 800000 bytes, so a single band already exceeds the limit.
    const CommandResult replacing = run({"process", "long.wav", "-o", "out/big.wav", "--force", "--split"}, limit);
    EXPECT_EQ(replacing.exit_code, failed) << describe(replacing);
    // Only the cause is looked for here, since several files are being written and the message may
    // name any one of them.
    EXPECT_NE(replacing.err.find("cannot write: File too large"), std::string::npos) << replacing.err;
    // One name is left, so no band file, finished or partial, may remain from the failed run.
    EXPECT_EQ(entries("out"), std::vector<std::string>{"big.wav"});
    EXPECT_EQ(read_text(path("out/big.wav")), "the old take");
}

TEST_F(ErrorTest, AFilterBankWithoutMemoryIsRefusedWithItsBlockLengthAndWhatToReduce)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address space limit";
#else
    // The largest bank at the highest rate needs most of a gigabyte; 400 MB leaves the tool
    // itself room to run and the component none for the bank.
    write_audio(path("fast.wav"), 2, 768000, std::vector<double>(2 * 5000, 0.0));
    constexpr rlim_t limit = 400ull * 1024 * 1024;
    // run takes a file size limit, so this test uses start and finish directly: the 0 stands in
    // the place of that limit and the memory limit follows it. All three bands have the highest
    // tap count, and the delay lengthens the kernel further.
    const CommandResult result =
        finish(start({"process", "fast.wav", "-o", "out/x.wav", "-s", "low.taps=65535", "-s", "mid.taps=65535", "-s",
                      "high.taps=65535", "-s", "low.delay=44100"},
                     0, limit));
    EXPECT_EQ(result.exit_code, failed) << describe(result);
    // The numbers follow from the settings, which count at 44100 Hz. 65535 taps become 1141289 at
    // 768000 Hz and the delay of 44100 samples becomes 768000, together the span of 1909289. The
    // block of 2097152 is 2^21, the next power of two above it. A change in how taps or delays are
    // scaled to the rate changes this text.
    EXPECT_EQ(result.err,
              "tessivane: the component could not get the memory for its filter bank at 768000 Hz (blocks of 2097152 "
              "samples, for a kernel span of 1909289); reduce the tap counts or the delays, or run fewer files at "
              "once (-j)\n");
    // The refusal must leave neither an output nor a temporary behind.
    EXPECT_TRUE(entries("out").empty());
#endif
}

// The output must not depend on how the input is cut up. The smallest chunk hands over a sample at
// a time, and the largest is longer than the whole file, so everything arrives at once.
TEST_F(ErrorTest, ChunksAtBothEndsOfTheRangeRunAndGiveTheSameOutput)
{
    std::vector<double> music(2 * 20000);
    // The remainder keeps the sine's argument below 100.003 and the factor keeps the values within
    // 0.5. At i = 400, i * i is 160000, the remainder 59997 and the argument 59.997. The signal is
    // the same on every run of the test.
    for (std::size_t i = 0; i < music.size(); ++i)
        music[i] = 0.5 * std::sin(0.001 * static_cast<double>(i * i % 100003));
    write_audio(path("music.wav"), 2, 44100, music);
    std::string first;
    for (const char* chunk : {"1", "4096", "1048576"}) {
        SCOPED_TRACE(chunk);
        const std::string output = std::string("out/") + chunk + ".wav";
        // Written as double, because a 16-bit file could round away a small difference between two
        // chunk sizes.
        const CommandResult result = run({"process", "music.wav", "-o", output, "--chunk", chunk, "--format", "double", "-q"});
        ASSERT_EQ(result.exit_code, 0) << describe(result);
        const std::vector<double> values = read_audio(path(output)).values;
        // Six band channels with as many frames as the input had: whatever the filters add in
        // delay or tail must not make the file longer, in any chunk.
        ASSERT_EQ(values.size(), 6u * 20000);
        // Comparing bytes is stricter than comparing doubles, for which 0.0 and -0.0 are equal.
        const std::string bytes(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
        // The first chunk size sets the reference, so its own comparison always holds; the other
        // two are measured against it.
        if (first.empty())
            first = bytes;
        // EXPECT_TRUE keeps a failure readable: EXPECT_EQ would print both strings, each of 960000
        // bytes.
        EXPECT_TRUE(bytes == first) << "the same samples in any chunk";
    }
}

// Nine runs, each of the three chunk sizes with each of the three signals, since the chunk decides
// how much work lies between two points where a run can notice the signal.
TEST_F(ErrorTest, ASignalEndsARunInAnyChunkWith128PlusItsNumberAndNoTemporary)
{
    // Long enough that the run is under way when its temporary output appears.
    ASSERT_EQ(run({"generate", "long.wav", "--seconds", "300", "--rate", "8000", "-q"}).exit_code, 0);
    for (const char* chunk : {"1", "4096", "1048576"}) {
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(chunk) + " " + std::to_string(signal_number));
            // The wait below takes any entry in out as the sign that the run has begun, so nothing
            // of the run before may be left there.
            std::filesystem::remove_all(path("out"));
            std::filesystem::create_directories(path("out"));
            // start returns while the child is still running, which leaves the test free to watch
            // the folder and send signals; finish collects the child later.
            const pid_t child = start({"process", "long.wav", "-o", "out/x.wav", "--chunk", chunk, "-q"});
            // Bounds the wait, so a run that never creates its output ends in a failed check and
            // not in an endless loop.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (entries("out").empty() && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            // Stopped, the run cannot end before the signal; it takes it the moment it goes on.
            ::kill(child, SIGSTOP);
            // Checked while the child is stopped, so the folder can't change between this look and
            // the signal. Empty here means that the time ran out.
            ASSERT_FALSE(entries("out").empty());
            ::kill(child, signal_number);
            ::kill(child, SIGCONT);
            const CommandResult result = finish(child);
            // SIGHUP is 1, SIGINT 2 and SIGTERM 15, so the codes are 129, 130 and 143. A run that
            // had finished before the signal would give 0 and fail here.
            EXPECT_EQ(result.exit_code, 128 + signal_number) << describe(result);
            // The entry seen before the signal must be gone: an interrupted run removes its
            // unfinished output.
            EXPECT_TRUE(entries("out").empty());
        }
    }
}

// The counterpart of the "output exists" row in the table, with the same kind of file in the way:
// --force turns that refusal into a replacement.
TEST_F(ErrorTest, ForceReplacesAnExistingOutput)
{
    std::ofstream(path("out/x.wav")) << "the old take";
    const CommandResult result = run({"process", "in.wav", "-o", "out/x.wav", "--force"});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    // The old text could not be read as audio, so reading six channels shows that the new output
    // took its place.
    EXPECT_EQ(read_audio(path("out/x.wav")).channels, 6);
    EXPECT_EQ(entries("out"), std::vector<std::string>{"x.wav"});
}

}  // namespace
}  // namespace tessivane::cli_test
