// The LV2 plug-in's run on the streaming engine beside the block engine it played before, on
// the same audio in the same run lengths:
//   lv2_run_beside_block  per rate (48000, 192000 Hz), run length (32 … 1024 frames) and low
//                      tap count (0 = the defaults; 8001, 16001, 65535 at 44100 Hz, scaled as
//                      the plug-in scales them), a steady stream in which each iteration is
//                      one run of the plug-in (loaded by the tests' LV2 host, as a host calls
//                      it: float input in, six float outputs, gains, latency port) followed by the
//                      same run of the block engine (Crossover::process on the same frames as
//                      interleaved doubles, withholding until a block is whole, as the plug-in
//                      did). Counters, in µs and per cent of the run's period: each one's
//                      median, 99th- and 99.9th-percentile and largest run, its mean CPU, and
//                      the plug-in's 99.9th percentile over its median, and that of a fixed
//                      piece of arithmetic as long as the median run, timed beside each run
//                      ("control_p999_over_median"): on a shared machine the 99.9th
//                      percentile of short runs holds the machine's own stalls (tens of µs,
//                      at no particular place in the stream); the 99th shows the engine's.
//   lv2_run_changing   a run while a change of the crossover frequencies is crossfaded in: the
//                      old and the new bank both run, with the new one caught up first; the
//                      worker's design is done between the timed runs, as on another thread.
//   lv2_run_topologies the two-, three- and four-way plug-ins with their defaults at 48000 Hz,
//                      one run of each in turn per iteration: each one's median and tails, and
//                      the two- and four-way medians over the three-way one's.
// Only the plug-in's runs are timed for the framework (manual time); the figures to read are
// the counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <stdlib.h>

#include "dsp/band_gains.h"
#include "dsp/crossover.h"
#include "dsp/crossover_kernels.h"
#include "lilv_host.h"
#include "lv2/controls.h"
#include "settings/bank_parameters.h"

namespace {

using namespace tessivane;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t stream_frames = 1 << 16;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<float> noise(unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> values(stream_frames);
    for (float& v : values)
        v = uniform(random);
    return values;
}

// The plug-in's settings with the low band's tap count (at 44100 Hz) set, or the defaults
// for 0.
lv2::LiveSettings settings_with_low_taps(std::uint32_t low_taps)
{
    lv2::LiveSettings settings = lv2::default_settings();
    if (low_taps != 0)
        settings.bank.taps[0] = low_taps;
    return settings;
}

// The plug-in from the build tree's bundle in the tests' LV2 host, with a worker whose jobs
// wait until work() is called.
const lv2_test::PluginWorld& world()
{
    // The build tree's bundle, unless the caller points LV2_PATH elsewhere.
    static const lv2_test::PluginWorld instance = [] {
        setenv("LV2_PATH", TESSIVANE_LV2_PATH, 0);
        return lv2_test::PluginWorld();
    }();
    return instance;
}

// The plug-in of `ways` bands (2 … 4) from the same bundle.
const lv2_test::PluginWorld& world_of(int ways)
{
    if (ways == 3)
        return world();
    static const lv2_test::PluginWorld two = [] {
        setenv("LV2_PATH", TESSIVANE_LV2_PATH, 0);
        return lv2_test::PluginWorld("urn:tessivane:tessivaneF2");
    }();
    static const lv2_test::PluginWorld four = [] {
        setenv("LV2_PATH", TESSIVANE_LV2_PATH, 0);
        return lv2_test::PluginWorld("urn:tessivane:tessivaneF4");
    }();
    return ways == 2 ? two : four;
}

class PluginUnderTest {
public:
    // `stated_block`: the run length the host says it makes (0: it says none).
    explicit PluginUnderTest(double rate, std::uint32_t low_taps = 0, std::uint32_t stated_block = 0, int ways = 3)
        : host_(world_of(ways), rate, lv2_test::WorkerMode::manual, std::int32_t(stated_block)), left_(noise(1)),
          right_(noise(2))
    {
        if (low_taps != 0)
            set("taps_low", float(low_taps));
        host_.activate();  // designs the bank for the controls
    }

    // One run of `frames` frames of the stream; the seconds the plug-in's run took.
    double run(std::uint32_t frames)
    {
        if (position_ + frames > stream_frames)
            position_ = 0;
        std::copy_n(left_.data() + position_, frames, host_.input(0));
        std::copy_n(right_.data() + position_, frames, host_.input(1));
        position_ += frames;
        const auto start = Clock::now();
        host_.run_in_place(frames);
        return seconds_since(start);
    }

