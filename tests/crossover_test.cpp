// The DSP core on its own: what its header promises about band limits, gains, damaged input,
// memory, failed preparation and how a stream may be cut into calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dsp/band_gains.h"
#include "dsp/block_passes.h"
#include "dsp/crossover.h"
#include "dsp/crossover_kernels.h"
#include "dsp/memory.h"
#include "dsp/real_dft.h"
#include "settings/bank_parameters.h"

#include "tests/counted_allocations.h"
#include "tests/crossover_model.h"
#include "tests/default_bank.h"

using namespace tessivane;

namespace {

using counted::core_allocations;
using counted::count_core_allocation;
using counted::heap_allocations;

// The values are interleaved left and right, 2 * frames of them between -0.5 and 0.5. A fixed seed
// gives the same stream on every run of one build, which the exact comparisons below need: two
// crossovers can only be held to equal output if they got equal input.
std::vector<double> noise(std::uint64_t frames, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-0.5, 0.5);
    std::vector<double> values(2 * frames);
    for (double& v : values)
        v = uniform(generator);
    return values;
}

// Designs the kernels and prepares the crossover from them, as every host does.
bool prepare_bank(Crossover& crossover, std::uint32_t rate, const CrossoverParameters& parameters)
{
    // The kernels live only for this call, while the tests go on using the crossover, so prepare()
    // must not leave it pointing into them. If design() fails, prepare() is not called and the
    // crossover stays as it was.
    CrossoverKernels kernels;
    return kernels.design(rate, parameters) && crossover.prepare(kernels);
}

