// The filter bank a stereo chunk at a rate builds from the settings: scaled taps and delays,
// the span, the block length and the limits through which the settings are read, as the
// instance's crossover reports them.
#include <gtest/gtest.h>

#include "component/crossover_dsp.h"
#include "component/settings.h"
#include "hostside/memory_chunks.h"
#include "tests/settings_fixture.h"

using namespace tessivane;

namespace {

// Cases store settings first, then create an instance and push one chunk through it, so the values
// read back from the crossover are those the bank was built with.
class FilterBank : public SettingsFixture {
protected:
    // Builds the bank by handing the instance `samples` stereo samples at `rate`; returns the
    // samples that came out.
    static std::uint32_t feed(CrossoverDsp& dsp, std::uint32_t rate, std::uint32_t samples = 1)
    {
        // The list holds interleaved stereo, hence two values per sample. The flags are 0, so no
        // track end is signalled and an unfilled block stays withheld, which the withheld-frame
        // checks below rely on. An emptied list counts as 0 samples out.
        MemoryChunkList list;
        list.add(std::vector<double>(2 * samples, 0.25), 2, rate);
        dsp.process_list(&list, nullptr, 0);
        return list.item_count() == 0 ? 0 : list.chunk(0).sample_total();
    }
};

}  // namespace

