/*
 * Checks design_crossover, which turns tap counts, edges in Hz and band delays into three packed
 * spectra of 2N doubles, along with the Kaiser beta and Bessel I0 functions behind its window.
 * Most tests fill a DesignInput and let run_design call the function on guarded buffers;
 * design_frames then takes the spectra back to the time domain, where single taps can be compared
 * with closed-form values computed here in long double. The memory tests share a global allocation
 * hook and a counter, which their fixture resets. The last test holds the block engine's own
 * spectra against the design's.
 */
#include "dsp/crossover_design.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/bands.h"
#include "dsp/crossover.h"
#include "dsp/crossover_kernels.h"
#include "dsp/memory.h"
#include "dsp/real_dft.h"

namespace {

using tessivane::bessel_i0;
using tessivane::design_crossover;
using tessivane::kaiser_beta;

constexpr long double pi_l = 3.141592653589793238462643383279502884L;

// Unscoped, so that a band indexes the arrays directly; band_count, 3, is their size.
enum Band : int { low_band, mid_band, high_band, band_count };

// The window's end value 1/I0(14.91006), from a 30-digit evaluation of the Bessel function.
constexpr long double window_end_value = 3.21144304943028659289945e-6L;

// A time sample recovered from a spectrum carries the forward transform's rounding, of order
// eps·log2(2N) ≈ 2.2e-16 · 11 relative to the kernel peak (at most 1); 1e-13 leaves a margin
// of about 40 for any O(n log n) transform while staying far below the smallest end taps
// (about 1e-9) that the tests tell apart from zero.
constexpr long double time_tolerance = 1e-13L;

// A spectrum value sums up to 2N products; its rounding is of order eps·log2(2N)·sum|h|, a few
// 1e-15 for these kernels; 1e-12 holds for any O(n log n) transform.
constexpr double spectrum_tolerance = 1e-12;

// Written into the spectra before a design, so that untouched elements can be recognised.
constexpr double untouched = -7777.25;
// A write of up to 16 elements past 2N lands in this tail of the test's own buffer and is noticed
// there.
constexpr std::size_t guard_length = 16;

// The arguments of one design. The defaults are accepted as they stand: the longest kernel, 901
// taps, fits in 2N = 2048 samples. Tests start from them and set the fields they are about.
struct DesignInput {
    std::array<unsigned, band_count> taps{901, 701, 301};
    double f_low = 300.0;
    double f_mid_lower = 300.0;
    double f_mid_upper = 2000.0;
    double f_high = 2000.0;
    // The value 1 makes the mid band the complement, an impulse less the low and high bands. The
    // other integers tried below, a negative one included, leave it a band-pass.
    int adjust = 0;
    // N, from which the spectrum length 2N follows. Zero or a number that is not a power of two is
    // refused, and so is a longest tap count plus a band delay above 2N.
    unsigned block_length = 1024;
    unsigned sample_rate = 44100;
    std::array<unsigned, band_count> delays{0, 0, 0};
};

struct Design {
    bool accepted = false;
    std::size_t fft_length = 0;
    // Each spectrum is followed by guard_length elements that the design must not write.
    std::array<std::vector<double>, band_count> spectra;
};

// Hands the buffers over as bare pointers, so the design cannot see their length: each needs 2N
// elements unless a refusal is expected. The test of refused sizes calls this directly with short
// buffers.
bool call_design(const DesignInput& in, std::array<std::vector<double>, band_count>& spectra)
{
    return design_crossover(in.taps[low_band], in.taps[mid_band], in.taps[high_band], in.f_low,
                            in.f_mid_lower, in.f_mid_upper, in.f_high, in.adjust,
                            in.block_length, in.sample_rate, in.delays[low_band],
                            in.delays[mid_band], in.delays[high_band],
                            spectra[low_band].data(), spectra[mid_band].data(),
                            spectra[high_band].data());
}

// Runs a design on buffers filled with the untouched value. The guard is checked whether the
// design was accepted or refused, so each test that comes through here also looks for writes past
// the end.
Design run_design(const DesignInput& in)
{
    Design design;
    design.fft_length = 2 * static_cast<std::size_t>(in.block_length);
    for (auto& spectrum : design.spectra)
        spectrum.assign(design.fft_length + guard_length, untouched);
    design.accepted = call_design(in, design.spectra);
    for (const auto& spectrum : design.spectra)
        for (std::size_t j = design.fft_length; j < spectrum.size(); ++j)
            EXPECT_EQ(spectrum[j], untouched) << "element " << j << " beyond 2N was written";
    return design;
}

// The signal of a packed spectrum of length n, by the direct inverse sum in long double:
// x[j] = (R[0] + R[n/2]·(-1)^j)/n + (2/n)·sum_{k=1}^{n/2-1} (R[k]·cos(2πjk/n) + I[k]·sin(2πjk/n)).
std::vector<long double> to_time(const std::vector<double>& spectrum, std::size_t n)
{
    // The angles in the double sum are all multiples of 2π/n, so one turn is tabulated. What
    // remains is about n²/2 steps, two million for n = 2048, without a sine and cosine call in
    // each.
    std::vector<long double> cosine(n), sine(n);
    for (std::size_t m = 0; m < n; ++m) {
        cosine[m] = std::cos(2 * pi_l * static_cast<long double>(m) / static_cast<long double>(n));
        sine[m] = std::sin(2 * pi_l * static_cast<long double>(m) / static_cast<long double>(n));
    }
    std::vector<long double> x(n);
    for (std::size_t j = 0; j < n; ++j) {
        // Element 1 holds the value at half the rate, not an imaginary part. These two bins count
        // once and the others twice, so they are halved here ahead of the common factor 2/n. For n
        // = 2 the loop below is empty and the samples are (spectrum[0] ± spectrum[1])/2.
        long double sum = (spectrum[0] + ((j & 1) ? -1.0L : 1.0L) * spectrum[1]) / 2;
        for (std::size_t k = 1; k < n / 2; ++k) {
            // Cosine and sine repeat after n steps, so the product is reduced as an integer, which
            // is exact and stays inside the tables: j = 3, k = 700, n = 2048 gives 2100 mod 2048 =
            // 52.
            const std::size_t m = j * k % n;
            sum += spectrum[2 * k] * cosine[m] + spectrum[2 * k + 1] * sine[m];
        }
        x[j] = 2 * sum / static_cast<long double>(n);
    }
    return x;
}

// The three kernels in the time domain, 2N samples each. span_centre is where the centre taps lie
// before any band delay: 450 for a longest kernel of 901 taps.
struct Frames {
    std::size_t span_centre = 0;
    std::array<std::vector<long double>, band_count> band;
};

// The largest tap count; a count of 0 is designed as 1.
unsigned span_of(const std::array<unsigned, band_count>& taps)
{
    unsigned span = 1;
    for (unsigned count : taps)
        span = count > span ? count : span;
    return span;
}

// Designs, then transforms back. Acceptance is checked with EXPECT because GoogleTest's fatal
// ASSERT macros need a function returning void; after a refusal the frames would only be
// transforms of the untouched value.
Frames design_frames(const DesignInput& in)
{
    const Design design = run_design(in);
    EXPECT_TRUE(design.accepted);
    Frames frames;
    frames.span_centre = (span_of(in.taps) - 1) / 2;
    for (int b = 0; b < band_count; ++b)
        frames.band[b] = to_time(design.spectra[b], design.fft_length);
    return frames;
}

// The ideal (unwindowed) low-pass of cut-off f at a distance d from its centre.
long double ideal_low_pass(double f, double fs, long double d)
{
    // The limit of the quotient below, which would be 0/0 here: 600/44100 ≈ 0.0136 for 300 Hz at
    // 44100 Hz.
    if (d == 0)
        return 2.0L * f / fs;
    return std::sin(2 * pi_l * f * d / fs) / (pi_l * d);
}

TEST(KaiserBeta, FollowsTheThreeBranchesOfTheEmpiricalFit)
{
    struct Case {
        double attenuation_db;
        double beta;
    };
    const Case cases[] = {
        {144.0, 14.91006},           {60.0, 5.65326},  {50.0, 4.533514120981248},
        {35.0, 2.782893370471638},   {21.0, 0.0},      {20.9, 0.0},
        {0.0, 0.0},                  {-40.0, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(kaiser_beta(c.attenuation_db), c.beta, 1e-12) << c.attenuation_db << " dB";
}

// I0 is even, hence the same value expected at 1 and −1. The largest argument is the beta that 144
// dB gives.
TEST(BesselI0, AgreesWithTheFunctionToDoublePrecisionOverTheWindowRange)
{
    struct Case {
        double x;
        long double value;  // I0 at the double nearest x, to 30 digits
    };
    const Case cases[] = {
        {0.0, 1.0L},
        {0.5, 1.06348337074132351926318441545L},
        {1.0, 1.26606587775200833559824462521L},
        {-1.0, 1.26606587775200833559824462521L},
        {5.0, 27.2398718236044468945442320759L},
        {10.0, 2815.71662846625447146981115343L},
        {14.91006, 311386.496540052522781712649579L},
    };
    // 31 positive terms, each a running product of up to 30 rounded factors: a few ulps.
    const long double tolerance = 8 * std::numeric_limits<double>::epsilon();
    // Dividing makes the error relative, so one tolerance serves for 1 as well as for 311386.
    for (const Case& c : cases)
        EXPECT_NEAR(bessel_i0(c.x) / c.value, 1.0L, tolerance) << "x = " << c.x;
}

// Ties stop_band_db to window_end_value: if the attenuation changes, this fails and shows that the
// constant used for the outermost taps must change too. The tolerance 5e-20 is about 1.6e-14 of
// the value.
TEST(BesselI0, GivesTheWindowEndValueAtTheDesignBeta)
{
    const double beta = kaiser_beta(tessivane::stop_band_db);
    EXPECT_NEAR(bessel_i0(beta), 311386.5, 0.01);
    EXPECT_NEAR(1.0L / bessel_i0(beta), window_end_value, 5e-20L);
}

TEST(CrossoverDesign, CentreTapsFollowTheCutOffFrequencies)
{
    // 300/300/2000/2000 Hz at 44100 Hz; the complement's centre is 1 - 600/44100 - 40100/44100.
    const long double low = 600.0L / 44100;
    // Twice the band's width over the rate, 2 · (2000 − 300)/44100. The complement comes to the
    // same number, so one expectation serves both values of adjust. The window is 1 at the centre
    // and leaves these values unscaled.
    const long double mid = 3400.0L / 44100;
    const long double high = 1 - 4000.0L / 44100;
    for (int adjust : {0, 1}) {
        DesignInput in;
        in.adjust = adjust;
        const Frames frames = design_frames(in);
        const std::size_t f = frames.span_centre;
        EXPECT_NEAR(frames.band[low_band][f], low, time_tolerance) << "adjust " << adjust;
        EXPECT_NEAR(frames.band[mid_band][f], mid, time_tolerance) << "adjust " << adjust;
        EXPECT_NEAR(frames.band[high_band][f], high, time_tolerance) << "adjust " << adjust;
    }
}

// At its ends the window has fallen to 1/I0(beta), not to zero, so the outermost taps are small
// but known. For the low band at distance 450 the ideal kernel is about 2.65e-4 and the tap about
// 8.5e-10. adjust stays 0, as a complement's end taps would follow another formula.
TEST(CrossoverDesign, OutermostTapsAreTheWindowEndValueTimesTheIdealKernel)
{
    DesignInput in;
    in.f_low = 300.0;
    in.f_mid_lower = 500.0;
    in.f_mid_upper = 1500.0;
    in.f_high = 2000.0;
    const double fs = in.sample_rate;
    const Frames frames = design_frames(in);
    const std::size_t f = frames.span_centre;
    for (int b = 0; b < band_count; ++b) {
        // Half the band's own length, not the span's: 450, 350 and 150 for 901, 701 and 301 taps.
        // The division is done in integers.
        const long double q = (in.taps[b] - 1) / 2;
        for (long double d : {-q, q}) {
            long double ideal = 0;
            if (b == low_band)
                ideal = ideal_low_pass(in.f_low, fs, d);
            else if (b == mid_band)
                ideal = ideal_low_pass(in.f_mid_upper, fs, d) - ideal_low_pass(in.f_mid_lower, fs, d);
            else
                ideal = -ideal_low_pass(in.f_high, fs, d);  // an impulse less a low-pass
            // The distance is signed and added to the common centre, so the high band's ends are
            // at 450 ± 150, samples 300 and 600.
            const long double tap = frames.band[b][static_cast<std::size_t>(f + d)];
            EXPECT_NEAR(tap, window_end_value * ideal, time_tolerance) << "band " << b << ", d " << d;
            // The tap must stand well clear of the tolerance, or the comparison above would also
            // pass for a kernel that ends in zeros.
            EXPECT_GT(std::fabs(tap), 100 * time_tolerance) << "band " << b << ", d " << d;
        }
    }
}

// The check is made on the spectra themselves: the transform is linear, so the bands sum to an
// impulse exactly when their spectra sum to that impulse's. The cases put the longest kernel in
// the low band and in the high band, and end with three single taps, where the impulse is at
// sample 0.
TEST(CrossoverDesign, ComplementMakesTheBandsSumToADelayedImpulse)
{
    struct Case {
        std::array<unsigned, band_count> taps;
        unsigned delay;
    };
    const Case cases[] = {
        {{901, 701, 301}, 0},
        {{901, 701, 301}, 123},
        {{301, 701, 901}, 5},
        {{1, 1, 1}, 0},
    };
    for (const Case& c : cases) {
        DesignInput in;
        in.taps = c.taps;
        in.adjust = 1;
        // All three delays are equal, since bands that arrive at different times cannot add up to
        // one impulse.
        in.delays = {c.delay, c.delay, c.delay};
        const Design design = run_design(in);
        ASSERT_TRUE(design.accepted);
        const std::size_t n = design.fft_length;
        // Delay plus centre of the span: 123 + 450 = 573 in the second case.
        const std::size_t at = c.delay + (span_of(c.taps) - 1) / 2;
        std::vector<long double> expected(n);
        expected[0] = 1;
        // The gain at half the rate, where successive samples alternate in sign: an impulse at 573
        // gives −1, one at 450 gives 1.
        expected[1] = (at % 2 == 0) ? 1 : -1;
        for (std::size_t k = 1; k < n / 2; ++k) {
            const long double angle = 2 * pi_l * static_cast<long double>(k * at % n) / n;
            expected[2 * k] = std::cos(angle);
            expected[2 * k + 1] = std::sin(angle);
        }
        double worst = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const long double sum = static_cast<long double>(design.spectra[low_band][j]) +
                                    design.spectra[mid_band][j] + design.spectra[high_band][j];
            worst = std::fmax(worst, static_cast<double>(std::fabs(sum - expected[j])));
        }
        EXPECT_LE(worst, spectrum_tolerance) << "taps " << c.taps[0] << "/" << c.taps[1] << "/"
                                             << c.taps[2] << ", delay " << c.delay;
    }
}

TEST(CrossoverDesign, MidBandIsTheBandPassUnlessAdjustIsExactlyOne)
{
    // The band-pass must equal the difference of the low-passes at its two edges.
    DesignInput upper;
    // The low band gets the mid band's 701 taps, so that its window and its place in the span are
    // the same and the kernels can be subtracted sample by sample.
    upper.taps = {701, 701, 301};
    // This also keeps the two kinds of mid band apart. With f_low and f_high both at 2000 Hz a
    // complement's centre tap would be 1 − 4000/44100 − 40100/44100 = 0, against 3400/44100 ≈
    // 0.077 for the band-pass.
    upper.f_low = 2000.0;
    DesignInput lower = upper;
    lower.f_low = 300.0;
    const Frames at_upper = design_frames(upper);
    const Frames at_lower = design_frames(lower);
    for (int adjust : {0, 2, -1, 1000}) {
        DesignInput in = upper;
        in.f_mid_lower = 300.0;
        in.f_mid_upper = 2000.0;
        in.adjust = adjust;
        const Frames frames = design_frames(in);
        long double worst = 0;
        for (std::size_t j = 0; j < frames.band[mid_band].size(); ++j) {
            const long double difference = at_upper.band[low_band][j] - at_lower.band[low_band][j];
            worst = std::fmax(worst, std::fabs(frames.band[mid_band][j] - difference));
        }
        // Three recovered signals enter the difference, each with its own rounding.
        EXPECT_LE(worst, 3 * time_tolerance) << "adjust " << adjust;
    }
}

// The comparison is exact, not within a tolerance: the low-passes at two equal edges must cancel
// to the last bit. adjust = 1 is left out because the complement does not use the mid edges.
TEST(CrossoverDesign, EqualMidEdgesGiveAnAllZeroMidBand)
{
    for (int adjust : {0, 2}) {
        for (double edge : {300.0, 1000.0, 0.0}) {
            DesignInput in;
            in.adjust = adjust;
            in.f_mid_lower = edge;
            in.f_mid_upper = edge;
            const Design design = run_design(in);
            ASSERT_TRUE(design.accepted);
            for (std::size_t j = 0; j < design.fft_length; ++j)
                ASSERT_EQ(design.spectra[mid_band][j], 0.0)
                    << "element " << j << ", adjust " << adjust << ", edges " << edge;
        }
    }
}

TEST(CrossoverDesign, ShorterKernelsSitCentredInTheSpan)
{
    // Taps 901/701/301: the span is 901 with its centre at 450.
    struct Case {
        int band;
        std::size_t first;
        std::size_t last;
    };
    // Half the difference in length goes on either side: (901 − 701)/2 = 100 for the mid band and
    // (901 − 301)/2 = 300 for the high band.
    const Case cases[] = {{low_band, 0, 900}, {mid_band, 100, 800}, {high_band, 300, 600}};
    DesignInput in;
    in.f_mid_lower = 500.0;
    in.f_mid_upper = 1500.0;
    const Frames frames = design_frames(in);
    for (const Case& c : cases) {
        const std::vector<long double>& frame = frames.band[c.band];
        for (std::size_t j = 0; j < frame.size(); ++j) {
            if (j < c.first || j > c.last) {
                ASSERT_NEAR(frame[j], 0.0L, time_tolerance) << "band " << c.band << ", index " << j;
            }
        }
        // The end taps must differ from zero. Without this a kernel one tap too short would pass,
        // since the loop above only looks outside the expected range.
        EXPECT_GT(std::fabs(frame[c.first]), 100 * time_tolerance) << "band " << c.band;
        EXPECT_GT(std::fabs(frame[c.last]), 100 * time_tolerance) << "band " << c.band;
    }
}

// Unequal delays, with the mid band at 0, show that a delay moves its own band only. The centre
// taps are expected at 455, 450 and 467.
TEST(CrossoverDesign, BandDelayMovesItsFrameBehindLeadingZeros)
{
    DesignInput plain;
    DesignInput delayed;
    delayed.delays = {5, 0, 17};
    const Frames reference = design_frames(plain);
    const Frames frames = design_frames(delayed);
    for (int b = 0; b < band_count; ++b) {
        const std::size_t delay = delayed.delays[b];
        const std::vector<long double>& frame = frames.band[b];
        for (std::size_t j = 0; j < delay; ++j)
            EXPECT_NEAR(frame[j], 0.0L, time_tolerance) << "band " << b << ", index " << j;
        // Sample j of the delayed frame is sample j − delay of the plain one, through to the end
        // of the frame.
        for (std::size_t j = delay; j < frame.size(); ++j)
            ASSERT_NEAR(frame[j], reference.band[b][j - delay], time_tolerance)
                << "band " << b << ", index " << j;
        // The centre tap, the largest, lands at the delay plus the span's centre.
        std::size_t peak = 0;
        for (std::size_t j = 0; j < frame.size(); ++j)
            if (std::fabs(frame[j]) > std::fabs(frame[peak]))
                peak = j;
        EXPECT_EQ(peak, delay + frames.span_centre) << "band " << b;
    }
}

// A high-pass at f is the low-pass at fs/2 − f with the sign of the taps at odd distances from the
// centre turned. For 2000 Hz at 44100 Hz the mirror is 20050 Hz, and the centre taps agree:
// 40100/44100 = 1 − 4000/44100. Equal tap counts give both bands the same window.
TEST(CrossoverDesign, HighPassFlipsTheOddTapsOfTheMirroredLowPass)
{
    struct Case {
        unsigned sample_rate;
        double f_high;
    };
    const Case cases[] = {{44100, 2000.0}, {48000, 5000.0}, {96000, 300.0}};
    for (const Case& c : cases) {
        DesignInput in;
        in.taps = {301, 301, 301};
        in.sample_rate = c.sample_rate;
        in.f_high = c.f_high;
        in.f_low = c.sample_rate / 2.0 - c.f_high;
        const Frames frames = design_frames(in);
        const long long f = static_cast<long long>(frames.span_centre);
        for (std::size_t j = 0; j < frames.band[low_band].size(); ++j) {
            // Signed arithmetic, because j − f is negative left of the centre. There the remainder
            // of an odd distance is −1, so the test is for non-zero and not for 1.
            const bool odd_distance = (static_cast<long long>(j) - f) % 2 != 0;
            const long double mirrored = odd_distance ? -frames.band[low_band][j]
                                                      : frames.band[low_band][j];
            ASSERT_NEAR(frames.band[high_band][j], mirrored, time_tolerance)
                << c.sample_rate << " Hz, " << c.f_high << " Hz, index " << j;
        }
    }
}

TEST(CrossoverDesign, DefaultKernelsPassAndStopAtZeroAndHalfRate)
{
    // Element 0 of a spectrum is the sum of the taps (the gain at 0 Hz), element 1 the
    // alternating sum (the gain at fs/2); the kernels' offsets in the frame are even, so the
    // alternation starts with + at each kernel's first tap.
    DesignInput in;
    const Design design = run_design(in);
    ASSERT_TRUE(design.accepted);
    struct Case {
        int band;
        std::size_t element;
        double gain;
        double tolerance;
    };
    // A level 144 dB down is 10^(−144/20) ≈ 6.3e-8, which fits just inside 1e-7. The mid band
    // stops at both ends of the spectrum, the others at one end each.
    const Case cases[] = {
        {low_band, 0, 1.0, 1e-7},  {low_band, 1, 0.0, 1e-7},  {mid_band, 0, 0.0, 1e-7},
        {mid_band, 1, 0.0, 1e-7},  {high_band, 0, 0.0, 1e-7}, {high_band, 1, 1.0, 1e-8},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(design.spectra[c.band][c.element], c.gain, c.tolerance)
            << "band " << c.band << ", element " << c.element;
}

// A kernel of one tap is the centre value alone, and a count of 0 is designed the same way. With
// three such bands the span is 1 and the smallest block, N = 1 with two-element spectra, is
// enough.
TEST(CrossoverDesign, OneTapBandsHoldTheirCentreValue)
{
    const long double low = 600.0L / 44100;
    const long double band_pass = 3400.0L / 44100;
    const long double high = 1 - 4000.0L / 44100;
    struct Case {
        std::array<unsigned, band_count> taps;
        int adjust;
        unsigned block_length;
    };
    const Case cases[] = {
        {{1, 1, 1}, 0, 1}, {{1, 1, 1}, 1, 1}, {{0, 0, 0}, 0, 1}, {{1, 701, 1}, 0, 1024},
        {{1, 1, 301}, 0, 512},
    };
    for (const Case& c : cases) {
        DesignInput in;
        in.taps = c.taps;
        in.adjust = c.adjust;
        in.block_length = c.block_length;
        const Frames frames = design_frames(in);
        const std::size_t f = frames.span_centre;
        // Both mid formulas give 3400/44100 at these edges; they are kept apart because the
        // complement gets there by subtraction.
        const long double expected[band_count] = {
            low, c.adjust == 1 ? 1 - low - high : band_pass, high};
        for (int b = 0; b < band_count; ++b) {
            // Longer kernels in the mixed cases only widen the span: 701 taps move the single taps
            // to sample 350, 301 taps to sample 150.
            if (c.taps[b] > 1)
                continue;
            const std::vector<long double>& frame = frames.band[b];
            for (std::size_t j = 0; j < frame.size(); ++j)
                ASSERT_NEAR(frame[j], j == f ? expected[b] : 0.0L, time_tolerance)
                    << "taps " << c.taps[0] << "/" << c.taps[1] << "/" << c.taps[2]
                    << ", band " << b << ", index " << j;
        }
    }
}

// Allocation hooks: a plain function pointer, so the state lives here.
int allocations_asked = 0;
// Returning false makes the allocation that was being asked about fail.
bool count_and_refuse(std::size_t)
{
    ++allocations_asked;
    return false;
}
bool count_and_allow(std::size_t)
{
    ++allocations_asked;
    return true;
}

// The counter and the hook outlive a test, so the one is cleared before and the other removed
// after. GoogleTest runs TearDown after a fatal assertion too, which keeps a refusing hook from
// failing the designs of later tests.
class DesignMemory : public ::testing::Test {
protected:
    void SetUp() override { allocations_asked = 0; }
    void TearDown() override { tessivane::set_allocation_hook(nullptr); }
};

// The spectra are ordinary vectors of the test and do not pass through the hook, so the count of 1
// is the design's own.
TEST_F(DesignMemory, DesignTakesItsStorageInOneBlock)
{
    tessivane::set_allocation_hook(count_and_allow);
    EXPECT_TRUE(run_design(DesignInput{}).accepted);
    EXPECT_EQ(allocations_asked, 1);
}

// The single request shows that the design gives up at the first refusal. Since the buffers are
// whole afterwards, the storage must be had before the first write to them.
TEST_F(DesignMemory, RefusedStorageLeavesTheSpectraUntouched)
{
    tessivane::set_allocation_hook(count_and_refuse);
    const Design design = run_design(DesignInput{});
    EXPECT_FALSE(design.accepted);
    EXPECT_EQ(allocations_asked, 1);
    for (const auto& spectrum : design.spectra)
        for (double value : spectrum)
            ASSERT_EQ(value, untouched);
}

TEST_F(DesignMemory, SizesOutsideThePreconditionAreRefusedBeforeTakingMemory)
{
    // The hook refuses as well, so that a design that wrongly went on could not write.
    tessivane::set_allocation_hook(count_and_refuse);
    struct Case {
        const char* what;
        unsigned block_length;
        unsigned sample_rate;
        unsigned delay_high;
    };
    // The last case has 124 + 901 = 1025 samples against 2N = 1024. The delayed band has only 301
    // taps and would end well inside the frame, but the limit counts the whole span behind each
    // delay.
    const Case cases[] = {
        {"a sample rate of 0", 1024, 0, 0},
        {"a block length of 0", 0, 44100, 0},
        {"a block length that is not a power of two", 1000, 44100, 0},
        {"a block length above 2^29", 1u << 30, 44100, 0},
        {"a delay that pushes the span past 2N", 512, 44100, 124},
    };
    // Far fewer than 2N elements: for a block length of 2^30 a full buffer would take 16 GiB for
    // each band. It suffices because a refused design writes nothing.
    constexpr std::size_t room = 64;
    for (const Case& c : cases) {
        DesignInput in;
        in.block_length = c.block_length;
        in.sample_rate = c.sample_rate;
        in.delays[high_band] = c.delay_high;
        std::array<std::vector<double>, band_count> spectra;
        for (auto& spectrum : spectra)
            spectrum.assign(room, untouched);
        allocations_asked = 0;
        EXPECT_FALSE(call_design(in, spectra)) << c.what;
        EXPECT_EQ(allocations_asked, 0) << c.what;
        for (const auto& spectrum : spectra)
            for (double value : spectrum)
                ASSERT_EQ(value, untouched) << c.what;
    }
}

// The other side of the limit that a delay of 124 breaks. The low band's last tap falls on sample
// 123 + 900 = 1023, the last of the frame.
TEST(CrossoverDesign, DelayThatJustFills2NIsAccepted)
{
    DesignInput in;
    in.block_length = 512;
    in.delays = {123, 0, 123};  // 123 + 901 = 1024 = 2N
    const Design design = run_design(in);
    EXPECT_TRUE(design.accepted);
}

// Frequencies that are negative, or above half the rate, are accepted and not refused; what is
// required is that no infinity or NaN comes out. The grid makes 6 · 8 · 8 · 2 · 2 = 1536 designs,
// which is why the kernels are so short.
TEST(CrossoverDesign, HostileFrequenciesAndRatesGiveFiniteSpectra)
{
    const unsigned rates[] = {1, 2, 3, 8000, 44100, 4294967295u};
    const double frequencies[] = {0.0, -1.0, -2147483648.0, 0.5, 22050.0, 44100.0,
                                  1e9, 2147483647.0};
    const std::array<unsigned, band_count> tap_sets[] = {{5, 3, 7}, {0, 1, 9}};
    for (unsigned rate : rates) {
        for (double first : frequencies) {
            for (double second : frequencies) {
                for (int adjust : {0, 1}) {
                    for (const auto& taps : tap_sets) {
                        DesignInput in;
                        in.taps = taps;
                        // 2N = 16, room for the longest kernel here, 9 taps.
                        in.block_length = 8;
                        in.sample_rate = rate;
                        in.adjust = adjust;
                        // The grid meets each pair in both orders, so the mid band also
                        // gets an upper edge below its lower one, and equal edges.
                        in.f_low = first;
                        in.f_mid_lower = second;
                        in.f_mid_upper = first;
                        in.f_high = second;
                        const Design design = run_design(in);
                        ASSERT_TRUE(design.accepted);
                        for (const auto& spectrum : design.spectra)
                            for (std::size_t j = 0; j < design.fft_length; ++j)
                                ASSERT_TRUE(std::isfinite(spectrum[j]))
                                    << rate << " Hz, " << first << " / " << second
                                    << " Hz, adjust " << adjust << ", element " << j;
                    }
                }
            }
        }
    }
}

}  // namespace

namespace {

// The block engine is prepared from the kernels in the time domain and transforms them itself:
// its spectra are the design's own, value for value, whatever the tie and the band delays (the
// mid band has none when it is the complement).
TEST(CrossoverDesign, TheBlockEngineTransformsTheKernelsIntoTheDesignsSpectra)
{
    using namespace tessivane;
    // Four runs: tied and untied, each with level bands and with the low and high bands delayed.
    for (bool adjust : {false, true})
        for (const std::array<std::uint32_t, band_count> delays :
             {std::array<std::uint32_t, band_count>{0, 0, 0}, std::array<std::uint32_t, band_count>{7, 0, 120}}) {
            // These values must stay the same as the literals passed to design_crossover below, or
            // the two sides would describe different filters.
            CrossoverParameters parameters;
            parameters.taps = {901, 701, 301};
            parameters.delays = delays;
            parameters.low_edge = 300;
            parameters.mid_low_edge = 300;
            parameters.mid_high_edge = 2000;
            parameters.high_edge = 2000;
            parameters.adjust = adjust;
            CrossoverKernels kernels;
            Crossover crossover;
            ASSERT_TRUE(kernels.design(44100, parameters) && crossover.prepare(kernels));
            // The engine settles its block length when it is prepared, so the reference design can
            // only follow afterwards. With another N the spectra would have a different length and
            // could not be compared.
            const std::uint32_t n = crossover.block_length();
            std::vector<double> spectra[band_count];
            for (std::vector<double>& spectrum : spectra)
                spectrum.assign(2 * n, 0.0);
            ASSERT_TRUE(design_crossover(901, 701, 301, 300, 300, 2000, 2000, adjust ? 1 : 0, n, 44100, delays[0],
                                         delays[1], delays[2], spectra[0].data(), spectra[1].data(),
                                         spectra[2].data()));
            for (int band = 0; band < band_count; ++band) {
                const double* const ours = crossover.spectrum(band);
                // When tied, the engine keeps no spectrum for the mid band, although
                // design_crossover has filled spectra[1] all the same.
                if (adjust && band == 1) {
                    EXPECT_EQ(ours, nullptr);
                    continue;
                }
                ASSERT_NE(ours, nullptr);
                // Mismatches are counted and reported once per band rather than once for each of
                // the 2n elements.
                int differing = 0;
                // The engine stores its spectrum in another order, so element i of the design's is
                // looked up through scrambled_position. The values are compared with no tolerance.
                for (std::uint32_t i = 0; i < 2 * n; ++i)
                    differing += spectra[band][i] != ours[scrambled_position(2 * n, i)];
                EXPECT_EQ(differing, 0) << "band " << band << (adjust ? ", tied" : "") << ", delays " << delays[0];
            }
        }
}

}  // namespace