// A whole stream through a prepared crossover in calls of the given sizes (cycled), then the
// drain; the six channels of everything written.
std::vector<double> run_stream(Crossover& crossover, const std::vector<double>& stereo,
                               const std::vector<std::uint64_t>& calls, const double gains[band_count])
{
    std::vector<double> out;
    const std::uint64_t frames = stereo.size() / 2;
    std::uint64_t at = 0;
    for (std::size_t i = 0; at < frames; ++i) {
        // The last call is cut to what is left. With calls {777, 1, 4096} and 6000 frames the
        // sizes are 777, 1, 4096, 777, 1 and 348. The list must not be empty, because of the
        // modulo, and must hold a size above zero, or the loop would not end.
        const std::uint64_t count = std::min(calls[i % calls.size()], frames - at);
        const std::size_t before = out.size();
        // output_frames() is asked before process(), since process() moves the stream on and with
        // it the answer. The pointer into `out` is taken again after each resize, which may have
        // moved the storage.
        out.resize(before + band_channels * crossover.output_frames(count));
        const std::uint64_t written = crossover.process(stereo.data() + 2 * at, out.data() + before, count);
        // This is an EXPECT because ASSERT returns without a value and cannot be used in a
        // function that returns a vector. The buffer holds exactly the promised frames, so a wrong
        // count shows up here.
        EXPECT_EQ(band_channels * written, out.size() - before);
        // Gains are applied in place and only to the frames just written. Starting from out.data()
        // instead would multiply earlier frames again on each call.
        apply_band_gains(out.data() + before, written, gains);
        at += count;
    }
    const std::size_t before = out.size();
    // The drain brings out what the crossover still withholds after the last input frame. It gets
    // the same gains, so the returned stream is uniform to its end.
    out.resize(before + band_channels * crossover.drain_frames());
    const std::uint64_t drained = crossover.drain(out.data() + before);
    apply_band_gains(out.data() + before, drained, gains);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Edges at and beyond half the rate: no band above its level, a high band at rate/2 silent,
// the complement still a pure delay.

struct EdgeCase {
    // Zero in the edge_shapes table; edge_cases() fills in the real rate.
    std::uint32_t rate;
    // Edges as fractions of the rate (the integer settings are their rounding), or, with
    // `in_hz`, in Hz.
    double low, mid_low, mid_high, high;
    bool in_hz;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; without it a
// struct is printed as raw bytes.
void PrintTo(const EdgeCase& c, std::ostream* out)
{
    *out << c.rate << " Hz, edges " << c.low << " " << c.mid_low << " " << c.mid_high << " " << c.high
         << (c.in_hz ? " Hz" : " of the rate");
}

// Test names must be unique and hold only letters, digits and underscores. The rate alone repeats
// for every edge shape, so the index is added: the third case at 1000 Hz is named
// 1000Hz_2_reversed_adjust0.
std::string edge_case_name(const ::testing::TestParamInfo<std::tuple<EdgeCase, bool, int>>& info)
{
    const EdgeCase& c = std::get<0>(info.param);
    return std::to_string(c.rate) + "Hz_" + std::to_string(info.index) + (std::get<1>(info.param) ? "_reversed" : "") +
           "_adjust" + std::to_string(std::get<2>(info.param));
}

// The largest |H(f)| on a grid four times finer than the response's length, 0 … rate/2.
double largest_magnitude(const std::vector<double>& response)
{
    // The length is a power of two at least four times the response: 3000 values need 12000, which
    // gives 16384. The zeros after the response make the grid finer without changing the response,
    // so a peak between coarser points is less likely to be missed.
    std::uint32_t n = 8;
    while (n < 4 * response.size())
        n <<= 1;
    std::vector<double> data(n, 0.0);
    std::copy(response.begin(), response.end(), data.begin());
    std::vector<std::int32_t> index_area(index_area_size(n), 0);
    std::vector<double> trig_table(trig_table_size(n));
    real_dft(static_cast<int>(n), 1, data.data(), index_area.data(), trig_table.data());
    // The transform packs the two purely real values, at 0 and at half the rate, into the first
    // two places. They are measured separately; read as one complex pair they would give a
    // magnitude that belongs to no frequency. The remaining places are real and imaginary pairs.
    double largest = std::max(std::fabs(data[0]), std::fabs(data[1]));
    for (std::uint32_t k = 2; k < n; k += 2)
        largest = std::max(largest, std::hypot(data[k], data[k + 1]));
    return largest;
}

// The parameters are the edge case, whether the edges are given in reverse order, and the `adjust`
// setting.
class BandLimits : public ::testing::TestWithParam<std::tuple<EdgeCase, bool, int>> {};

TEST_P(BandLimits, NoBandPassesMoreThanItsLevelAndTheHighBandAtHalfTheRateIsSilent)
{
    const auto [edges, reversed, adjust] = GetParam();
    const double rate = edges.rate;
    // Fractions become whole Hz, so 0.05 at 44100 gives 2205. Values already in Hz pass unchanged,
    // which lets 300 and 2000 lie far above half of a very low rate.
    auto hz = [&](double value) { return edges.in_hz ? value : std::round(value * rate); };
    BankSettings settings = default_bank();
    settings.cross_low = hz(edges.low);
    settings.cross_mid_low = hz(edges.mid_low);
    settings.cross_mid_high = hz(edges.mid_high);
    settings.cross_high = hz(edges.high);
    // Swapping the outer pair and the inner pair turns the four edges fully round: 0.05, 0.1, 0.3,
    // 0.4 become 0.4, 0.3, 0.1, 0.05. The promises checked below must hold for settings in this
    // order too.
    if (reversed) {
        std::swap(settings.cross_low, settings.cross_high);
        std::swap(settings.cross_mid_low, settings.cross_mid_high);
    }
    settings.adjust = adjust;

    Crossover crossover;
    ASSERT_TRUE(prepare_bank(crossover, edges.rate, bank_parameters(settings, edges.rate)));
    // The gains are powers of two, so dividing by them below gives back the ungained response
    // without a rounding error. They differ between bands, so a gain applied to the wrong band
    // would show.
    const double gains[band_count] = {0.5, 1.0, 0.25};
    // One frame with 1 on the left and 0 on the right. The left output of each band is then that
    // band's impulse response, most of it coming out in the drain.
    std::vector<double> impulse(2, 0.0);
    impulse[0] = 1.0;
    const std::vector<double> out = run_stream(crossover, impulse, {1}, gains);
    const std::size_t frames = out.size() / band_channels;

    std::vector<double> sum(frames, 0.0);
    // 0.01 dB as a factor, about 1.00115. It leaves room for ripple and rounding but not for a
    // gain that could be heard.
    const double tolerance = std::pow(10.0, 0.01 / 20.0);
    for (int band = 0; band < band_count; ++band) {
        std::vector<double> response(frames);
        for (std::size_t n = 0; n < frames; ++n) {
            // The comparison is exact: with a silent right input, even a tiny value here would
            // mean that the left channel leaks into the right one.
            ASSERT_EQ(out[band_channels * n + output_channel(band, 1)], 0.0) << "the right channel had no input";
            response[n] = out[band_channels * n + output_channel(band, 0)] / gains[band];
            sum[n] += response[n];
        }
        EXPECT_LE(largest_magnitude(response), tolerance) << "band " << band << " gains more than its level";
    }

    const CrossoverParameters parameters = crossover.parameters();
    const double high_edge = parameters.high_edge;
    // The edge is read back from the crossover, so this follows the parameters in force after any
    // reversal. Silence means exactly 0 here, not merely a small value.
    if (high_edge >= rate / 2) {
        for (std::size_t n = 0; n < frames; ++n)
            ASSERT_EQ(out[band_channels * n + output_channel(2, 0)], 0.0) << "the high band passes at frame " << n;
    }
    // Only with `adjust` at 1 is the mid band formed as the input less the other two, so only then
    // must the sum be the input again. For the impulse that is 1 at frame common_delay() and 0
    // everywhere else, within rounding.
    if (adjust == 1) {
        const std::uint32_t delay = crossover.common_delay();
        double error = 0.0;
        for (std::size_t n = 0; n < frames; ++n)
            error = std::max(error, std::fabs(sum[n] - (n == delay ? 1.0 : 0.0)));
        EXPECT_LT(error, 1e-12) << "the three bands do not add up to a pure delay";
    }
}

// Edges at 0, below, at and beyond half the rate, mixed, and the page's defaults in Hz.
const EdgeCase edge_shapes[] = {
    {0, 0.0, 0.0, 0.0, 0.0, false},     {0, 0.05, 0.05, 0.3, 0.3, false},   {0, 0.05, 0.1, 0.3, 0.4, false},
    {0, 0.5, 0.5, 0.5, 0.5, false},     {0, 0.1, 0.2, 0.5, 0.5, false},     {0, 0.2, 0.3, 0.6, 2.0, false},
    {0, 1.0, 2.0, 3.0, 4.0, false},     {0, 0.0, 0.0, 0.5, 0.7, false},     {0, 300, 300, 2000, 2000, true},
};

// Every rate is combined with every shape: four rates and nine shapes give 36 cases.
std::vector<EdgeCase> edge_cases(std::initializer_list<std::uint32_t> rates)
{
    std::vector<EdgeCase> cases;
    for (std::uint32_t rate : rates)
        for (EdgeCase shape : edge_shapes) {
            // The loop variable is a copy, so setting the rate here leaves the constant table
            // untouched for the next rate.
            shape.rate = rate;
            cases.push_back(shape);
        }
    return cases;
}

// The 36 edge cases, two edge orders and two `adjust` values make 144 tests.
INSTANTIATE_TEST_SUITE_P(Rates, BandLimits,
                         ::testing::Combine(::testing::ValuesIn(edge_cases({1000, 8000, 44100, 192000})),
                                            ::testing::Bool(), ::testing::Values(0, 1)),
                         edge_case_name);
// The lowest rates, where the default edges lie far above half the rate.
INSTANTIATE_TEST_SUITE_P(LowRates, BandLimits,
                         ::testing::Combine(::testing::Values(EdgeCase{100, 300, 300, 2000, 2000, true},
                                                              EdgeCase{7, 300, 300, 2000, 2000, true}),
                                            ::testing::Bool(), ::testing::Values(0, 1)),
                         edge_case_name);

// Two crossovers are prepared, one from edges outside the range and one from the values they
// should be read as, and their spectra are compared. At 44100 Hz the range ends at 22050, so -100
// and NaN count as 0, and 30000 and 1e300 as 22050.
TEST(BandLimits, EdgesAreReadThroughTheRangeButKeptAsGiven)
{
    CrossoverParameters parameters;
    parameters.taps = {31, 31, 31};
    parameters.low_edge = -100;
    parameters.mid_low_edge = std::numeric_limits<double>::quiet_NaN();
    parameters.mid_high_edge = 30000;
    parameters.high_edge = 1e300;
    Crossover limited;
    ASSERT_TRUE(prepare_bank(limited, 44100, parameters));
    // The limiting happens where the edges are used, not where they are stored: the caller reads
    // back 30000, not 22050.
    EXPECT_EQ(limited.parameters().mid_high_edge, 30000);

    CrossoverParameters clamped = parameters;
    clamped.low_edge = 0;
    clamped.mid_low_edge = 0;
    clamped.mid_high_edge = 22050;
    clamped.high_edge = 22050;
    Crossover reference;
    ASSERT_TRUE(prepare_bank(reference, 44100, clamped));
    // All three spectra are read over 2 * block_length() values, so each must exist.
    // AgainstTheModel finds the mid one null when `adjust` is 1, so these parameters have to leave
    // the mid band convolved.
    for (int band = 0; band < band_count; ++band)
        EXPECT_TRUE(std::equal(limited.spectrum(band), limited.spectrum(band) + 2 * limited.block_length(),
                               reference.spectrum(band)))
            << "band " << band;
}

// ---------------------------------------------------------------------------------------------
// Gains and damaged input.

TEST(Gains, AreReadThroughPlusMinus24DecibelsAndNonFiniteOnesSilence)
{
    // 24 dB is a factor of about 15.849. So 15.0 passes as given, -16.0 is held at -max_gain with
    // its sign kept, and infinity and NaN count as 0 rather than as the limit.
    const struct {
        double given;
        double read_as;
    } cases[] = {
        {1e300, max_gain},      {-1e300, -max_gain}, {20.0, max_gain},   {-16.0, -max_gain},
        {max_gain, max_gain},   {15.0, 15.0},        {-0.5, -0.5},       {std::numeric_limits<double>::infinity(), 0.0},
        {std::numeric_limits<double>::quiet_NaN(), 0.0},
    };
    // The constant may differ from pow() in its last digits, hence the small tolerance.
    EXPECT_NEAR(max_gain, std::pow(10.0, max_gain_db / 20.0), 1e-14);
    const CrossoverParameters parameters = bank_parameters(default_bank(), 44100);
    const std::vector<double> input = noise(5000, 3);
    for (const auto& c : cases) {
        Crossover given;
        Crossover expected;
        ASSERT_TRUE(prepare_bank(given, 44100, parameters) && prepare_bank(expected, 44100, parameters));
        // The gain under test sits on the low and high bands while the mid band stays at 1, so a
        // bad gain that reached its neighbours would be noticed.
        const double given_gains[band_count] = {c.given, 1.0, c.given};
        const double expected_gains[band_count] = {c.read_as, 1.0, c.read_as};
        const std::vector<double> out = run_stream(given, input, {1000}, given_gains);
        EXPECT_EQ(out, run_stream(expected, input, {1000}, expected_gains)) << "gain " << c.given;
        // Equality alone would accept an infinity that appears in both runs, so finiteness is
        // checked separately.
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return std::isfinite(v); }));
    }
}

