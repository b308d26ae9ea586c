// The whole DSP instance per sample rate (44100, 48000, 96000 and 192000 Hz with the default
// settings; 44100 and 192000 Hz with 16001 low taps, the low tap count entered for 44100 Hz):
//   dsp_instance          process_list with one stereo chunk of 4096 samples (or of one block,
//                         when a block is longer), in a steady stream, gains applied;
//   fftw_reference        the block convolution the instance ran before its mid band became the
//                         complement of the other two, written here over FFTW (block length N
//                         of the instance's bank, transforms of 2N, per block two r2c and six
//                         c2r, the six products, overlap-add, interleaving with the gains),
//                         whatever the tie;
//   instance_and_fftw_paired  the two taking turns, for a ratio that a busy machine disturbs less;
//   core_and_fftw_paired  the same with the core alone: the block engine and the gains, as a host
//                         drives them, without the component's copy of each chunk;
//   first_chunk_at_rate   process_list of the first chunk after a change of rate, which rebuilds
//                         the filter bank before it convolves;
//   block_passes_sse2, block_passes_avx2   the products and the overlap-add of one block alone,
//                         on each path of block_passes.h the processor can run;
//   core_bands            the core alone (block engine and gains) for two, three and four bands
//                         at 48000 Hz, tie on and off, the largest tap count alike;
//   core_bands_paired     the three band counts taking turns, for the ratios of two and four
//                         bands to three;
// and the instance's memory (the sum of its buffers) as a counter of dsp_instance. Tables of
// the throughput ratio ours/FFTW, the first chunk against one block of audio, and the memory
// are printed after the run, from the medians when the run has repetitions.
//
// Before it is timed, each reference is run beside a fresh instance over three chunks; the
// largest difference of their outputs is printed with the ratios (a few 1e-16 when both
// compute the same convolution).
//
// Only the processing is timed (manual time): refilling the chunk with stereo input between
// iterations, and for the rebuild the chunk at the other rate, are not.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "dsp/band_design.h"
#include "dsp/band_gains.h"
#include "dsp/block_passes.h"
#include "dsp/crossover.h"
#include "dsp/crossover_kernels.h"
#include "component/crossover_dsp.h"
#include "abi/host_tables.h"
#include "component/settings.h"
#include "hostside/memory_chunks.h"
#include "bench/fftw_convolver.h"

using namespace tessivane;

namespace {

// A case: a rate and the low tap count at 44100 Hz (0: the default).
struct Case {
    std::uint32_t rate;
    std::int32_t low_taps;
};
const Case cases[] = {{44100, 0}, {48000, 0}, {96000, 0}, {192000, 0}, {44100, 16001}, {192000, 16001}};
constexpr std::uint32_t least_chunk_samples = 4096;

std::string case_key(std::uint32_t rate, std::int32_t low_taps)
{
    return std::to_string(rate) + "/" + std::to_string(low_taps);
}

// The settings of a case for as long as it lives: the low tap count, the rest the defaults.
class CaseSettings {
public:
    explicit CaseSettings(std::int32_t low_taps) : saved_(NtapLow.value.load())
    {
        if (low_taps != 0)
            NtapLow.value.store(low_taps);
    }
    ~CaseSettings() { NtapLow.value.store(saved_); }
    CaseSettings(const CaseSettings&) = delete;
    CaseSettings& operator=(const CaseSettings&) = delete;

private:
    std::int32_t saved_;
};

std::vector<double> stereo_signal(std::uint32_t samples, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-0.5, 0.5);
    std::vector<double> values(2 * std::size_t(samples));
    for (double& value : values)
        value = uniform(generator);
    return values;
}

std::size_t instance_bytes(const CrossoverDsp& dsp) { return dsp.memory_bytes(); }

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A list holding one chunk, refilled with stereo input before each pass.
class OneChunkList {
public:
    explicit OneChunkList(const std::vector<double>& input)
        : input_(input), samples_(static_cast<std::uint32_t>(input.size() / 2)), chunk_(&list_.add(input, 2, 44100))
    {
        chunk_->reserve_values(band_channels * samples_);
    }

