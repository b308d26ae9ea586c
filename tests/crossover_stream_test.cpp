// The whole stream against the independent model: every chunk that leaves, its channels, rate
// and length, and each of the six channels against a direct-form convolution in long double.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "crossover_model.h"
#include "component/crossover_dsp.h"
#include "component/settings.h"
#include "hostside/memory_chunks.h"
#include "tests/settings_fixture.h"

using namespace tessivane;

namespace {

// One chunk to feed in, with its values interleaved by channel. The tests also fill it with zero
// channels, a zero rate or no values, so `channels` has to be checked before it is used as a
// divisor.
struct ChunkSpec {
    std::uint32_t channels;
    std::uint32_t rate;
    std::vector<double> values;
};

struct ExpectedChunk {
    std::uint32_t channels;
    std::uint32_t rate;
    std::vector<double> values;
};

// The targets are globals rather than members of an instance, so two StreamChecks alive at once
// would overwrite each other's settings. Values go in unclamped; the model clamps them in
// build_bank.
void store_settings(const model::Settings& s)
{
    IntSetting* taps[3] = {&NtapLow, &NtapMid, &NtapHigh};
    IntSetting* delays[3] = {&DelayLow, &DelayMid, &DelayHigh};
    for (int b = 0; b < 3; ++b) {
        taps[b]->value.store(s.taps[b]);
        delays[b]->value.store(s.delays[b]);
    }
    CrossLow.value.store(s.cross_low);
    CrossMidL.value.store(s.cross_mid_low);
    CrossMidH.value.store(s.cross_mid_high);
    CrossHigh.value.store(s.cross_high);
    AdjustC.value.store(s.adjust);
}

void store_gains(const double gains[3])
{
    vLevelLow.value.store(gains[0]);
    vLevelMid.value.store(gains[1]);
    vLevelHigh.value.store(gains[2]);
}

// The engine and the model side by side.
class StreamCheck {
public:
    // `settings` and `gains` are what the model reads directly. After changing either, call
    // store() before run(), or the two sides work from different values.
    model::Settings settings;
    double gains[3] = {1, 1, 1};
    // An absolute bound per output value, with inputs drawn between -1 and 1.
    double tolerance = 1e-12;
    double largest_error = 0;

    StreamCheck() { store(); }

    void store()
    {
        store_settings(settings);
        store_gains(gains);
    }

    // Runs one list through the instance and the model and compares what leaves.
    void run(const std::vector<ChunkSpec>& chunks, std::uint32_t flags)
    {
        MemoryChunkList list;
        for (const ChunkSpec& c : chunks)
            list.add(c.values, c.channels, c.rate);
        // The list is rewritten in place, so the same object holds the input before this call and
        // the output after it.
        dsp.process_list(&list, nullptr, flags);

        // model_run advances the model's stream, so it has to run exactly once for each list the
        // instance processes, or every later list is compared at the wrong position.
        const std::vector<ExpectedChunk> expected = model_run(chunks, flags);
        // Checked before the loop so that indexing by the expected count stays within the list. A
        // failed ASSERT leaves only run(); a caller that goes on afterwards has to test for it.
        ASSERT_EQ(list.item_count(), expected.size());
        for (std::uint32_t i = 0; i < expected.size(); ++i) {
            MemoryChunk& got = list.chunk(i);
            ASSERT_EQ(got.channel_count(), expected[i].channels) << "chunk " << i;
            ASSERT_EQ(got.rate(), expected[i].rate) << "chunk " << i;
            const std::vector<double> values = got.values();
            ASSERT_EQ(values.size(), expected[i].values.size()) << "chunk " << i;
            for (std::size_t v = 0; v < values.size(); ++v) {
                const double error = std::fabs(values[v] - expected[i].values[v]);
                largest_error = std::max(largest_error, error);
                // A NaN error also fails here, because the comparison is false, although std::max
                // above would let it pass unrecorded.
                ASSERT_LE(error, tolerance) << "chunk " << i << " value " << v << " channel " << v % 6;
            }
        }
        // Latency is the input taken but not yet sent out. The unsigned subtraction cannot wrap:
        // draining sends out more samples than came in, but model_run resets the stream before
        // this point.
        EXPECT_DOUBLE_EQ(dsp.latency_seconds(),
                         stream.bank.rate == 0 ? 0.0
                                               : double(stream.left.size() - stream.emitted) / stream.bank.rate);
    }

