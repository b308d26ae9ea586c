// The live engine as a hostile host drives it: arbitrary control values at every control of
// the plug-in (read through the plug-in's own ranges), runs of 0 to 8192 frames of arbitrary
// input, and a worker in this process whose jobs and answers are run late, out of order,
// dropped or refused; activations, and freewheeling switched on and off, in between. Tap
// counts (from 63 at the start) and delays are drawn mostly small, rates mostly 44100 and
// 48000 Hz, so that an input takes milliseconds; the longest filters stay reachable.
//
// Checked after every run: the output is finite and no sample exceeds the largest gain asked
// for times the largest kernel absolute sum among the banks that could play (every band of
// every bank asked for since the engine started) times the input's peak, with a little slack
// for rounding (a crossfade of two banks is a weighted mean of the two, so it stays within
// the larger bound). At the end, once the host's worker behaves: the last values land (no
// change under way, none waiting) within a bound of frames, and the output is then a fresh
// engine's at those values, fed the same input, to rounding.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "dsp/bank_geometry.h"
#include "dsp/crossover_kernels.h"
#include "dsp/sample_limits.h"
#include "fuzz/fuzz_check.h"
#include "live/live_crossover.h"
#include "lv2/controls.h"
#include "settings/bank_parameters.h"
#include "tests/support/live_fake_worker.h"

using namespace tessivane;
using live::LiveCrossover;
using live::LiveSettings;
using test_support::LiveFakeWorker;

const char tessivane::fuzzer_name[] = "live engine fuzzer";

namespace {

constexpr std::uint32_t largest_run = 8192;
constexpr int most_steps = 48;
constexpr float starting_taps = 63.0f;
// Most inputs keep their tap counts and delays within these (the engine's history, sized for
// the largest bank the controls allow, is then small to clear); the others reach the
// plug-in's limits.
constexpr float modest_taps = 4001.0f;
constexpr float modest_delay = 2000.0f;

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// A value for one control: mostly inside its range (tap counts and delays mostly small),
// sometimes beyond it or not a number.
float draw_control(FuzzedDataProvider& data, const lv2::ControlRange& range)
{
    switch (data.ConsumeIntegralInRange(0, 19)) {
    case 0:
        return std::numeric_limits<float>::quiet_NaN();
    case 1:
        return data.ConsumeBool() ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    case 2:
        return data.ConsumeFloatingPointInRange<float>(-1e6f, 1e6f);
    case 3:
        return range.maximum;
    default:
        break;
    }
    if (starts_with(range.symbol, "taps_") || starts_with(range.symbol, "delay_")) {
        const bool taps = starts_with(range.symbol, "taps_");
        switch (data.ConsumeIntegralInRange(0, 19)) {
        case 0:
            return data.ConsumeFloatingPointInRange<float>(range.minimum, range.maximum);
        case 1:
        case 2:
            return float(data.ConsumeIntegralInRange<int>(0, taps ? 4001 : 2000));
        default:
            return float(data.ConsumeIntegralInRange<int>(0, taps ? 400 : 60));
        }
    }
    return data.ConsumeFloatingPointInRange<float>(range.minimum, range.maximum);
}

std::uint32_t draw_rate(FuzzedDataProvider& data)
{
    static const std::uint32_t others[] = {8000, 22050, 32000, 88200, 96000, 192000};
    switch (data.ConsumeIntegralInRange(0, 19)) {
    case 0:
        return data.PickValueInArray(others);
    case 1:
        return data.ConsumeIntegralInRange<std::uint32_t>(1, 400000);
    default:
        return data.ConsumeBool() ? 44100 : 48000;
    }
}

std::uint32_t draw_run_length(FuzzedDataProvider& data)
{
    switch (data.ConsumeIntegralInRange(0, 9)) {
    case 0:
        return data.ConsumeIntegralInRange<std::uint32_t>(1, largest_run);
    case 1:  // a host may run no frames at all
        return data.ConsumeIntegralInRange<std::uint32_t>(0, 16);
    default:
        return data.ConsumeIntegralInRange<std::uint32_t>(1, 1024);
    }
}

// A cheap generator of input samples, seeded from the fuzzer's data.
struct Samples {
    std::uint64_t state = 1;
    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    float uniform() { return float(std::int64_t(next() >> 11) - (std::int64_t(1) << 52)) / float(std::int64_t(1) << 52); }
};

// Input of one of a few kinds: silence, noise at a drawn peak, noise with damaged samples.
void draw_input(FuzzedDataProvider& data, Samples& samples, std::uint32_t frames, std::vector<float>& left,
                std::vector<float>& right)
{
    const int kind = data.ConsumeIntegralInRange(0, 7);
    const float peak = kind == 1 ? data.ConsumeFloatingPointInRange<float>(0.0f, 2000.0f) : 1.0f;
    for (std::uint32_t i = 0; i < frames; ++i) {
        left[i] = kind == 0 ? 0.0f : peak * samples.uniform();
        right[i] = kind == 0 ? 0.0f : peak * samples.uniform();
        if (kind == 2 && samples.next() % 64 == 0) {
            static const float damaged[] = {std::numeric_limits<float>::quiet_NaN(),
                                            std::numeric_limits<float>::infinity(), -1e30f, 3e18f,
                                            std::numeric_limits<float>::denorm_min()};
            left[i] = damaged[samples.next() % 5];
        }
    }
}

// What the input can bring to the output: the largest sample the core does not take as
// damage.
double input_peak(const std::vector<float>& left, const std::vector<float>& right, std::uint32_t frames)
{
    double peak = 0.0;
    for (const std::vector<float>* channel : {&left, &right})
        for (std::uint32_t i = 0; i < frames; ++i) {
            const double magnitude = std::fabs(double((*channel)[i]));
            if (magnitude >= min_input_magnitude && magnitude <= max_input_magnitude)
                peak = std::max(peak, magnitude);
        }
    return peak;
}

// The largest absolute sum of a band's kernel for the bank `settings` asks for.
double kernel_sum(std::uint32_t rate, const BankSettings& settings)
{
    CrossoverKernels kernels;
    if (!kernels.design(rate, bank_parameters(settings, rate)))
        fail("a bank the engine plays cannot be designed here");
    double largest = 0.0;
    for (int band = 0; band < band_count; ++band) {
        double sum = 0.0;
        for (std::uint32_t k = 0; k < kernels.length(); ++k)
            sum += std::fabs(kernels.kernel(band)[k]);
        largest = std::max(largest, sum);
    }
    return largest;
}

struct Bounds {
    std::uint32_t rate = 0;
    std::vector<BankSettings> banks;  // every bank asked for
    double kernel = 0.0;              // the largest kernel sum among them
    double gain = 0.0;                // the largest gain asked for
    double peak = 0.0;                // the input's peak so far