    // Refills the chunk at `rate` and runs it through the instance; the seconds it took.
    double play(CrossoverDsp& dsp, std::uint32_t rate)
    {
        if (list_.item_count() != 1)
            chunk_ = &list_.add(input_, 2, rate);
        fill(*chunk_, input_.data(), samples_, 2, rate);
        const auto start = std::chrono::steady_clock::now();
        dsp.process_list(&list_, nullptr, 0);
        return seconds_since(start);
    }

    MemoryChunk& chunk() { return *chunk_; }

private:
    const std::vector<double>& input_;
    std::uint32_t samples_;
    MemoryChunkList list_;
    MemoryChunk* chunk_;
};

// The band gains as the instance reads them.
const double* setting_gains()
{
    static double gains[band_count];
    gains[0] = vLevelLow.value.load();
    gains[1] = vLevelMid.value.load();
    gains[2] = vLevelHigh.value.load();
    return gains;
}

// The chunk of a case: 4096 samples, or one block when a block is longer.
std::uint32_t chunk_samples_for(std::uint32_t rate, std::int32_t low_taps)
{
    const CaseSettings settings(low_taps);
    CrossoverDsp dsp;
    dsp.rescale_for_rate(rate);
    return std::max(least_chunk_samples, dsp.crossover().block_length());
}

const std::vector<double>& chunk_input(std::uint32_t samples)
{
    static std::map<std::uint32_t, std::vector<double>> inputs;
    std::vector<double>& input = inputs[samples];
    if (input.empty())
        input = stereo_signal(samples, 11);
    return input;
}

// The reference for a case, built once (FFTW_MEASURE planning takes a while) and checked
// against the instance: the largest difference of their outputs over a few chunks.
struct Reference {
    std::unique_ptr<FftwConvolver> convolver;
    std::uint32_t chunk_samples = 0;
    double largest_difference = 0;
};

Reference& reference_at(std::uint32_t rate, std::int32_t low_taps)
{
    static std::map<std::string, Reference> references;
    Reference& reference = references[case_key(rate, low_taps)];
    if (reference.convolver != nullptr)
        return reference;
    const CaseSettings settings(low_taps);
    reference.chunk_samples = chunk_samples_for(rate, low_taps);
    const std::vector<double>& input = chunk_input(reference.chunk_samples);
    CrossoverDsp dsp;
    OneChunkList list(input);
    list.play(dsp, rate);
    CrossoverKernels kernels;
    kernels.design(rate, dsp.crossover().parameters());
    reference.convolver = std::make_unique<FftwConvolver>(kernels, dsp.crossover().block_length());
    dsp.reset_stream();
    std::vector<double> frames(band_channels * std::size_t(reference.chunk_samples));
    for (int chunk = 0; chunk < 3; ++chunk) {
        list.play(dsp, rate);
        reference.convolver->process(input.data(), reference.chunk_samples, frames.data(), setting_gains());
        const std::vector<double> ours = list.chunk().values();
        for (std::size_t i = 0; i < frames.size() && i < ours.size(); ++i)
            reference.largest_difference = std::max(reference.largest_difference, std::fabs(ours[i] - frames[i]));
        if (ours.size() != frames.size())
            reference.largest_difference = HUGE_VAL;
    }
    reference.convolver->reset();
    return reference;
}

void throughput_counters(benchmark::State& state, std::uint32_t rate, std::uint32_t chunk_samples)
{
    const double samples = double(state.iterations()) * chunk_samples;
    state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(samples / rate, benchmark::Counter::kIsRate);
}

