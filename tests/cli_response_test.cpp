// `tessivane response`, `kernels`, `info` and `generate` end to end.
#include <cmath>
#include <complex>
#include <cstdlib>

#include "cli_support.h"

namespace tessivane::cli_test {
namespace {

// Runs the commands that describe or produce filters and signals, then checks their printed
// figures against one another, against the files written and against values worked out here.
// Summary checks go through summary_line to pick a band's line and number_after to read a figure
// from it. The file checks read kernels or a signal back as samples and test their symmetry, sum,
// spectrum or statistics. The gain below is compared to within 1e-14, so its digits matter:
// 10^(-3/20) computed in full, about 0.7079458, would not match.
constexpr double default_gain = 0.707945;

class ResponseTest : public CliTest {};

// The line of the summary that begins with `head` (after the indent).
std::string summary_line(const std::string& text, const std::string& head)
{
    // The newline and indent make the head match only at the start of an indented line. The result
    // keeps the indent but not the newline; if no newline follows, the huge count makes substr
    // stop at the end of the text.
    const std::size_t start = text.find("\n  " + head);
    EXPECT_NE(start, std::string::npos) << head << " in\n" << text;
    if (start == std::string::npos)
        return "";
    const std::size_t end = text.find('\n', start + 1);
    return text.substr(start + 1, end - start - 1);
}

// The number that follows `marker` in `line`.
double number_after(const std::string& line, const std::string& marker)
{
    // A missing marker gives NAN, which fails the near, equal and less-than checks made on the
    // result, so an absent figure cannot pass as zero.
    const std::size_t at = line.find(marker);
    EXPECT_NE(at, std::string::npos) << marker << " in " << line;
    return at == std::string::npos ? NAN : std::strtod(line.c_str() + at + marker.size(), nullptr);
}

struct RateCase {
    int rate;
    // At 44100 Hz the longest filter has 901 taps, giving 450; at 48000 Hz it has 981, giving 490.
    double delay_samples;  // the common centre: (largest tap count at the rate - 1) / 2
    // Kept as text because the printed digits are compared: 450 / 44100 s is 10.204 ms.
    const char* delay_ms;
};

TEST_F(ResponseTest, SummaryGivesTheCrossoverPointsTheFlatSumAndTheDelayAtEachRate)
{
    for (const RateCase& c : {RateCase{44100, 450, "10.204"}, RateCase{48000, 490, "10.208"},
                              RateCase{96000, 980, "10.208"}}) {
        SCOPED_TRACE(c.rate);
        const CommandResult result = run({"response", "--rate", std::to_string(c.rate)});
        ASSERT_EQ(result.exit_code, 0) << describe(result);
        const std::string& out = result.out;
        // Low and high have one crossover point each, while mid has two on one line: the lower
        // follows "-6 dB at " and the upper follows " Hz and ".
        EXPECT_NEAR(number_after(summary_line(out, "low "), "-6 dB at "), 300.0, 3.0);
        EXPECT_NEAR(number_after(summary_line(out, "mid "), "-6 dB at "), 300.0, 3.0);
        EXPECT_NEAR(number_after(summary_line(out, "mid "), " Hz and "), 2000.0, 3.0);
        EXPECT_NEAR(number_after(summary_line(out, "high "), "-6 dB at "), 2000.0, 3.0);
        for (const char* band : {"low ", "mid ", "high "}) {
            EXPECT_NEAR(number_after(summary_line(out, band), "level "), -3.0, 0.01);
            EXPECT_EQ(number_after(summary_line(out, band), "delay "), c.delay_samples);
            EXPECT_NE(out.find(std::to_string(static_cast<int>(c.delay_samples)) + ".0 samples = " + c.delay_ms + " ms"),
                      std::string::npos);
        }
        // Complementary bands sum to a pure delay: flat to within rounding.
        EXPECT_LT(number_after(summary_line(out, "sum "), "deviates from flat by at most "), 1e-9);
    }
}

// The summary's -6 dB point and the warning read the same band: a low band of the default
// taps at 80 Hz ends at 93.6 Hz and is warned of.
TEST_F(ResponseTest, ALowBandShortOfItsEdgeIsWarnedOfBesideItsSummary)
{
    // The run still succeeds: the warning goes to standard error while the summary stays on
    // standard output.
    const CommandResult result = run({"--defaults", "response", "-s", "crossover=80,2000"});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    EXPECT_NEAR(number_after(summary_line(result.out, "low "), "-6 dB at "), 93.6, 0.05);
    EXPECT_NE(result.err.find("warning: at 44100 Hz the low band's 901 taps"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("raise low.taps to 1635"), std::string::npos) << result.err;
}

TEST_F(ResponseTest, BandDelaysAndLevelsShowInTheSummary)
{
    // The 20 samples add to the common centre of 450, so high reads 470 while low, changed only in
    // level, stays at 450.
    const CommandResult result = run({"response", "-s", "high.delay=20", "-s", "low.level=-6dB"});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    EXPECT_EQ(number_after(summary_line(result.out, "high "), "delay "), 470.0);
    EXPECT_EQ(number_after(summary_line(result.out, "low "), "delay "), 450.0);
    EXPECT_NEAR(number_after(summary_line(result.out, "low "), "level "), -6.0, 0.01);
    EXPECT_GT(number_after(summary_line(result.out, "sum "), "deviates from flat by at most "), 1.0)
        << "bands delayed apart no longer sum flat";
}

// Band magnitude by a direct DFT of the kernel in long double.
double direct_db(const std::vector<double>& kernel, double hz, double rate)
{
    std::complex<long double> sum = 0;
    for (std::size_t n = 0; n < kernel.size(); ++n)
        sum += std::polar(static_cast<long double>(kernel[n]), -2.0L * M_PIl * hz * n / rate);
    // The kernel's gain is included, so the result compares directly with the CSV's levels, with
    // no normalising.
    return 20.0 * std::log10(static_cast<double>(std::abs(sum)));
}

TEST_F(ResponseTest, CsvMagnitudesMatchADirectTransformOfTheKernels)
{
    // The kernels are written at 44100 Hz explicitly, to match the rate the response command
    // assumes when none is given.
    ASSERT_EQ(run({"kernels", "--rate", "44100", "--out", "out"}).exit_code, 0);
    const CommandResult result = run({"response", "--csv", "out/r.csv"});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    std::istringstream csv(read_text(path("out/r.csv")));
    std::string line;
    // Taking the header off first leaves only numeric rows for the loop, where std::stod would
    // throw on a column name.
    std::getline(csv, line);
    EXPECT_EQ(line, "frequency_hz,low_db,mid_db,high_db,sum_db,low_delay_samples,mid_delay_samples,"
                    "high_delay_samples,sum_delay_samples");
    std::vector<std::vector<double>> rows;
    while (std::getline(csv, line)) {
        std::vector<double> row;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');)
            row.push_back(std::stod(field));
        // Nine fields: the frequency, four magnitudes from index 1 and four delays from index 5.
        // Hence 1 + band and 5 + band below.
        ASSERT_EQ(row.size(), 9u) << line;
        rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 1000u);
    EXPECT_NEAR(rows.front()[0], 10.0, 1e-3);
    EXPECT_NEAR(rows.back()[0], 22050.0, 1e-3);

    const Audio kernels[] = {read_audio(path("out/low.wav")), read_audio(path("out/mid.wav")),
                             read_audio(path("out/high.wav"))};
    int compared = 0;
    // A step of 37 over 1000 rows visits 28 of them, from row 0 to row 999, or at most 84
    // comparisons across the three bands.
    for (std::size_t i = 0; i < rows.size(); i += 37)
        for (int band = 0; band < 3; ++band) {
            if (rows[i][1 + band] < -60.0)
                continue;  // the stop band: a ratio of tiny numbers
            EXPECT_NEAR(rows[i][1 + band], direct_db(kernels[band].values, rows[i][0], 44100.0), 0.01)
                << "band " << band << " at " << rows[i][0] << " Hz";
            EXPECT_NEAR(rows[i][5 + band], 450.0, 1e-3);
            ++compared;
        }
    // Guards the skip above: if nearly every value fell below -60 dB, the loop would pass having
    // compared almost nothing.
    EXPECT_GT(compared, 30);
}

TEST_F(ResponseTest, KernelsAreLinearPhaseAndSumToTheDelayedGain)
{
    const CommandResult result = run({"kernels", "--rate", "48000", "--out", "out"});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    EXPECT_EQ(entries("out"), (std::vector<std::string>{"high.wav", "low.wav", "mid.wav"}));
    // 981 taps at 48000 Hz, centred at sample 490.
    constexpr std::size_t span = 981;
    // (981 - 1) / 2 = 490, which leaves 490 taps on each side. The symmetry loop pairs 489 with
    // 491 and ends with 0 and 980.
    constexpr std::size_t centre = 490;
    std::vector<double> sum(span, 0.0);
    for (const char* band : {"low", "mid", "high"}) {
        const Audio kernel = read_audio(path(std::string("out/") + band + ".wav"));
        EXPECT_EQ(kernel.channels, 1);
        EXPECT_EQ(kernel.rate, 48000);
        // Double samples are needed for the tolerances below; rounding to float or integer samples
        // would exceed 1e-15.
        EXPECT_EQ(kernel.format, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
        ASSERT_EQ(kernel.frames(), span) << band;
        for (std::size_t k = 1; k <= centre; ++k)
            EXPECT_NEAR(kernel.values[centre + k], kernel.values[centre - k], 1e-15) << band << " tap " << k;
        for (std::size_t i = 0; i < span; ++i)
            sum[i] += kernel.values[i];
    }
    // Added together, the three bands must leave a single impulse at the centre, carrying the
    // gain, with everything else cancelling to zero.
    for (std::size_t i = 0; i < span; ++i)
        EXPECT_NEAR(sum[i], i == centre ? default_gain : 0.0, 1e-14) << "sample " << i;
}

TEST_F(ResponseTest, PlotIsWrittenAsPngOrSvg)
{
    const CommandResult png = run({"response", "--plot", "out/r.png", "-q"});
    ASSERT_EQ(png.exit_code, 0) << describe(png);
    // These eight bytes are the PNG signature, so the check covers the real content and not just
    // the file name.
    EXPECT_EQ(read_text(path("out/r.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
    const CommandResult svg = run({"response", "--plot", "out/r.svg", "--rate", "96000", "-q"});
    ASSERT_EQ(svg.exit_code, 0) << describe(svg);
    EXPECT_NE(read_text(path("out/r.svg")).find("<svg"), std::string::npos);
    EXPECT_EQ(entries("out"), (std::vector<std::string>{"r.png", "r.svg"}));
}

TEST_F(ResponseTest, InfoPrintsWhatTheComponentSaysAboutItself)
{
    const CommandResult result = run({"info"});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    // The whole output is compared, so label order, padding and line breaks all count. Only the
    // module's path is filled in at run time.
    EXPECT_EQ(result.out, std::string("name:      tessivaneF3\n"
                                      "version:   ver 0.45\n"
                                      "file:      ") +
                              module_path() +
                              "\n"
                              "interface: 35\n"
                              "services:  preferences page, DSP, component information\n"
                              "about:\n"
                              "  3Way tessivane\n"
                              "  for foobar2000 v0.8.2\n"
                              "  written by tavik\n");
}

TEST_F(ResponseTest, GeneratedSignalIsASweepThenPinkNoiseBelowFullScale)
{
    const CommandResult result = run({"generate", "sig.wav", "--seconds", "2", "--rate", "48000"});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    const Audio signal = read_audio(path("sig.wav"));
    EXPECT_EQ(signal.channels, 2);
    EXPECT_EQ(signal.rate, 48000);
    ASSERT_EQ(signal.frames(), 96000u);
    double sweep_peak = 0.0;
    double noise_peak = 0.0;
    double noise_power = 0.0;
    double left_right = 0.0;
    for (std::size_t i = 0; i < signal.frames(); ++i) {
        const double left = signal.at(i, 0);
        const double right = signal.at(i, 1);
        // Two seconds at 48000 Hz make 96000 frames, and the first 48000 are the sweep, identical
        // in both channels.
        if (i < 48000) {
            sweep_peak = std::max(sweep_peak, std::abs(left));
            EXPECT_EQ(left, right);
        } else {
            noise_peak = std::max({noise_peak, std::abs(left), std::abs(right)});
            noise_power += left * left;
            left_right += left * right;
        }
    }
    EXPECT_NEAR(sweep_peak, 0.5, 1e-3);
    EXPECT_LT(noise_peak, 1.0);
    // The RMS of the left channel over its 48000 noise frames.
    EXPECT_NEAR(std::sqrt(noise_power / 48000), 0.125, 0.01);
    // Dividing by the left channel's power alone gives a correlation when both channels are about
    // equally loud: 1 for identical channels, near 0 for independent ones.
    const double correlation = left_right / noise_power;
    EXPECT_GT(correlation, 0.3) << "the channels share part of their noise";
    EXPECT_LT(correlation, 0.95) << "but are not the same";
    // This relies on the first run having written sig.wav; the refusal is exit code 1, not the 2
    // of a usage error.
    EXPECT_EQ(run({"generate", "sig.wav"}).exit_code, 1) << "an existing file is kept";
}

}  // namespace
}  // namespace tessivane::cli_test