// The rule every host applies its gains by: a value that overflows, or that was not finite
// before, leaves as 0; the rest exactly as multiplied.
TEST(Gains, AnOutputValueThatIsNotFiniteLeavesAsSilence)
{
    const double infinity = std::numeric_limits<double>::infinity();
    // Two frames of six channels, with each value meeting the gain in the same column. In the
    // first frame 0.5 * 2 gives 1 and -0.25 * -1 gives 0.25; the infinity stays infinite, 1e308 *
    // max_gain overflows, and the last two products are NaN, so these four leave as 0.
    std::vector<double> frames = {0.5, -0.25, infinity, 1e308, std::nan(""), 2.0,
                                  -infinity, 0.125, 1.0, -1.0, 1e307, -4.0};
    // One gain for each channel here, not for each band as in apply_band_gains().
    const double gains[band_channels] = {2.0, -1.0, 1.0, max_gain, 0.5, std::nan("")};
    const std::vector<double> expected = {1.0, 0.25, 0.0, 0.0, 0.0, 0.0, 0.0, -0.125, 1.0, -max_gain, 5e306, 0.0};
    apply_channel_gains(frames.data(), 2, gains);
    // NaN never equals itself, so a NaN left in `frames` fails this comparison as well.
    EXPECT_EQ(frames, expected);
}