    // Both keep their state from one run() to the next, so samples withheld by one list leave with
    // a later one.
    CrossoverDsp dsp;
    model::Stream stream;

private:
    std::vector<ExpectedChunk> model_run(const std::vector<ChunkSpec>& chunks, std::uint32_t flags)
    {
        std::vector<ExpectedChunk> out;
        for (const ChunkSpec& c : chunks) {
            const std::uint32_t samples = c.channels == 0 ? 0 : std::uint32_t(c.values.size() / c.channels);
            // Such chunks vanish from the output and leave the stream alone; in particular a rate
            // of 0 does not trigger a rebuild.
            if (c.channels == 0 || c.rate == 0 || samples == 0)
                continue;
            // Passed through unchanged at once, so it can overtake stereo samples that are still
            // withheld.
            if (c.channels != 2) {
                out.push_back({c.channels, c.rate, c.values});
                continue;
            }
            // The only place where the bank is built. Samples withheld at the old rate are
            // dropped, not drained. The bank starts with rate 0, so the first usable stereo chunk
            // gets here and `block` is nonzero below.
            if (c.rate != stream.bank.rate) {
                stream.bank = model::build_bank(settings, c.rate);
                stream.reset();
            }
            for (std::uint32_t i = 0; i < samples; ++i) {
                stream.left.push_back(c.values[2 * i]);
                stream.right.push_back(c.values[2 * i + 1]);
            }
            const std::uint64_t withheld = stream.left.size() - stream.emitted;
            if (withheld >= stream.bank.block) {
                // Only whole blocks leave, joined into one chunk. With a block of 1024, 2500
                // withheld samples give a chunk of 2048 and leave 452 behind.
                const std::uint64_t count = withheld / stream.bank.block * stream.bank.block;
                out.push_back({6, c.rate, stream.output(count, gains)});
            }
        }
        // Bit 2 is tested first, so flags of 3 discard the withheld samples instead of draining
        // them. Both resets keep the bank, so changed taps, delays or frequencies still wait for a
        // new rate.
        if ((flags & 2) != 0) {
            stream.reset();
        } else if ((flags & 1) != 0) {
            // Without input since the last reset there is no tail to send. The test also keeps the
            // division below away from a bank not yet built, whose block is 0.
            if (!stream.left.empty()) {
                // N samples through a kernel of `span` give N + span - 1 outputs. With 452
                // withheld, a span of 901 and a block of 1024, 1352 are owed and two blocks, 2048
                // samples, leave. Nothing is owed only when the span is 1 and nothing is withheld.
                const std::uint64_t owed = stream.left.size() - stream.emitted + stream.bank.span - 1;
                if (owed != 0) {
                    const std::uint64_t blocks = (owed + stream.bank.block - 1) / stream.bank.block;
                    out.push_back({6, stream.bank.rate, stream.output(blocks * stream.bank.block, gains)});
                }
            }
            stream.reset();
        }
        return out;
    }
};

// `count` is the number of values, not of frames, so stereo callers pass twice the samples. The
// generator is taken by reference, and each call moves the caller's sequence on.
std::vector<double> random_values(std::mt19937& random, std::size_t count)
{
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> values(count);
    for (double& v : values)
        v = value(random);
    return values;
}

class CrossoverStream : public SettingsFixture {};

}  // namespace

