// The block engine for two, three and four bands: every output channel against the independent
// band model (its kernels in long double, direct-form convolution), the output however the
// stream is cut into calls, the tied bands summing to the delayed input, the drain, and the
// memory taken for the bands prepared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dsp/band_design.h"
#include "dsp/bands.h"
#include "dsp/crossover.h"
#include "dsp/crossover_kernels.h"
#include "dsp/memory.h"

#include "tests/band_model.h"
#include "tests/counted_allocations.h"

using namespace tessivane;

namespace {

std::vector<double> noise(std::uint64_t frames, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-0.5, 0.5);
    std::vector<double> values(2 * frames);
    for (double& v : values)
        v = uniform(generator);
    return values;
}

// A speaker for both the core and the model: crossovers in Hz, taps at 44100 Hz (scaled to the
// rate, kept odd), delays in samples at the rate. Untied, each band's edge at a crossover is
// its own: the lower band's upper edge at the crossover, the upper band's lower edge 10 % up.
struct Speaker {
    int bands;
    std::vector<double> crossovers;
    std::vector<std::uint32_t> taps;
    std::vector<std::uint32_t> delays;
    bool tie;
    std::uint32_t rate;

    std::uint32_t taps_at_rate(int band) const
    {
        const double scaled = std::round(double(taps[std::size_t(band)]) * rate / 44100.0);
        const auto odd = static_cast<std::uint32_t>(scaled);
        return odd % 2 == 1 ? odd : odd + 1;
    }
    std::vector<double> edges() const
    {
        std::vector<double> values;
        for (double f : crossovers) {
            values.push_back(f);
            values.push_back(tie ? f : 1.1 * f);
        }
        return values;
    }
    BandLayout layout() const
    {
        BandLayout layout;
        layout.bands = bands;
        const std::vector<double> given = edges();
        std::copy(given.begin(), given.end(), layout.edges.begin());
        for (int b = 0; b < bands; ++b) {
            layout.taps[std::size_t(b)] = taps_at_rate(b);
            layout.delays[std::size_t(b)] = delays[std::size_t(b)];
        }
        layout.tie = tie;
        return layout;
    }
    band_model::Speaker model() const
    {
        band_model::Speaker s;
        s.bands = bands;
        s.edges = edges();
        for (int b = 0; b < bands; ++b)
            s.taps.push_back(taps_at_rate(b));
        s.delays = delays;
        s.tie = tie;
        return s;
    }
};

void PrintTo(const Speaker& s, std::ostream* out)
{
    *out << s.bands << " bands, tie " << (s.tie ? "on" : "off") << ", " << s.rate << " Hz, delays";
    for (std::uint32_t d : s.delays)
        *out << " " << d;
}

bool prepare_speaker(Crossover& crossover, const Speaker& speaker)
{
    CrossoverKernels kernels;
    return kernels.design(speaker.rate, speaker.layout()) && crossover.prepare(kernels);
}

// A whole stream in calls of the given sizes (cycled), then the drain: every frame written,
// channels() values each.
std::vector<double> run_stream(Crossover& crossover, const std::vector<double>& stereo,
                               const std::vector<std::uint64_t>& calls)
{
    const std::size_t channels = std::size_t(crossover.channels());
    std::vector<double> out;
    const std::uint64_t frames = stereo.size() / 2;
    std::uint64_t at = 0;
    for (std::size_t i = 0; at < frames; ++i) {
        const std::uint64_t count = std::min(calls[i % calls.size()], frames - at);
        const std::size_t before = out.size();
        out.resize(before + channels * crossover.output_frames(count));
        const std::uint64_t written = crossover.process(stereo.data() + 2 * at, out.data() + before, count);
        EXPECT_EQ(channels * written, out.size() - before);
        at += count;
    }
    const std::size_t before = out.size();
    out.resize(before + channels * crossover.drain_frames());
    EXPECT_EQ(channels * crossover.drain(out.data() + before), out.size() - before);
    return out;
}