TEST(DamagedInput, EachKindOfBadSampleIsSilenceAndTheRestIsUntouched)
{
    const double infinity = std::numeric_limits<double>::infinity();
    // Four kinds of damage: NaN of either sign, infinities, magnitudes too large for audio, and
    // magnitudes too small for it, denormal numbers among them.
    const double bad_values[] = {std::numeric_limits<double>::quiet_NaN(),
                                 -std::numeric_limits<double>::quiet_NaN(),
                                 infinity,
                                 -infinity,
                                 1e300,
                                 -2e18,
                                 std::numeric_limits<double>::denorm_min(),
                                 -1e-310,
                                 1e-301};
    const CrossoverParameters parameters = bank_parameters(default_bank(), 48000);
    const std::vector<double> clean_source = noise(6000, 11);
    // Places that fall in the vector loops and in the scalar remainders of the load, on both
    // channels, at the start, a block boundary and the end.
    const std::size_t places[] = {0, 1, 2 * 1023 + 1, 2 * 1024, 2 * 3001, 2 * 5999 + 1};
    // The reference input is the same noise with zeros at the damaged places. Equal output
    // therefore shows both that the bad samples became silence and that their neighbours kept
    // their values.
    std::vector<double> clean = clean_source;
    for (std::size_t place : places)
        clean[place] = 0.0;
    const double gains[band_count] = {1.0, 0.5, 2.0};
    Crossover reference;
    ASSERT_TRUE(prepare_bank(reference, 48000, parameters));
    const std::vector<double> expected = run_stream(reference, clean, {777, 1, 4096}, gains);
    for (double bad : bad_values) {
        std::vector<double> damaged = clean_source;
        for (std::size_t place : places)
            damaged[place] = bad;
        Crossover crossover;
        ASSERT_TRUE(prepare_bank(crossover, 48000, parameters));
        // The call sizes match the reference run, so damage is the only difference between the
        // two. The comparison is exact, since a silenced sample must act just like a 0 that was
        // given.
        EXPECT_EQ(run_stream(crossover, damaged, {777, 1, 4096}, gains), expected) << "bad sample " << bad;
    }

    // The largest and smallest magnitudes that still count as audio pass as they are.
    for (double kept : {max_input_magnitude, -min_input_magnitude}) {
        std::vector<double> input(2 * 3000, 0.0);
        // The left sample of frame 10; all else is 0, so nonzero output can only come from the
        // kept value.
        input[2 * 10] = kept;
        Crossover crossover;
        ASSERT_TRUE(prepare_bank(crossover, 48000, parameters));
        const std::vector<double> out = run_stream(crossover, input, {3000}, gains);
        EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](double v) { return v != 0.0; })) << kept;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return std::isfinite(v); })) << kept;
    }
}

