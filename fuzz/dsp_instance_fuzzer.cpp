// One DSP instance per run, fed arbitrary sequences of chunk lists (0 to 8 channels, rates 0 to
// beyond 768000 Hz, 0 to tens of thousands of samples, any flag word), with arbitrary values of
// all seventeen settings stored between lists: every 32-bit integer, every double including
// NaN and the infinities. Values are drawn mostly from realistic ranges so that a run stays
// fast, with the extremes always reachable.
//
// After every list the chunks that left are checked against a plain account of the stream,
// kept here apart from the engine: which rate's bank is built and how long its blocks are (or
// whether the rate is refused), how many samples are withheld, which chunks stay and with how
// many samples, and what a track end appends. Beyond that: every chunk that leaves is six
// channels of whole blocks at its input's rate, non-stereo chunks pass bit for bit, no stereo
// chunk survives, no audio ever comes out NaN or infinite (whatever the input and the gains), and the
// instance's memory stays within what its largest bank and largest chunk explain.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "component/crossover_dsp.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/setting_values.h"
#include "component/settings.h"
#include "hostside/memory_chunks.h"

using namespace tessivane;

const char tessivane::fuzzer_name[] = "DSP instance fuzzer";

namespace {

constexpr std::uint64_t reference_rate = 44100;
constexpr std::uint32_t largest_chunk_count = 8;
constexpr std::uint32_t largest_channel_count = 8;
// The largest ordinary gain drawn; beyond it only the extremes (the crossover limits them all).
constexpr double largest_bounded_gain = 1e6;
// The work one input may ask for, in samples convolved plus the block lengths of the banks
// built: a bank of the largest block length, one drained block of it and some chunks, about
// 10 s under the sanitizers. A large bank (a quarter second and more to build) is allowed once
// per input. Past either limit the run ends, so that no input takes minutes and most take
// milliseconds.
constexpr std::uint64_t work_budget = std::uint64_t(2) * max_block_length + 65536;
constexpr std::uint64_t large_block_length = std::uint64_t(1) << 17;

// --- Drawing values ------------------------------------------------------------------------

std::int32_t draw_int_setting(FuzzedDataProvider& data)
{
    static const std::int32_t specials[] = {std::numeric_limits<std::int32_t>::min(),
                                            std::numeric_limits<std::int32_t>::min() + 1,
                                            -65536, -1, 0, 1, 2, 3, 44099, 44100, 44101, 65534,
                                            65535, 65536, std::numeric_limits<std::int32_t>::max()};
    switch (data.ConsumeIntegralInRange(0, 15)) {
    case 13:
        return data.PickValueInArray(specials);
    case 14:
        return data.ConsumeIntegral<std::int32_t>();
    case 12:
        return data.ConsumeIntegralInRange<std::int32_t>(0, 25000);
    default:
        return data.ConsumeIntegralInRange<std::int32_t>(0, 2500);
    }
}

double draw_real_setting(FuzzedDataProvider& data)
{
    static const double specials[] = {0.0,
                                      -0.0,
                                      1.0,
                                      -1.0,
                                      default_gain,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      -std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::lowest(),
                                      std::numeric_limits<double>::min(),
                                      std::numeric_limits<double>::denorm_min(),
                                      largest_bounded_gain};
    switch (data.ConsumeIntegralInRange(0, 4)) {
    case 0:
        return data.PickValueInArray(specials);
    case 1:
        return bits_double(data.ConsumeIntegral<std::uint64_t>());
    case 2:
        return level_to_gain(data.ConsumeIntegralInRange(-100, 100));
    default:
        return 2.0 * data.ConsumeProbability<double>();
    }
}

void store_drawn_settings(FuzzedDataProvider& data)
{
    const int count = data.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < count; ++i) {
        const int which = data.ConsumeIntegralInRange(0, int_setting_count + real_setting_count - 1);
        if (which < int_setting_count)
            int_settings[which]->value.store(draw_int_setting(data));
        else
            real_settings[which - int_setting_count]->value.store(draw_real_setting(data));
    }
}

std::uint32_t draw_channel_count(FuzzedDataProvider& data)
{
    if (data.ConsumeIntegralInRange(0, 3) != 0)
        return 2;
    return data.ConsumeIntegralInRange<std::uint32_t>(0, largest_channel_count);
}