TEST_F(CrossoverStream, MatchesDirectConvolutionForRandomSettingsChunksAndFlags)
{
    // The fixed seed makes a failing trial repeatable. An added or removed draw changes every case
    // after it.
    std::mt19937 random(20261222);
    const std::uint32_t rates[] = {8000, 11025, 22050, 32000, 44100, 48000, 96000, 192000};
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        StreamCheck check;
        // The ranges reach past the lower limits, so -3 taps must act as 1 and a delay of -2 as 0.
        // An adjust of 2 must behave like 0, since only 1 ties the mid band.
        std::uniform_int_distribution<int> taps(-3, 400), delays(-2, 40), adjust(0, 2);
        std::uniform_real_distribution<double> gain(-1.5, 1.5);
        std::uint32_t rate = rates[random() % 8];
        for (int list = 0; list < 7; ++list) {
            SCOPED_TRACE("list " + std::to_string(list));
            // New settings between lists: taps, delays and frequencies reach the instance only
            // at its next rebuild, the gains at once.
            std::uniform_int_distribution<int> frequency(0, int(rate / 2 + 2000));
            for (int b = 0; b < 3; ++b) {
                check.settings.taps[b] = taps(random);
                check.settings.delays[b] = delays(random);
                check.gains[b] = gain(random);
            }
            // Drawn independently, so the lower edge can lie above the upper one, and up to 2000
            // Hz above half the rate so far. If the rate then drops from 192000 to 8000, a draw of
            // 90000 is read as 4000.
            check.settings.cross_low = frequency(random);
            check.settings.cross_mid_low = frequency(random);
            check.settings.cross_mid_high = frequency(random);
            check.settings.cross_high = frequency(random);
            check.settings.adjust = adjust(random);
            check.store();
            if (random() % 3 == 0)
                rate = rates[random() % 8];

            std::vector<ChunkSpec> chunks;
            // The model has no block until its first stereo chunk; the floor of 64 keeps the
            // modulus below from being zero.
            const std::uint64_t block = std::max<std::uint64_t>(check.stream.bank.block, 64);
            const int count = 1 + int(random() % 5);
            for (int c = 0; c < count; ++c) {
                switch (random() % 8) {
                case 0: chunks.push_back({1, rate, random_values(random, 1 + random() % 50)}); break;
                case 1: chunks.push_back({6, rate, random_values(random, 6 * (1 + random() % 20))}); break;
                case 2: chunks.push_back({std::uint32_t(random() % 3), 0, random_values(random, 4)}); break;
                case 3: chunks.push_back({0, rate, random_values(random, 4)}); break;
                case 4: chunks.push_back({2, rate, {}}); break;
                default: {
                    // Up to two and a half blocks, so a chunk may release nothing, one block or
                    // several: with a block of 64, 160 new samples on top of 63 withheld release
                    // three.
                    const std::uint64_t samples = 1 + random() % (5 * block / 2);
                    chunks.push_back({2, rate, random_values(random, 2 * samples)});
                }
                }
            }
            const std::uint32_t flag_choices[] = {0, 0, 0, TRACK_ENDS, TRACK_ENDS, STREAM_ENDS, 3};
            check.run(chunks, flag_choices[random() % 7]);
            // Once a list has failed, the two streams may be out of step, and further lists would
            // only repeat the failure.
            if (HasFatalFailure())
                return;
        }
        std::printf("trial %d: largest error %.3g\n", trial, check.largest_error);
    }
}

