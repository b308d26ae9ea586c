// The cost of the largest banks the settings allow: all three tap counts at 65535 and all three
// delays at 44100 (at 44100 Hz), played at 44100, 384000 and 768000 Hz, and at 843566 Hz, the
// fastest rate whose bank still fits in the largest block length. Per rate:
//   rebuild_at_limits   process_list of a fresh instance's first chunk (4096 samples), which
//                       builds the bank; counters: block_length, heap_kept (what the instance
//                       holds afterwards beyond its own object), heap_asked (every allocation during the call added
//                       up, which bounds the peak from above, as the design's temporary block
//                       is taken and returned within it);
//   stream_at_limits    one block's worth of 4096-sample chunks in a running stream, the one
//                       convolution of a block included; counters: heap_kept after the stream
//                       has run through two blocks, realtime (seconds of processing per second
//                       of audio).
// track_start_at_limits: the first 3 s of a track at 768000 Hz through a fresh instance, in
// chunks of 1024, 4096 or 1048576 samples (the argument), the bank's build included: how
// long a player stalls when such a track starts. The three should take about as long; a
// stream whose input buffer grew chunk by chunk took 18 times as long in the small chunks.
// Counter: realtime.
// refused_above_limits: the first rate beyond them (843567 Hz): the chunk must be removed and
// nothing kept; a run that finds otherwise reports an error.
//
// Heap sizes are glibc's mallinfo2 (in use, small and mapped), taken with nothing else alive.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "component/crossover_dsp.h"
#include "settings/bank_parameters.h"
#include "settings/sample_rates.h"
#include "dsp/memory.h"
#include "component/registration.h"
#include "component/settings.h"
#include "hostside/memory_chunks.h"

using namespace tessivane;

namespace {

constexpr std::uint32_t chunk_samples = 4096;

void store_limits()
{
    for (IntSetting* taps : {&NtapLow, &NtapMid, &NtapHigh})
        taps->value.store(max_taps_setting);
    for (IntSetting* delay : {&DelayLow, &DelayMid, &DelayHigh})
        delay->value.store(max_delay_setting);
}

std::size_t heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::atomic<std::uint64_t> bytes_asked{0};

bool count_allocation(std::size_t bytes)
{
    bytes_asked.fetch_add(bytes, std::memory_order_relaxed);
    return true;
}

std::vector<double> stereo_input()
{
    std::vector<double> values(2 * std::size_t(chunk_samples));
    std::uint32_t state = 1;
    for (double& value : values) {
        state = state * 1664525u + 1013904223u;
        value = double(std::int32_t(state)) / 4294967296.0;
    }
    return values;
}

ServiceEntry& dsp_entry()
{
    ServiceEntry* entry = component_entry()->first_service();
    while (!same_guid(entry->kind, dsp_kind))
        entry = entry->next;
    return *entry;
}

CrossoverDsp* create_instance() { return static_cast<CrossoverDsp*>(dsp_entry().create_instance()); }

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void rebuild_at_limits(benchmark::State& state)
{
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    store_limits();
    const std::vector<double> input = stereo_input();
    std::size_t kept = 0;
    std::uint64_t asked = 0;
    std::uint32_t block = 0;
    for (auto _ : state) {
        CrossoverDsp* dsp = create_instance();
        const std::size_t heap_before = heap_in_use();
        {
            MemoryChunkList list;
            list.add(input, 2, rate);
            bytes_asked.store(0);
            set_allocation_hook(count_allocation);
            const auto start = std::chrono::steady_clock::now();
            dsp->process_list(&list, nullptr, 0);
            state.SetIterationTime(seconds_since(start));
            set_allocation_hook(nullptr);
            asked = bytes_asked.load();
        }
        kept = heap_in_use() - heap_before;
        block = dsp->crossover().block_length();
        if (dsp->sample_rate() != rate)
            state.SkipWithError("the bank was not built");
        dsp->release();
    }
    state.counters["block_length"] = block;
    state.counters["heap_kept"] = benchmark::Counter(double(kept), benchmark::Counter::kDefaults,
                                                     benchmark::Counter::kIs1024);
    state.counters["heap_asked"] = benchmark::Counter(double(asked), benchmark::Counter::kDefaults,
                                                      benchmark::Counter::kIs1024);
}

void stream_at_limits(benchmark::State& state)
{
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    store_limits();
    const std::vector<double> input = stereo_input();
    CrossoverDsp* dsp = create_instance();
    const std::size_t heap_before = heap_in_use();
    MemoryChunkList list;
    auto play_chunk = [&] {
        list.clear();
        list.add(input, 2, rate);
        dsp->process_list(&list, nullptr, 0);
    };
    play_chunk();
    const std::uint32_t block = dsp->crossover().block_length();
    const std::uint32_t chunks_per_block = block / chunk_samples;
    for (std::uint32_t i = 0; i < 2 * chunks_per_block; ++i)
        play_chunk();
    list.clear();
    const std::size_t kept = heap_in_use() - heap_before;

    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::uint32_t i = 0; i < chunks_per_block; ++i)
            play_chunk();
        seconds = seconds_since(start);
        state.SetIterationTime(seconds);
    }
    dsp->release();
    state.counters["block_length"] = block;
    state.counters["heap_kept"] = benchmark::Counter(double(kept), benchmark::Counter::kDefaults,
                                                     benchmark::Counter::kIs1024);
    state.counters["realtime"] = seconds / (double(block) / rate);
}

