// The LV2 plug-in's run against the DSP core alone, at 48000 Hz with the default settings, for
// runs of 64, 256 and 1024 frames:
//   lv2_run            the plug-in's run (through its descriptor, as a host calls it) in a steady
//                      stream: float input in, six float outputs, gains, latency port;
//   core_process       Crossover::process of the same audio in chunks of the same length, from
//                      interleaved doubles to six interleaved doubles (what the plug-in wraps);
//   run_and_core_paired  the two taking turns on the same audio, with the ratio run/core as a
//                      counter (a busy machine disturbs a paired ratio less);
//   lv2_run_changing   a run while a change of the crossover frequencies is crossfaded in: the
//                      old and the new bank both run, with the new one caught up first; the
//                      worker's design is done between the timed runs, as on another thread.
// Only the runs are timed (manual time); the ratio of a changing run to a steady one is in the
// counters of lv2_run_changing ("steady_ratio"). How many block convolutions a changing run
// holds depends on where the 20 ms crossfade ends against the banks' blocks: with runs of 1024
// the old bank leaves before its block is complete, so such a run convolves once, as a steady
// one does, and costs little more.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include "dsp/crossover.h"
#include "lv2/controls.h"
#include "settings/bank_parameters.h"

extern "C" const LV2_Descriptor* lv2_descriptor(std::uint32_t index);

namespace {

using namespace tessivane;
using Clock = std::chrono::steady_clock;

constexpr double rate = 48000;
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

// The plug-in as a host holds it, with a worker whose jobs wait until work() is called.
class PluginUnderTest {
public:
    explicit PluginUnderTest(std::uint32_t max_frames)
        : descriptor_(lv2_descriptor(0)), left_(noise(1)), right_(noise(2))
    {
        for (auto& out : outputs_)
            out.assign(max_frames, 0.0f);
        schedule_ = {this, schedule};
        feature_ = {LV2_WORKER__schedule, &schedule_};
        const LV2_Feature* features[] = {&feature_, nullptr};
        handle_ = descriptor_->instantiate(descriptor_, rate, "", features);
        worker_ = static_cast<const LV2_Worker_Interface*>(descriptor_->extension_data(LV2_WORKER__interface));
        for (std::uint32_t i = 0; i < lv2::control_count; ++i) {
            controls_[i] = lv2::control_ranges[i].default_value;
            descriptor_->connect_port(handle_, lv2::first_control + i, &controls_[i]);
        }
        descriptor_->connect_port(handle_, lv2::port_latency, &latency_);
        for (int c = 0; c < band_channels; ++c)
            descriptor_->connect_port(handle_, lv2::first_audio_output + c, outputs_[c].data());
        descriptor_->activate(handle_);
    }
    ~PluginUnderTest() { descriptor_->cleanup(handle_); }

    // One run of `frames` frames of the stream; the seconds it took.
    double run(std::uint32_t frames)
    {
        if (position_ + frames > stream_frames)
            position_ = 0;
        descriptor_->connect_port(handle_, lv2::port_in_left, left_.data() + position_);
        descriptor_->connect_port(handle_, lv2::port_in_right, right_.data() + position_);
        position_ += frames;
        const auto start = Clock::now();
        descriptor_->run(handle_, frames);
        return seconds_since(start);
    }

    void set(lv2::Port port, float value) { controls_[port - lv2::first_control] = value; }
    float control(lv2::Port port) const { return controls_[port - lv2::first_control]; }
    float latency() const { return latency_; }

    // Runs the jobs scheduled so far and hands their answers over.
    void work()
    {
        while (!jobs_.empty()) {
            std::vector<unsigned char> job = std::move(jobs_.back());
            jobs_.pop_back();
            worker_->work(handle_, respond, this, std::uint32_t(job.size()), job.data());
        }
        for (const auto& answer : answers_)
            worker_->work_response(handle_, std::uint32_t(answer.size()), answer.data());
        answers_.clear();
    }
    bool busy() const { return !jobs_.empty(); }