// With the default tie, the mid kernel is a unit impulse minus the low and high kernels. Equal
// delays keep the three aligned, so their sum is the input shifted.
TEST_F(CrossoverStream, BandsOfTheComplementSumToAPureDelay)
{
    std::mt19937 random(7);
    struct Case {
        std::uint32_t rate;
        std::int32_t delay;
    };
    const Case cases[] = {{44100, 0}, {48000, 17}, {96000, 5}, {22050, 100}};
    double worst = 0;
    for (const Case& c : cases) {
        StreamCheck check;
        for (int b = 0; b < 3; ++b)
            check.settings.delays[b] = c.delay;
        check.store();
        const std::vector<double> input = random_values(random, 2 * 20000);
        MemoryChunkList list;
        list.add(input, 2, c.rate);
        check.dsp.process_list(&list, nullptr, TRACK_ENDS);
        std::vector<double> out;
        for (std::uint32_t i = 0; i < list.item_count(); ++i) {
            const std::vector<double> v = list.chunk(i).values();
            out.insert(out.end(), v.begin(), v.end());
        }
        const model::Bank bank = model::build_bank(check.settings, c.rate);
        // At 48000 Hz, 901 taps become 981 with their centre at 490, and a delay of 17 becomes 18,
        // so the shift is 508 samples.
        const std::uint64_t shift = bank.span_centre + bank.delays[0];
        ASSERT_GE(out.size() / 6, 20000 + shift);
        for (std::uint64_t i = 0; i < out.size() / 6; ++i)
            for (int channel = 0; channel < 2; ++channel) {
                const double sum = out[6 * i + channel] + out[6 * i + 2 + channel] + out[6 * i + 4 + channel];
                // The range test comes first because i - shift is unsigned. Past the shifted input
                // the sum must be zero, which covers the padding of the last block too.
                const double want = i >= shift && i - shift < 20000 ? input[2 * (i - shift) + channel] : 0.0;
                worst = std::max(worst, std::fabs(sum - want));
            }
    }
    std::printf("complement: largest error %.1f dB below full scale\n", 20 * std::log10(1.0 / worst));
    EXPECT_LT(worst, 1e-13);
}

TEST_F(CrossoverStream, NonFiniteGainsSilenceTheirBandAndAreKeptAsStored)
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    struct Case {
        double gains[3];
    };
    const Case cases[] = {{{nan, 1, 1}}, {{1, inf, 1}}, {{1, 1, -inf}}, {{nan, inf, -inf}}};
    std::mt19937 random(3);
    const std::vector<double> input = random_values(random, 2 * 4096);
    for (const Case& c : cases) {
        StreamCheck check;
        // Stored past `check.gains`, since the model takes no part in this test.
        store_gains(c.gains);
        MemoryChunkList list;
        list.add(input, 2, 44100);
        check.dsp.process_list(&list, nullptr, 0);
        // The default bank at 44100 Hz has a block of 1024, so all 4096 samples leave as four
        // blocks in one chunk without a drain.
        ASSERT_EQ(list.item_count(), 1u);
        const std::vector<double> out = list.chunk(0).values();
        for (int band = 0; band < 3; ++band) {
            const bool finite = std::isfinite(c.gains[band]);
            double peak = 0;
            for (std::size_t i = 0; i < out.size() / 6; ++i)
                for (int channel = 0; channel < 2; ++channel) {
                    const double v = out[6 * i + 2 * band + channel];
                    ASSERT_TRUE(std::isfinite(v));
                    peak = std::max(peak, std::fabs(v));
                }
            // Works both ways: a band with a finite gain must not be silent, so one bad gain may
            // not mute its neighbours.
            EXPECT_EQ(peak == 0.0, !finite) << "band " << band;
        }
        // Read back after processing, and compared as bytes because a NaN is unequal to itself.
        const double stored[3] = {vLevelLow.value.load(), vLevelMid.value.load(), vLevelHigh.value.load()};
        for (int band = 0; band < 3; ++band)
            EXPECT_EQ(std::memcmp(&stored[band], &c.gains[band], sizeof(double)), 0);
    }
}