void dsp_instance(benchmark::State& state)
{
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto low_taps = static_cast<std::int32_t>(state.range(1));
    const CaseSettings settings(low_taps);
    const std::uint32_t chunk_samples = chunk_samples_for(rate, low_taps);
    CrossoverDsp dsp;
    OneChunkList list(chunk_input(chunk_samples));
    for (int warm = 0; warm < 4; ++warm)
        list.play(dsp, rate);
    if (dsp.crossover().withheld_frames() != 0 || list.chunk().channel_count() != band_channels) {
        state.SkipWithError("the chunk is not a whole number of blocks");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(list.play(dsp, rate));
    throughput_counters(state, rate, chunk_samples);
    state.counters["chunk"] = chunk_samples;
    state.counters["bytes"] = double(instance_bytes(dsp));
    state.counters["block"] = dsp.crossover().block_length();
}

void fftw_reference(benchmark::State& state)
{
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto low_taps = static_cast<std::int32_t>(state.range(1));
    Reference& reference = reference_at(rate, low_taps);
    FftwConvolver& convolver = *reference.convolver;
    const std::uint32_t chunk_samples = reference.chunk_samples;
    const std::vector<double>& input = chunk_input(chunk_samples);
    std::vector<double> frames(band_channels * std::size_t(chunk_samples));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        convolver.process(input.data(), chunk_samples, frames.data(), setting_gains());
        state.SetIterationTime(seconds_since(start));
        benchmark::DoNotOptimize(frames.data());
    }
    throughput_counters(state, rate, chunk_samples);
    state.counters["block"] = convolver.block_length();
}

// The instance and the reference in turns of two chunks each, so that a slow phase of a shared
// machine falls on both alike: the throughput ratio ours/FFTW of the two time sums. (Longer
// turns let the two drift apart again: with eight chunks a turn the ratio of one rate ranged
// from 0.75 to 0.97 over three runs, with two from 0.85 to 0.87.)
void instance_and_fftw_paired(benchmark::State& state)
{
    constexpr int chunks_per_turn = 2;
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto low_taps = static_cast<std::int32_t>(state.range(1));
    Reference& reference = reference_at(rate, low_taps);
    const CaseSettings settings(low_taps);
    FftwConvolver& convolver = *reference.convolver;
    const std::uint32_t chunk_samples = reference.chunk_samples;
    const std::vector<double>& input = chunk_input(chunk_samples);
    std::vector<double> frames(band_channels * std::size_t(chunk_samples));
    CrossoverDsp dsp;
    OneChunkList list(input);
    list.play(dsp, rate);
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        double turn = 0;
        for (int chunk = 0; chunk < chunks_per_turn; ++chunk)
            turn += list.play(dsp, rate);
        ours += turn;
        for (int chunk = 0; chunk < chunks_per_turn; ++chunk) {
            const auto start = std::chrono::steady_clock::now();
            convolver.process(input.data(), chunk_samples, frames.data(), setting_gains());
            const double seconds = seconds_since(start);
            turn += seconds;
            theirs += seconds;
        }
        benchmark::DoNotOptimize(frames.data());
        state.SetIterationTime(turn);
    }
    state.counters["ours_over_fftw"] = ours > 0 ? theirs / ours : 0.0;
}

