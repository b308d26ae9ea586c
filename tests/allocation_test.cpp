// Memory: every allocation of a stream made to fail in turn, and a steady stream that
// allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>

#include "component/crossover_dsp.h"
#include "dsp/memory.h"
#include "component/settings.h"
#include "hostside/memory_chunks.h"
#include "tests/settings_fixture.h"

using namespace tessivane;

namespace {

std::atomic<long> allocations{0};
std::atomic<long> first_refused{-1};
std::atomic<bool> refuse_from_then_on{false};

// Counts allocations; refuses number `first_refused`, or every one from it on.
bool counting_hook(std::size_t)
{
    const long number = allocations.fetch_add(1);
    const long refused = first_refused.load();
    if (refused < 0)
        return true;
    return refuse_from_then_on.load() ? number < refused : number != refused;
}

class Allocation : public ::testing::Test {
protected:
    void SetUp() override
    {
        allocations = 0;
        first_refused = -1;
        set_allocation_hook(counting_hook);
    }
    void TearDown() override { set_allocation_hook(nullptr); }
};

std::vector<double> signal(std::uint32_t samples, std::uint32_t channels, double phase)
{
    std::vector<double> values(std::size_t(samples) * channels);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 0.5 * std::sin(0.01 * double(i) + phase);
    return values;
}

struct Step {
    std::uint32_t samples;
    std::uint32_t channels;
    std::uint32_t rate;
    std::uint32_t flags;
    bool tight_chunk;  // the chunk cannot grow: its output cannot be written into it
};

// A stream with rate changes, a mono chunk, track ends and a stream end.
const Step scenario[] = {
    {3000, 2, 44100, 0, false},  {500, 2, 44100, 0, false},  {200, 1, 44100, 0, false},
    {5000, 2, 48000, TRACK_ENDS, false}, {700, 2, 48000, 0, false}, {2500, 2, 96000, 0, true},
    {9000, 2, 96000, TRACK_ENDS, false}, {100, 2, 22050, STREAM_ENDS, false}, {4100, 2, 22050, TRACK_ENDS, false},
};

// Runs the scenario and checks that whatever leaves is safe: no stereo (unfiltered) chunk,
// six-channel output only in whole blocks of finite values, other chunks unchanged.
void run_scenario(CrossoverDsp& dsp)
{
    double phase = 0;
    for (const Step& step : scenario) {
        MemoryChunkList list;
        const std::vector<double> input = signal(step.samples, step.channels, phase += 1);
        MemoryChunk& chunk = list.add(input, step.channels, step.rate);
        if (step.tight_chunk)
            chunk.set_reserve_limit(chunk.value_capacity());
        dsp.process_list(&list, nullptr, step.flags);
        for (std::uint32_t i = 0; i < list.item_count(); ++i) {
            MemoryChunk& out = list.chunk(i);
            ASSERT_NE(out.channel_count(), 2u) << "unfiltered stereo left the instance";
            if (out.channel_count() == 1) {
                EXPECT_EQ(out.values(), input);
                continue;
            }
            if (out.channel_count() == 0) {
                // A chunk whose room could not be had is emptied whole.
                EXPECT_EQ(out.sample_total(), 0u);
                EXPECT_EQ(out.rate(), 0u);
                continue;
            }
            ASSERT_EQ(out.channel_count(), 6u);
            EXPECT_EQ(out.rate(), dsp.sample_rate() == 0 ? out.rate() : dsp.sample_rate());
            ASSERT_NE(dsp.crossover().block_length(), 0u);
            EXPECT_EQ(out.sample_total() % dsp.crossover().block_length(), 0u);
            for (double v : out.values())
                ASSERT_TRUE(std::isfinite(v));
        }
    }
}

// The six channels a fresh instance gives for one track at 44100 Hz.
std::vector<double> reference_track(CrossoverDsp& dsp)
{
    MemoryChunkList list;
    list.add(signal(3333, 2, 0.25), 2, 44100);
    list.add(signal(1500, 2, 0.75), 2, 44100);
    dsp.process_list(&list, nullptr, TRACK_ENDS);
    std::vector<double> out;
    for (std::uint32_t i = 0; i < list.item_count(); ++i) {
        const std::vector<double> v = list.chunk(i).values();
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

}  // namespace

TEST_F(Allocation, EveryFailedAllocationOfAStreamIsSafeAndTheInstanceRecovers)
{
    CrossoverDsp counted;
    run_scenario(counted);
    const long total = allocations.load();
    ASSERT_GT(total, 20);
    std::printf("the stream makes %ld allocations\n", total);
    CrossoverDsp fresh;
    const std::vector<double> wanted = reference_track(fresh);

    for (bool persistent : {false, true}) {
        for (long refused = 0; refused < total; ++refused) {
            SCOPED_TRACE(std::string(persistent ? "every allocation from number " : "allocation number ") +
                         std::to_string(refused));
            allocations = 0;
            refuse_from_then_on = persistent;
            first_refused = refused;
            CrossoverDsp dsp;
            run_scenario(dsp);
            if (HasFatalFailure())
                return;
            // Memory returns: the next track comes out as from a fresh instance.
            first_refused = -1;
            dsp.reset_stream();
            EXPECT_EQ(reference_track(dsp), wanted);
        }
    }
}

TEST_F(Allocation, ATrackEndWhoseChunkCannotBeFilledAppendsNothing)
{
    CrossoverDsp dsp;
    MemoryChunkList list;
    list.set_new_chunk_reserve_limit(0);
    list.add(signal(1500, 2, 0), 2, 44100);
    dsp.process_list(&list, nullptr, TRACK_ENDS);
    ASSERT_EQ(list.item_count(), 1u);
    EXPECT_EQ(list.chunk(0).channel_count(), 6u);
    EXPECT_EQ(dsp.latency_seconds(), 0.0);
}

// With the tie on (the mid band formed from the others) and off (convolved), and with band
// delays that shift the bands the complement is formed from.
TEST_F(Allocation, ASteadyStreamOfEqualChunksAllocatesNothing)
{
    for (std::int32_t adjust : {1, 0}) {
        AdjustC.value.store(adjust);
        DelayMid.value.store(adjust == 1 ? 30 : 0);
        CrossoverDsp dsp;
        MemoryChunkList list;
        const std::vector<double> input = signal(4096, 2, 0);
        auto play = [&](int chunks) {
            for (int i = 0; i < chunks; ++i) {
                list.clear();
                list.add(input, 2, 44100).reserve_values(6 * 4096);
                dsp.process_list(&list, nullptr, 0);
            }
        };
        play(4);
        ASSERT_EQ(dsp.crossover().complementary_mid(), adjust == 1);
        allocations = 0;
        play(500);
        EXPECT_EQ(allocations.load(), 0) << "adjust " << adjust;
    }
    store_default_settings();
}

// Chunks that grow a little each time must not regrow the instance's copy of the input each
// time: it grows geometrically, so a few dozen growths serve thousands of chunks.
TEST_F(Allocation, ChunksGrowingByOneSampleRegrowTheInputCopyLogarithmically)
{
    CrossoverDsp dsp;
    MemoryChunkList list;
    list.add(signal(1, 2, 0), 2, 44100);
    dsp.process_list(&list, nullptr, 0);  // builds the bank
    allocations = 0;
    constexpr std::uint32_t largest = 3000;
    for (std::uint32_t samples = 2; samples <= largest; ++samples) {
        list.clear();
        list.add(signal(samples, 2, 0), 2, 44100).reserve_values(6 * (samples + 2048));
        dsp.process_list(&list, nullptr, 0);
    }
    EXPECT_LE(allocations.load(), 2 * std::log2(double(largest)));
    EXPECT_LE(dsp.memory_bytes() - dsp.crossover().memory_bytes(), 2 * 2 * largest * sizeof(double));
}