// The model's output for every band channel: model[2b + c][t].
std::vector<std::vector<long double>> model_output(const Speaker& speaker, const std::vector<double>& stereo,
                                                   std::size_t frames)
{
    const band_model::Speaker s = speaker.model();
    const auto kernels = band_model::kernels(s, speaker.rate, band_model::length(s));
    std::vector<std::vector<long double>> channels(std::size_t(2 * speaker.bands));
    for (int c = 0; c < 2; ++c) {
        std::vector<long double> input;
        for (std::size_t i = std::size_t(c); i < stereo.size(); i += 2)
            input.push_back(stereo[i]);
        for (int b = 0; b < speaker.bands; ++b)
            channels[std::size_t(output_channel(b, c))] = band_model::convolve(kernels[std::size_t(b)], input, frames);
    }
    return channels;
}

// The sum of each band's kernel's absolute values, which the tolerance is relative to.
std::vector<long double> kernel_sums(const Speaker& speaker)
{
    const band_model::Speaker s = speaker.model();
    std::vector<long double> sums;
    for (const auto& kernel : band_model::kernels(s, speaker.rate, band_model::length(s))) {
        long double sum = 0;
        for (long double v : kernel)
            sum += std::fabs(v);
        sums.push_back(sum);
    }
    return sums;
}

class Topologies : public ::testing::TestWithParam<Speaker> {};

TEST_P(Topologies, EveryChannelEqualsTheModelHoweverTheStreamIsCut)
{
    const Speaker speaker = GetParam();
    Crossover probe;
    ASSERT_TRUE(prepare_speaker(probe, speaker));
    ASSERT_EQ(probe.bands(), speaker.bands);
    ASSERT_EQ(probe.channels(), 2 * speaker.bands);
    const int complement = speaker.tie ? complement_band(speaker.bands) : -1;
    EXPECT_EQ(probe.complement(), complement);
    for (int band = 0; band < most_bands; ++band)
        EXPECT_EQ(probe.spectrum(band) == nullptr, band >= speaker.bands || band == complement) << "band " << band;
    const std::uint32_t block = probe.block_length();
    const std::vector<double> input = noise(5 * std::uint64_t(block) / 2 + 17, 21 + speaker.bands);

    const std::vector<std::vector<std::uint64_t>> cuttings = {
        {input.size() / 2}, {1, 777}, {block - 1, block + 1, 3}};
    std::vector<double> first;
    for (const auto& calls : cuttings) {
        Crossover crossover;
        ASSERT_TRUE(prepare_speaker(crossover, speaker));
        const std::vector<double> out = run_stream(crossover, input, calls);
        if (first.empty()) {
            first = out;
            continue;
        }
        // The block engine's output is the same, bit for bit, however the stream is cut.
        EXPECT_EQ(out, first) << "calls of " << calls.front();
    }

    const std::size_t channels = std::size_t(probe.channels());
    const std::size_t frames = first.size() / channels;
    ASSERT_EQ(frames % block, 0u);
    ASSERT_GE(frames, input.size() / 2 + probe.kernel_span() - 1);
    const auto expected = model_output(speaker, input, frames);
    const auto sums = kernel_sums(speaker);
    for (std::size_t o = 0; o < channels; ++o) {
        long double largest = 0;
        for (std::size_t t = 0; t < frames; ++t)
            largest = std::max(largest, std::fabs(first[channels * t + o] - expected[o][t]));
        EXPECT_LE(largest, 1e-12L * sums[o / 2]) << "channel " << o;
    }

    // Tied, with the bands level, they sum to the input behind the common delay.
    const bool level = std::all_of(speaker.delays.begin(), speaker.delays.end(), [](std::uint32_t d) { return d == 0; });
    if (speaker.tie && level) {
        const std::size_t delay = probe.common_delay();
        for (int c = 0; c < 2; ++c) {
            double largest = 0;
            for (std::size_t t = 0; t < frames; ++t) {
                double sum = 0;
                for (int b = 0; b < speaker.bands; ++b)
                    sum += first[channels * t + std::size_t(output_channel(b, c))];
                const double x = t >= delay && t - delay < input.size() / 2 ? input[2 * (t - delay) + c] : 0.0;
                largest = std::max(largest, std::fabs(sum - x));
            }
            EXPECT_LE(largest, 1e-12) << "channel " << c << ": the bands do not add up to a pure delay";
        }
    }
}