// The load and the interleave of every path this build has: the crossover uses only the one
// chosen for this processor, the others run elsewhere (SSE2 in the Windows DLL).
TEST(DamagedInput, EveryPathOfTheBlockPassesSilencesTheSameSamples)
{
    std::vector<const BlockPasses*> paths = {&block_passes_paths::baseline};
#if TESSIVANE_AVX2_PATHS
    // A path may only run where the processor has its instructions; calling it elsewhere would end
    // the process with an illegal instruction.
    if (block_passes_paths::avx2_supported())
        paths.push_back(&block_passes_paths::avx2);
#endif
    const double infinity = std::numeric_limits<double>::infinity();
    const double values[] = {0.25, std::nan(""), -0.5, infinity, -infinity, 1e300, max_input_magnitude, -1024.0001,
                             1e-310, -min_input_magnitude, 5e-301, -0.0, 1.0, 2.0, -infinity, 0.125, 1e19, 1025.0, -1024.0, 3e17};
    // The 20 values make 10 frames. That is no multiple of four, the number of doubles in an AVX2
    // register, so the scalar remainder is tested too.
    constexpr std::uint32_t frames = sizeof values / sizeof values[0] / 2;  // an odd remainder is left over
    for (const BlockPasses* passes : paths) {
        // The buffers are twice as long as the block and filled with 7.0, a value no loaded sample
        // can take here, so a write past the block can be seen.
        std::vector<double> left(2 * frames, 7.0);
        std::vector<double> right(2 * frames, 7.0);
        passes->load(values, 0.5, left.data(), right.data(), frames);
        for (std::uint32_t m = 0; m < frames; ++m)
            for (int channel = 0; channel < 2; ++channel) {
                const double x = values[2 * m + channel];
                // Both limits are inclusive. NaN fails every comparison, so it counts as not
                // audible without a test of its own, and -0.0 falls below the lower limit.
                const bool audible = std::fabs(x) >= min_input_magnitude && std::fabs(x) <= max_input_magnitude;
                EXPECT_EQ((channel == 0 ? left : right)[m], audible ? 0.5 * x : 0.0) << "sample " << x;
            }
        for (std::uint32_t m = frames; m < 2 * frames; ++m)
            EXPECT_TRUE(left[m] == 7.0 && right[m] == 7.0) << "nothing written past the block";

        // Products that overflowed are written as 0, the finite ones exactly as summed.
        std::vector<std::vector<double>> tails(band_channels, std::vector<double>(frames, 0.5));
        std::vector<std::vector<double>> products(band_channels, std::vector<double>(2 * frames, 0.25));
        // The high band's gain makes every one of its sums overflow.
        std::fill(products[4].begin(), products[4].end(), 2.0);
        // With the usual 0.25 the high band would reach only 0.75 * 1e308, which is still finite.
        // At 2.0 the sum of 2.5 times 1e308 passes the largest double, about 1.8e308, and must
        // come out as 0.
        std::fill(products[5].begin(), products[5].end(), 2.0);
        // These three put an infinity and a NaN into the products and an infinity into a tail, so
        // damage from either operand is covered.
        products[3][2] = infinity;
        products[4][frames - 1] = std::nan("");
        tails[0][1] = -infinity;
        // The pass reads one separate array per channel and writes all six interleaved, so channel
        // o of frame m lands at band_channels * m + o.
        double* tail_pointers[band_channels];
        const double* product_pointers[band_channels];
        for (int o = 0; o < band_channels; ++o) {
            tail_pointers[o] = tails[o].data();
            product_pointers[o] = products[o].data();
        }
        const double gains[band_count] = {1.0, 2.0, 1e308};
        std::vector<double> out(band_channels * frames, 7.0);
        passes->add_and_interleave(tail_pointers, product_pointers, gains, band_count, out.data(), frames);
        for (std::uint32_t m = 0; m < frames; ++m)
            for (int o = 0; o < band_channels; ++o) {
                const bool damaged = (o == 3 && m == 2) || (o == 4 && m == frames - 1) || (o == 0 && m == 1) || o >= 4;
                EXPECT_EQ(out[band_channels * m + o], damaged ? 0.0 : gains[o / 2] * 0.75) << o << " " << m;
            }
    }
}

// ---------------------------------------------------------------------------------------------
// Memory and preparation.

// The complement of every path this build has, against its definition summed here in the
// same order, value for value: one, two and three other bands (two, three and four ways),
// stretches with and without each term (shifts either way, the input behind a delay), frame
// counts that leave remainders, damaged input samples.
TEST(Complement, EveryPathFormsTheSameComplementBand)
{
    std::vector<const BlockPasses*> paths = {&block_passes_paths::baseline};
#if TESSIVANE_AVX2_PATHS
    if (block_passes_paths::avx2_supported())
        paths.push_back(&block_passes_paths::avx2);
#endif
    const struct {
        std::uint32_t block, input_delay;
        std::vector<std::int32_t> shifts;  // one per other band
    } cases[] = {{64, 0, {0, 0}},      {64, 13, {-7, 5}},          {37, 30, {9, -21}},     {128, 100, {-128, 3}},
                 {64, 0, {0}},         {37, 30, {-21}},            {128, 100, {128}},      {64, 0, {0, 0, 0}},
                 {64, 13, {-7, 5, 2}}, {37, 30, {9, -21, -30}},    {128, 100, {-128, 3, 60}}};
    for (const auto& c : cases) {
        // The output is two blocks long while the input fills only one, so there are frames with
        // no input under them.
        const std::uint32_t length = 2 * c.block;
        const int count = static_cast<int>(c.shifts.size());
        // The input has `block` frames. Place 3 below is the right sample of frame 1, and place 10
        // is the left sample of frame 5.
        std::vector<double> stereo = noise(c.block, c.block + c.input_delay);
        stereo[3] = std::nan("");
        stereo[10] = 1e300;
        std::vector<std::vector<double>> values;
        std::vector<ComplementTerm> terms;
        for (int t = 0; t < count; ++t)
            values.push_back(noise(length, 21 + t));
        // Each noise vector holds 2 * length values, read here not as interleaved stereo but as
        // one channel after the other. The pointers are taken once `values` has stopped growing.
        for (int t = 0; t < count; ++t)
            terms.push_back({{values[t].data(), values[t].data() + length}, c.shifts[t]});
        std::vector<double> expected(2 * std::size_t(length));
        for (int channel = 0; channel < 2; ++channel)
            for (std::int64_t m = 0; m < length; ++m) {
                // Output frame m takes input frame m - input_delay. With block 64 and delay 13,
                // the input lies under frames 13 to 76 of 128; before and after that only the
                // other bands count.
                const std::int64_t at = m - c.input_delay;
                const double x = at >= 0 && at < c.block
                                     ? block_passes_paths::audible_or_zero(stereo[2 * at + channel])
                                     : 0.0;
                double others = 0.0;
                bool any = false;
                for (int t = 0; t < count; ++t) {
                    const std::int64_t i = m + c.shifts[t];
                    // A shifted term covers only part of the output. At length 128 a shift of -7
                    // has nothing for frames 0 to 6, and a shift of 5 has nothing from frame 123
                    // on.
                    if (i < 0 || i >= length)
                        continue;
                    // The terms are summed in their given order, starting from the first one
                    // present. Floating-point addition depends on order, so another order could
                    // differ in the last bit and fail the exact comparison.
                    others = any ? others + terms[t].channel[channel][i] : terms[t].channel[channel][i];
                    any = true;
                }
                expected[channel * std::size_t(length) + m] = at >= 0 && at < c.block ? x + -others : -others;
            }
        for (const BlockPasses* passes : paths) {
            std::vector<double> out(2 * std::size_t(length), 7.0);
            double* const formed[2] = {out.data(), out.data() + length};
            passes->complement(stereo.data(), c.block, c.input_delay, terms.data(), count, formed, length);
            EXPECT_EQ(out, expected) << "block " << c.block << ", " << count << " terms, path "
                                     << (passes == paths[0] ? "baseline" : "avx2");
        }
    }
}