TEST_F(FilterBank, DefaultSettingsGiveTheLengthsOfEachRate)
{
    struct Case {
        std::uint32_t rate, low, mid, high, span, block;
    };
    // Tap counts are the 44100 Hz settings 901, 701 and 301 times rate / 44100, truncated, then
    // raised to odd. At 48000, 901 gives 980.68, so 980, so 981. With no delays the span is the
    // longest filter, and the block is the next power of two that holds it.
    const Case cases[] = {
        {22050, 451, 351, 151, 451, 512},     {32000, 653, 509, 219, 653, 1024},
        {44100, 901, 701, 301, 901, 1024},    {48000, 981, 763, 327, 981, 1024},
        {88200, 1803, 1403, 603, 1803, 2048}, {96000, 1961, 1525, 655, 1961, 2048},
        {192000, 3923, 3051, 1311, 3923, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        CrossoverDsp dsp;
        feed(dsp, c.rate);
        EXPECT_EQ(dsp.sample_rate(), c.rate);
        EXPECT_EQ(dsp.crossover().parameters().taps[0], c.low);
        EXPECT_EQ(dsp.crossover().parameters().taps[1], c.mid);
        EXPECT_EQ(dsp.crossover().parameters().taps[2], c.high);
        EXPECT_EQ(dsp.crossover().kernel_span(), c.span);
        EXPECT_EQ(dsp.crossover().block_length(), c.block);
    }
}

TEST_F(FilterBank, SettingsAreScaledTruncatedMadeOddAndReadThroughLimits)
{
    struct Case {
        const char* what;
        std::int32_t ntap_low, delay_low, delay_mid;
        std::uint32_t rate;
        std::uint32_t low_taps, low_delay, mid_delay, span, block;
    };
    // The span is the longest filter plus the largest delay, even when they belong to different
    // bands: a mid delay of 200 gives 901 + 200 = 1101, though the mid filter itself has 701 taps.
    // With the low band down to one tap, the mid band's 701 sets the span. Delays are truncated
    // but not made odd: 10 at 48000 is 10.88, so 10.
    const Case cases[] = {
        {"an even count becomes odd", 900, 0, 0, 44100, 901, 0, 0, 901, 1024},
        {"an odd quotient stays", 900, 0, 0, 48000, 979, 0, 0, 979, 1024},
        {"zero taps give one", 0, 0, 0, 44100, 1, 0, 0, 701, 1024},
        {"one tap gives one", 1, 0, 0, 44100, 1, 0, 0, 701, 1024},
        {"a negative count is one tap", -5, 0, 0, 44100, 1, 0, 0, 701, 1024},
        {"a count above 65535 is 65535", 100000, 0, 0, 44100, 65535, 0, 0, 65535, 65536},
        {"a count that is negative as signed is one tap", INT32_MIN, 0, 0, 44100, 1, 0, 0, 701, 1024},
        {"delays are truncated up", 901, 10, 0, 48000, 981, 10, 0, 991, 1024},
        {"delays are truncated down", 901, 10, 0, 22050, 451, 5, 0, 456, 512},
        {"a delay scaled to 96000", 901, 0, 100, 96000, 1961, 0, 217, 2178, 4096},
        {"a delay widens the span", 901, 0, 200, 44100, 901, 0, 200, 1101, 2048},
        {"a negative delay counts as 0", 901, -1, 0, 44100, 901, 0, 0, 901, 1024},
        {"a delay above 44100 counts as 44100", 901, 50000, 0, 44100, 901, 44100, 0, 45001, 65536},
        // 192000 × 30000 is beyond 2^32: the product is formed in 64 bits.
        {"the delay product does not wrap", 901, 30000, 0, 192000, 3923, 130612, 0, 134535, 262144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NtapLow.value.store(c.ntap_low);
        DelayLow.value.store(c.delay_low);
        DelayMid.value.store(c.delay_mid);
        // A fresh instance per case, so no bank built from the previous settings can be reused.
        CrossoverDsp dsp;
        feed(dsp, c.rate);
        EXPECT_EQ(dsp.crossover().parameters().taps[0], c.low_taps);
        EXPECT_EQ(dsp.crossover().parameters().delays[0], c.low_delay);
        EXPECT_EQ(dsp.crossover().parameters().delays[1], c.mid_delay);
        EXPECT_EQ(dsp.crossover().kernel_span(), c.span);
        EXPECT_EQ(dsp.crossover().block_length(), c.block);
        // The stored settings keep what was entered.
        EXPECT_EQ(NtapLow.value.load(), c.ntap_low);
        EXPECT_EQ(DelayLow.value.load(), c.delay_low);
    }
}

TEST_F(FilterBank, ASpanThatIsAPowerOfTwoIsItsOwnBlockLength)
{
    struct Case {
        std::int32_t taps, delay;
        std::uint32_t span, block;
    };
    // All three bands get the same tap count, so the span is simply taps plus delay. A span of
    // 1024 keeps a block of 1024, while one more frame doubles it to 2048.
    const Case cases[] = {{1023, 1, 1024, 1024}, {1023, 2, 1025, 2048}, {1, 0, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.span);
        NtapLow.value.store(c.taps);
        NtapMid.value.store(c.taps);
        NtapHigh.value.store(c.taps);
        DelayHigh.value.store(c.delay);
        CrossoverDsp dsp;
        feed(dsp, 44100);
        EXPECT_EQ(dsp.crossover().kernel_span(), c.span);
        EXPECT_EQ(dsp.crossover().block_length(), c.block);
    }
}

TEST_F(FilterBank, TheSmallestBankMakesEverySampleABlock)
{
    for (auto* s : {&NtapLow, &NtapMid, &NtapHigh})
        s->value.store(1);
    CrossoverDsp dsp;
    // With a block of one frame, three frames fill three blocks and come straight out, leaving
    // nothing withheld.
    EXPECT_EQ(feed(dsp, 44100, 3), 3u);
    EXPECT_EQ(dsp.crossover().kernel_span(), 1u);
    EXPECT_EQ(dsp.crossover().block_length(), 1u);
    EXPECT_EQ(dsp.crossover().withheld_frames(), 0u);
}

TEST_F(FilterBank, AdjustOneTiesTheOuterCrossoversToTheMidEdges)
{
    struct Case {
        std::int32_t adjust;
        double low, mid_low, mid_high, high;
    };
    // Only the value 1 ties the edges: low takes 300 and high takes 2000 from the mid band. With 0
    // or 2 the stored 100 and 5000 stand.
    const Case cases[] = {{1, 300, 300, 2000, 2000}, {0, 100, 300, 2000, 5000}, {2, 100, 300, 2000, 5000}};
    CrossLow.value.store(100);
    CrossHigh.value.store(5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adjust);
        AdjustC.value.store(c.adjust);
        CrossoverDsp dsp;
        feed(dsp, 44100);
        EXPECT_EQ(dsp.crossover().parameters().low_edge, c.low);
        EXPECT_EQ(dsp.crossover().parameters().mid_low_edge, c.mid_low);
        EXPECT_EQ(dsp.crossover().parameters().mid_high_edge, c.mid_high);
        EXPECT_EQ(dsp.crossover().parameters().high_edge, c.high);
    }
}

TEST_F(FilterBank, ADropInRateDiscardsWithheldAudio)
{
    CrossoverDsp dsp;
    feed(dsp, 96000, 3000);
    ASSERT_EQ(dsp.crossover().block_length(), 2048u);
    // One block of 2048 has gone out and 952 frames wait.
    ASSERT_EQ(dsp.crossover().withheld_frames(), 3000u - 2048u);
    feed(dsp, 44100, 100);
    EXPECT_EQ(dsp.crossover().block_length(), 1024u);
    // Had the 952 old frames been kept, the 100 new ones would have made 1052, enough to complete
    // a block of 1024 and leave 28.
    EXPECT_EQ(dsp.crossover().withheld_frames(), 100u);
}

TEST_F(FilterBank, ARateBeyondTheLargestBankIsRefusedAndTheChunkDropped)
{
    // Both values sit at their upper limits, so clamping leaves them as they are. At 4000000000 Hz
    // the taps scale to about 5.9 billion and the delay to 4 billion, a span beyond 32 bits.
    for (auto* s : {&NtapLow, &NtapMid, &NtapHigh})
        s->value.store(65535);
    DelayLow.value.store(44100);
    CrossoverDsp dsp;
    MemoryChunkList list;
    list.add(std::vector<double>(2 * 64, 0.5), 2, 4000000000u);
    dsp.process_list(&list, nullptr, TRACK_ENDS);
    // The chunk is removed rather than passed through unfiltered, and the track end adds no tail.
    // The instance still reports no rate and no latency, as no bank was set up.
    EXPECT_EQ(list.item_count(), 0u);
    EXPECT_EQ(dsp.sample_rate(), 0u);
    EXPECT_EQ(dsp.latency_seconds(), 0.0);
}
