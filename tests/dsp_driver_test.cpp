// The DSP instance as the host drives it: the walk of a chunk list, the unusable-chunk test,
// the end-of-track and end-of-stream flags, the drain of withheld audio, the latency report
// and the identity operations. Reference counts under many threads are in threads_test.cpp.
#include "component/crossover_dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "dsp/memory.h"
#include "component/registration.h"
#include "recording_host.h"
#include "table_slots.h"
#include "hostside/memory_chunks.h"

using namespace tessivane;
using tessivane::testing::CallLog;
using tessivane::testing::guid_bytes;
using tessivane::testing::guid_bytes_from_text;
using tessivane::testing::RecordingChunk;
using tessivane::testing::RecordingList;

namespace {

// A driver whose chunk work is scripted: it records what the walk hands it and when the end
// operations run, and removes the chunks it is told to.
class ScriptedDsp final : public CrossoverDsp {
public:
    bool process_chunk(SampleChunk* chunk) override
    {
        events.push_back("process_chunk");
        visited.push_back(chunk);
        // Copied during the call, because the driver has cleared both members again by the time
        // process_list returns.
        list_seen = attached_list;
        context_seen = run_context;
        // False asks the walk to take the chunk out of the list, true to keep it.
        return refused.count(chunk) == 0;
    }
    void finish_track() override { end_operation("finish_track"); }
    void finish_playback() override { end_operation("finish_playback"); }

    // The chunks that process_chunk answers with false. Tests fill it before the walk.
    std::set<const SampleChunk*> refused;
    std::vector<SampleChunk*> visited;
    CallLog events;
    ChunkList* list_seen = nullptr;
    void* context_seen = nullptr;
    // The walk's position as the end operation finds it. It stays 0 when no end operation runs.
    std::uint32_t position_at_end = 0;

private:
    // Shared by both end operations. It overwrites list_seen, so after a run with an end flag that
    // member tells whether the list was still attached at the end and no longer what process_chunk
    // saw.
    void end_operation(const char* name)
    {
        events.push_back(name);
        list_seen = attached_list;
        position_at_end = list_position;
    }
};

// Interleaved left and right, so n samples make 2n values. The channels differ in frequency and
// the phase lets successive chunks differ too, so swapped channels or chunks would not look alike.
std::vector<double> stereo_samples(std::uint32_t samples, double phase = 0.0)
{
    std::vector<double> values(2 * std::size_t(samples));
    for (std::uint32_t i = 0; i < samples; ++i) {
        values[2 * i] = std::sin(0.05 * i + phase);
        values[2 * i + 1] = std::cos(0.03 * i + phase);
    }
    return values;
}

// --- The walk ---

struct UnusableCase {
    std::uint32_t channels;
    std::uint32_t rate;
    std::uint32_t samples;
    // The exact calls expected on the chunk, in order. The questions stop at the first answer that
    // rules the chunk out.
    CallLog questions;
    bool usable;
};

void PrintTo(const UnusableCase& c, std::ostream* out)
{
    *out << c.channels << " channels, " << c.rate << " Hz, " << c.samples << " samples";
}

class UnusableChunk : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableChunk, AsksChannelsRateSamplesAndRemovesWithoutProcessing)
{
    const UnusableCase& c = GetParam();
    RecordingChunk chunk(c.channels, c.rate, c.samples);
    RecordingList list;
    list.items = {&chunk};
    ScriptedDsp dsp;
    // Flags of 0 keep the end operations out, so the list's log holds the calls of the walk alone.
    dsp.process_list(&list, nullptr, 0);