    void ask(const LiveSettings& settings)
    {
        for (const double g : settings.gains)
            gain = std::max(gain, std::fabs(g));
        if (std::find(banks.begin(), banks.end(), settings.bank) != banks.end())
            return;
        banks.push_back(settings.bank);
        kernel = std::max(kernel, kernel_sum(rate, settings.bank));
    }
    double output() const { return gain * kernel * peak * (1.0 + 1e-5) + 1e-30; }
};

struct Engine {
    LiveCrossover engine;
    std::vector<std::vector<float>> out = std::vector<std::vector<float>>(band_channels, std::vector<float>(largest_run));
    float* outputs[band_channels];
    Engine()
    {
        for (int c = 0; c < band_channels; ++c)
            outputs[c] = out[c].data();
    }
};

void check_output(const Engine& e, std::uint32_t frames, const Bounds& bounds)
{
    const double bound = bounds.output();
    for (const auto& channel : e.out)
        for (std::uint32_t i = 0; i < frames; ++i) {
            if (!std::isfinite(channel[i]))
                fail("an output sample is not finite");
            if (std::fabs(double(channel[i])) > bound)
                fail("an output sample exceeds the largest gain times the largest kernel sum times the input's peak");
        }
}

// A few controls given new values; the same step sets the first values. When `modest`, tap
// counts and delays stay within modest_taps and modest_delay.
void change_controls(FuzzedDataProvider& data, float* values, bool modest)
{
    const int count = data.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < count; ++i) {
        const auto which = data.ConsumeIntegralInRange<std::uint32_t>(0, lv2::control_count - 1);
        const lv2::ControlRange& range = lv2::control_ranges[which];
        float value = draw_control(data, range);
        if (modest && (starts_with(range.symbol, "taps_") || starts_with(range.symbol, "delay_")))
            value = std::min(lv2::read_control(range, value), starts_with(range.symbol, "taps_") ? modest_taps : modest_delay);
        values[which] = value;
    }
}

