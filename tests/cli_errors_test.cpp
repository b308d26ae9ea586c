// The command's failures end to end: each with its exit code (2 usage, 1 failure) and a
// one-line message naming the file and the cause, and never a file left behind or damaged.
#include <functional>

#include "cli_support.h"

namespace tessivane::cli_test {
namespace {

constexpr int usage = 2;
constexpr int failed = 1;

class ErrorTest : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        write_audio(path("in.wav"), 2, 44100, stereo_impulse(3000, 100));
    }
};

struct ErrorCase {
    const char* name;
    std::function<void(ErrorTest&)> prepare;
    std::vector<std::string> args;
    int exit_code;
    std::string message;
};

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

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
    {"unknown option", nullptr, {"process", "in.wav", "-o", "out/x.wav", "--frobnicate"}, usage, "--frobnicate"},
    {"no command", nullptr, {}, usage, "give a command: process, response, kernels, info, settings or generate"},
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
};

TEST_F(ErrorTest, EachErrorHasItsExitCodeAndMessageAndLeavesNoFile)
{
    for (const ErrorCase& c : error_cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path("out"));
        std::filesystem::create_directories(path("out"));
        if (c.prepare)
            c.prepare(*this);
        const std::vector<std::string> before = entries("out");
        std::vector<std::string> contents;
        for (const std::string& name : before)
            contents.push_back(read_text(path("out/" + name)));

        const CommandResult result = run(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << describe(result);
        EXPECT_EQ(result.err.rfind("tessivane: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << "one line: " << result.err;
        EXPECT_EQ(entries("out"), before);
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(read_text(path("out/" + before[i])), contents[i]) << before[i] << " untouched";
    }
}

TEST_F(ErrorTest, AFullDiskFailsTheRunRemovesTheTemporaryAndKeepsTheOldFile)
{
    write_audio(path("long.wav"), 2, 44100, std::vector<double>(2 * 200000, 0.25));
    // A file size limit makes writing fail with EFBIG, as a full disk fails with ENOSPC.
    constexpr rlim_t limit = 256 * 1024;
    const CommandResult fresh = run({"process", "long.wav", "-o", "out/big.wav"}, limit);
    EXPECT_EQ(fresh.exit_code, failed) << describe(fresh);
    EXPECT_EQ(fresh.err, "tessivane: out/big.wav: cannot write: File too large\n");
    EXPECT_TRUE(entries("out").empty());

    std::ofstream(path("out/big.wav")) << "the old take";
    const CommandResult replacing = run({"process", "long.wav", "-o", "out/big.wav", "--force", "--split"}, limit);
    EXPECT_EQ(replacing.exit_code, failed) << describe(replacing);
    EXPECT_NE(replacing.err.find("cannot write: File too large"), std::string::npos) << replacing.err;
    EXPECT_EQ(entries("out"), std::vector<std::string>{"big.wav"});
    EXPECT_EQ(read_text(path("out/big.wav")), "the old take");
}

TEST_F(ErrorTest, ForceReplacesAnExistingOutput)
{
    std::ofstream(path("out/x.wav")) << "the old take";
    const CommandResult result = run({"process", "in.wav", "-o", "out/x.wav", "--force"});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    EXPECT_EQ(read_audio(path("out/x.wav")).channels, 6);
    EXPECT_EQ(entries("out"), std::vector<std::string>{"x.wav"});
}

}  // namespace
}  // namespace tessivane::cli_test