    const float* left() const { return left_.data(); }
    const float* right() const { return right_.data(); }

private:
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data)
    {
        auto* self = static_cast<PluginUnderTest*>(handle);
        const auto* bytes = static_cast<const unsigned char*>(data);
        self->jobs_.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data)
    {
        auto* self = static_cast<PluginUnderTest*>(handle);
        const auto* bytes = static_cast<const unsigned char*>(data);
        self->answers_.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }

    const LV2_Descriptor* descriptor_;
    LV2_Handle handle_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    LV2_Worker_Schedule schedule_{};
    LV2_Feature feature_{};
    std::vector<float> left_, right_;
    std::array<std::vector<float>, band_channels> outputs_;
    std::array<float, lv2::control_count> controls_{};
    float latency_ = 0.0f;
    std::uint32_t position_ = 0;
    std::vector<std::vector<unsigned char>> jobs_, answers_;
};

// The core with the plug-in's default bank, fed the same stream as interleaved doubles.
class CoreUnderTest {
public:
    explicit CoreUnderTest(std::uint32_t max_frames)
    {
        const std::vector<float> left = noise(1), right = noise(2);
        stereo_.resize(2 * std::size_t(stream_frames));
        for (std::uint32_t i = 0; i < stream_frames; ++i) {
            stereo_[2 * i] = left[i];
            stereo_[2 * i + 1] = right[i];
        }
        core_.prepare(std::uint32_t(rate), bank_parameters(lv2::default_settings().bank, std::uint32_t(rate)));
        bands_.assign((std::size_t(max_frames) + core_.block_length()) * band_channels, 0.0);
    }

    double run(std::uint32_t frames)
    {
        if (position_ + frames > stream_frames)
            position_ = 0;
        const auto start = Clock::now();
        core_.process(stereo_.data() + 2 * std::size_t(position_), frames, bands_.data(), gains_);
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

void set_rate(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["frames_per_second"] =
        benchmark::Counter(double(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}

// Steady runs of the plug-in or of the core alone, after 64 to settle.
template <typename UnderTest>
void steady_runs(benchmark::State& state)
{
    const auto frames = std::uint32_t(state.range(0));
    UnderTest under_test(frames);
    for (int i = 0; i < 64; ++i)
        under_test.run(frames);
    for (auto _ : state)
        state.SetIterationTime(under_test.run(frames));
    set_rate(state);
}

void lv2_run(benchmark::State& state) { steady_runs<PluginUnderTest>(state); }
void core_process(benchmark::State& state) { steady_runs<CoreUnderTest>(state); }

void run_and_core_paired(benchmark::State& state)
{
    const auto frames = std::uint32_t(state.range(0));
    PluginUnderTest plugin(frames);
    CoreUnderTest core(frames);
    double plugin_seconds = 0.0, core_seconds = 0.0;
    for (auto _ : state) {
        const double p = plugin.run(frames);
        const double c = core.run(frames);
        plugin_seconds += p;
        core_seconds += c;
        state.SetIterationTime(p + c);
    }
    state.counters["run_over_core"] = plugin_seconds / core_seconds;
    state.counters["adapter_share_percent"] = 100.0 * (plugin_seconds - core_seconds) / core_seconds;
}

void lv2_run_changing(benchmark::State& state)
{
    const auto frames = std::uint32_t(state.range(0));
    PluginUnderTest plugin(frames);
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
            plugin.set(lv2::port_cross_mid_low, plugin.control(lv2::port_cross_mid_low) == 300.0f ? 400.0f : 300.0f);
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
    set_rate(state);
    state.counters["steady_ratio"] = changing / double(changing_runs) / steady;
}

}  // namespace

BENCHMARK(lv2_run)->Arg(64)->Arg(256)->Arg(1024)->UseManualTime();
BENCHMARK(core_process)->Arg(64)->Arg(256)->Arg(1024)->UseManualTime();
BENCHMARK(run_and_core_paired)->Arg(64)->Arg(256)->Arg(1024)->UseManualTime();
BENCHMARK(lv2_run_changing)->Arg(64)->Arg(256)->Arg(1024)->UseManualTime();

BENCHMARK_MAIN();