    EXPECT_EQ(chunk.calls, c.questions);
    if (c.usable) {
        EXPECT_EQ(dsp.visited, std::vector<SampleChunk*>{&chunk});
        // The count is asked again after each step and not remembered from the start. That is what
        // lets the walk cope with a list that changes under it.
        EXPECT_EQ(list.calls, (CallLog{"item_count", "item_at(0)", "item_count"}));
    } else {
        EXPECT_TRUE(dsp.visited.empty());
        // After remove_at(0) the position stays where it is, since the next chunk has moved into
        // the gap. Here the new count of 0 ends the walk.
        EXPECT_EQ(list.calls, (CallLog{"item_count", "item_at(0)", "remove_at(0)", "item_count"}));
    }
}

// Zeros in later fields must not be noticed once an earlier one has failed: with no channels, the
// rate is not asked for. One channel, 1 Hz and one sample is the smallest usable chunk; being
// stereo is no condition of the walk.
const UnusableCase unusable_cases[] = {
    {0, 48000, 10, {"channel_count"}, false},
    {0, 0, 0, {"channel_count"}, false},
    {2, 0, 10, {"channel_count", "rate"}, false},
    {2, 0, 0, {"channel_count", "rate"}, false},
    {2, 48000, 0, {"channel_count", "rate", "sample_total"}, false},
    {6, 44100, 0, {"channel_count", "rate", "sample_total"}, false},
    {2, 48000, 10, {"channel_count", "rate", "sample_total"}, true},
    {1, 1, 1, {"channel_count", "rate", "sample_total"}, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnusableChunk, ::testing::ValuesIn(unusable_cases));

// A list described by letters: k a chunk that process_chunk keeps, r one it removes, u an
// unusable chunk (no channels, no rate or no samples, in turn).
struct WalkCase {
    const char* pattern;
};

void PrintTo(const WalkCase& c, std::ostream* out) { *out << '"' << c.pattern << '"'; }

class ListWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ListWalk, KeepsExactlyTheKeptChunksAndVisitsEachUsableOnce)
{
    const std::string pattern = GetParam().pattern;
    MemoryChunkList list;
    ScriptedDsp dsp;
    std::vector<SampleChunk*> usable;
    std::vector<SampleChunk*> kept;
    // Counts the unusable chunks of the pattern, so that three in a row fail in three ways:
    // channels, then rate, then samples.
    int unusable_kind = 0;
    for (char letter : pattern) {
        MemoryChunk& chunk = list.add(stereo_samples(4), 2, 44100);
        if (letter == 'u') {
            switch (unusable_kind++ % 3) {
            case 0: chunk.set_channel_count(0); break;
            case 1: chunk.set_rate(0); break;
            default: chunk.set_sample_total(0); break;
            }
            // An unusable chunk goes into neither list: it must not reach process_chunk, nor may
            // it be left behind.
            continue;
        }
        usable.push_back(&chunk);
        if (letter == 'k')
            kept.push_back(&chunk);
        else
            dsp.refused.insert(&chunk);
    }

    dsp.process_list(&list, nullptr, TRACK_ENDS);

    // Compares addresses in order, so a chunk skipped, visited twice or visited out of turn fails.
    // In \"urrku\" a walk that stepped on after a removal would miss the second r.
    EXPECT_EQ(dsp.visited, usable);
    std::vector<SampleChunk*> left;
    for (std::uint32_t i = 0; i < list.item_count(); ++i)
        left.push_back(list.item_at(i));
    EXPECT_EQ(left, kept);
    // The end operation comes after the walk, with the position at the list's end.
    EXPECT_EQ(dsp.events.back(), "finish_track");
    // The position counts the chunks that are left, not those visited: for \"kuurk\" it is 2. Even
    // the empty pattern runs finish_track, at position 0.
    EXPECT_EQ(dsp.position_at_end, list.item_count());
}

