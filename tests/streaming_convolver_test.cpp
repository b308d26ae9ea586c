// The streaming engine against a direct convolution in long double, across kernel lengths and
// ways of cutting the input into calls, and against the independent model of two, three and
// four bands.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <ostream>
#include <random>
#include <vector>

#include "dsp/band_design.h"
#include "dsp/bands.h"
#include "dsp/block_passes.h"
#include "dsp/crossover_kernels.h"
#include "dsp/memory.h"
#include "dsp/streaming_convolver.h"

#include "tests/band_model.h"
#include "tests/counted_allocations.h"
#include "tests/crossover_model.h"

using namespace tessivane;

namespace {

using counted::core_allocations;
using counted::count_core_allocation;
using counted::heap_allocations;

// Kernels of `length` taps: the low band that long, the mid and high shorter and delayed, so
// that the three differ in length, centre and offset.
CrossoverParameters parameters_of_length(std::uint32_t length)
{
    // Dividing binds tighter than the bitwise or, so the mid and high tap counts are forced odd:
    // 901 gives 901, 451 and 225, and a length of 1 gives 1, 1 and 1 instead of zero taps.
    CrossoverParameters parameters;
    parameters.taps = {length, length / 2 | 1, length / 4 | 1};
    if (length == 2)
        parameters.taps = {2, 1, 1};
    parameters.delays = {0, length / 8, length / 3};
    // Both delays are halved together until the span fits, since the tests need the designed
    // kernels to have exactly the length asked for.
    while (kernel_span(parameters) > length)
        parameters.delays = {0, parameters.delays[1] / 2, parameters.delays[2] / 2};
    // Neighbouring bands share an edge, and 9000 stays below half of the lowest rate used here,
    // 44100.
    parameters.low_edge = 2000.0;
    parameters.mid_low_edge = 2000.0;
    parameters.mid_high_edge = 9000.0;
    parameters.high_edge = 9000.0;
    parameters.adjust = true;
    return parameters;
}

// Returns interleaved pairs, so the vector holds 2 * frames values. The fixed seed makes a failure
// repeatable.
std::vector<double> noise(std::size_t frames, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> stereo(2 * frames);
    for (double& x : stereo)
        x = value(random);
    return stereo;
}

// Runs the whole input through in calls of random lengths from 1 to `largest` (the first few
// 1 and largest on purpose), returning the six-channel output.
std::vector<double> stream(StreamingConvolver& convolver, const std::vector<double>& stereo, std::uint32_t largest,
                           unsigned seed)
{
    // The convolver is not reset here. The input continues whatever stream it already holds, so a
    // caller comparing outputs passes one that is freshly prepared or reset.
    const std::size_t frames = stereo.size() / 2;
    std::vector<double> bands(band_channels * frames);
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint32_t> length(1, largest);
    std::size_t at = 0;
    for (int call = 0; at < frames; ++call) {
        // Calls go in groups of four: 1, largest, then two random lengths. With largest 7 that is
        // 1, 7, r, r, 1, 7 and so on.
        std::uint32_t n = call % 4 == 0 ? 1 : call % 4 == 1 ? largest : length(random);
        // The last call is cut to the frames that are left, so neither buffer is overrun.
        n = static_cast<std::uint32_t>(std::min<std::size_t>(n, frames - at));
        convolver.process(stereo.data() + 2 * at, bands.data() + band_channels * at, n);
        at += n;
    }
    return bands;
}

// Computes one output value from the definition: kernel[0] weighs the current frame and kernel[k]
// the one k frames earlier. Stopping at k <= frame treats the input before the stream as zero. One
// value costs up to length() products, which is why long kernels are checked at selected frames
// only.
long double direct(const CrossoverKernels& kernels, const std::vector<double>& stereo, int band, int channel,
                   std::size_t frame)
{
    const double* kernel = kernels.kernel(band);
    long double sum = 0.0L;
    for (std::size_t k = 0; k < kernels.length() && k <= frame; ++k)
        sum += static_cast<long double>(kernel[k]) * stereo[2 * (frame - k) + channel];
    return sum;
}

// Gives the tolerance its scale: a kernel of 0.5 and -0.25 sums to 0.75, where a plain sum would
// give 0.25 and understate the possible output.
double absolute_sum(const CrossoverKernels& kernels, int band)
{
    double sum = 0.0;
    for (std::size_t k = 0; k < kernels.length(); ++k)
        sum += std::fabs(kernels.kernel(band)[k]);
    return sum;
}

struct LengthCase {
    std::uint32_t length;
    std::uint32_t rate;
    std::uint32_t largest_call;
    std::size_t checked_frames;  // 0: every frame
    bool stated = true;          // the calls' length said to prepare (else today's layout)
    bool tied = true;            // the mid band the complement of the others
};

void PrintTo(const LengthCase& c, std::ostream* out)
{
    *out << c.length << " taps at " << c.rate << " Hz, calls of up to " << c.largest_call
         << (c.stated ? " (stated)" : "") << (c.tied ? ", tied" : ", untied");
}

class StreamingAgainstDirect : public ::testing::TestWithParam<LengthCase> {};

TEST_P(StreamingAgainstDirect, MatchesLongDoubleConvolutionWithinOnePartIn1e12)
{
    const LengthCase c = GetParam();
    CrossoverParameters parameters = parameters_of_length(c.length);
    parameters.adjust = c.tied;
    CrossoverKernels kernels;
    ASSERT_TRUE(kernels.design(c.rate, parameters));
    ASSERT_EQ(kernels.length(), c.length);
    StreamingConvolver convolver;
    ASSERT_TRUE(convolver.prepare(kernels, c.stated ? c.largest_call : 0));
    EXPECT_EQ(convolver.convolved(), c.tied ? 2 : 3);

    // Past the kernel's end, so every partition and the ringing after it are reached.
    const std::size_t frames = c.length + 3 * c.largest_call + 257;
    const std::vector<double> stereo = noise(frames, c.length);
    const std::vector<double> bands = stream(convolver, stereo, c.largest_call, c.length + 1);

    std::vector<std::size_t> positions;
    if (c.checked_frames == 0) {
        for (std::size_t f = 0; f < frames; ++f)
            positions.push_back(f);
    } else {
        std::mt19937_64 random(7);
        std::uniform_int_distribution<std::size_t> frame(0, frames - 1);
        for (std::size_t i = 0; i < c.checked_frames; ++i)
            positions.push_back(frame(random));
        positions.push_back(frames - 1);
    }
    for (int band = 0; band < band_count; ++band) {
        // The noise's peak is 1, so no output can exceed the kernel's absolute sum.
        const double bound = 1e-12 * absolute_sum(kernels, band);
        for (int channel = 0; channel < stereo_channels; ++channel)
            for (std::size_t f : positions) {
                const long double expected = direct(kernels, stereo, band, channel, f);
                const double got = bands[band_channels * f + output_channel(band, channel)];
                ASSERT_LE(std::fabs(static_cast<double>(got - expected)), bound)
                    << "band " << band << " channel " << channel << " frame " << f;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    KernelLengths, StreamingAgainstDirect,
    ::testing::Values(LengthCase{1, 44100, 64, 0}, LengthCase{2, 44100, 7, 0}, LengthCase{63, 44100, 100, 0},
                      LengthCase{901, 44100, 256, 0}, LengthCase{8192, 48000, 1024, 3000},
                      LengthCase{300001, 192000, 4096, 300}, LengthCase{1100001, 768000, 8192, 60},
                      LengthCase{901, 48000, 256, 0, false}, LengthCase{8192, 48000, 64, 3000, false},
                      LengthCase{901, 48000, 64, 0, true, false}, LengthCase{20001, 96000, 256, 3000, false, false}),
    [](const ::testing::TestParamInfo<LengthCase>& info) {
        return "Taps" + std::to_string(info.param.length) + "Calls" + std::to_string(info.param.largest_call) +
               (info.param.stated ? "Stated" : "") + (info.param.tied ? "Tied" : "Untied");
    });

// Against the independent model of the crossover (its kernels from the design formulas in long
// double), tied with equal and unequal band delays and untied, in today's layout and fitted
// ones: every band within 1e-12 of the kernel's absolute sum.
TEST(StreamingConvolver, MatchesTheIndependentModelWithinOnePartIn1e12)
{
    struct Case {
        model::Settings settings;
        std::uint32_t rate;
        std::uint32_t stated;
    };
    std::vector<Case> cases(5);
    cases[0] = {{}, 48000, 64};
    cases[1].settings.delays[1] = 20;
    cases[1].settings.delays[2] = 45;
    cases[1].rate = 44100;
    cases[1].stated = 0;
    cases[2].settings.delays[0] = 30;
    cases[2].settings.delays[2] = 10;
    cases[2].settings.adjust = 0;
    cases[2].rate = 96000;
    cases[2].stated = 256;
    cases[3].settings.taps[0] = 3001;
    cases[3].settings.delays[0] = 5;
    cases[3].settings.delays[2] = 300;
    cases[3].rate = 48000;
    cases[3].stated = 256;
    cases[4].settings.delays[1] = 400;
    cases[4].rate = 192000;
    cases[4].stated = 64;
    for (const Case& c : cases) {
        const model::Settings& s = c.settings;
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, tie " << s.adjust << ", delays " << s.delays[0] << " "
                                        << s.delays[1] << " " << s.delays[2] << ", stated " << c.stated);
        const model::Bank bank = model::build_bank(s, c.rate);
        CrossoverParameters parameters;
        for (int b = 0; b < band_count; ++b) {
            parameters.taps[b] = static_cast<std::uint32_t>(bank.taps[b]);
            parameters.delays[b] = static_cast<std::uint32_t>(bank.delays[b]);
        }
        // The tie's other half: the outer edges follow the mid band's.
        parameters.low_edge = s.adjust == 1 ? s.cross_mid_low : s.cross_low;
        parameters.mid_low_edge = s.cross_mid_low;
        parameters.mid_high_edge = s.cross_mid_high;
        parameters.high_edge = s.adjust == 1 ? s.cross_mid_high : s.cross_high;
        parameters.adjust = s.adjust == 1;
        CrossoverKernels kernels;
        ASSERT_TRUE(kernels.design(c.rate, parameters));
        ASSERT_EQ(kernels.length(), bank.span);
        StreamingConvolver convolver;
        ASSERT_TRUE(convolver.prepare(kernels, c.stated));

        const std::size_t frames = bank.span + 1500;
        const std::vector<double> stereo = noise(frames, c.rate + s.adjust);
        const std::vector<double> bands = stream(convolver, stereo, 300, 3);
        std::vector<double> channels[stereo_channels];
        for (int ch = 0; ch < stereo_channels; ++ch)
            for (std::size_t f = 0; f < frames; ++f)
                channels[ch].push_back(stereo[2 * f + ch]);
        for (int band = 0; band < band_count; ++band) {
            model::Real sum = 0;
            for (model::Real k : bank.kernels[band])
                sum += std::fabs(k);
            const double bound = 1e-12 * static_cast<double>(sum);
            for (int ch = 0; ch < stereo_channels; ++ch)
                for (std::size_t f = 0; f < frames; ++f) {
                    const double expected = static_cast<double>(model::convolve_at(bank.kernels[band], channels[ch], f));
                    ASSERT_LE(std::fabs(bands[band_channels * f + output_channel(band, ch)] - expected), bound)
                        << "band " << band << " channel " << ch << " frame " << f;
                }
        }
    }
}

// What the engine takes the tied mid band to be: the unit impulse at the common delay plus the
// mid band's delay, less the low and high kernels moved from their delays to the mid band's.
TEST(StreamingConvolver, TheTiedMidKernelIsTheDelayedImpulseLessTheOtherTwoAtTheMidBandsDelay)
{
    const std::array<std::uint32_t, band_count> delays[] = {{0, 0, 0}, {0, 40, 100}, {90, 10, 30}, {7, 200, 3}};
    for (const auto& d : delays) {
        CrossoverParameters parameters = parameters_of_length(901);
        parameters.delays = d;
        CrossoverKernels kernels;
        ASSERT_TRUE(kernels.design(48000, parameters));
        const std::int64_t mid_delay = d[1], centre = kernels.common_delay() + mid_delay;
        const auto tap = [&](int band, std::int64_t k) {
            return k >= 0 && k < std::int64_t(kernels.length()) ? kernels.kernel(band)[k] : 0.0;
        };
        for (std::int64_t k = 0; k < std::int64_t(kernels.length()); ++k) {
            const double expected = (k == centre ? 1.0 : 0.0) - tap(0, k - mid_delay + d[0]) - tap(2, k - mid_delay + d[2]);
            ASSERT_NEAR(tap(1, k), expected, 1e-15) << "delays " << d[0] << ", " << d[1] << ", " << d[2] << ", tap " << k;
        }
    }
}

// Without a statement of the calls, today's layout: a granule of 32, a head of 64 taps and
// spread levels growing fourfold. Stated, every level's partition size is a multiple of the
// granule, the levels meet end to end after the head, and the head is one granule ahead of an
// at-once level or two of a spread one.
TEST(StreamingConvolver, TheLayoutIsTodaysWithoutAStatementAndFitsTogetherWithOne)
{
    CrossoverKernels kernels;
    ASSERT_TRUE(kernels.design(48000, parameters_of_length(20001)));
    StreamingConvolver unstated;
    ASSERT_TRUE(unstated.prepare(kernels, 0));
    EXPECT_EQ(unstated.granule(), StreamingConvolver::default_partition);
    EXPECT_EQ(unstated.head_length(), 2 * StreamingConvolver::default_partition);
    for (int l = 0; l < unstated.levels(); ++l) {
        EXPECT_EQ(unstated.partition_size(l), StreamingConvolver::default_partition << (2 * l));
        EXPECT_FALSE(unstated.at_once(l));
    }
    for (const std::uint32_t stated : {1u, 16u, 64u, 256u, 1024u, 8192u}) {
        StreamingConvolver convolver;
        ASSERT_TRUE(convolver.prepare(kernels, stated));
        SCOPED_TRACE(stated);
        EXPECT_LE(convolver.granule(), StreamingConvolver::largest_granule);
        std::uint64_t end = convolver.head_length();
        for (int l = 0; l < convolver.levels(); ++l) {
            EXPECT_EQ(convolver.partition_size(l) % convolver.granule(), 0u);
            EXPECT_EQ(end % convolver.partition_size(l), 0u);
            EXPECT_EQ(end, std::uint64_t(convolver.at_once(l) ? 1 : 2) * convolver.partition_size(l)) << "level " << l;
            if (l > 0) {
                EXPECT_FALSE(convolver.at_once(l));
            }
            end = std::uint64_t(convolver.partition_size(l)) * (convolver.at_once(l) ? 1 : 2);
            end += std::uint64_t(convolver.partition_count(l)) * convolver.partition_size(l);
            if (l + 1 < convolver.levels()) {
                EXPECT_EQ(end, 2 * std::uint64_t(convolver.partition_size(l + 1)));
            }
        }
        EXPECT_GE(end, kernels.length());
    }
}

// The passes the engine adds, on every path this processor runs, against the value-by-value
// reading, at lengths around each path's vector width so that the remainders are reached.
TEST(StreamingPasses, EveryPathComputesTheProductsAndTheShortFilterAsWritten)
{
    std::vector<const BlockPasses*> paths = {&block_passes_paths::baseline};
#if TESSIVANE_AVX2_PATHS
    if (block_passes_paths::avx2_supported())
        paths.push_back(&block_passes_paths::avx2);
#endif
    const std::vector<double> values = noise(400, 12);
    for (const BlockPasses* passes : paths)
        for (std::uint32_t length : {2u, 4u, 6u, 8u, 14u, 64u, 130u}) {
            std::vector<double> sum(values.begin() + 300, values.begin() + 300 + length);
            std::vector<double> expected = sum;
            passes->multiply_add(values.data(), values.data() + 150, sum.data(), length);
            for (std::uint32_t j = 0; j < length; j += 2) {
                const long double xr = values[j], xi = values[j + 1], kr = values[150 + j], ki = values[151 + j];
                expected[j] += static_cast<double>(xr * kr - xi * ki);
                expected[j + 1] += static_cast<double>(xr * ki + xi * kr);
            }
            for (std::uint32_t j = 0; j < length; ++j)
                EXPECT_NEAR(sum[j], expected[j], 1e-15) << "multiply_add, length " << length << ", value " << j;
        }
    // The bank of products over several partitions, some of them zero (null): each sum as
    // multiply_add makes it partition by partition, to within its rounding.
    for (const BlockPasses* passes : paths)
        for (int kernels : {1, 2, 3})
            for (int partitions : {1, 3})
                for (std::uint32_t length : {2u, 6u, 8u, 130u}) {
                    const double* x[6];
                    const double* k[9];
                    for (int p = 0; p < partitions; ++p) {
                        for (int c = 0; c < 2; ++c)
                            x[2 * p + c] = values.data() + 37 * (2 * p + c);
                        for (int j = 0; j < kernels; ++j)
                            k[kernels * p + j] = (p + j) % 3 == 2 ? nullptr : values.data() + 400 + 29 * (kernels * p + j);
                    }
                    std::vector<std::vector<double>> bank(6), alone(6);
                    double* sums[6];
                    for (int o = 0; o < 2 * kernels; ++o) {
                        bank[o].assign(values.begin() + 200 + 7 * o, values.begin() + 200 + 7 * o + length);
                        alone[o] = bank[o];
                        sums[o] = bank[o].data();
                        for (int p = 0; p < partitions; ++p)
                            if (k[kernels * p + o / 2] != nullptr)
                                passes->multiply_add(x[2 * p + o % 2], k[kernels * p + o / 2], alone[o].data(), length);
                    }
                    passes->multiply_add_bank(x, k, partitions, kernels, sums, length);
                    for (int o = 0; o < 2 * kernels; ++o)
                        for (std::uint32_t j = 0; j < length; ++j)
                            EXPECT_NEAR(bank[o][j], alone[o][j], 4e-15) << "multiply_add_bank, " << kernels << " kernels, "
                                                                       << partitions << " partitions, length " << length
                                                                       << ", output " << o;
                }
    for (const BlockPasses* passes : paths)
        for (std::uint32_t taps : {1u, 3u, 64u})
            for (std::uint32_t frames : {1u, 3u, 4u, 7u, 8u, 9u, 32u}) {
                std::vector<double> y(values.begin() + 700, values.begin() + 700 + frames);
                std::vector<long double> expected(y.begin(), y.end());
                passes->fir(values.data(), taps, values.data() + 100, y.data(), frames);
                for (std::uint32_t i = 0; i < frames; ++i) {
                    for (std::uint32_t j = 0; j < taps; ++j)
                        expected[i] += static_cast<long double>(values[j]) * values[100 + i + j];
                    EXPECT_NEAR(y[i], static_cast<double>(expected[i]), 1e-14)
                        << "fir, " << taps << " taps, " << frames << " frames, frame " << i;
                }
            }
    // The bank of filters gives each output what fir gives it alone, bit for bit: the engine's
    // output must not depend on which of the two computed it. With leading zeros said (the
    // inputs begin with that many +0, the sums with +0), the terms a path skips change nothing.
    std::vector<double> padded(values.begin(), values.end());
    for (const BlockPasses* passes : paths)
        for (int kernels : {1, 2, 3})
            for (std::uint32_t taps : {1u, 5u, 64u})
                for (std::uint32_t frames : {3u, 8u, 13u, 64u})
                    for (std::uint32_t zeros : {0u, 7u, 30u, 63u}) {
                        std::fill(padded.begin() + 200, padded.begin() + 200 + zeros, 0.0);
                        std::fill(padded.begin() + 400, padded.begin() + 400 + zeros, 0.0);
                        const double* reversed[3] = {values.data(), values.data() + 64, values.data() + 128};
                        const double* const x[2] = {padded.data() + 200, padded.data() + 400};
                        std::vector<std::vector<double>> bank(6), alone(6);
                        double* y[6];
                        for (int o = 0; o < 2 * kernels; ++o) {
                            if (zeros == 0)
                                bank[o].assign(values.begin() + 600 + o, values.begin() + 600 + o + frames);
                            else
                                bank[o].assign(frames, 0.0);
                            alone[o] = bank[o];
                            y[o] = bank[o].data();
                            passes->fir(reversed[o / 2], taps, x[o % 2], alone[o].data(), frames);
                        }
                        passes->fir_bank(reversed, kernels, taps, x, y, frames, zeros);
                        for (int o = 0; o < 2 * kernels; ++o)
                            EXPECT_EQ(bank[o], alone[o]) << "fir_bank, " << kernels << " kernels, " << taps << " taps, "
                                                         << frames << " frames, " << zeros << " zeros, output " << o;
                        std::copy(values.begin() + 200, values.begin() + 600, padded.begin() + 200);
                    }
}

// For each layout (today's without a statement of the calls, and those fitted to calls of 64
// and 256 frames), tied and untied.
TEST(StreamingConvolver, OutputIsBitIdenticalHoweverTheInputIsCut)
{
    for (const bool tied : {true, false}) {
        CrossoverParameters parameters = parameters_of_length(20001);
        parameters.adjust = tied;
        CrossoverKernels kernels;
        ASSERT_TRUE(kernels.design(48000, parameters));
        const std::vector<double> stereo = noise(60000, 3);
        for (const std::uint32_t stated : {0u, 64u, 256u}) {
            SCOPED_TRACE(testing::Message() << (tied ? "tied" : "untied") << ", calls stated as " << stated);
            StreamingConvolver one;
            ASSERT_TRUE(one.prepare(kernels, stated));
            const std::vector<double> reference = stream(one, stereo, 4096, 1);
            for (std::uint32_t largest : {1u, 3u, 64u, 333u}) {
                StreamingConvolver other;
                ASSERT_TRUE(other.prepare(kernels, stated));
                const std::vector<double> bands = stream(other, stereo, largest, largest);
                ASSERT_EQ(bands, reference) << "calls of up to " << largest;
            }
            // After reset the stream starts again as from prepare.
            one.reset();
            EXPECT_EQ(stream(one, stereo, 100, 9), reference);
        }
    }
}

TEST(StreamingConvolver, AnImpulseComesOutAtEachKernelsCentrePlusItsDelay)
{
    // 981 gives 981, 491 and 245 taps. These are odd, so each kernel has a single centre tap for
    // the peak search to find.
    CrossoverParameters parameters = parameters_of_length(981);
    parameters.adjust = false;
    parameters.delays = {0, 5, 17};
    CrossoverKernels kernels;
    ASSERT_TRUE(kernels.design(48000, parameters));
    StreamingConvolver convolver;
    ASSERT_TRUE(convolver.prepare(kernels, 256));
    const std::size_t k = 1234;
    std::vector<double> stereo(2 * 4000, 0.0);
    // The second channel carries the same impulse negated, so its output at the peak must be the
    // exact negative of the first channel's.
    stereo[2 * k] = 1.0;
    stereo[2 * k + 1] = -1.0;
    const std::vector<double> bands = stream(convolver, stereo, 256, 5);
    for (int band = 0; band < band_count; ++band) {
        std::size_t peak = 0;
        for (std::size_t f = 0; f < 4000; ++f)
            if (std::fabs(bands[band_channels * f + output_channel(band, 0)]) >
                std::fabs(bands[band_channels * peak + output_channel(band, 0)]))
                peak = f;
        // The engine's common delay applies to all three bands, so their peaks lie 0, 5 and 17
        // frames after k + common_delay().
        EXPECT_EQ(peak, k + convolver.common_delay() + parameters.delays[band]) << "band " << band;
        EXPECT_EQ(bands[band_channels * peak + output_channel(band, 1)],
                  -bands[band_channels * peak + output_channel(band, 0)]);
    }
}

// Tied and untied, in today's layout and one fitted to the calls.
TEST(StreamingConvolver, ProcessAndResetAllocateNothing)
{
    const std::vector<double> stereo = noise(100000, 4);
    std::vector<double> bands(band_channels * stereo.size() / 2);
    for (const bool tied : {true, false})
        for (const std::uint32_t stated : {0u, 1024u}) {
            CrossoverParameters parameters = parameters_of_length(40001);
            parameters.adjust = tied;
            CrossoverKernels kernels;
            ASSERT_TRUE(kernels.design(96000, parameters));
            StreamingConvolver convolver;
            ASSERT_TRUE(convolver.prepare(kernels, stated));
            heap_allocations = 0;
            core_allocations = 0;
            set_allocation_hook(count_core_allocation);
            std::size_t at = 0;
            for (std::uint32_t n = 1; at + n <= stereo.size() / 2; n = n * 7 % 1021 + 1) {
                convolver.process(stereo.data() + 2 * at, bands.data() + band_channels * at, n);
                at += n;
            }
            convolver.reset();
            set_allocation_hook(nullptr);
            EXPECT_EQ(core_allocations.load(), 0) << (tied ? "tied" : "untied") << ", stated " << stated;
            EXPECT_EQ(heap_allocations.load(), 0) << (tied ? "tied" : "untied") << ", stated " << stated;
        }
}

// A speaker of two, three or four bands at a rate: crossovers at 2 kHz (two ways), 300 Hz and
// 2 kHz (three), 80 Hz, 500 Hz and 3 kHz (four), taps that differ from band to band and grow
// with the rate, and band delays all 0 or each its own (some above the complement band's, some
// below).
band_model::Speaker speaker_of(int bands, bool tie, std::uint32_t rate, bool delayed)
{
    static const std::vector<double> crossovers[] = {{2000.0}, {300.0, 2000.0}, {80.0, 500.0, 3000.0}};
    static const std::vector<std::uint32_t> taps[] = {{601, 401}, {1201, 601, 301}, {2001, 1201, 601, 301}};
    static const std::vector<std::uint32_t> delays[] = {{0, 57}, {90, 10, 300}, {5, 120, 40, 0}};
    const std::size_t topology = std::size_t(bands - 2);
    std::vector<std::uint32_t> scaled;
    for (std::uint32_t t : taps[topology])
        scaled.push_back(static_cast<std::uint32_t>(std::uint64_t(t) * rate / 44100) | 1);
    return band_model::crossover_speaker(bands, crossovers[topology], scaled,
                                         delayed ? delays[topology] : std::vector<std::uint32_t>(std::size_t(bands), 0),
                                         tie);
}

BandLayout layout_of(const band_model::Speaker& s)
{
    BandLayout layout;
    layout.bands = s.bands;
    std::copy(s.edges.begin(), s.edges.end(), layout.edges.begin());
    std::copy(s.taps.begin(), s.taps.end(), layout.taps.begin());
    std::copy(s.delays.begin(), s.delays.end(), layout.delays.begin());
    layout.tie = s.tie;
    return layout;
}

// How a stream is cut into calls: all of `largest` frames, or of irregular lengths from 1 to
// `largest` (the first few 1 and largest on purpose).
struct Calls {
    std::uint32_t largest;
    bool irregular;
};

// The whole input through in such calls; the output has channels() values a frame.
std::vector<double> stream_in(StreamingConvolver& convolver, const std::vector<double>& stereo, Calls calls,
                              unsigned seed)
{
    const std::size_t frames = stereo.size() / 2;
    const std::size_t channels = static_cast<std::size_t>(convolver.channels());
    std::vector<double> bands(channels * frames, -7.0);
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint32_t> length(1, calls.largest);
    std::size_t at = 0;
    for (int call = 0; at < frames; ++call) {
        std::uint32_t n = !calls.irregular ? calls.largest
                          : call % 4 == 0  ? 1
                          : call % 4 == 1  ? calls.largest
                                           : length(random);
        n = static_cast<std::uint32_t>(std::min<std::size_t>(n, frames - at));
        convolver.process(stereo.data() + 2 * at, bands.data() + channels * at, n);
        at += n;
    }
    return bands;
}

struct TopologyCase {
    int bands;
    bool tie;
    std::uint32_t rate;
    bool delayed;
};

void PrintTo(const TopologyCase& c, std::ostream* out)
{
    *out << c.bands << " bands, tie " << (c.tie ? "on" : "off") << ", " << c.rate << " Hz, delays "
         << (c.delayed ? "each its own" : "equal");
}

std::vector<TopologyCase> topology_cases()
{
    std::vector<TopologyCase> cases;
    for (int bands = 2; bands <= 4; ++bands)
        for (bool tie : {true, false})
            for (std::uint32_t rate : {44100u, 96000u})
                for (bool delayed : {false, true})
                    cases.push_back({bands, tie, rate, delayed});
    return cases;
}

class StreamingBands : public ::testing::TestWithParam<TopologyCase> {};

// Every channel of every topology against the model's kernels convolved directly, in today's
// layout and in layouts fitted to calls of 64 and 256 frames: within 1e-12 of the band's
// kernel's absolute sum. Each layout's output is the same bit for bit however the input is cut
// into calls, and with the tie on and equal delays the bands sum to the delayed input.
TEST_P(StreamingBands, EveryChannelMatchesTheModelWhateverTheCalls)
{
    const TopologyCase c = GetParam();
    const band_model::Speaker speaker = speaker_of(c.bands, c.tie, c.rate, c.delayed);
    CrossoverKernels kernels;
    ASSERT_TRUE(kernels.design(c.rate, layout_of(speaker)));
    ASSERT_EQ(kernels.length(), band_model::length(speaker));
    ASSERT_EQ(kernels.bands(), c.bands);

    const std::size_t frames = kernels.length() + 1500;
    const std::vector<double> stereo = noise(frames, c.rate + unsigned(c.bands));
    const std::vector<std::vector<band_model::Real>> model = band_model::kernels(speaker, c.rate, kernels.length());
    const int channels = stereo_channels * c.bands;
    std::vector<std::vector<double>> expected(static_cast<std::size_t>(channels));
    std::vector<double> bounds(static_cast<std::size_t>(c.bands));
    for (int ch = 0; ch < stereo_channels; ++ch) {
        std::vector<band_model::Real> input(frames);
        for (std::size_t f = 0; f < frames; ++f)
            input[f] = stereo[2 * f + std::size_t(ch)];
        for (int b = 0; b < c.bands; ++b) {
            const std::vector<band_model::Real> out = band_model::convolve(model[std::size_t(b)], input, frames);
            expected[std::size_t(output_channel(b, ch))].assign(out.begin(), out.end());
        }
    }
    for (int b = 0; b < c.bands; ++b) {
        band_model::Real sum = 0;
        for (band_model::Real k : model[std::size_t(b)])
            sum += std::fabs(k);
        // The noise's peak is 1, so no output can exceed the kernel's absolute sum.
        bounds[std::size_t(b)] = 1e-12 * static_cast<double>(sum);
    }

    for (const std::uint32_t stated : {0u, 64u, 256u}) {
        SCOPED_TRACE(testing::Message() << "calls stated as " << stated);
        StreamingConvolver convolver;
        ASSERT_TRUE(convolver.prepare(kernels, stated));
        EXPECT_EQ(convolver.bands(), c.bands);
        EXPECT_EQ(convolver.channels(), channels);
        EXPECT_EQ(convolver.convolved(), c.tie ? c.bands - 1 : c.bands);
        EXPECT_EQ(convolver.complement(), c.tie ? complement_band(c.bands) : -1);

        const Calls fixed{stated == 0 ? 128u : stated, false};
        const std::vector<double> reference = stream_in(convolver, stereo, fixed, 1);
        for (int b = 0; b < c.bands; ++b)
            for (int ch = 0; ch < stereo_channels; ++ch) {
                const int o = output_channel(b, ch);
                for (std::size_t f = 0; f < frames; ++f)
                    ASSERT_LE(std::fabs(reference[std::size_t(channels) * f + std::size_t(o)] -
                                        expected[std::size_t(o)][f]),
                              bounds[std::size_t(b)])
                        << "band " << b << " channel " << ch << " frame " << f;
            }

        for (const Calls calls : {Calls{1, false}, Calls{7, true}, Calls{stated == 0 ? 333u : stated, true},
                                  Calls{1000, true}}) {
            StreamingConvolver other;
            ASSERT_TRUE(other.prepare(kernels, stated));
            ASSERT_EQ(stream_in(other, stereo, calls, calls.largest), reference)
                << "calls of " << (calls.irregular ? "up to " : "") << calls.largest;
        }
        convolver.reset();
        ASSERT_EQ(stream_in(convolver, stereo, Calls{100, true}, 9), reference) << "after reset";

        if (c.tie && !c.delayed) {
            const std::size_t delay = kernels.common_delay();
            double largest_error = 0.0;
            for (std::size_t f = 0; f < frames; ++f)
                for (int ch = 0; ch < stereo_channels; ++ch) {
                    double sum = 0.0;
                    for (int b = 0; b < c.bands; ++b)
                        sum += reference[std::size_t(channels) * f + std::size_t(output_channel(b, ch))];
                    const double input = f >= delay ? stereo[2 * (f - delay) + std::size_t(ch)] : 0.0;
                    largest_error = std::max(largest_error, std::fabs(sum - input));
                }
            EXPECT_LE(largest_error, 1e-12) << "the bands' sum against the delayed input";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Topologies, StreamingBands, ::testing::ValuesIn(topology_cases()),
                         [](const ::testing::TestParamInfo<TopologyCase>& info) {
                             return std::to_string(info.param.bands) + "Bands" + (info.param.tie ? "Tied" : "Untied") +
                                    std::to_string(info.param.rate) + (info.param.delayed ? "Delayed" : "EqualDelays");
                         });

// Two and four bands, tied and untied, in today's layout and one fitted to the calls.
TEST(StreamingConvolver, ProcessAndResetAllocateNothingForTwoAndFourBands)
{
    const std::vector<double> stereo = noise(100000, 4);
    for (const int bands : {2, 4})
        for (const bool tie : {true, false})
            for (const std::uint32_t stated : {0u, 1024u}) {
                SCOPED_TRACE(testing::Message() << bands << " bands, " << (tie ? "tied" : "untied") << ", stated "
                                                << stated);
                CrossoverKernels kernels;
                ASSERT_TRUE(kernels.design(96000, layout_of(speaker_of(bands, tie, 96000, true))));
                StreamingConvolver convolver;
                ASSERT_TRUE(convolver.prepare(kernels, stated));
                std::vector<double> out(std::size_t(convolver.channels()) * stereo.size() / 2);
                heap_allocations = 0;
                core_allocations = 0;
                set_allocation_hook(count_core_allocation);
                std::size_t at = 0;
                for (std::uint32_t n = 1; at + n <= stereo.size() / 2; n = n * 7 % 1021 + 1) {
                    convolver.process(stereo.data() + 2 * at, out.data() + std::size_t(convolver.channels()) * at, n);
                    at += n;
                }
                convolver.reset();
                set_allocation_hook(nullptr);
                EXPECT_EQ(core_allocations.load(), 0);
                EXPECT_EQ(heap_allocations.load(), 0);
            }
}

// A prepare for another band count that cannot get its memory leaves the stream as it was:
// its band count, channels and output, bit for bit.
TEST(StreamingConvolver, AFailedPrepareForAnotherBandCountKeepsTheStream)
{
    for (const int bands : {2, 4}) {
        SCOPED_TRACE(testing::Message() << bands << " bands");
        CrossoverKernels kernels, other;
        ASSERT_TRUE(kernels.design(48000, layout_of(speaker_of(bands, true, 48000, true))));
        ASSERT_TRUE(other.design(48000, layout_of(speaker_of(6 - bands, false, 96000, true))));
        const std::vector<double> stereo = noise(12000, 5);
        StreamingConvolver reference, convolver;
        ASSERT_TRUE(reference.prepare(kernels, 256));
        ASSERT_TRUE(convolver.prepare(kernels, 256));
        const std::vector<double> expected = stream_in(reference, stereo, Calls{256, false}, 1);
        std::vector<double> out(expected.size());
        const std::size_t channels = std::size_t(bands) * stereo_channels;
        convolver.process(stereo.data(), out.data(), 6000);
        set_allocation_hook([](std::size_t) { return false; });
        const bool prepared = convolver.prepare(other, 256);
        set_allocation_hook(nullptr);
        ASSERT_FALSE(prepared);
        EXPECT_EQ(convolver.bands(), bands);
        EXPECT_EQ(convolver.channels(), int(channels));
        convolver.process(stereo.data() + 2 * 6000, out.data() + channels * 6000, 6000);
        EXPECT_EQ(out, expected);
    }
}

TEST(StreamingConvolver, DamagedInputIsSilenceAndAFailedPrepareKeepsTheStream)
{
    CrossoverKernels kernels;
    ASSERT_TRUE(kernels.design(44100, parameters_of_length(901)));
    std::vector<double> clean = noise(5000, 8);
    std::vector<double> damaged = clean;
    const double bad[] = {NAN, INFINITY, -INFINITY, 1e300, 1e-310, -1024.5, 3e17};
    for (int i = 0; i < 7; ++i) {
        // Damages only the first channel, at frames 3, 503 and so on to 3003, and zeroes the same
        // values in the clean copy. The second channel keeps its noise in both, so silencing the
        // whole frame would show up as a difference.
        damaged[2 * (500 * i + 3)] = bad[i];
        clean[2 * (500 * i + 3)] = 0.0;
    }
    StreamingConvolver a, b;
    ASSERT_TRUE(a.prepare(kernels, 512));
    ASSERT_TRUE(b.prepare(kernels, 512));
    const std::vector<double> first = stream(a, clean, 512, 1);
    // Both runs use the same seed and so the same cutting. Exact equality also shows that no NaN
    // or infinity lingers in the history after its frame has passed.
    EXPECT_EQ(stream(b, damaged, 512, 1), first);

    // A prepare that cannot get its memory leaves the old partitions and stream in place.
    CrossoverKernels longer;
    ASSERT_TRUE(longer.design(44100, parameters_of_length(60001)));
    // Starts the stream over so that the two halves below can be joined and compared with first.
    a.reset();
    std::vector<double> half(first.size());
    a.process(clean.data(), half.data(), 2500);
    set_allocation_hook([](std::size_t) { return false; });
    // The result is stored so that the hook can be removed before the expectation runs. The hook
    // refuses each allocation only while prepare is at work.
    const bool prepared = a.prepare(longer, 512);
    set_allocation_hook(nullptr);
    EXPECT_FALSE(prepared);
    // Continues from frame 2500 without a reset. The kernel still reaches back into the first
    // half, so this matches only if the history survived the failed prepare.
    a.process(clean.data() + 2 * 2500, half.data() + band_channels * 2500, 2500);
    EXPECT_EQ(half, first);
}

// A prepare whose memory runs out part way, at every allocation it makes in turn, leaves the
// old partitions, transforms and stream in place: the stream goes on bit for bit.
std::atomic<long> allowed_allocations{0};
// fetch_sub returns the value before the subtraction: starting from 2, the calls see 2, 1 and 0,
// so two are allowed and the third is refused. The count then turns negative, and later requests
// are refused too.
bool allow_some(std::size_t) { return allowed_allocations.fetch_sub(1) > 0; }

TEST(StreamingConvolver, APrepareThatFailsPartWayKeepsTheStreamGoing)
{
    CrossoverKernels kernels, longer;
    ASSERT_TRUE(kernels.design(48000, parameters_of_length(20001)));
    ASSERT_TRUE(longer.design(48000, parameters_of_length(300001)));
    const std::vector<double> stereo = noise(30000, 6);
    StreamingConvolver reference;
    ASSERT_TRUE(reference.prepare(kernels, 512));
    const std::vector<double> expected = stream(reference, stereo, 512, 2);
    // Allowing 0, 1, 2 and more allocations moves the failure one allocation further each round.
    // The loop has no fixed limit and ends once the allowance covers what prepare needs.
    for (long allowed = 0;; ++allowed) {
        SCOPED_TRACE(allowed);
        // A fresh convolver each round keeps one failed prepare from influencing the next.
        StreamingConvolver convolver;
        ASSERT_TRUE(convolver.prepare(kernels, 512));
        std::vector<double> bands(expected.size());
        convolver.process(stereo.data(), bands.data(), 15000);
        allowed_allocations = allowed;
        set_allocation_hook(allow_some);
        const bool prepared = convolver.prepare(longer, 512);
        set_allocation_hook(nullptr);
        if (prepared)
            break;  // every way of failing has been tried
        // The second half is compared with a reference that was cut into calls of up to 512, which
        // relies on the output not depending on the cutting.
        convolver.process(stereo.data() + 2 * 15000, bands.data() + band_channels * 15000, 15000);
        ASSERT_EQ(bands, expected);
    }
}

}  // namespace