std::uint32_t draw_rate(FuzzedDataProvider& data)
{
    static const std::uint32_t common[] = {8000,  11025, 16000,  22050,  32000,
                                           44100, 48000, 88200,  96000,  176400,
                                           192000};
    // 843566 Hz is the fastest rate whose bank fits at the setting limits; 843567 is refused.
    static const std::uint32_t extremes[] = {0, 1, 2, 3, 384000, 705600, 768000, 843566, 843567, 0xFFFFFFFFu};
    switch (data.ConsumeIntegralInRange(0, 15)) {
    case 14:
        return data.ConsumeIntegralInRange<std::uint32_t>(0, 768000);
    case 15:
        return data.PickValueInArray(extremes);
    default:
        return data.PickValueInArray(common);
    }
}

std::uint32_t draw_sample_count(FuzzedDataProvider& data)
{
    static const std::uint32_t edges[] = {0, 1, 2, 511, 512, 1023, 1024, 1025, 2047, 2048, 4096, 32768};
    switch (data.ConsumeIntegralInRange(0, 7)) {
    case 4:
    case 5:
        return data.ConsumeIntegralInRange<std::uint32_t>(0, 4096);
    case 6:
        return data.ConsumeIntegralInRange<std::uint32_t>(0, 40000);
    case 7:
        return data.PickValueInArray(edges);
    default:
        return data.ConsumeIntegralInRange<std::uint32_t>(0, 1024);
    }
}

// Audio values: mostly within ±1, sometimes with one NaN, infinity, ±1e300 or subnormal.
std::vector<double> draw_values(FuzzedDataProvider& data, std::size_t count)
{
    std::vector<double> values(count);
    std::uint32_t state = data.ConsumeIntegral<std::uint32_t>() | 1;
    auto next_unit = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(static_cast<std::int32_t>(state)) / 2147483648.0;
    };
    switch (data.ConsumeIntegralInRange(0, 7)) {
    case 5:
        break;  // silence
    case 6:
        for (std::size_t i = 0; i < count; ++i)
            values[i] = (i / 2) % 2 == 0 ? 1.0 : -1.0;
        break;
    case 7: {
        static const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(), 1e300, -1e300,
                                          std::numeric_limits<double>::denorm_min()};
        for (std::size_t i = 0; i < count; ++i)
            values[i] = next_unit();
        if (count != 0)
            values[state % count] = data.PickValueInArray(specials);
        break;
    }
    default:
        for (std::size_t i = 0; i < count; ++i)
            values[i] = next_unit();
        break;
    }
    return values;
}

// --- The plain account of the stream ---------------------------------------------------------

std::uint64_t scaled(const IntSetting& setting, std::int32_t low, std::int32_t high, std::uint32_t rate)
{
    return std::uint64_t(std::clamp(setting.value.load(), low, high)) * rate / reference_rate;
}

struct BankShape {
    bool refused = false;
    std::uint64_t span = 0;
    std::uint64_t block = 0;
};

BankShape bank_shape(std::uint32_t rate)
{
    BankShape shape;
    std::uint64_t taps = 0, delay = 0;
    for (const IntSetting* setting : {&NtapLow, &NtapMid, &NtapHigh})
        taps = std::max(taps, scaled(*setting, 1, 65535, rate) | 1);
    for (const IntSetting* setting : {&DelayLow, &DelayMid, &DelayHigh})
        delay = std::max(delay, scaled(*setting, 0, 44100, rate));
    shape.span = taps + delay;
    if (shape.span > max_block_length) {
        shape.refused = true;
        return shape;
    }
    shape.block = 1;
    while (shape.block < shape.span)
        shape.block *= 2;
    return shape;
}

struct StreamAccount {
    std::uint32_t rate = 0;
    BankShape bank;
    std::uint64_t withheld = 0;
    bool audio_since_reset = false;

    void reset()
    {
        withheld = 0;
        audio_since_reset = false;
    }

    // The samples a stereo chunk leaves with (0: it is removed).
    std::uint64_t take(std::uint32_t chunk_rate, std::uint64_t samples)
    {
        if (chunk_rate != rate) {
            bank = bank_shape(chunk_rate);
            reset();
            rate = bank.refused ? 0 : chunk_rate;
            if (bank.refused)
                return 0;
        }
        audio_since_reset = true;
        const std::uint64_t total = withheld + samples;
        withheld = total % bank.block;
        return total - withheld;
    }