// Alternating patterns put a removal beside each kept chunk; runs of u or r remove several times
// at the same position; and the short ones remove the first or the last chunk.
const WalkCase walk_cases[] = {
    {""},         {"kukukukuku"}, {"ukukukukuk"}, {"uuuuuu"}, {"kkkk"},   {"rkrkrk"},
    {"rrrr"},     {"kuurk"},      {"urrku"},      {"uk"},     {"ku"},     {"ruuuk"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ListWalk, ::testing::ValuesIn(walk_cases));

TEST(DspDriver, RunContextIsHeldDuringTheWalkOnly)
{
    ScriptedDsp dsp;
    MemoryChunkList list;
    list.add(stereo_samples(4), 2, 44100);
    // The scripted driver only stores the pointer, so the address of any local variable can stand
    // for a context.
    int context = 0;
    dsp.process_list(&list, &context, 0);
    // These two were recorded inside process_chunk, the next two are read after the return: set
    // during the walk, null after it.
    EXPECT_EQ(dsp.list_seen, &list);
    EXPECT_EQ(dsp.context_seen, &context);
    EXPECT_EQ(dsp.attached_list, nullptr);
    EXPECT_EQ(dsp.run_context, nullptr);
}

struct FlagCase {
    std::uint32_t flags;
    // What must follow the two process_chunk events. Empty when the flags ask for no end
    // operation.
    CallLog end_operations;
};

void PrintTo(const FlagCase& c, std::ostream* out) { *out << "flags " << c.flags; }

class EndFlag : public ::testing::TestWithParam<FlagCase> {};

TEST_P(EndFlag, RunsTheEndOperationThroughTheTableAfterTheWalk)
{
    const FlagCase& c = GetParam();
    ScriptedDsp dsp;
    MemoryChunkList list;
    list.add(stereo_samples(4), 2, 44100);
    list.add(stereo_samples(4), 2, 44100);
    dsp.process_list(&list, nullptr, c.flags);

    CallLog expected = {"process_chunk", "process_chunk"};
    expected.insert(expected.end(), c.end_operations.begin(), c.end_operations.end());
    // One comparison covers both the order, chunks first, and the count: an end operation that ran
    // twice, or both of them, would make the log longer.
    EXPECT_EQ(dsp.events, expected);
    if (!c.end_operations.empty()) {
        EXPECT_EQ(dsp.list_seen, &list) << "the list stays attached for the end operation";
    }
}

// When both flags are set the stream end wins and finish_track does not run; 0xFFFFFFFF contains
// both and so behaves alike. The bit 4 stands for flags the driver does not know, which neither
// start an end operation nor block one.
const FlagCase flag_cases[] = {
    {0, {}},
    {TRACK_ENDS, {"finish_track"}},
    {STREAM_ENDS, {"finish_playback"}},
    {TRACK_ENDS | STREAM_ENDS, {"finish_playback"}},
    {4, {}},
    {4 | TRACK_ENDS, {"finish_track"}},
    {0xFFFFFFFFu, {"finish_playback"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, EndFlag, ::testing::ValuesIn(flag_cases));

// --- Through the real chunk work ---

struct Geometry {
    std::uint32_t block_length;
    std::uint32_t kernel_span;
};

// The block length and kernel span that an instance builds for `rate` from the settings.
Geometry geometry_at(std::uint32_t rate)
{
    // A separate instance, so the one under test still begins without a filter bank. One stereo
    // sample is enough to have the bank built, and the numbers are read from it so that the tests
    // need not fix them.
    CrossoverDsp probe;
    MemoryChunk chunk(stereo_samples(1), 2, rate);
    probe.process_chunk(&chunk);
    return {probe.crossover().block_length(), probe.crossover().kernel_span()};
}

// Compares the samples exactly and without a tolerance: a chunk that is passed through must not
// have been computed on at all.
void expect_unchanged(MemoryChunk& chunk, const std::vector<double>& values, std::uint32_t channels,
                      std::uint32_t rate)
{
    EXPECT_EQ(chunk.channel_count(), channels);
    EXPECT_EQ(chunk.rate(), rate);
    EXPECT_EQ(chunk.values(), values);
}

TEST(DspDriver, ChunksThatAreNotStereoPassUnchangedInPlace)
{
    CrossoverDsp dsp;
    const std::vector<double> mono = {0.5, -0.25, 0.125, 1.0, -1.0};
    std::vector<double> six(6 * 3);
    // Counts from -4 to 13, so all 18 values differ and any reordering would show.
    std::iota(six.begin(), six.end(), -4.0);
    const std::vector<double> three = {1, 2, 3, 4, 5, 6};

    MemoryChunkList list;
    list.add(mono, 1, 44100);
    list.add(six, 6, 48000);
    list.add(three, 3, 22050);
    dsp.process_list(&list, nullptr, 0);
    ASSERT_EQ(list.item_count(), 3u);
    expect_unchanged(list.chunk(0), mono, 1, 44100);
    expect_unchanged(list.chunk(1), six, 6, 48000);
    expect_unchanged(list.chunk(2), three, 3, 22050);
    EXPECT_EQ(dsp.sample_rate(), 0u) << "only stereo builds a filter bank";
    EXPECT_EQ(dsp.latency_seconds(), 0.0);

    // Among stereo audio too short for a block: the stereo chunk leaves, the others stay.
    list.clear();
    list.add(mono, 1, 44100);
    // Ten samples are less than a block, so this chunk yields no output and is removed, while its
    // audio is withheld. The two around it close up in their old order.
    list.add(stereo_samples(10), 2, 44100);
    list.add(six, 6, 48000);
    dsp.process_list(&list, nullptr, 0);
    ASSERT_EQ(list.item_count(), 2u);
    expect_unchanged(list.chunk(0), mono, 1, 44100);
    expect_unchanged(list.chunk(1), six, 6, 48000);
    EXPECT_EQ(dsp.latency_seconds(), 10.0 / 44100.0);
}

class Latency : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(Latency, ReportsWithheldSamplesOverTheRate)
{
    const std::uint32_t rate = GetParam();
    CrossoverDsp dsp;
    EXPECT_EQ(dsp.latency_seconds(), 0.0);

    MemoryChunkList list;
    list.add({0.5, 0.5}, 1, rate);
    dsp.process_list(&list, nullptr, 0);
    EXPECT_EQ(dsp.latency_seconds(), 0.0) << "a mono chunk withholds nothing";

    list.clear();
    list.add(stereo_samples(100), 2, rate);
    list.add(stereo_samples(200), 2, rate);
    dsp.process_list(&list, nullptr, 0);
    // The counts below hold only while 300 samples stay under one block. If the default filter
    // ever became that short, this says so before they fail for an unclear reason.
    ASSERT_GT(dsp.crossover().block_length(), 300u);
    EXPECT_EQ(list.item_count(), 0u) << "less than a block in all: every chunk leaves";
    EXPECT_EQ(dsp.latency_seconds(), 300.0 / double(rate));

    list.add(stereo_samples(77), 2, rate);
    dsp.process_list(&list, nullptr, 0);
    // 100 + 200 + 77: withheld audio carries over from one list to the next.
    EXPECT_EQ(dsp.latency_seconds(), 377.0 / double(rate));
}

INSTANTIATE_TEST_SUITE_P(Rates, Latency, ::testing::Values(44100u, 48000u, 96000u));

// A stereo chunk length: whole blocks, plus some samples (negative: fewer), plus a multiple of
// the kernel span (to land the drain's reach exactly on a block boundary).
struct Length {
    std::uint32_t blocks;
    int extra;
    // In kernel spans, and -1 in the table. {1, 1, -1} is block + 1 - span samples; the drain
    // reaches span - 1 further, which makes exactly one block. The default of 0 lets most cases
    // leave it out.
    int spans = 0;
};

struct DrainCase {
    const char* behaviour;
    std::vector<Length> stereo;
    std::uint32_t flags;
};

void PrintTo(const DrainCase& c, std::ostream* out) { *out << c.behaviour; }

class Drain : public ::testing::TestWithParam<std::tuple<DrainCase, std::uint32_t>> {};

// The list carries the stereo chunks and then a mono chunk; what comes out is each stereo
// chunk that completed a block (as six channels), the mono chunk, and, at a track end after
// stereo audio, one chunk of whole blocks covering the withheld samples and the filter's reach.
TEST_P(Drain, AppendsOneChunkOfWholeBlocksAtTheEndOnlyAtATrackEnd)
{
    const DrainCase& c = std::get<0>(GetParam());
    const std::uint32_t rate = std::get<1>(GetParam());
    const Geometry geometry = geometry_at(rate);
    const std::uint32_t n = geometry.block_length;
    // ASSERT, because the arithmetic below divides by the block length.
    ASSERT_GT(n, 0u);

    CrossoverDsp dsp;
    MemoryChunkList list;
    std::vector<std::uint32_t> expected_lengths;  // six-channel chunks, in list order
    std::uint32_t withheld = 0;
    for (std::size_t i = 0; i < c.stereo.size(); ++i) {
        const Length& length = c.stereo[i];
        // Signed 64-bit until the sum is complete, since extra and spans may be negative.
        const auto samples = static_cast<std::uint32_t>(std::int64_t(length.blocks) * n + length.extra +
                                                        std::int64_t(length.spans) * geometry.kernel_span);
        list.add(stereo_samples(samples, double(i)), 2, rate);
        // Follows the block arithmetic chunk by chunk. If a block were 1000 samples, chunks of
        // 300, 2500, 999 and 3001 would give totals of 300, 2800, 1799 and 3800: nothing, 2000,
        // 1000 and 3000 come out, and 300, 800, 799 and 800 stay withheld.
        const std::uint32_t total = withheld + samples;
        if (total >= n)
            expected_lengths.push_back(total / n * n);
        withheld = total % n;
    }
    const std::vector<double> mono = {0.25, 0.5};
    // A mono chunk stands last, so the drained chunk has to be appended behind it and not directly
    // behind the stereo output.
    list.add(mono, 1, rate);

    dsp.process_list(&list, nullptr, c.flags);

    // A stream end overrules a track end, and without stereo audio there is nothing to drain.
    const bool drains = !c.stereo.empty() && (c.flags & STREAM_ENDS) == 0 && (c.flags & TRACK_ENDS) != 0;
    std::uint32_t drained = 0;
    if (drains) {
        // Filtering w samples with a kernel of k taps gives w + k - 1 samples, so the tail runs on
        // after the last input. Even with nothing withheld, span - 1 samples are still due.
        const std::uint32_t reach = withheld + geometry.kernel_span - 1;
        // Rounded up to whole blocks: a reach of exactly one block gives one block, a reach of one
        // sample more gives two.
        drained = (reach + n - 1) / n * n;
    }
    const std::size_t stereo_out = expected_lengths.size();
    ASSERT_EQ(list.item_count(), stereo_out + 1 + (drains ? 1 : 0));
    for (std::size_t i = 0; i < stereo_out; ++i) {
        MemoryChunk& chunk = list.chunk(std::uint32_t(i));
        EXPECT_EQ(chunk.channel_count(), 6u);
        EXPECT_EQ(chunk.rate(), rate);
        EXPECT_EQ(chunk.sample_total(), expected_lengths[i]);
    }
    expect_unchanged(list.chunk(std::uint32_t(stereo_out)), mono, 1, rate);
    if (drains) {
        MemoryChunk& last = list.chunk(std::uint32_t(stereo_out + 1));
        EXPECT_EQ(last.channel_count(), 6u);
        EXPECT_EQ(last.rate(), rate);
        EXPECT_EQ(last.sample_total(), drained);
        EXPECT_EQ(last.sample_total() % n, 0u);
        EXPECT_EQ(last.values().size(), 6u * drained);
    }
    const bool ended = (c.flags & (TRACK_ENDS | STREAM_ENDS)) != 0;
    // A track end has played the withheld samples and a stream end has dropped them, so both leave
    // a latency of 0. Without either, the remainder is still reported.
    EXPECT_EQ(dsp.latency_seconds(), ended ? 0.0 : double(withheld) / rate);

    // A second track end with nothing taken in since adds nothing.
    if (ended) {
        // An empty list with a track end: a drain that did not clear the withheld samples and the
        // tails would append a chunk here again.
        MemoryChunkList next;
        dsp.process_list(&next, nullptr, TRACK_ENDS);
        EXPECT_EQ(next.item_count(), 0u);
    }
}

// Most lengths are given relative to the block length and the kernel span, so the boundary cases
// stay on their boundaries at both rates and if the default filter changes.
const DrainCase drain_cases[] = {
    {"short chunks drain at a track end", {{0, 10}, {0, 20}}, TRACK_ENDS},
    {"a remainder after output drains", {{1, 10}}, TRACK_ENDS},
    {"output of whole blocks still drains the filter's reach", {{1, 0}}, TRACK_ENDS},
    {"a remainder of a block less one reaches into a second block", {{1, -1}}, TRACK_ENDS},
    {"withheld samples and reach filling exactly one block drain one block", {{1, 1, -1}}, TRACK_ENDS},
    {"withheld samples and reach one short of a block drain one block", {{1, 0, -1}}, TRACK_ENDS},
    {"withheld samples and reach one beyond a block drain two blocks", {{1, 2, -1}}, TRACK_ENDS},
    {"many chunks, several blocks", {{0, 300}, {2, 500}, {0, 999}, {3, 1}}, TRACK_ENDS},
    {"other flag bits do not stop a track end", {{0, 10}}, TRACK_ENDS | 4},
    {"a stream end discards", {{0, 10}}, STREAM_ENDS},
    {"both flags: only the stream end, nothing drained", {{1, 10}}, TRACK_ENDS | STREAM_ENDS},
    {"without a flag the audio stays withheld", {{1, 10}}, 0},
    {"other flag bits alone do nothing", {{0, 10}}, 4},
    {"a track end without stereo audio adds nothing", {}, TRACK_ENDS},
};

// Combine crosses the 14 cases with both rates, which makes 28 runs.
INSTANTIATE_TEST_SUITE_P(Cases, Drain,
                         ::testing::Combine(::testing::ValuesIn(drain_cases), ::testing::Values(44100u, 96000u)));

TEST(DspDrain, LandsInTheListThatCarriesTheTrackEnd)
{
    const Geometry geometry = geometry_at(48000);
    CrossoverDsp dsp;
    MemoryChunkList first;
    first.add(stereo_samples(100), 2, 48000);
    dsp.process_list(&first, nullptr, 0);
    EXPECT_EQ(first.item_count(), 0u);

    MemoryChunkList second;
    // The second list brings no audio at all. The drained chunk takes its rate of 48000 Hz from
    // the stereo audio of the list before.
    dsp.process_list(&second, nullptr, TRACK_ENDS);
    ASSERT_EQ(second.item_count(), 1u);
    EXPECT_EQ(second.chunk(0).channel_count(), 6u);
    EXPECT_EQ(second.chunk(0).rate(), 48000u);
    const std::uint32_t n = geometry.block_length;
    EXPECT_EQ(second.chunk(0).sample_total(), (100 + geometry.kernel_span - 1 + n - 1) / n * n);
    EXPECT_EQ(dsp.latency_seconds(), 0.0);
}

TEST(DspDrain, AChunkThatCannotBeFilledIsRemovedAgain)
{
    CrossoverDsp dsp;
    MemoryChunkList list;
    list.add(stereo_samples(100), 2, 44100);
    list.add({0.5}, 1, 44100);
    // With a reserve limit of 0 the chunk that the drain appends gets no room for its samples.
    // Only the mono chunk may be left, not an empty one behind it.
    list.set_new_chunk_reserve_limit(0);
    dsp.process_list(&list, nullptr, TRACK_ENDS);
    ASSERT_EQ(list.item_count(), 1u);
    EXPECT_EQ(list.chunk(0).channel_count(), 1u);
    // The audio that could not be delivered is given up and not kept for a later track end.
    EXPECT_EQ(dsp.latency_seconds(), 0.0);
}

bool refuse_every_allocation(std::size_t) { return false; }

TEST(DspDrain, ADrainWhoseRoomCannotBeHadLeavesTheList)
{
    CrossoverDsp dsp;
    MemoryChunkList list;
    list.add(stereo_samples(100), 2, 44100);
    dsp.process_list(&list, nullptr, 0);
    MemoryChunkList end;
    // Unlike the test before, the audio was withheld from an earlier list and this one starts out
    // empty, so the failed drain has to leave it empty.
    end.set_new_chunk_reserve_limit(0);
    dsp.process_list(&end, nullptr, TRACK_ENDS);
    EXPECT_EQ(end.item_count(), 0u);
    EXPECT_EQ(dsp.latency_seconds(), 0.0);
}

TEST(DspDrain, TakesNoMemoryOfItsOwn)
{
    // The bank holds all the drain needs: with every allocation refused, the track still ends
    // whole.
    CrossoverDsp dsp;
    MemoryChunkList list;
    list.add(stereo_samples(100), 2, 44100);
    dsp.process_list(&list, nullptr, 0);
    // Read before the hook is set, from the bank that the first list had built.
    const std::uint32_t n = dsp.crossover().block_length();
    MemoryChunkList end;
    set_allocation_hook(refuse_every_allocation);
    dsp.process_list(&end, nullptr, TRACK_ENDS);
    // Taken off before the first ASSERT: a failed one leaves the test at once, and the hook would
    // go on refusing allocations in the tests that follow.
    set_allocation_hook(nullptr);
    ASSERT_EQ(end.item_count(), 1u);
    EXPECT_EQ(end.chunk(0).sample_total(), (100 + dsp.crossover().kernel_span() - 1 + n - 1) / n * n);
    EXPECT_EQ(dsp.latency_seconds(), 0.0);
}

// --- Reset ---

std::size_t allocations_seen = 0;
// The hook is given nothing but a size, so the count lives outside it and each test sets it to 0
// first. Returning true lets the allocation go ahead.
bool count_allocation(std::size_t)
{
    ++allocations_seen;
    return true;
}

TEST(DspReset, OnANewInstanceAllocatesNothingAndLeavesItUnconfigured)
{
    CrossoverDsp dsp;
    allocations_seen = 0;
    set_allocation_hook(count_allocation);
    dsp.reset_stream();
    set_allocation_hook(nullptr);

    EXPECT_EQ(allocations_seen, 0u);
    EXPECT_EQ(dsp.sample_rate(), 0u);
    EXPECT_EQ(dsp.crossover().block_length(), 0u);
    EXPECT_EQ(dsp.crossover().withheld_frames(), 0u);
    EXPECT_EQ(dsp.latency_seconds(), 0.0);
}

TEST(DspReset, ClearsWithheldAudioAndTailsAndKeepsTheFilterBank)
{
    CrossoverDsp dsp;
    MemoryChunkList list;
    const Geometry geometry = geometry_at(44100);
    // One block and 10 samples: the block goes out and leaves its ringing in the tails, and the 10
    // stay withheld. The reset thus has both kinds of state to clear.
    list.add(stereo_samples(geometry.block_length + 10), 2, 44100);
    dsp.process_list(&list, nullptr, 0);
    ASSERT_EQ(dsp.crossover().withheld_frames(), 10u);

    dsp.reset_stream();
    EXPECT_EQ(dsp.crossover().withheld_frames(), 0u);
    EXPECT_EQ(dsp.latency_seconds(), 0.0);
    EXPECT_EQ(dsp.sample_rate(), 44100u);
    EXPECT_EQ(dsp.crossover().block_length(), geometry.block_length);

    // A block of silence after the reset comes out silent: no ringing of the block before it
    // is left in the tails, and the bank is not built again (nothing is allocated).
    list.clear();
    // Exactly one block of zeros. Had the 10 samples survived the reset, they would stand in front
    // of it and make the output nonzero.
    list.add(std::vector<double>(2 * std::size_t(geometry.block_length), 0.0), 2, 44100);
    allocations_seen = 0;
    set_allocation_hook(count_allocation);
    dsp.process_list(&list, nullptr, 0);
    set_allocation_hook(nullptr);
    EXPECT_EQ(allocations_seen, 0u);
    ASSERT_EQ(list.item_count(), 1u);
    const std::vector<double> out = list.chunk(0).values();
    ASSERT_EQ(out.size(), 6 * std::size_t(geometry.block_length));
    // Exactly zero and not merely small, since cleared tails and silent input leave nothing to
    // round. A negative zero also compares equal.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == 0.0; }));
}

// --- Identity ---

TEST(DspIdentity, QueryAnswersTheDspKindAloneWithOneMoreReference)
{
    Guid near_dsp = dsp_kind;
    // Flips one bit in the last byte, so a comparison that did not reach the end of the GUID would
    // take it for the DSP kind.
    near_dsp.data4[7] ^= 0x80;
    struct Case {
        const char* what;
        const Guid* kind;
        bool answers;
    };
    const Case cases[] = {
        {"the DSP kind", &dsp_kind, true},
        {"its own identity", &crossover_dsp_identity, false},
        {"the component information kind", &component_info_kind, false},
        {"the preferences page kind", &preferences_page_kind, false},
        {"the DSP kind with its last bit changed", &near_dsp, false},
    };
    for (const Case& c : cases) {
        // A new instance for each kind, so the reference count starts at 1 and an earlier answer
        // cannot hide in it.
        CrossoverDsp dsp;
        void* answer = dsp.query_interface(c.kind);
        EXPECT_EQ(answer, c.answers ? static_cast<void*>(&dsp) : nullptr) << c.what;
        // An answer adds a reference for the caller, 1 to 2. A refusal must leave the count alone,
        // or the instance would never be released.
        EXPECT_EQ(dsp.ref_count.load(), c.answers ? 2 : 1) << c.what;
    }
}

TEST(DspIdentity, AnswersItsGuidNameAndNoTrackMark)
{
    CrossoverDsp dsp;
    Guid identity;
    // A known filler, so that bytes which identity_guid failed to write are not taken for a right
    // answer by chance.
    std::memset(&identity, 0xA5, sizeof identity);
    // The call returns the pointer it was given, not one to a GUID of its own.
    EXPECT_EQ(dsp.identity_guid(&identity), &identity);
    EXPECT_EQ(guid_bytes(identity), guid_bytes_from_text("{4282DE5C-703B-4F42-A060-1860CB02652C}"));
    EXPECT_STREQ(dsp.display_name(), "tessivaneF3");
    EXPECT_FALSE(dsp.wants_track_mark());
}

TEST(DspIdentity, NewInstanceHoldsOneReferenceAndNoRunContext)
{
    CrossoverDsp dsp;
    // The creator holds the first reference, so a new instance can be handed on without adding
    // one.
    EXPECT_EQ(dsp.ref_count.load(), 1);
    EXPECT_EQ(dsp.owner, nullptr);
    EXPECT_EQ(dsp.attached_list, nullptr);
    EXPECT_EQ(dsp.run_context, nullptr);
    EXPECT_EQ(dsp.list_position, 0u);
}

}  // namespace