void track_start_at_limits(benchmark::State& state)
{
    constexpr std::uint32_t rate = 768000;
    constexpr std::uint32_t track_samples = 3 * rate;
    const auto chunk = static_cast<std::uint32_t>(state.range(0));
    store_limits();
    std::vector<double> track(2 * std::size_t(track_samples));
    std::uint32_t generator = 7;
    for (double& value : track) {
        generator = generator * 1664525u + 1013904223u;
        value = double(std::int32_t(generator)) / 4294967296.0;
    }
    double seconds = 0;
    for (auto _ : state) {
        CrossoverDsp* dsp = create_instance();
        MemoryChunkList list;
        seconds = 0;
        for (std::uint32_t at = 0; at < track_samples; at += chunk) {
            const std::uint32_t count = std::min(chunk, track_samples - at);
            list.clear();
            list.add(std::vector<double>(track.begin() + 2 * std::size_t(at),
                                         track.begin() + 2 * (std::size_t(at) + count)),
                     2, rate);
            // Only the component's own work is timed, not the making of the chunk.
            const auto start = std::chrono::steady_clock::now();
            dsp->process_list(&list, nullptr, 0);
            seconds += seconds_since(start);
        }
        state.SetIterationTime(seconds);
        if (dsp->sample_rate() != rate)
            state.SkipWithError("the bank was not built");
        dsp->release();
    }
    state.counters["realtime"] = seconds / 3.0;
}

void refused_above_limits(benchmark::State& state)
{
    const std::uint32_t rate = fastest_rate_at_limits + 1;
    store_limits();
    const std::vector<double> input = stereo_input();
    std::size_t kept = 0;
    for (auto _ : state) {
        CrossoverDsp* dsp = create_instance();
        const std::size_t heap_before = heap_in_use();
        {
            MemoryChunkList list;
            list.add(input, 2, rate);
            const auto start = std::chrono::steady_clock::now();
            dsp->process_list(&list, nullptr, 0);
            state.SetIterationTime(seconds_since(start));
            if (list.item_count() != 0 || dsp->sample_rate() != 0)
                state.SkipWithError("a rate beyond the limits was not refused");
        }
        kept = heap_in_use() - heap_before;
        dsp->release();
    }
    state.counters["heap_kept"] = double(kept);
}

}  // namespace

BENCHMARK(rebuild_at_limits)
    ->Arg(44100)->Arg(384000)->Arg(768000)->Arg(fastest_rate_at_limits)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(stream_at_limits)
    ->Arg(44100)->Arg(384000)->Arg(768000)->Arg(fastest_rate_at_limits)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(track_start_at_limits)
    ->Arg(1024)->Arg(4096)->Arg(1048576)
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(refused_above_limits)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