namespace {

// The component against the model in a table: the tie on (the mid band formed from the input
// and the other two) and off, rates, tap counts, band delays that put the mid band level with,
// behind and ahead of the others, gains of both signs, and the stream as one chunk or many
// uneven ones, drained at the track end.
struct TableCase {
    std::int32_t adjust;
    std::uint32_t rate;
    // Taps and delays count samples at 44100 Hz and are scaled to the rate: a delay of 25 becomes
    // 108 at 192000 Hz.
    std::int32_t taps[3];
    std::int32_t delays[3];
    bool many_chunks;
};

// GoogleTest finds this through the namespace of TableCase and uses it to print the parameter
// instead of its raw bytes.
void PrintTo(const TableCase& c, std::ostream* out)
{
    *out << "adjust " << c.adjust << ", " << c.rate << " Hz, taps " << c.taps[0] << "/" << c.taps[1] << "/" << c.taps[2]
         << ", delays " << c.delays[0] << "/" << c.delays[1] << "/" << c.delays[2]
         << (c.many_chunks ? ", many chunks" : ", one chunk");
}

class CrossoverTable : public SettingsFixtureWithParam<TableCase> {};

TEST_P(CrossoverTable, EveryChunkThatLeavesMatchesDirectConvolution)
{
    const TableCase c = GetParam();
    StreamCheck check;
    for (int b = 0; b < 3; ++b) {
        check.settings.taps[b] = c.taps[b];
        check.settings.delays[b] = c.delays[b];
    }
    check.settings.adjust = c.adjust;
    // These differ from the mid band's default edges of 300 and 2000. With the tie on, the low and
    // high bands must use the mid edges; with it off, these. Reading the wrong pair shows up as an
    // error.
    check.settings.cross_low = 250;
    check.settings.cross_high = 2500;
    check.gains[0] = 0.75;
    check.gains[1] = -1.5;
    check.gains[2] = 1.25;
    check.store();
    // The seed leaves out the chunking, so the one-chunk and many-chunk variants of a case get
    // identical input.
    std::mt19937 random(c.rate + c.adjust);
    // Built separately because the model's own bank does not exist until run() meets the first
    // chunk.
    const std::uint64_t block = model::build_bank(check.settings, c.rate).block;
    const std::vector<double> input = random_values(random, 2 * (3 * block + block / 3));
    std::vector<ChunkSpec> chunks;
    if (!c.many_chunks) {
        chunks.push_back({2, c.rate, input});
    } else {
        // The first two sizes fill a block exactly, 7 releases nothing, and block + 3 then
        // releases one block and leaves 10 samples.
        const std::uint64_t sizes[] = {1, block - 1, 7, block + 3, 500};
        for (std::size_t at = 0, i = 0; at < input.size() / 2; ++i) {
            const std::uint64_t samples = std::min<std::uint64_t>(sizes[i % 5], input.size() / 2 - at);
            chunks.push_back({2, c.rate, std::vector<double>(input.begin() + 2 * at, input.begin() + 2 * (at + samples))});
            at += samples;
        }
    }
    check.run(chunks, TRACK_ENDS);
}

std::vector<TableCase> table_cases()
{
    struct Bank {
        std::uint32_t rate;
        std::int32_t taps[3];
    };
    // The defaults where the direct convolution is quick enough, short kernels at 192 kHz.
    const Bank banks[] = {{44100, {901, 701, 301}}, {48000, {901, 701, 301}}, {192000, {101, 61, 33}}};
    // At 48000 Hz the delay of 40 becomes 43, and with 981 taps the span is exactly 1024, the
    // block size itself.
    const std::int32_t delay_sets[][3] = {{0, 0, 0}, {0, 25, 3}, {40, 0, 9}};
    std::vector<TableCase> cases;
    for (std::int32_t adjust : {1, 0})
        for (const Bank& bank : banks)
            for (const auto& delays : delay_sets)
                for (bool many : {false, true})
                    cases.push_back({adjust,
                                     bank.rate,
                                     {bank.taps[0], bank.taps[1], bank.taps[2]},
                                     {delays[0], delays[1], delays[2]},
                                     many});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, CrossoverTable, ::testing::ValuesIn(table_cases()));

}  // namespace