    // What a track end appends (0: nothing), then the reset.
    std::uint64_t drain()
    {
        std::uint64_t samples = 0;
        if (audio_since_reset && rate != 0) {
            const std::uint64_t owed = withheld + bank.span - 1;
            samples = (owed + bank.block - 1) / bank.block * bank.block;
        }
        reset();
        return samples;
    }
};

struct ExpectedChunk {
    const MemoryChunk* chunk;  // null: the chunk a track end appends
    std::uint32_t channels;
    std::uint32_t rate;
    std::uint64_t samples;
    std::uint64_t block;         // 0 for a chunk passed through, else the block length of its bank
    std::vector<double> values;  // non-stereo chunks: exactly what came in
};

// The heap the instance holds: everything allocated and not yet freed since the run began, when
// the run holds nothing else.
std::uint64_t heap_in_use() { return __sanitizer_get_current_allocated_bytes(); }

// What a bank of `block` samples and stereo chunks of up to `samples` samples can account for:
// per band a spectrum of 2N values (with room for 4N), per output channel a tail and a product
// of 2N each, two transform arrays of 2N, the transform tables (under 2N values), the backlog
// of withheld (under N) plus incoming samples rounded up to blocks, and room for a six-channel
// output; a track end's chunk counts as incoming samples of up to 2N. Plus a little for the
// allocator's own bookkeeping.
std::uint64_t memory_bound(std::uint64_t block, std::uint64_t samples)
{
    const std::uint64_t value = sizeof(double);
    const std::uint64_t bank = band_count * 4 * block + band_channels * 2 * 2 * block + 2 * 2 * block + 2 * block;
    const std::uint64_t backlog = 2 * (3 * block + samples);
    const std::uint64_t output = band_channels * (2 * block + samples);
    return value * (bank + backlog + output) + 65536;
}

class Run {
public:
    explicit Run(FuzzedDataProvider& data) : data_(data) {}

    void play_list()
    {
        MemoryChunkList list;
        std::vector<ExpectedChunk> expected;
        const std::uint32_t count = data_.ConsumeIntegralInRange<std::uint32_t>(0, largest_chunk_count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t channels = draw_channel_count(data_);
            const std::uint32_t rate = draw_rate(data_);
            const std::uint32_t samples = draw_sample_count(data_);
            std::vector<double> values = draw_values(data_, std::size_t(samples) * channels);
            const bool usable = channels != 0 && rate != 0 && samples != 0;
            if (usable && channels == 2 && !within_budget(rate, samples))
                break;
            MemoryChunk& chunk = list.add(values, channels, rate);
            if (!usable)
                continue;
            if (channels != 2) {
                expected.push_back({&chunk, channels, rate, samples, 0, std::move(values)});
                continue;
            }
            largest_stereo_chunk_ = std::max<std::uint64_t>(largest_stereo_chunk_, samples);
            const std::uint64_t out = account_.take(rate, samples);
            if (!account_.bank.refused)
                largest_block_ = std::max(largest_block_, account_.bank.block);
            if (out != 0)
                expected.push_back({&chunk, band_channels, rate, out, account_.bank.block, {}});
        }
        std::uint32_t flags = data_.ConsumeBool() ? data_.ConsumeIntegralInRange<std::uint32_t>(0, 3)
                                                  : data_.ConsumeIntegral<std::uint32_t>();
        // A track end's drain is work as well: beyond the budget the track does not end.
        if ((flags & (STREAM_ENDS | TRACK_ENDS)) == TRACK_ENDS) {
            StreamAccount trial = account_;
            if (work_done_ + trial.drain() > work_budget)
                flags &= ~TRACK_ENDS;
        }
        if ((flags & STREAM_ENDS) != 0) {
            account_.reset();
        } else if ((flags & TRACK_ENDS) != 0) {
            const std::uint32_t rate = account_.rate;
            const std::uint64_t block = account_.bank.block;
            const std::uint64_t samples = account_.drain();
            if (samples != 0)
                expected.push_back({nullptr, band_channels, rate, samples, block, {}});
            work_done_ += samples;
        }

        dsp_.process_list(&list, nullptr, flags);
        check_list(list, expected);
        check_instance();
    }

    // True once the input has used up its work: the run then ends.
    bool exhausted() const { return work_done_ >= work_budget; }

