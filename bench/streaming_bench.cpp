// The streaming engine call by call, beside the block engine fed the same calls and the block
// convolution over FFTW of the same kernels, at 48000 and 192000 Hz, with the default
// settings and with 8001, 16001 and 65535 low taps (entered at 44100 Hz, scaled), in calls
// of 32, 64, 128, 256 and 1024 frames.
//
// Each case runs eight seconds of audio (at least 4000 calls) after the kernels have filled,
// timing every call, and reports the median, the 99.9th percentile and the largest call and
// the mean per call, each in µs, against the budget (the call's frames at the rate). The
// streaming engine plays as every host has it (the complementary mid band, the layout fitted
// to the calls' length), and beside it as it was before those two (three kernels convolved,
// the layout without a statement of the calls) and with the complement alone; and as every
// host has it once more, cold: before each of its calls a buffer larger than a core's
// second-level cache is written over (not timed), as another process's work between two
// cycles of a live host would leave its caches. All of them but the cold one and the block
// engine run the same calls in turns, so that a slow phase of a shared machine falls on each
// (the cold calls run afterwards, on their own, so as not to evict the others' caches); FFTW's block convolution is timed over whole blocks and reported per call
// of the same length, for the ratio of mean costs.
//
// Then the topologies side by side: the default speakers of two, three and four ways
// (settings/speaker_settings.h, the tie on) at 48000 and 192000 Hz in the same calls, each as
// every host plays it (the complement band formed, the layout fitted to the calls) and with
// every band convolved, all six in turns; the median, 99.9th percentile and mean per call, and
// each mean over the three-way one's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/fftw_convolver.h"
#include "dsp/crossover.h"
#include "dsp/crossover_kernels.h"
#include "dsp/streaming_convolver.h"
#include "settings/bank_parameters.h"
#include "settings/speaker_settings.h"

using namespace tessivane;

namespace {

const std::uint32_t rates[] = {48000, 192000};
const std::int32_t low_taps[] = {901, 8001, 16001, 65535};
const std::uint32_t runs[] = {32, 64, 128, 256, 1024};
constexpr double seconds_of_audio = 8.0;
constexpr std::size_t least_calls = 4000;

BankSettings settings_with_low_taps(std::int32_t taps)
{
    BankSettings settings;
    settings.taps = {taps, 701, 301};
    settings.cross_low = 300;
    settings.cross_mid_low = 300;
    settings.cross_mid_high = 2000;
    settings.cross_high = 2000;
    settings.adjust = 1;
    return settings;
}

std::vector<double> noise(std::size_t frames)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> value(-0.5, 0.5);
    std::vector<double> stereo(2 * frames);
    for (double& x : stereo)
        x = value(random);
    return stereo;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct CallTimes {
    std::vector<double> seconds;

    double quantile(double q)
    {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
    }
    double mean() const
    {
        double sum = 0;
        for (double s : seconds)
            sum += s;
        return sum / seconds.size();
    }
};

struct Figures {
    double median = 0, p999 = 0, largest = 0, mean = 0;
};

Figures figures_of(CallTimes& times)
{
    return {1e6 * times.quantile(0.5), 1e6 * times.quantile(0.999),
            1e6 * *std::max_element(times.seconds.begin(), times.seconds.end()), 1e6 * times.mean()};
}

// The same number of calls of a fixed piece of arithmetic as long as the streaming engine's
// median call: its spread is the machine's own (interrupts, other work), the floor under any
// engine's 99.9th percentile.
Figures control_calls(double median_seconds, std::size_t calls)
{
    double x = 1.0;
    std::size_t iterations = 1;
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < iterations; ++i)
            x = x * 0.999999 + 1e-7;
        if (seconds_since(start) >= median_seconds)
            break;
        iterations *= 2;
    }
    CallTimes times;
    for (std::size_t call = 0; call < calls; ++call) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < iterations; ++i)
            x = x * 0.999999 + 1e-7;
        times.seconds.push_back(seconds_since(start));
    }
    benchmark::DoNotOptimize(x);
    return figures_of(times);
}