// The core alone (the block engine and the gains, as a host drives them, without the
// component's copy of the chunk) and the reference, in turns of two chunks each as above.
void core_and_fftw_paired(benchmark::State& state)
{
    constexpr int chunks_per_turn = 2;
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto low_taps = static_cast<std::int32_t>(state.range(1));
    Reference& reference = reference_at(rate, low_taps);
    const CaseSettings settings(low_taps);
    FftwConvolver& convolver = *reference.convolver;
    const std::uint32_t chunk_samples = reference.chunk_samples;
    const std::vector<double>& input = chunk_input(chunk_samples);
    std::vector<double> frames(band_channels * std::size_t(chunk_samples));
    std::vector<double> bands(band_channels * std::size_t(chunk_samples));
    Crossover core;
    {
        CrossoverDsp dsp;
        dsp.rescale_for_rate(rate);
        CrossoverKernels kernels;
        if (!kernels.design(rate, dsp.crossover().parameters()) || !core.prepare(kernels)) {
            state.SkipWithError("the bank cannot be had");
            return;
        }
    }
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        double turn = 0;
        for (int chunk = 0; chunk < chunks_per_turn; ++chunk) {
            const auto start = std::chrono::steady_clock::now();
            const std::uint64_t written = core.process(input.data(), bands.data(), chunk_samples);
            apply_band_gains(bands.data(), written, setting_gains());
            const double seconds = seconds_since(start);
            turn += seconds;
            ours += seconds;
        }
        for (int chunk = 0; chunk < chunks_per_turn; ++chunk) {
            const auto start = std::chrono::steady_clock::now();
            convolver.process(input.data(), chunk_samples, frames.data(), setting_gains());
            const double seconds = seconds_since(start);
            turn += seconds;
            theirs += seconds;
        }
        benchmark::DoNotOptimize(frames.data());
        benchmark::DoNotOptimize(bands.data());
        state.SetIterationTime(turn);
    }
    state.counters["ours_over_fftw"] = ours > 0 ? theirs / ours : 0.0;
}

void first_chunk_at_rate(benchmark::State& state)
{
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const std::uint32_t other_rate = rate == 44100 ? 48000 : 44100;
    CrossoverDsp dsp;
    OneChunkList list(chunk_input(least_chunk_samples));
    list.play(dsp, rate);
    for (auto _ : state) {
        list.play(dsp, other_rate);
        state.SetIterationTime(list.play(dsp, rate));
    }
    state.counters["block"] = dsp.crossover().block_length();
    state.counters["block_ms"] = 1e3 * dsp.crossover().block_length() / rate;
}

// The core alone for two, three and four bands at 48000 Hz, as a host that runs the core
// directly drives it (the block engine, then the gains): every layout with the same largest tap
// count (the default 901 at 44100 Hz, scaled), so that the blocks are alike and only the band
// count differs. Two-way 901/301 at 2 kHz; three-way the component's defaults; four-way
// 901/901/701/301 at 80 Hz, 500 Hz and 3 kHz.
constexpr std::uint32_t bands_rate = 48000;

BandLayout bands_layout(int bands, bool tie)
{
    const double two[] = {2000};
    const double three[] = {300, 2000};
    const double four[] = {80, 500, 3000};
    const double* const crossovers[] = {nullptr, nullptr, two, three, four};
    const std::uint32_t taps_at_44100[][most_bands] = {{}, {}, {901, 301}, {901, 701, 301}, {901, 901, 701, 301}};
    BandLayout layout = crossover_layout(bands, crossovers[bands], tie);
    for (int band = 0; band < bands; ++band) {
        const auto scaled = static_cast<std::uint32_t>(std::lround(taps_at_44100[bands][band] * (bands_rate / 44100.0)));
        layout.taps[std::size_t(band)] = scaled | 1u;
    }
    return layout;
}

// A prepared engine of `bands` bands with room for one chunk of its output.
struct BandsEngine {
    Crossover core;
    std::vector<double> frames;
    bool ready = false;

    BandsEngine(int bands, bool tie, std::uint32_t chunk_samples)
    {
        CrossoverKernels kernels;
        ready = kernels.design(bands_rate, bands_layout(bands, tie)) && core.prepare(kernels);
        frames.resize(std::size_t(2 * bands) * chunk_samples);
    }
    // One chunk through the engine and the gains; the seconds it took.
    double play(const std::vector<double>& input, std::uint32_t chunk_samples)
    {
        static const double gains[most_bands] = {0.5, 0.25, 0.125, 0.75};
        const auto start = std::chrono::steady_clock::now();
        const std::uint64_t written = core.process(input.data(), frames.data(), chunk_samples);
        apply_band_gains(frames.data(), written, gains, core.bands());
        const double seconds = seconds_since(start);
        benchmark::DoNotOptimize(frames.data());
        return seconds;
    }
};