// Two-way at 2 kHz, three-way at 300 Hz and 2 kHz, four-way at 80 Hz, 500 Hz and 3 kHz; band
// delays level, with the complement band behind the others, and ahead of them with the lowest
// band furthest behind.
std::vector<Speaker> topology_cases()
{
    struct Topology {
        int bands;
        std::vector<double> crossovers;
        std::vector<std::uint32_t> taps;
        std::vector<std::vector<std::uint32_t>> delay_sets;
    };
    const Topology topologies[] = {
        {2, {2000}, {301, 201}, {{0, 0}, {0, 37}, {250, 0}}},
        {3, {300, 2000}, {901, 701, 301}, {{0, 0, 0}, {0, 40, 7}, {300, 0, 55}}},
        {4, {80, 500, 3000}, {1201, 601, 301, 101}, {{0, 0, 0, 0}, {0, 19, 40, 7}, {300, 120, 0, 55}}},
    };
    std::vector<Speaker> cases;
    for (const Topology& t : topologies)
        for (bool tie : {true, false})
            for (std::uint32_t rate : {44100u, 96000u})
                for (const auto& delays : t.delay_sets)
                    cases.push_back({t.bands, t.crossovers, t.taps, delays, tie, rate});
    return cases;
}

std::string topology_name(const ::testing::TestParamInfo<Speaker>& info)
{
    const Speaker& s = info.param;
    return std::to_string(s.bands) + "way_" + (s.tie ? "tied_" : "untied_") + std::to_string(s.rate) + "Hz_" +
           std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Bands, Topologies, ::testing::ValuesIn(topology_cases()), topology_name);

// ---------------------------------------------------------------------------------------------
// The drain, the memory and a failed preparation for the band counts the component never
// plays.

Speaker two_way(bool tie) { return {2, {2000}, {301, 201}, {0, 37}, tie, 44100}; }
Speaker four_way(bool tie) { return {4, {80, 500, 3000}, {1201, 601, 301, 101}, {0, 19, 40, 7}, tie, 44100}; }

TEST(Drain, GivesTheWithheldInputAndTheRingingInWholeBlocksThenStartsAfresh)
{
    for (const Speaker& speaker : {two_way(true), two_way(false), four_way(true), four_way(false)}) {
        SCOPED_TRACE(::testing::PrintToString(speaker));
        Crossover crossover;
        ASSERT_TRUE(prepare_speaker(crossover, speaker));
        const std::uint32_t block = crossover.block_length();
        const std::size_t channels = std::size_t(crossover.channels());
        const std::uint64_t frames = block + 100;
        const std::vector<double> input = noise(frames, 5);
        std::vector<double> out(channels * crossover.output_frames(frames));
        ASSERT_EQ(crossover.process(input.data(), out.data(), frames), block);
        EXPECT_EQ(crossover.withheld_frames(), 100u);
        const std::uint64_t owed = 100 + crossover.kernel_span() - 1;
        ASSERT_EQ(crossover.drain_frames(), (owed + block - 1) / block * block);
        out.resize(out.size() + channels * crossover.drain_frames());
        ASSERT_EQ(crossover.drain(out.data() + channels * block), (owed + block - 1) / block * block);
        EXPECT_EQ(crossover.drain_frames(), 0u) << "the drain resets";
        EXPECT_EQ(crossover.withheld_frames(), 0u);

        // The drained stream is the model's to its last ringing sample, and silent after it.
        const std::size_t written = out.size() / channels;
        const auto expected = model_output(speaker, input, written);
        const auto sums = kernel_sums(speaker);
        for (std::size_t o = 0; o < channels; ++o)
            for (std::size_t t = 0; t < written; ++t)
                ASSERT_LE(std::fabs(out[channels * t + o] - expected[o][t]), 1e-12L * sums[o / 2])
                    << "channel " << o << ", frame " << t;

        // After the drain the same object gives what a fresh one gives, also after a drain with
        // nowhere to write.
        Crossover fresh;
        ASSERT_TRUE(prepare_speaker(fresh, speaker));
        const std::vector<double> again = noise(3 * block, 6);
        const std::vector<double> expected_again = run_stream(fresh, again, {block});
        EXPECT_EQ(run_stream(crossover, again, {1000}), expected_again);
        crossover.process(input.data(), nullptr, frames);
        EXPECT_EQ(crossover.drain(nullptr), (owed + block - 1) / block * block);
        EXPECT_EQ(run_stream(crossover, again, {333}), expected_again);
    }
}