struct Result {
    Figures streaming, before, complement_only, cold, block, control;
    double fftw_mean = 0;  // µs per call of the same frames
    double budget = 0;     // µs
    std::uint32_t latency_streaming = 0, latency_block = 0;
    std::string layout;
};

// The streaming engine's layout: granule, head taps, then each level's size × count, `!` when
// it works at once.
std::string layout_of(const StreamingConvolver& convolver)
{
    std::string text = std::to_string(convolver.granule()) + "/" + std::to_string(convolver.head_length());
    for (int l = 0; l < convolver.levels(); ++l)
        text += " " + std::to_string(convolver.partition_size(l)) + "x" + std::to_string(convolver.partition_count(l)) +
                (convolver.at_once(l) ? "!" : "");
    return text;
}
std::map<std::string, Result> results;

std::string case_name(std::uint32_t rate, std::int32_t taps, std::uint32_t run)
{
    return std::to_string(rate) + "/" + std::to_string(taps) + "/" + std::to_string(run);
}

void streaming_calls(benchmark::State& state, std::uint32_t rate, std::int32_t taps, std::uint32_t run)
{
    const CrossoverParameters parameters = bank_parameters(settings_with_low_taps(taps), rate);
    CrossoverKernels kernels;
    auto streaming = std::make_unique<StreamingConvolver>();
    auto before = std::make_unique<StreamingConvolver>();
    auto complement_only = std::make_unique<StreamingConvolver>();
    auto cold = std::make_unique<StreamingConvolver>();
    auto block = std::make_unique<Crossover>();
    if (!kernels.design(rate, parameters) || !streaming->prepare(kernels, run) ||
        !before->prepare(kernels, 0, StreamingConvolver::Complement::never) || !complement_only->prepare(kernels, 0) || !cold->prepare(kernels, run) ||
        !block->prepare(kernels)) {
        state.SkipWithError("the bank cannot be had");
        return;
    }
    const std::size_t calls = std::max(least_calls, static_cast<std::size_t>(seconds_of_audio * rate / run));
    const std::size_t fill_calls = (kernels.length() + run - 1) / run + 1;
    const std::vector<double> input = noise(std::size_t(run) * 64);
    std::vector<double> out(band_channels * std::size_t(run));
    std::vector<double> block_out(band_channels * (std::size_t(block->block_length()) + run));
    const double unity[band_count] = {1, 1, 1};
    CallTimes streaming_times, before_times, complement_times, cold_times, block_times;
    // Written over before each cold call: 4 MiB, beyond a core's second-level cache.
    std::vector<unsigned char> eviction(std::size_t(4) << 20);
    // One call of a convolver, timed.
    const auto timed = [&](StreamingConvolver& convolver, const double* stereo) {
        const auto start = std::chrono::steady_clock::now();
        convolver.process(stereo, out.data(), run);
        return seconds_since(start);
    };
    for (auto _ : state) {
        streaming_times.seconds.clear();
        before_times.seconds.clear();
        complement_times.seconds.clear();
        block_times.seconds.clear();
        for (std::size_t call = 0; call < fill_calls + calls; ++call) {
            const double* stereo = input.data() + 2 * std::size_t(run) * (call % 64);
            const double streaming_seconds = timed(*streaming, stereo);
            const double before_seconds = timed(*before, stereo);
            const double complement_seconds = timed(*complement_only, stereo);
            const auto start = std::chrono::steady_clock::now();
            block->process(stereo, block_out.data(), run);
            const double block_seconds = seconds_since(start);
            if (call >= fill_calls) {
                streaming_times.seconds.push_back(streaming_seconds);
                before_times.seconds.push_back(before_seconds);
                complement_times.seconds.push_back(complement_seconds);
                block_times.seconds.push_back(block_seconds);
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(block_out.data());
    }

    // The cold calls on their own afterwards, so that the eviction leaves the others' caches
    // as they were.
    for (std::size_t call = 0; call < fill_calls + calls; ++call) {
        for (std::size_t i = 0; i < eviction.size(); i += 64)
            eviction[i] = static_cast<unsigned char>(eviction[i] + 1);
        benchmark::DoNotOptimize(eviction.data());
        const double seconds = timed(*cold, input.data() + 2 * std::size_t(run) * (call % 64));
        if (call >= fill_calls)
            cold_times.seconds.push_back(seconds);
    }

    // FFTW over whole blocks of the same audio, per frame.
    FftwConvolver fftw(kernels, block->block_length());
    const std::uint32_t n = block->block_length();
    const std::vector<double> blocks = noise(std::size_t(n) * 4);
    std::vector<double> fftw_out(band_channels * std::size_t(n) * 4);
    CallTimes fftw_times;
    const std::size_t fftw_calls = std::max<std::size_t>(64, static_cast<std::size_t>(seconds_of_audio * rate / n / 4));
    for (std::size_t call = 0; call < fftw_calls; ++call) {
        const auto start = std::chrono::steady_clock::now();
        fftw.process(blocks.data(), 4 * n, fftw_out.data(), unity);
        fftw_times.seconds.push_back(seconds_since(start));
    }
    benchmark::DoNotOptimize(fftw_out.data());

    Result& result = results[case_name(rate, taps, run)];
    result.streaming = figures_of(streaming_times);
    result.before = figures_of(before_times);
    result.complement_only = figures_of(complement_times);
    result.cold = figures_of(cold_times);
    result.layout = layout_of(*streaming);
    result.control = control_calls(1e-6 * result.streaming.median, calls);
    result.block = figures_of(block_times);
    result.fftw_mean = 1e6 * fftw_times.quantile(0.5) / (4.0 * n) * run;
    result.budget = 1e6 * run / rate;
    result.latency_streaming = streaming->common_delay();
    result.latency_block = block->block_length() + block->common_delay();
    state.counters["median_us"] = result.streaming.median;
    state.counters["p999_us"] = result.streaming.p999;
    state.counters["max_us"] = result.streaming.largest;
    state.counters["mean_us"] = result.streaming.mean;
    state.counters["block_p999_us"] = result.block.p999;
    state.counters["mean_over_fftw"] = result.streaming.mean / result.fftw_mean;
    state.counters["mean_over_before"] = result.streaming.mean / result.before.mean;
    state.counters["p999_over_before"] = result.streaming.p999 / result.before.p999;
    state.counters["cold_mean_us"] = result.cold.mean;
    state.counters["cold_p999_us"] = result.cold.p999;
}

// The topologies: 2, 3 and 4 ways, each formed (index 0) and all convolved (index 1).
constexpr int topologies = 3;
struct WaysResult {
    Figures figures[topologies][2];
    std::uint32_t length[topologies] = {};
    int convolved[topologies][2] = {};
    std::string layout[topologies];
};
std::map<std::string, WaysResult> ways_results;
const std::uint32_t ways_rates[] = {48000, 192000};

void ways_calls(benchmark::State& state, std::uint32_t rate, std::uint32_t run)
{
    CrossoverKernels kernels[topologies];
    std::unique_ptr<StreamingConvolver> convolvers[topologies][2];
    std::size_t fill_calls = 0;
    for (int t = 0; t < topologies; ++t) {
        for (auto& convolver : convolvers[t])
            convolver = std::make_unique<StreamingConvolver>();
        if (!kernels[t].design(rate, speaker_layout(default_speaker_settings(t + 2), rate)) ||
            !convolvers[t][0]->prepare(kernels[t], run) ||
            !convolvers[t][1]->prepare(kernels[t], run, StreamingConvolver::Complement::never)) {
            state.SkipWithError("the bank cannot be had");
            return;
        }
        fill_calls = std::max<std::size_t>(fill_calls, (kernels[t].length() + run - 1) / run + 1);
    }
    const std::size_t calls = std::max(least_calls, static_cast<std::size_t>(seconds_of_audio * rate / run));
    const std::vector<double> input = noise(std::size_t(run) * 64);
    std::vector<double> out(most_band_channels * std::size_t(run));
    CallTimes times[topologies][2];
    for (auto _ : state) {
        for (auto& pair : times)
            for (CallTimes& t : pair)
                t.seconds.clear();
        for (std::size_t call = 0; call < fill_calls + calls; ++call) {
            const double* stereo = input.data() + 2 * std::size_t(run) * (call % 64);
            for (int t = 0; t < topologies; ++t)
                for (int k = 0; k < 2; ++k) {
                    const auto start = std::chrono::steady_clock::now();
                    convolvers[t][k]->process(stereo, out.data(), run);
                    const double seconds = seconds_since(start);
                    if (call >= fill_calls)
                        times[t][k].seconds.push_back(seconds);
                }
        }
        benchmark::DoNotOptimize(out.data());
    }
    WaysResult& result = ways_results[std::to_string(rate) + "/" + std::to_string(run)];
    for (int t = 0; t < topologies; ++t) {
        for (int k = 0; k < 2; ++k) {
            result.figures[t][k] = figures_of(times[t][k]);
            result.convolved[t][k] = convolvers[t][k]->convolved();
        }
        result.length[t] = kernels[t].length();
        result.layout[t] = layout_of(*convolvers[t][0]);
        const std::string ways = std::to_string(t + 2) + "way";
        state.counters[ways + "_mean_us"] = result.figures[t][0].mean;
        state.counters[ways + "_p999_us"] = result.figures[t][0].p999;
    }
}

void print_ways_table()
{
    if (ways_results.empty())
        return;
    std::printf("\nThe topologies side by side (default speakers, the tie on), same calls in turns; µs per call:\n"
                "formed, the complement band formed from the others; all, every band convolved\n");
    std::printf("%6s %5s %4s %6s %4s | %8s %8s %8s %7s | %4s %8s %8s %7s | %s\n", "rate", "run", "ways", "length",
                "conv", "median", "p99.9", "mean", "mean÷3", "conv", "all_mean", "all_p999", "all÷3",
                "layout formed (granule/head, size x count, ! at once)");
    for (std::uint32_t rate : ways_rates)
        for (std::uint32_t run : runs) {
            const auto found = ways_results.find(std::to_string(rate) + "/" + std::to_string(run));
            if (found == ways_results.end())
                continue;
            const WaysResult& r = found->second;
            for (int t = 0; t < topologies; ++t)
                std::printf("%6u %5u %4d %6u %4d | %8.2f %8.2f %8.2f %7.2f | %4d %8.2f %8.2f %7.2f | %s\n", rate, run,
                            t + 2, r.length[t], r.convolved[t][0], r.figures[t][0].median, r.figures[t][0].p999,
                            r.figures[t][0].mean, r.figures[t][0].mean / r.figures[1][0].mean, r.convolved[t][1],
                            r.figures[t][1].mean, r.figures[t][1].p999, r.figures[t][1].mean / r.figures[1][1].mean,
                            r.layout[t].c_str());
        }
    std::printf("mean÷3, all÷3: the mean over the three-way one's of the same kind; conv: the kernels convolved;\n"
                "length: the kernels' taps.\n\n");
}

void print_table()
{
    if (results.empty())
        return;
    std::printf("\nStreaming engine per call beside the block engine (same calls, in turns) and FFTW's block\n"
                "convolution of the same kernels (its mean per call of the same frames); times in µs\n");
    std::printf("%6s %6s %5s %8s | %8s %8s %8s %8s %9s | %9s | %8s %8s %9s | %8s %9s | %7s %7s\n", "rate", "taps",
                "run", "budget", "median", "p99.9", "max", "mean", "p999/med", "ctl_p/m", "blk_med", "blk_p999",
                "blk_max", "fftw", "mean/fftw", "lat", "blk_lat");
    for (std::uint32_t rate : rates)
        for (std::int32_t taps : low_taps)
            for (std::uint32_t run : runs) {
                const auto found = results.find(case_name(rate, taps, run));
                if (found == results.end())
                    continue;
                const Result& r = found->second;
                std::printf("%6u %6d %5u %8.1f | %8.2f %8.2f %8.1f %8.2f %9.2f | %9.2f | %8.2f %8.1f %9.1f | %8.2f %9.2f | %7u %7u\n",
                            rate, taps, run, r.budget, r.streaming.median, r.streaming.p999, r.streaming.largest,
                            r.streaming.mean, r.streaming.p999 / r.streaming.median,
                            r.control.p999 / r.control.median, r.block.median, r.block.p999,
                            r.block.largest, r.fftw_mean, r.streaming.mean / r.fftw_mean, r.latency_streaming,
                            r.latency_block);
            }
    std::printf("\nThe streaming engine now (complementary mid band, layout fitted to the calls) beside it before\n"
                "(three kernels, today's layout), with the complement alone, and now with cold caches, same calls\n"
                "in turns; µs per call\n");
    std::printf("%6s %6s %5s | %8s %8s | %8s %8s | %8s %8s | %7s %7s | %8s %8s | %s\n", "rate", "taps", "run", "bef_mean",
                "bef_p999", "cmp_mean", "cmp_p999", "now_mean", "now_p999", "mean÷", "p999÷", "cld_mean", "cld_p999",
                "layout now (granule/head, size x count, ! at once)");
    for (std::uint32_t rate : rates)
        for (std::int32_t taps : low_taps)
            for (std::uint32_t run : runs) {
                const auto found = results.find(case_name(rate, taps, run));
                if (found == results.end())
                    continue;
                const Result& r = found->second;
                std::printf("%6u %6d %5u | %8.2f %8.2f | %8.2f %8.2f | %8.2f %8.2f | %7.2f %7.2f | %8.2f %8.2f | %s\n", rate,
                            taps, run, r.before.mean, r.before.p999, r.complement_only.mean, r.complement_only.p999,
                            r.streaming.mean, r.streaming.p999, r.streaming.mean / r.before.mean,
                            r.streaming.p999 / r.before.p999, r.cold.mean, r.cold.p999, r.layout.c_str());
            }
    std::printf("mean÷, p999÷: now over before; cld: now, its caches written over before each call.\n\n");
    std::printf("taps: the low band's, entered at 44100 Hz (701 mid and 301 high); ctl_p/m: p99.9 over median of\n"
                "a fixed piece of arithmetic as long as the median call, the machine's own spread; lat: the\n"
                "latency in frames (streaming: the common delay, the kernels' own; block: a block more).\n");
}

}  // namespace

int main(int argc, char** argv)
{
    for (std::uint32_t rate : rates)
        for (std::int32_t taps : low_taps)
            for (std::uint32_t run : runs)
                benchmark::RegisterBenchmark(("streaming_calls/" + case_name(rate, taps, run)).c_str(),
                                             [=](benchmark::State& state) { streaming_calls(state, rate, taps, run); })
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
    for (std::uint32_t rate : ways_rates)
        for (std::uint32_t run : runs)
            benchmark::RegisterBenchmark(("streaming_ways/" + std::to_string(rate) + "/" + std::to_string(run)).c_str(),
                                         [=](benchmark::State& state) { ways_calls(state, rate, run); })
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    print_table();
    print_ways_table();
    benchmark::Shutdown();
    return 0;
}