TEST(Memory, ProcessDrainAndResetAllocateNothing)
{
    Crossover crossover;
    BankSettings settings = default_bank();
    settings.delays = {0, 300, 17};
    ASSERT_TRUE(prepare_bank(crossover, 96000, bank_parameters(settings, 96000)));
    const std::vector<double> input = noise(40000, 5);
    // Room for every frame, withheld ones included, is allocated before the counters are cleared,
    // so that the test's own buffers are not counted.
    std::vector<double> out(band_channels * (input.size() / 2 + 2 * crossover.block_length() + crossover.kernel_span()));
    const double gains[band_count] = {1.0, 1.0, 1.0};

    // Counting starts only here: preparation is allowed to allocate, streaming is not.
    heap_allocations = 0;
    core_allocations = 0;
    set_allocation_hook(count_core_allocation);
    std::uint64_t at = 0;
    std::uint64_t written = 0;
    // The sizes add up to the 40000 frames of input, and run from a single frame to more than
    // 20000 in one call.
    for (std::uint64_t count : {1, 4095, 4096, 10000, 3, 21805}) {
        const std::uint64_t frames = crossover.process(input.data() + 2 * at, out.data() + band_channels * written, count);
        apply_band_gains(out.data() + band_channels * written, frames, gains);
        written += frames;
        at += count;
    }
    // A call without an output buffer is part of what must not allocate.
    crossover.process(input.data(), nullptr, 100);
    // The drain is an argument, so it has finished writing before the gains are applied to what it
    // wrote.
    apply_band_gains(out.data(), crossover.drain(out.data()), gains);
    apply_band_gains(out.data(), crossover.process(input.data(), out.data(), 5000), gains);
    crossover.reset();
    set_allocation_hook(nullptr);
    EXPECT_EQ(core_allocations.load(), 0);
    EXPECT_EQ(heap_allocations.load(), 0);
}