TEST(Memory, TheBankIsSizedForItsBandsAndProcessDrainAndResetAllocateNothing)
{
    // The same taps and delays with two, three and four bands: the memory grows with the bands.
    std::size_t bytes[most_bands + 1] = {};
    for (int bands = fewest_bands; bands <= most_bands; ++bands) {
        const std::vector<double> crossovers[] = {{}, {}, {2000}, {300, 2000}, {80, 500, 3000}};
        const Speaker speaker = {bands, crossovers[bands], std::vector<std::uint32_t>(std::size_t(bands), 901),
                                 std::vector<std::uint32_t>(std::size_t(bands), 0), true, 48000};
        Crossover crossover;
        ASSERT_TRUE(prepare_speaker(crossover, speaker));
        bytes[bands] = crossover.memory_bytes();
    }
    EXPECT_LT(bytes[2], bytes[3]);
    EXPECT_LT(bytes[3], bytes[4]);

    for (const Speaker& speaker : {two_way(true), four_way(false)}) {
        Crossover crossover;
        ASSERT_TRUE(prepare_speaker(crossover, speaker));
        const std::vector<double> input = noise(40000, 5);
        std::vector<double> out(std::size_t(crossover.channels()) *
                                (input.size() / 2 + 2 * crossover.block_length() + crossover.kernel_span()));
        counted::heap_allocations = 0;
        counted::core_allocations = 0;
        set_allocation_hook(counted::count_core_allocation);
        std::uint64_t at = 0;
        std::uint64_t written = 0;
        for (std::uint64_t count : {1, 4095, 4096, 10000, 3, 21805}) {
            written += crossover.process(input.data() + 2 * at, out.data() + crossover.channels() * written, count);
            at += count;
        }
        crossover.process(input.data(), nullptr, 100);
        crossover.drain(out.data());
        crossover.process(input.data(), out.data(), 5000);
        crossover.reset();
        set_allocation_hook(nullptr);
        EXPECT_EQ(counted::core_allocations.load(), 0) << speaker.bands << " bands";
        EXPECT_EQ(counted::heap_allocations.load(), 0) << speaker.bands << " bands";
    }
}

// A bank of more bands whose memory cannot be had leaves the one of fewer bands playing, its
// channel count and its stream as they were; one of fewer bands then fits in what was taken.
TEST(Preparation, MoreBandsThanTheMemoryHoldsLeaveTheBankAsItWas)
{
    const Speaker small = two_way(true);
    const Speaker large = {4, {80, 500, 3000}, {301, 201, 201, 201}, {0, 37, 0, 0}, true, 44100};
    const std::vector<double> input = noise(9000, 8);
    Crossover reference;
    ASSERT_TRUE(prepare_speaker(reference, small));
    const std::vector<double> expected = run_stream(reference, input, {3000});

    Crossover crossover;
    ASSERT_TRUE(prepare_speaker(crossover, small));
    ASSERT_EQ(crossover.block_length(), reference.block_length());
    std::vector<double> out(std::size_t(crossover.channels()) * crossover.output_frames(3000));
    crossover.process(input.data(), out.data(), 3000);
    CrossoverKernels kernels;
    ASSERT_TRUE(kernels.design(large.rate, large.layout()));
    set_allocation_hook([](std::size_t) { return false; });
    EXPECT_FALSE(crossover.prepare(kernels));
    set_allocation_hook(nullptr);
    EXPECT_EQ(crossover.bands(), 2);
    EXPECT_EQ(crossover.channels(), 4);
    EXPECT_EQ(crossover.complement(), 1);
    std::vector<double> rest(input.begin() + 2 * 3000, input.end());
    const std::vector<double> tail = run_stream(crossover, rest, {3000});
    out.insert(out.end(), tail.begin(), tail.end());
    EXPECT_EQ(out, expected);

    // Four bands, then two again in the memory the four took: nothing more is asked.
    ASSERT_TRUE(crossover.prepare(kernels));
    EXPECT_EQ(crossover.channels(), 8);
    CrossoverKernels small_kernels;
    ASSERT_TRUE(small_kernels.design(small.rate, small.layout()));
    set_allocation_hook([](std::size_t) { return false; });
    EXPECT_TRUE(crossover.prepare(small_kernels));
    set_allocation_hook(nullptr);
    EXPECT_EQ(crossover.channels(), 4);
    EXPECT_EQ(run_stream(crossover, input, {3000}), expected);
}

}  // namespace