bool landed(const LiveCrossover& engine)
{
    return !engine.changing() && engine.status() != LiveCrossover::Status::waiting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    float values[lv2::control_count];
    const float* pointers[lv2::control_count];
    // The controls' defaults, but short filters (the defaults' would take most of the time).
    for (std::uint32_t i = 0; i < lv2::control_count; ++i) {
        const lv2::ControlRange& range = lv2::control_ranges[i];
        values[i] = starts_with(range.symbol, "taps_") ? starting_taps : range.default_value;
        pointers[i] = &values[i];
    }
    Bounds bounds;
    bounds.rate = draw_rate(data);
    const bool modest = data.ConsumeIntegralInRange(0, 9) != 9;
    BankSettings largest = lv2::largest_bank_settings();
    if (modest) {
        largest.taps.fill(std::int32_t(modest_taps));
        largest.delays.fill(std::int32_t(modest_delay));
    }
    change_controls(data, values, modest);
    LiveSettings settings = lv2::read_settings(pointers);

    // The host's worker, in this process: jobs and answers wait until a step runs, drops or
    // reorders them; schedules are refused while refuse_schedules lasts.
    Engine rig;
    LiveFakeWorker worker(rig.engine);
    if (rig.engine.initialise(bounds.rate, settings, largest) != nullptr)
        return 0;  // a rate the engine refuses
    rig.engine.use_worker(LiveFakeWorker::send, &worker);
    bounds.ask(settings);
    Samples samples;
    samples.state = data.ConsumeIntegral<std::uint64_t>() | 1;
    std::vector<float> left(largest_run), right(largest_run);

    for (int step = 0; step < most_steps && data.remaining_bytes() > 0; ++step) {
        switch (data.ConsumeIntegralInRange(0, 11)) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const std::uint32_t frames = draw_run_length(data);
            draw_input(data, samples, frames, left, right);
            bounds.peak = std::max(bounds.peak, input_peak(left, right, frames));
            rig.engine.run(left.data(), right.data(), rig.outputs, frames, settings);
            check_output(rig, frames, bounds);
            break;
        }
        case 4:
        case 5:
            change_controls(data, values, modest);
            settings = lv2::read_settings(pointers);
            bounds.ask(settings);
            break;
        // Each step draws the same values whatever the queues hold, so that a seed reads the
        // same whatever the engine did.
        case 6: {  // the oldest job runs, or the newest (out of order)
            if (data.ConsumeBool())
                worker.run_newest();
            else
                worker.run_oldest();
            break;
        }
        case 7:  // every job runs, and the answers are handed over
            worker.run_all();
            break;
        case 8: {  // a job, or an answer, is lost
            const bool job = data.ConsumeBool();
            const auto which = data.ConsumeIntegral<std::uint8_t>();
            if (job)
                worker.lose_job(which);
            else
                worker.lose_oldest_answer();
            test_support::WorkerFaults faults;
            faults.drop_answers = data.ConsumeBool() ? 1 : 0;  // from now on, every answer or none
            worker.set_faults(faults);
            break;
        }
        case 9:
            worker.refuse_schedules = data.ConsumeIntegralInRange(0, 8);
            break;
        case 10:  // a restart, the queued messages kept or lost
            rig.engine.deactivate();
            if (data.ConsumeBool())
                worker.lose_everything();
            rig.engine.activate(settings);
            break;
        case 11:
            rig.engine.freewheel(data.ConsumeBool());
            break;
        }
    }

    // The host behaves from now on: its worker runs every job after each run. The last values
    // land within a resend, a few retries and a fade, at most a minute and a half of audio
    // (the back-off's cap and a resend).
    worker.refuse_schedules = 0;
    worker.set_faults({});
    constexpr std::uint32_t settle_run = 512;
    const std::uint64_t most = std::uint64_t(90) * bounds.rate + 64 * settle_run;
    std::uint64_t waited = 0;
    do {  // the engine sees the last values in a run before it can say they play
        if (waited > most)
            fail("the last control values never landed once the worker behaved");
        worker.run_all();
        draw_input(data, samples, settle_run, left, right);
        bounds.peak = std::max(bounds.peak, input_peak(left, right, settle_run));
        rig.engine.run(left.data(), right.data(), rig.outputs, settle_run, settings);
        check_output(rig, settle_run, bounds);
        waited += settle_run;
    } while (!(landed(rig.engine) && worker.jobs_waiting() == 0));

    // A fresh engine at the last values, fed the same input as the engine from now on: once
    // both have their whole kernel's input and the gains have ramped, they give the same
    // output, to rounding.
    Engine fresh;
    if (fresh.engine.initialise(bounds.rate, settings, settings.bank) != nullptr)
        fail("a fresh engine refuses the last values");
    if (fresh.engine.latency() != rig.engine.latency())
        fail("the latency is not that of the last values");
    const std::uint64_t span = kernel_span(bank_parameters(settings.bank, bounds.rate));
    const std::uint64_t compare_from = span + bounds.rate / 50 + settle_run;
    double largest_difference = 0.0;
    for (std::uint64_t fed = 0; fed < compare_from + settle_run; fed += settle_run) {
        for (std::uint32_t i = 0; i < settle_run; ++i) {
            left[i] = samples.uniform();
            right[i] = samples.uniform();
        }
        bounds.peak = std::max(bounds.peak, 1.0);
        rig.engine.run(left.data(), right.data(), rig.outputs, settle_run, settings);
        fresh.engine.run(left.data(), right.data(), fresh.outputs, settle_run, settings);
        worker.run_all();
        if (fed < compare_from)
            continue;
        for (int c = 0; c < band_channels; ++c)
            for (std::uint32_t i = 0; i < settle_run; ++i)
                largest_difference =
                    std::max(largest_difference, std::fabs(double(rig.out[c][i]) - double(fresh.out[c][i])));
    }
    // Both run the same kernels on the same input; only the partitions' grid may differ.
    const double last_bound = bounds.gain * kernel_sum(bounds.rate, settings.bank);
    if (largest_difference > 1e-5 * last_bound + 1e-30)
        fail("once landed, the output is not a fresh engine's at the last values");
    worker.run_all();
    return 0;
}