TEST(Preparation, AFailureLeavesTheBankAndTheStreamAsTheyWere)
{
    const CrossoverParameters parameters = bank_parameters(default_bank(), 44100);
    const std::vector<double> input = noise(9000, 8);
    const double gains[band_count] = {1.0, 0.7, 0.3};
    Crossover reference;
    ASSERT_TRUE(prepare_bank(reference, 44100, parameters));
    const std::vector<double> expected = run_stream(reference, input, {3000}, gains);

    CrossoverParameters too_long = parameters;
    too_long.taps = {65535, 65535, 65535};
    too_long.delays = {0, 0, max_block_length};
    // Kernels that were never designed: at rate 0, or too long for any bank.
    CrossoverKernels at_rate_0;
    CrossoverKernels beyond_the_largest;
    EXPECT_FALSE(at_rate_0.design(0, parameters));
    EXPECT_FALSE(beyond_the_largest.design(44100, too_long));
    // A bank of twice the block length, whose memory the crossover does not hold yet.
    CrossoverKernels at_96000;
    // The design succeeds with allocation still allowed, so in the last case only prepare() meets
    // the refusal.
    ASSERT_TRUE(at_96000.design(96000, bank_parameters(default_bank(), 96000)));

    const struct {
        const char* why;
        const CrossoverKernels* kernels;
        bool memory;
    } failures[] = {
        {"kernels at rate 0", &at_rate_0, true},
        {"kernels beyond the largest bank", &beyond_the_largest, true},
        {"memory refused", &at_96000, false},
    };
    for (const auto& failure : failures) {
        Crossover crossover;
        ASSERT_TRUE(prepare_bank(crossover, 44100, parameters));
        std::vector<double> out(band_channels * crossover.output_frames(3000));
        apply_band_gains(out.data(), crossover.process(input.data(), out.data(), 3000), gains);
        // Taken in mid-stream, just before the failing call, to show afterwards that the call
        // changed neither the bank nor the position in the stream.
        const std::uint32_t block = crossover.block_length();
        const std::uint32_t withheld = crossover.withheld_frames();

        // A hook that returns false refuses each request of the core for memory. These kernels
        // need more than the crossover holds, so prepare() has to ask and must fail.
        if (!failure.memory)
            set_allocation_hook([](std::size_t) { return false; });
        EXPECT_FALSE(crossover.prepare(*failure.kernels)) << failure.why;
        // The hook is shared by the whole process, so it is removed at once; left in place it
        // would also refuse the memory for the next crossover.
        set_allocation_hook(nullptr);
        EXPECT_EQ(crossover.rate(), 44100u) << failure.why;
        EXPECT_EQ(crossover.block_length(), block) << failure.why;
        EXPECT_EQ(crossover.withheld_frames(), withheld) << failure.why;

        // The stream goes on as if nothing had been asked.
        std::vector<double> rest(input.begin() + 2 * 3000, input.end());
        std::vector<double> all = out;
        // The first 3000 frames were already taken, and the other 6000 follow in calls of 3000,
        // the same cut as in the reference. Joined to the earlier output, the result must match it
        // exactly, drain included.
        const std::vector<double> tail = run_stream(crossover, rest, {3000}, gains);
        all.insert(all.end(), tail.begin(), tail.end());
        EXPECT_EQ(all, expected) << failure.why;
    }
}