void core_bands(benchmark::State& state)
{
    const auto bands = static_cast<int>(state.range(0));
    const bool tie = state.range(1) != 0;
    const std::vector<double>& input = chunk_input(least_chunk_samples);
    BandsEngine engine(bands, tie, least_chunk_samples);
    if (!engine.ready || engine.core.block_length() > least_chunk_samples) {
        state.SkipWithError("the bank cannot be had");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(engine.play(input, least_chunk_samples));
    throughput_counters(state, bands_rate, least_chunk_samples);
    state.counters["block"] = engine.core.block_length();
    state.counters["bytes"] = double(engine.core.memory_bytes());
}

// The three band counts in turns of two chunks each, as the pairs above, for ratios a busy
// machine disturbs less: the time of two and of four bands over the time of three.
void core_bands_paired(benchmark::State& state)
{
    constexpr int chunks_per_turn = 2;
    const bool tie = state.range(0) != 0;
    const std::vector<double>& input = chunk_input(least_chunk_samples);
    BandsEngine engines[] = {{2, tie, least_chunk_samples}, {3, tie, least_chunk_samples},
                             {4, tie, least_chunk_samples}};
    for (const BandsEngine& engine : engines)
        if (!engine.ready || engine.core.block_length() > least_chunk_samples) {
            state.SkipWithError("the bank cannot be had");
            return;
        }
    double seconds[3] = {};
    for (auto _ : state) {
        double turn = 0;
        for (int e = 0; e < 3; ++e)
            for (int chunk = 0; chunk < chunks_per_turn; ++chunk) {
                const double taken = engines[e].play(input, least_chunk_samples);
                seconds[e] += taken;
                turn += taken;
            }
        state.SetIterationTime(turn);
    }
    state.counters["two_over_three"] = seconds[1] > 0 ? seconds[0] / seconds[1] : 0.0;
    state.counters["four_over_three"] = seconds[1] > 0 ? seconds[2] / seconds[1] : 0.0;
}

// The two non-transform passes of one block alone, on each path this processor can run, for
// block lengths 1024 and 4096: the SSE2 baseline beside AVX2 and FMA.
void block_passes_path(benchmark::State& state, const BlockPasses& passes)
{
    const auto block = static_cast<std::uint32_t>(state.range(0));
    const std::uint32_t length = 2 * block;
    // One block, each array on lines of its own and one line further on than the one before,
    // so that no two streams of a pass fall on the same cache set (see FftwConvolver).
    constexpr std::size_t line = 64 / sizeof(double);
    constexpr int array_count = band_count + 2 + 2 * band_channels;
    std::vector<double> block_of_arrays(array_count * (length + 2 * line));
    std::mt19937 generator(5);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (double& value : block_of_arrays)
        value = uniform(generator);
    std::size_t next = 0;
    auto take = [&]() {
        double* const array = block_of_arrays.data() + next;
        next += length + line;
        return array;
    };
    const double* kernels[band_count];
    const double* spectra[2];
    double* products[band_channels];
    double* tails[band_channels];
    for (const double*& kernel : kernels)
        kernel = take();
    for (const double*& spectrum : spectra)
        spectrum = take();
    for (double*& product : products)
        product = take();
    for (double*& tail : tails)
        tail = take();
    std::vector<double> frames(band_channels * std::size_t(block));
    const double gains[band_count] = {0.5, 0.25, 0.125};
    for (auto _ : state) {
        passes.multiply(kernels, spectra, products, band_count, length);
        passes.add_and_interleave(tails, products, gains, band_count, frames.data(), block);
        benchmark::DoNotOptimize(frames.data());
        benchmark::ClobberMemory();
    }
    state.counters["samples_per_s"] =
        benchmark::Counter(double(state.iterations()) * block, benchmark::Counter::kIsRate);
}

void register_block_passes()
{
    benchmark::RegisterBenchmark("block_passes_sse2", block_passes_path, block_passes_paths::baseline)
        ->Arg(1024)
        ->Arg(4096);
#if TESSIVANE_AVX2_PATHS
    if (block_passes_paths::avx2_supported())
        benchmark::RegisterBenchmark("block_passes_avx2", block_passes_path, block_passes_paths::avx2)
            ->Arg(1024)
            ->Arg(4096);
#endif
}

void per_case(benchmark::internal::Benchmark* benchmark)
{
    for (const Case& c : cases)
        benchmark->Args({c.rate, c.low_taps});
    benchmark->UseManualTime();
}

void per_rate(benchmark::internal::Benchmark* benchmark)
{
    for (const Case& c : cases)
        if (c.low_taps == 0)
            benchmark->Args({c.rate, 0});
    benchmark->UseManualTime();
}

BENCHMARK(dsp_instance)->Apply(per_case)->Unit(benchmark::kMicrosecond);
BENCHMARK(fftw_reference)->Apply(per_case)->Unit(benchmark::kMicrosecond);
BENCHMARK(instance_and_fftw_paired)->Apply(per_case)->Unit(benchmark::kMillisecond);
BENCHMARK(core_and_fftw_paired)->Apply(per_case)->Unit(benchmark::kMillisecond);
BENCHMARK(first_chunk_at_rate)->Apply(per_rate)->Unit(benchmark::kMillisecond);
BENCHMARK(core_bands)
    ->ArgsProduct({{2, 3, 4}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(core_bands_paired)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

// The console report as usual, keeping each benchmark's seconds per iteration and counters:
// the medians of the repetitions when there are some, else the single run.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a log stays plain text.
    CollectingReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

    struct Result {
        double seconds = 0;
        std::map<std::string, double> counters;
    };

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (run.error_occurred || !(median || single))
                continue;
            Result& result = results[{run.run_name.function_name, run.run_name.args}];
            result.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            for (const auto& counter : run.counters)
                result.counters[counter.first] = counter.second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    const Result* find(const char* name, std::uint32_t rate, std::int32_t low_taps = 0) const
    {
        return find_args(name, case_key(rate, low_taps));
    }
    const Result* find_args(const char* name, const std::string& args) const
    {
        const auto found = results.find({name, args});
        return found == results.end() ? nullptr : &found->second;
    }

    std::map<std::pair<std::string, std::string>, Result> results;
};

void print_tables(const CollectingReporter& reporter)
{
    std::printf("\nThroughput, stereo chunks of %u samples (one block when longer), ours = the DSP instance\n",
                least_chunk_samples);
    std::printf("%7s %9s %7s %7s %12s %9s %12s %9s %10s %11s %11s %10s\n", "rate", "low_taps", "N", "chunk",
                "ours_Msmp/s", "ours_xRT", "fftw_Msmp/s", "fftw_xRT", "ours/fftw", "paired_o/f", "core_o/f", "max_diff");
    for (const Case& c : cases) {
        const auto* ours = reporter.find("dsp_instance", c.rate, c.low_taps);
        const auto* theirs = reporter.find("fftw_reference", c.rate, c.low_taps);
        const auto* paired = reporter.find("instance_and_fftw_paired", c.rate, c.low_taps);
        const auto* core = reporter.find("core_and_fftw_paired", c.rate, c.low_taps);
        if (ours == nullptr || theirs == nullptr)
            continue;
        const double chunk = ours->counters.at("chunk");
        const double ours_rate = chunk / ours->seconds;
        const double theirs_rate = chunk / theirs->seconds;
        char paired_ratio[16] = "-";
        if (paired != nullptr)
            std::snprintf(paired_ratio, sizeof paired_ratio, "%.3f", paired->counters.at("ours_over_fftw"));
        char core_ratio[16] = "-";
        if (core != nullptr)
            std::snprintf(core_ratio, sizeof core_ratio, "%.3f", core->counters.at("ours_over_fftw"));
        char taps[16] = "default";
        if (c.low_taps != 0)
            std::snprintf(taps, sizeof taps, "%d", c.low_taps);
        std::printf("%7u %9s %7.0f %7.0f %12.2f %9.1f %12.2f %9.1f %10.3f %11s %11s %10.2g\n", c.rate, taps,
                    ours->counters.at("block"), chunk, ours_rate / 1e6, ours_rate / c.rate, theirs_rate / 1e6,
                    theirs_rate / c.rate, ours_rate / theirs_rate, paired_ratio, core_ratio,
                    reference_at(c.rate, c.low_taps).largest_difference);
    }
    std::printf("low_taps: the low tap count entered for 44100 Hz (scaled to the rate); ours/fftw: the ratio\n"
                "of the two throughputs above; paired_o/f: the same ratio measured with the two taking turns\n"
                "of two chunks in one benchmark (steadier on a busy machine); core_o/f: the same for the\n"
                "core alone (block engine and gains, without the component's copy of each chunk);\n"
                "max_diff: the largest difference between the two outputs over three chunks. The FFTW\n"
                "reference convolves all three bands (two r2c and six c2r per block); ours forms the tied\n"
                "mid band from the other two.\n");

    std::printf("\nFirst chunk after a change of rate (filter bank rebuild, then %u samples convolved)\n",
                least_chunk_samples);
    std::printf("%7s %6s %15s %15s %15s\n", "rate", "N", "first_chunk_ms", "block_audio_ms", "first/block");
    for (const Case& c : cases) {
        const auto* first = c.low_taps == 0 ? reporter.find("first_chunk_at_rate", c.rate) : nullptr;
        if (first == nullptr)
            continue;
        const double block_ms = first->counters.at("block_ms");
        std::printf("%7u %6.0f %15.3f %15.3f %15.3f\n", c.rate, first->counters.at("block"), 1e3 * first->seconds,
                    block_ms, 1e3 * first->seconds / block_ms);
    }

    std::printf("\nThe core alone for two, three and four bands at %u Hz (largest tap count alike, chunks of %u)\n",
                bands_rate, least_chunk_samples);
    std::printf("%5s %6s %6s %12s %9s %12s %10s\n", "tie", "bands", "N", "Msmp/s", "xRT", "bytes", "t/t(3)");
    for (int tie : {1, 0}) {
        const auto* three = reporter.find_args("core_bands", "3/" + std::to_string(tie));
        const auto* paired = reporter.find_args("core_bands_paired", std::to_string(tie));
        for (int bands = 2; bands <= 4; ++bands) {
            const auto* row = reporter.find_args("core_bands", std::to_string(bands) + "/" + std::to_string(tie));
            if (row == nullptr || three == nullptr)
                continue;
            char ratio[16] = "1";
            if (bands != 3 && paired != nullptr)
                std::snprintf(ratio, sizeof ratio, "%.3f",
                              paired->counters.at(bands == 2 ? "two_over_three" : "four_over_three"));
            const double rate = least_chunk_samples / row->seconds;
            std::printf("%5s %6d %6.0f %12.2f %9.1f %12.0f %10s\n", tie ? "on" : "off", bands,
                        row->counters.at("block"), rate / 1e6, rate / bands_rate, row->counters.at("bytes"), ratio);
        }
    }
    std::printf("t/t(3): the time of a chunk over the three-way time, measured with the three taking turns of\n"
                "two chunks in one benchmark (core_bands_paired).\n");

    std::printf("\nMemory of the instance in a steady stream (sum of its buffers)\n");
    std::printf("%7s %6s %12s %10s\n", "rate", "N", "bytes", "KiB");
    for (const Case& c : cases) {
        const auto* ours = reporter.find("dsp_instance", c.rate, c.low_taps);
        if (ours == nullptr || c.low_taps != 0)
            continue;
        const double bytes = ours->counters.at("bytes");
        std::printf("%7u %6.0f %12.0f %10.1f\n", c.rate, ours->counters.at("block"), bytes, bytes / 1024);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    register_block_passes();
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_tables(reporter);
    benchmark::Shutdown();
    return 0;
}
