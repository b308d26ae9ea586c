// BAND.taps=auto on the command line: a count chosen for one run at its rate, the one that
// brings the band to its edges; never stored.
#include <cmath>

#include "cli_support.h"

namespace tessivane::cli_test {
namespace {

class AutoTapsTest : public CliTest {
protected:
    static std::vector<double> noise(std::size_t frames)
    {
        std::vector<double> values(2 * frames);
        std::uint32_t state = 12345;
        for (double& x : values) {
            state = state * 1664525u + 1013904223u;
            x = 0.5 * (static_cast<double>(state >> 8) / 16777216.0 - 0.5);
        }
        return values;
    }
};

// Where `auto` is chosen and what it becomes: the note and the listing give the count.
TEST_F(AutoTapsTest, SettingsShowGivesTheCountChosenAtTheRate)
{
    const struct {
        std::vector<std::string> args;
        std::string note;
        std::string listed;
    } cases[] = {
        {{"--defaults", "settings", "show", "-s", "crossover=80,2000", "-s", "low.taps=auto"},
         "low.taps=auto chooses 1635 (1635 taps at 44100 Hz)", "NtapLow       1635 taps, 1635 at 44100 Hz"},
        {{"--defaults", "settings", "show", "--rate", "96000", "-s", "crossover=80,2000", "-s", "low.taps=auto"},
         "low.taps=auto chooses 1633 (3555 taps at 96000 Hz)", "NtapLow       1633 taps, 3555 at 96000 Hz"},
        // The stored key and any case of auto; the edges in force whatever the order typed.
        {{"--defaults", "settings", "show", "-s", "NtapHigh=AUTO", "-s", "crossover=300,2000"},
         "NtapHigh=AUTO chooses 35 (35 taps at 44100 Hz)", "NtapHigh        35 taps, 35 at 44100 Hz"},
    };
    for (const auto& c : cases) {
        const CommandResult result = run(c.args);
        ASSERT_EQ(result.exit_code, 0) << describe(result);
        EXPECT_NE(result.err.find("tessivane: note: " + c.note), std::string::npos) << result.err;
        EXPECT_NE(result.out.find(c.listed), std::string::npos) << result.out;
    }
}

TEST_F(AutoTapsTest, TheResponseReachesTheEdgeAndNothingIsWarned)
{
    const CommandResult result = run({"--defaults", "response", "-s", "crossover=80,2000", "-s", "low.taps=auto"});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    const std::size_t at = result.out.find("low   -6 dB at ");
    ASSERT_NE(at, std::string::npos) << result.out;
    const double edge = std::stod(result.out.substr(at + 15));
    EXPECT_NEAR(edge, 80.0, 0.8);  // within 1 %
    EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
}

// A file at 48 kHz crossed over with auto is the file crossed over with the count chosen at
// 48 kHz, sample for sample.
TEST_F(AutoTapsTest, ProcessChoosesAtTheFilesRate)
{
    write_audio(path("in.wav"), 2, 48000, noise(6000));
    const CommandResult chosen = run({"--defaults", "process", "in.wav", "-o", "out/auto.wav", "--format", "double",
                                      "-s", "crossover=80,2000", "-s", "low.taps=auto"});
    ASSERT_EQ(chosen.exit_code, 0) << describe(chosen);
    EXPECT_NE(chosen.err.find("low.taps=auto chooses 1635 (1779 taps at 48000 Hz)"), std::string::npos)
        << chosen.err;
    EXPECT_EQ(chosen.err.find("warning"), std::string::npos) << chosen.err;
    const CommandResult given = run({"--defaults", "process", "in.wav", "-o", "out/given.wav", "--format", "double",
                                     "-s", "crossover=80,2000", "-s", "low.taps=1635"});
    ASSERT_EQ(given.exit_code, 0) << describe(given);
    EXPECT_EQ(largest_difference(read_audio(path("out/auto.wav")), read_audio(path("out/given.wav"))), 0.0);
}

TEST_F(AutoTapsTest, WhatAutoCannotDoIsRefused)
{
    write_audio(path("a.wav"), 2, 44100, noise(2000));
    write_audio(path("b.wav"), 2, 48000, noise(2000));
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        // No record holds auto: the stored file stays one the component reads.
        {{"settings", "set", "low.taps=auto"}, "'low.taps=auto': auto chooses a tap count for one run"},
        {{"--defaults", "response", "-s", "mid.taps=auto"},
         "'mid.taps=auto': with adjust on the mid band is the complement of the others"},
        {{"--defaults", "process", "-d", "out", "a.wav", "b.wav", "-s", "low.taps=auto"},
         "taps=auto chooses a count at one rate, and these files have 2 rates (44100 Hz and 48000 Hz among them)"},
        // A low band at 1 Hz needs more than the limit.
        {{"--defaults", "response", "-s", "crossover=1,2000", "-s", "low.taps=auto"},
         "'low.taps=auto': no count up to 65535 taps brings the low band to its edges at 44100 Hz"},
    };
    for (const auto& c : cases) {
        const CommandResult result = run(c.args);
        EXPECT_EQ(result.exit_code, 2) << describe(result);
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    }
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    EXPECT_TRUE(entries("out").empty());
}

}  // namespace
}  // namespace tessivane::cli_test