    void reset_stream()
    {
        dsp_.reset_stream();
        account_.reset();
        check_instance();
    }

private:
    // Counts a stereo chunk's work (its samples, and a new bank's block length); false, and
    // nothing counted, when it would go beyond the budget.
    bool within_budget(std::uint32_t rate, std::uint64_t samples)
    {
        std::uint64_t work = samples;
        bool large = false;
        if (rate != account_.rate) {
            const BankShape shape = bank_shape(rate);
            if (!shape.refused)
                work += shape.block;
            large = !shape.refused && shape.block >= large_block_length;
        }
        if (work_done_ + work > work_budget || (large && large_bank_built_)) {
            work_done_ = work_budget;
            return false;
        }
        work_done_ += work;
        large_bank_built_ = large_bank_built_ || large;
        return true;
    }

    void check_list(MemoryChunkList& list, const std::vector<ExpectedChunk>& expected)
    {
        require(list.item_count() == expected.size(), "the list left with other chunks than expected");
        for (std::uint32_t i = 0; i < expected.size(); ++i) {
            MemoryChunk& got = list.chunk(i);
            const ExpectedChunk& want = expected[i];
            require(want.chunk == nullptr || want.chunk == &got, "a chunk left at the wrong place");
            require(got.channel_count() != 2, "a stereo chunk left the instance");
            require(got.channel_count() == want.channels, "a chunk left with the wrong channel count");
            require(got.rate() == want.rate, "a chunk left at another rate than it came in");
            require(got.sample_total() == want.samples, "a chunk left with the wrong sample count");
            require(std::size_t(got.sample_total()) * got.channel_count() <= got.value_capacity(),
                    "a chunk claims more values than it holds");
            const double* values = got.value_pointer();
            if (want.block == 0) {
                require(std::equal(want.values.begin(), want.values.end(), values,
                                   [](double a, double b) { return double_bits(a) == double_bits(b); }),
                        "a non-stereo chunk was changed");
                continue;
            }
            require(want.block != 0 && got.sample_total() % want.block == 0, "a six-channel chunk is not whole blocks");
            for (std::size_t v = 0; v < std::size_t(got.sample_total()) * band_channels; ++v)
                require(std::isfinite(values[v]), "audio came out not finite");
        }
        if (account_.rate != 0)
            require(dsp_.crossover().block_length() == account_.bank.block, "the bank has the wrong block length");
    }

    void check_instance()
    {
        require(dsp_.sample_rate() == account_.rate, "the instance is configured for the wrong rate");
        require(dsp_.crossover().withheld_frames() == account_.withheld, "the instance withholds the wrong number of samples");
        require(dsp_.crossover().block_length() <= max_block_length, "a bank is longer than the largest allowed");
        const double latency = dsp_.latency_seconds();
        require(account_.rate == 0 ? latency == 0.0 : latency == double(account_.withheld) / account_.rate,
                "the latency does not match the withheld samples");
    }

public:
    // Called between steps, when the run holds no chunk list.
    void check_memory(std::uint64_t heap_before_run)
    {
        const std::uint64_t heap = heap_in_use();
        require(heap <= heap_before_run || heap - heap_before_run <= memory_bound(largest_block_, largest_stereo_chunk_),
                "the instance holds more memory than its bank and chunks explain");
    }

private:

    FuzzedDataProvider& data_;
    CrossoverDsp dsp_;
    StreamAccount account_;
    std::uint64_t largest_block_ = 0;
    std::uint64_t largest_stereo_chunk_ = 0;
    std::uint64_t work_done_ = 0;
    bool large_bank_built_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    default_setting_values();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    store_setting_values(default_setting_values());
    FuzzedDataProvider data(bytes, size);
    const std::uint64_t heap_before_run = heap_in_use();
    {
        Run run(data);
        for (int step = 0; step < 48 && data.remaining_bytes() > 0 && !run.exhausted(); ++step) {
            switch (data.ConsumeIntegralInRange(0, 9)) {
            case 0:
            case 1:
            case 2:
                store_drawn_settings(data);
                break;
            case 9:
                run.reset_stream();
                break;
            default:
                run.play_list();
                break;
            }
            run.check_memory(heap_before_run);
        }
    }
    store_setting_values(default_setting_values());
    return 0;
}