    void set(const char* symbol, float value) { host_.set(symbol, value); }
    float control(const char* symbol) const { return host_.control(symbol); }
    float latency() const { return host_.latency(); }

    // Runs the jobs scheduled so far and hands their answers over.
    void work() { host_.work(); }

private:
    lv2_test::Host host_;
    std::vector<float> left_, right_;
    std::uint32_t position_ = 0;
};

// The block engine with the same bank, fed the same stream as interleaved doubles: what the
// plug-in's run did before it played the streaming engine.
class BlockEngineUnderTest {
public:
    BlockEngineUnderTest(double rate, std::uint32_t max_frames, std::uint32_t low_taps = 0)
    {
        const std::vector<float> left = noise(1), right = noise(2);
        stereo_.resize(2 * std::size_t(stream_frames));
        for (std::uint32_t i = 0; i < stream_frames; ++i) {
            stereo_[2 * i] = left[i];
            stereo_[2 * i + 1] = right[i];
        }
        const auto whole_rate = std::uint32_t(rate);
        CrossoverKernels kernels;
        if (kernels.design(whole_rate, bank_parameters(settings_with_low_taps(low_taps).bank, whole_rate)))
            core_.prepare(kernels);
        bands_.assign((std::size_t(max_frames) + core_.block_length()) * band_channels, 0.0);
    }

    double run(std::uint32_t frames)
    {
        if (position_ + frames > stream_frames)
            position_ = 0;
        const auto start = Clock::now();
        const std::uint64_t written = core_.process(stereo_.data() + 2 * std::size_t(position_), bands_.data(), frames);
        apply_band_gains(bands_.data(), written, gains_);
        const double seconds = seconds_since(start);
        position_ += frames;
        return seconds;
    }

private:
    Crossover core_;
    std::vector<double> stereo_, bands_;
    const double gains_[band_count] = {0.707945, 0.707945, 0.707945};
    std::uint32_t position_ = 0;
};

// Run times in seconds, summed up for the counters.
struct RunTimes {
    std::vector<double> seconds;

    double quantile(double q)
    {
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, std::size_t(q * double(sorted.size())))];
    }
    double mean() const
    {
        double sum = 0.0;
        for (const double s : seconds)
            sum += s;
        return sum / double(seconds.size());
    }
    void report(benchmark::State& state, const char* name, double period)
    {
        state.counters[std::string(name) + "_median_us"] = 1e6 * quantile(0.5);
        state.counters[std::string(name) + "_p99_us"] = 1e6 * quantile(0.99);
        state.counters[std::string(name) + "_p999_us"] = 1e6 * quantile(0.999);
        state.counters[std::string(name) + "_max_us"] = 1e6 * quantile(1.0);
        state.counters[std::string(name) + "_cpu_percent"] = 100.0 * mean() / period;
    }
};

// A fixed piece of arithmetic about as long as the plug-in's median run, timed beside each
// run: its spread is the machine's own (interrupts, other work), the floor under any run's
// 99.9th percentile.
class ControlPiece {
public:
    explicit ControlPiece(double seconds)
    {
        while (run() < seconds && iterations_ < (std::uint64_t(1) << 40))
            iterations_ *= 2;
    }
    double run()
    {
        const auto start = Clock::now();
        for (std::uint64_t i = 0; i < iterations_; ++i)
            x_ = x_ * 0.999999 + 1e-7;
        benchmark::DoNotOptimize(x_);
        return seconds_since(start);
    }

private:
    std::uint64_t iterations_ = 1;
    double x_ = 1.0;
};