// Before preparation each count is 0, so a caller that sizes its buffers by output_frames() and
// drain_frames() needs no special case.
TEST(Preparation, AnUnpreparedCrossoverTakesNothingAndWritesNothing)
{
    Crossover crossover;
    const std::vector<double> input = noise(100, 1);
    EXPECT_FALSE(crossover.prepared());
    EXPECT_EQ(crossover.output_frames(100), 0u);
    EXPECT_EQ(crossover.process(input.data(), nullptr, 100), 0u);
    EXPECT_EQ(crossover.drain_frames(), 0u);
    EXPECT_EQ(crossover.spectrum(0), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The stream: however it is cut into calls, and with or without room for the output.

TEST(Stream, TheOutputDoesNotDependOnHowTheInputIsCutIntoCalls)
{
    BankSettings settings = default_bank();
    settings.adjust = 0;
    settings.delays = {12, 0, 400};
    const CrossoverParameters parameters = bank_parameters(settings, 44100);
    const std::vector<double> input = noise(20000, 9);
    const double gains[band_count] = {1.0, 0.5, 0.25};
    Crossover whole;
    ASSERT_TRUE(prepare_bank(whole, 44100, parameters));
    const std::vector<double> expected = run_stream(whole, input, {20000}, gains);
    // The drain fills the output up to whole blocks, so its length is usually more than the
    // convolution needs.
    EXPECT_EQ(expected.size() % (band_channels * whole.block_length()), 0u);
    // Convolving 20000 frames with a kernel of n taps gives 20000 + n - 1 frames; anything shorter
    // would have lost part of the tail.
    EXPECT_GE(expected.size() / band_channels, 20000u + whole.kernel_span() - 1);

    // One frame at a time, exactly a block, one frame to either side of it, and a mixture. The
    // mixed sizes move the call ends about within the blocks: 20000 frames take two full rounds of
    // 7068, then 3, 5000, 17 and a last call of 844.
    const std::vector<std::vector<std::uint64_t>> cuttings = {
        {1}, {whole.block_length()}, {whole.block_length() - 1}, {whole.block_length() + 1}, {3, 5000, 17, 2048}};
    for (const auto& calls : cuttings) {
        Crossover crossover;
        ASSERT_TRUE(prepare_bank(crossover, 44100, parameters));
        EXPECT_EQ(run_stream(crossover, input, calls, gains), expected) << "calls of " << calls.front();
    }
}

// ---------------------------------------------------------------------------------------------
// The bands against the independent model (direct-form convolution in long double of the
// designed kernels), with the tie on, where the mid band is formed from the input and the
// other two, and off, where it is convolved: rates, tap counts, band delays that put the mid
// band behind, level with and ahead of the others, and ways of cutting the stream into calls.

struct ModelCase {
    std::int32_t adjust;
    std::uint32_t rate;
    std::array<std::int32_t, band_count> taps;    // at 44100 Hz
    std::array<std::int32_t, band_count> delays;  // at 44100 Hz
};

void PrintTo(const ModelCase& c, std::ostream* out)
{
    *out << "adjust " << c.adjust << ", " << c.rate << " Hz, taps " << c.taps[0] << "/" << c.taps[1] << "/"
         << c.taps[2] << ", delays " << c.delays[0] << "/" << c.delays[1] << "/" << c.delays[2];
}

class AgainstTheModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(AgainstTheModel, EveryBandEqualsDirectConvolutionHoweverTheStreamIsCut)
{
    const ModelCase c = GetParam();
    model::Settings settings;
    BankSettings bank = default_bank();
    for (int b = 0; b < band_count; ++b) {
        // The model and the crossover have settings types of their own, so each value is written
        // to both; a value set in only one would make them compare different banks.
        settings.taps[b] = bank.taps[b] = c.taps[b];
        settings.delays[b] = bank.delays[b] = c.delays[b];
    }
    // Untied, the outer edges are their own.
    settings.adjust = bank.adjust = c.adjust;
    settings.cross_low = 250;
    settings.cross_high = 2500;
    bank.cross_low = 250.0;
    bank.cross_high = 2500.0;

    // This crossover processes nothing. It shows which way the mid band is formed and gives the
    // block length from which the input and the cuts are derived.
    Crossover probe;
    ASSERT_TRUE(prepare_bank(probe, c.rate, bank_parameters(bank, c.rate)));
    EXPECT_EQ(probe.complementary_mid(), c.adjust == 1);
    EXPECT_EQ(probe.spectrum(1) == nullptr, c.adjust == 1);
    const std::uint32_t block = probe.block_length();
    // Two and a half blocks and 17 frames more, so the input ends inside a block: with a block of
    // 4096 that is 10257 frames.
    const std::vector<double> input = noise(5 * std::uint64_t(block) / 2 + 17, 21);
    const double gains[band_count] = {0.5, -1.25, 2.0};

    model::Stream stream;
    stream.bank = model::build_bank(settings, c.rate);
    // The test stops here if the lengths differ, since a model with another block would not
    // describe the same bank.
    ASSERT_EQ(stream.bank.block, block);
    for (std::size_t i = 0; i < input.size() / 2; ++i) {
        stream.left.push_back(input[2 * i]);
        stream.right.push_back(input[2 * i + 1]);
    }

    const std::vector<std::vector<std::uint64_t>> cuttings = {
        {input.size() / 2}, {1, 777}, {block - 1, block + 1, 3}};
    std::vector<double> expected;
    std::vector<double> first;
    for (const auto& calls : cuttings) {
        Crossover crossover;
        ASSERT_TRUE(prepare_bank(crossover, c.rate, bank_parameters(bank, c.rate)));
        const std::vector<double> out = run_stream(crossover, input, calls, gains);
        // The model is run once, for as many frames as the first cut wrote; the later cuts must
        // then come to the same length.
        if (expected.empty())
            expected = stream.output(out.size() / band_channels, gains);
        ASSERT_EQ(out.size(), expected.size()) << "calls of " << calls.front();
        // Direct convolution and the block engine round differently, so they are compared by their
        // largest difference. The cuts are compared with one another exactly, since they go
        // through the same engine.
        double largest = 0.0;
        for (std::size_t v = 0; v < out.size(); ++v)
            largest = std::max(largest, std::fabs(out[v] - expected[v]));
        EXPECT_LE(largest, 1e-12) << "calls of " << calls.front();
        // The block engine's output is the same, bit for bit, however the stream is cut.
        if (first.empty())
            first = out;
        else
            EXPECT_EQ(out, first) << "calls of " << calls.front();
    }
}

// Two `adjust` values, two rates, two sets of taps and three sets of delays make 24 cases.
std::vector<ModelCase> model_cases()
{
    const std::array<std::int32_t, band_count> tap_sets[] = {{901, 701, 301}, {63, 129, 17}};
    // Level; the mid band behind the others; the mid band ahead, the low band furthest behind.
    const std::array<std::int32_t, band_count> delay_sets[] = {{0, 0, 0}, {0, 40, 7}, {300, 0, 55}};
    std::vector<ModelCase> cases;
    for (std::int32_t adjust : {1, 0})
        for (std::uint32_t rate : {44100u, 96000u})
            for (const auto& taps : tap_sets)
                for (const auto& delays : delay_sets)
                    cases.push_back({adjust, rate, taps, delays});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, AgainstTheModel, ::testing::ValuesIn(model_cases()));

TEST(Stream, WithoutRoomForTheOutputTheStreamStillMovesOn)
{
    const CrossoverParameters parameters = bank_parameters(default_bank(), 44100);
    const std::vector<double> input = noise(6000, 4);
    Crossover reference;
    Crossover skipping;
    ASSERT_TRUE(prepare_bank(reference, 44100, parameters) && prepare_bank(skipping, 44100, parameters));
    std::vector<double> expected(band_channels * reference.output_frames(6000));
    reference.process(input.data(), expected.data(), 6000);
    // The count is read before the call, while it still describes this call; it is also the offset
    // at which the comparison starts.
    const std::uint64_t skipped = skipping.output_frames(3000);
    // Without a buffer the call still returns the number of frames it would have written.
    EXPECT_EQ(skipping.process(input.data(), nullptr, 3000), skipped);
    std::vector<double> rest(band_channels * skipping.output_frames(3000));
    skipping.process(input.data() + 2 * 3000, rest.data(), 3000);
    // The second half must equal the reference from frame `skipped` on, so the skipped call has to
    // leave the same state behind as a writing one. No gains are applied on either side.
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expected.begin() + band_channels * skipped));
}

}  // namespace
