// The options every command shares, end to end: --verbose and --quiet, the one default rate,
// and the paths the commands print for a folder written with a trailing slash.
#include <cctype>

#include "cli_support.h"

namespace tessivane::cli_test {
namespace {

// Each test runs the program as a user would, through the inherited run() or run_shell(), and
// judges it by its exit code, the text it prints and the files it leaves. Set-up writes a short
// stereo file, in.wav, which the process runs on files take as input. Most commands pass
// --defaults, because the expected text quotes default figures such as the tap counts. An ASSERT
// on the exit code comes before checks that would be meaningless after a failed run.
class OptionsTest : public CliTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because path() and write_audio() belong to that fixture.
        CliTest::SetUp();
        // The values are interleaved, so 2 * 4410 of them make 4410 samples per channel, a tenth
        // of a second; the verbose input line quotes that count.
        write_audio(path("in.wav"), 2, 44100, std::vector<double>(2 * 4410, 0.25));
    }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each piece must appear with -v and be absent without it, so none may be text the plain summary
// also prints. The leading newline and indent tie a piece to the start of a line.
const char* const verbose_lines[] = {"component ", "\n  input: stereo, 44100 Hz, 4410 samples read",
                                     "\n  filters at 44100 Hz: taps 901 / 701 / 301", "\n  took "};

TEST_F(OptionsTest, VerboseAddsTheRunsSourcesAndEachFilesDetailsToItsSummary)
{
    const CommandResult plain = run({"--defaults", "process", "in.wav", "-o", "out/plain.wav"});
    ASSERT_EQ(plain.exit_code, 0) << describe(plain);
    const CommandResult verbose = run({"--defaults", "-v", "process", "in.wav", "-o", "out/verbose.wav"});
    ASSERT_EQ(verbose.exit_code, 0) << describe(verbose);
    EXPECT_TRUE(has(verbose.out, "in.wav -> out/verbose.wav: 6 channels")) << verbose.out;
    EXPECT_TRUE(has(verbose.out, std::string("component ") + module_path() + "; settings the component's defaults"))
        << verbose.out;
    for (const char* line : verbose_lines) {
        EXPECT_TRUE(has(verbose.out, line)) << line << " in\n" << verbose.out;
        EXPECT_FALSE(has(plain.out, line)) << line << " without -v in\n" << plain.out;
    }
    // The details go where the summary goes: after the option or the command, the same.
    const CommandResult late = run({"--defaults", "process", "--verbose", "in.wav", "-o", "out/late.wav"});
    EXPECT_TRUE(has(late.out, "\n  took ")) << describe(late);
}

TEST_F(OptionsTest, VerboseDetailsOfAStreamedOutputGoToStandardError)
{
    // Raising low.taps from 901 to 1001 is the one change reported, and the other two tap counts
    // stay at 701 and 301.
    const CommandResult result =
        run({"--defaults", "-v", "process", "in.wav", "-o", "-", "-t", "wav", "-s", "low.taps=1001"});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    EXPECT_EQ(result.out.compare(0, 4, "RIFF"), 0) << "standard output holds the audio alone";
    EXPECT_TRUE(has(result.err, "with 1 change for this run")) << result.err;
    EXPECT_TRUE(has(result.err, "taps 1001 / 701 / 301")) << result.err;
    EXPECT_FALSE(has(result.out, "  took "));
}

TEST_F(OptionsTest, QuietAndVerboseTogetherAreAUsageError)
{
    const CommandResult result = run({"-q", "-v", "--defaults", "process", "in.wav", "-o", "out/x.wav"});
    EXPECT_EQ(result.exit_code, 2) << describe(result);
    EXPECT_TRUE(has(result.err, "-q and -v ask for less and for more")) << result.err;
    EXPECT_FALSE(std::filesystem::exists(path("out/x.wav")));
}

// Every command with a rate assumes the same one when --rate is left out, and says so in
// its help.
struct RateDefaultCase {
    const char* name;
    // The command's own name must come first, since the help check below cuts the list down to it.
    std::vector<std::string> command;
    std::string shows;  // in the command's standard output without --rate
};

TEST_F(OptionsTest, EveryCommandAssumes44100HzWithoutRate)
{
    const RateDefaultCase cases[] = {
        {"settings show", {"settings", "show"}, "901 at 44100 Hz"},
        {"response", {"response"}, "Crossover response at 44100 Hz"},
        {"kernels", {"kernels", "--out", "out/kernels"}, "samples at 44100 Hz"},
        {"generate", {"generate", "out/signal.wav", "--seconds", "0.1"}, "stereo, 44100 Hz"},
    };
    for (const RateDefaultCase& c : cases) {
        std::vector<std::string> args = {"--defaults"};
        args.insert(args.end(), c.command.begin(), c.command.end());
        const CommandResult result = run(args);
        EXPECT_EQ(result.exit_code, 0) << c.name << ": " << describe(result);
        EXPECT_TRUE(has(result.out, c.shows)) << c.name << ": " << result.out;

        std::vector<std::string> help = c.command;
        // Only the name is kept: two words for "settings show", one for the others, so "generate
        // out/signal.wav --seconds 0.1" becomes "generate --help".
        help.resize(c.command[0] == "settings" ? 2 : 1);
        help.push_back("--help");
        const CommandResult text = run(help);
        EXPECT_TRUE(has(text.out, "--rate UINT")) << c.name << ": " << text.out;
        EXPECT_TRUE(has(text.out, "(default: 44100)")) << c.name << ": " << text.out;
    }
    // These files were written inside the loop; reading them back shows that the assumed rate
    // reached the audio and not just the printed text.
    EXPECT_EQ(read_audio(path("out/kernels/low.wav")).rate, 44100);
    EXPECT_EQ(read_audio(path("out/signal.wav")).rate, 44100);
}

TEST_F(OptionsTest, FolderWrittenWithTrailingSlashesGivesPathsWithOneSlash)
{
    const char* const folders[] = {"out/k1", "out/k2/", "out/k3//"};
    for (const char* folder : folders) {
        // Six characters is the length of "out/k1", so "out/k3//" becomes "out/k3". A folder name
        // of another length would need another count here.
        const std::string trimmed = std::string(folder).substr(0, 6);
        const CommandResult result = run({"--defaults", "kernels", "--out", folder});
        ASSERT_EQ(result.exit_code, 0) << folder << ": " << describe(result);
        for (const char* band : {"low", "mid", "high"})
            EXPECT_TRUE(has(result.out, trimmed + "/" + band + ".wav: " + band + " band")) << folder << ": " << result.out;
        EXPECT_FALSE(has(result.out, "//")) << folder << ": " << result.out;
    }
    const CommandResult batch = run({"--defaults", "process", "-d", "out/album/", "in.wav"});
    ASSERT_EQ(batch.exit_code, 0) << describe(batch);
    EXPECT_TRUE(has(batch.out, "in.wav -> out/album/in.wav: ")) << batch.out;
}

TEST_F(OptionsTest, TheProgressBarOnATerminalGivesTheTimeElapsedAndTheTimeLeft)
{
    if (::access("/usr/bin/script", X_OK) != 0)
        GTEST_SKIP() << "a terminal for standard error takes script (util-linux)";
    // Thirty seconds of audio whose second part comes a second and a half late: the bar is
    // drawn while the run waits, with a known share done.
    write_audio(path("long.wav"), 2, 44100, std::vector<double>(2 * 30 * 44100, 0.25), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The float file is over 10 MB, so about 28 percent arrives before the pause. tail starts at
    // byte 3000001, right after head's last byte, so nothing is lost or repeated. script supplies
    // the terminal, and its -e option passes on the exit code of the command it ran.
    const CommandResult result = run_shell(
        "script -qfec '(head -c 3000000 long.wav; sleep 1.5; tail -c +3000001 long.wav) | \"$TESSIVANE\" process - -o "
        "/dev/null' /dev/null");
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    // "… x real time, M:SS elapsed, M:SS left" somewhere on the bar.
    const auto minutes_seconds = [](const std::string& text, std::size_t& at) {
        // Matches M:SS at the given position and moves past it: in "0:07 left" the position goes
        // from 0 to 4. The seconds need a first digit of 0 to 5, and the length test keeps both
        // digits inside the text.
        const std::size_t start = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
            ++at;
        return at > start && text.compare(at, 1, ":") == 0 && at + 3 <= text.size() && text[at + 1] >= '0' &&
               text[at + 1] <= '5' && std::isdigit(static_cast<unsigned char>(text[at + 2])) && (at += 3, true);
    };
    bool found = false;
    // The bar may be drawn several times, so each occurrence is tried until one carries both
    // times.
    for (std::size_t at = result.out.find("x real time, "); at != std::string::npos && !found;
         at = result.out.find("x real time, ", at + 1)) {
        // 13 is the length of "x real time, ", and 10 below is that of " elapsed, ". The && order
        // matters, because each step moves the position the next one reads from.
        std::size_t next = at + 13;
        found = minutes_seconds(result.out, next) && result.out.compare(next, 10, " elapsed, ") == 0 &&
                minutes_seconds(result.out, next += 10) && result.out.compare(next, 5, " left") == 0;
    }
    EXPECT_TRUE(found) << result.out;
}

}  // namespace
}  // namespace tessivane::cli_test