// Arguments: rate, run length, low taps at 44100 Hz (0: the defaults).
void lv2_run_beside_block(benchmark::State& state)
{
    const double rate = double(state.range(0));
    const auto frames = std::uint32_t(state.range(1));
    const auto low_taps = std::uint32_t(state.range(2));
    // The host says how long its runs are, as PipeWire's filter-chain and most hosts do.
    PluginUnderTest plugin(rate, low_taps, frames);
    BlockEngineUnderTest block(rate, frames, low_taps);
    // Settle: the kernels' whole length of input, at least 64 runs.
    const std::uint64_t settle = std::max<std::uint64_t>(64, 2 * std::uint64_t(rate) / frames);
    RunTimes settling;
    for (std::uint64_t i = 0; i < settle; ++i) {
        settling.seconds.push_back(plugin.run(frames));
        block.run(frames);
    }
    ControlPiece control(settling.quantile(0.5));
    RunTimes plugin_times, block_times, control_times;
    plugin_times.seconds.reserve(std::size_t(state.max_iterations));
    block_times.seconds.reserve(std::size_t(state.max_iterations));
    control_times.seconds.reserve(std::size_t(state.max_iterations));
    for (auto _ : state) {
        const double p = plugin.run(frames);
        block_times.seconds.push_back(block.run(frames));
        control_times.seconds.push_back(control.run());
        plugin_times.seconds.push_back(p);
        state.SetIterationTime(p);
    }
    const double period = frames / rate;
    state.counters["budget_us"] = 1e6 * period;
    state.counters["latency"] = plugin.latency();
    plugin_times.report(state, "lv2", period);
    block_times.report(state, "block", period);
    state.counters["lv2_p999_over_median"] = plugin_times.quantile(0.999) / plugin_times.quantile(0.5);
    state.counters["control_p999_over_median"] = control_times.quantile(0.999) / control_times.quantile(0.5);
    state.SetItemsProcessed(state.iterations() * frames);
}

void lv2_run_changing(benchmark::State& state)
{
    constexpr double rate = 48000;
    const auto frames = std::uint32_t(state.range(0));
    PluginUnderTest plugin(rate);
    for (int i = 0; i < 64; ++i)
        plugin.run(frames);
    double steady = 0.0;
    for (int i = 0; i < 256; ++i)
        steady += plugin.run(frames);
    steady /= 256;

    // Runs from the worker's answer until the new bank has faded in: the crossfade's frames,
    // plus the catch-up of the frames since the design began.
    const std::uint32_t transition_runs = std::max<std::uint32_t>(1, std::uint32_t(0.02 * rate) / frames);
    std::uint32_t left_in_transition = 0;
    double changing = 0.0;
    std::uint64_t changing_runs = 0;
    for (auto _ : state) {
        if (left_in_transition == 0) {
            plugin.set("cross_mid_low", plugin.control("cross_mid_low") == 300.0f ? 400.0f : 300.0f);
            plugin.run(frames);  // schedules the design
            plugin.work();
            left_in_transition = transition_runs;
        }
        const double seconds = plugin.run(frames);
        state.SetIterationTime(seconds);
        changing += seconds;
        ++changing_runs;
        --left_in_transition;
        plugin.work();  // the old bank's release, untimed
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["steady_ratio"] = changing / double(changing_runs) / steady;
}

// The three plug-ins with their defaults side by side: each iteration one run of each, in
// turn, so that the machine's state is shared; medians in µs and each over the three-way's.
void lv2_run_topologies(benchmark::State& state)
{
    constexpr double rate = 48000;
    const auto frames = std::uint32_t(state.range(0));
    PluginUnderTest two(rate, 0, 0, 2), three(rate, 0, 0, 3), four(rate, 0, 0, 4);
    for (int i = 0; i < 64; ++i) {
        two.run(frames);
        three.run(frames);
        four.run(frames);
    }
    RunTimes two_times, three_times, four_times;
    for (auto _ : state) {
        two_times.seconds.push_back(two.run(frames));
        three_times.seconds.push_back(three.run(frames));
        const double f = four.run(frames);
        four_times.seconds.push_back(f);
        state.SetIterationTime(f);
    }
    const double period = frames / rate;
    two_times.report(state, "F2", period);
    three_times.report(state, "F3", period);
    four_times.report(state, "F4", period);
    state.counters["F2_over_F3"] = two_times.quantile(0.5) / three_times.quantile(0.5);
    state.counters["F4_over_F3"] = four_times.quantile(0.5) / three_times.quantile(0.5);
    state.counters["latency_F2"] = two.latency();
    state.counters["latency_F4"] = four.latency();
    state.SetItemsProcessed(state.iterations() * frames);
}

// Every rate, run length and low tap count.
void runs_for_each_setting(benchmark::internal::Benchmark* benchmark)
{
    for (const std::int64_t rate : {48000, 192000})
        for (const std::int64_t frames : {32, 64, 128, 256, 1024})
            for (const std::int64_t low_taps : {0, 8001, 16001, 65535})
                benchmark->Args({rate, frames, low_taps});
}

}  // namespace

BENCHMARK(lv2_run_beside_block)
    ->ArgNames({"rate", "frames", "low_taps"})
    ->Apply(runs_for_each_setting)
    ->Iterations(8000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(lv2_run_changing)->Arg(64)->Arg(256)->Arg(1024)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(lv2_run_topologies)->Arg(64)->Arg(256)->Arg(1024)->Iterations(8000)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
