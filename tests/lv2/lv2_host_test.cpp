// The installed plug-in in a lilv host of our own: any run length gives the same output at a
// constant latency that the port reports truly; each control changed mid-stream moves from
// the old settings' output to the new settings' output without a step larger than the
// signals' own, within 50 ms, with or without the worker; out-of-range values read through
// the ranges; a rate the core cannot serve is refused with a message; run allocates nothing
// and leaves the caller's floating-point mode as it found it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>

#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "lilv_host.h"
#include "lv2/controls.h"

// Every allocation of the process goes through these (the executable exports them, so the
// plug-in's module binds to them too); those on a counting thread are counted. The sanitizers
// bring their own allocators, so their builds count nothing.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool allocations_counted = true;
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

static void count_allocation()
{
    if (tessivane::lv2_test::counting_allocations)
        ++tessivane::lv2_test::counted_allocations;
}
void* malloc(std::size_t size)
{
    count_allocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    count_allocation();
    return __libc_calloc(count, size);
}
void* realloc(void* memory, std::size_t size)
{
    count_allocation();
    return __libc_realloc(memory, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    count_allocation();
    return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size)
{
    count_allocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** memory, std::size_t alignment, std::size_t size)
{
    count_allocation();
    *memory = __libc_memalign(alignment, size);
    return *memory != nullptr ? 0 : 12;  // ENOMEM
}
}
#else
constexpr bool allocations_counted = false;
#endif

namespace tessivane::lv2_test {
namespace {

using Controls = std::vector<std::pair<std::string, float>>;

Signal sine(double frequency, double rate, std::size_t frames)
{
    Signal s;
    for (std::size_t i = 0; i < frames; ++i) {
        const double phase = 2.0 * M_PI * frequency * double(i) / rate;
        s.left.push_back(static_cast<float>(0.5 * std::sin(phase)));
        s.right.push_back(static_cast<float>(0.5 * std::sin(phase + 1.0)));
    }
    return s;
}

std::vector<std::uint32_t> random_run_lengths(std::uint32_t largest, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint32_t> length(1, largest);
    std::vector<std::uint32_t> lengths(257);
    for (auto& n : lengths)
        n = length(random);
    return lengths;
}

const PluginWorld& world()
{
    static const PluginWorld instance;
    return instance;
}

struct Stream {
    std::vector<float> output;  // six channels interleaved
    float latency_before = 0.0f;
    float latency_after = 0.0f;
    std::uint64_t allocations = 0;
};

// A stream with `controls`, then `change` applied after `change_at` frames (if any).
Stream stream(const Signal& signal, double rate, const Controls& controls, WorkerMode mode,
           const std::vector<std::uint32_t>& run_lengths, std::size_t change_at = 0, const Controls& change = {},
           std::int32_t stated_block = 0)
{
    Host host(world(), rate, mode, stated_block);
    EXPECT_NE(host.instance(), nullptr);
    for (const auto& [symbol, value] : controls)
        host.set(symbol.c_str(), value);
    host.activate();
    Stream run;
    const std::size_t frames = signal.left.size();
    const std::size_t first = change.empty() ? frames : change_at;
    host.process(signal.left.data(), signal.right.data(), first, run_lengths, run.output);
    run.latency_before = host.latency();
    if (first < frames) {
        for (const auto& [symbol, value] : change)
            host.set(symbol.c_str(), value);
        host.process(signal.left.data() + first, signal.right.data() + first, frames - first, run_lengths, run.output);
    }
    run.latency_after = host.latency();
    run.allocations = host.run_allocations();
    return run;
}

std::size_t frames_of(const Stream& run) { return run.output.size() / output_channels; }

// "tessivaneF2" of "urn:tessivane:tessivaneF2".
std::string lv2_title(const std::string& uri) { return uri.substr(uri.rfind(':') + 1); }

bool frame_equal(const Stream& a, const Stream& b, std::size_t frame)
{
    for (int c = 0; c < output_channels; ++c)
        if (a.output[frame * output_channels + c] != b.output[frame * output_channels + c])
            return false;
    return true;
}

// The largest step between neighbouring samples of channel c over frames [from, to).
double largest_step(const Stream& run, int c, std::size_t from, std::size_t to)
{
    double largest = 0.0;
    for (std::size_t i = from + 1; i < to; ++i)
        largest = std::max(largest, double(std::fabs(run.output[i * output_channels + c] -
                                                     run.output[(i - 1) * output_channels + c])));
    return largest;
}

// Any run length, 1 up to more than the plug-in takes in one piece, gives the output of runs
// of 1024, at the same constant latency.
TEST(LiveHost, AnyRunLengthGivesTheSameOutputAtAConstantLatency)
{
    const double rate = 48000;
    const Signal input = noise(60000);
    // The defaults; and longer filters, with band delays, whose partitions reach the larger
    // sizes the engine spreads over many runs.
    const std::vector<Controls> settings = {
        {}, {{"taps_low", 3001}, {"taps_high", 65}, {"delay_mid", 33}}, {{"taps_low", 16001}, {"delay_high", 700}}};
    const std::vector<std::vector<std::uint32_t>> patterns = {
        {1}, {7, 1, 4093}, {64}, {1000}, {5000}, {Host::max_run}, random_run_lengths(3000, 1)};
    for (const Controls& controls : settings) {
        const Stream reference = stream(input, rate, controls, WorkerMode::thread, {1024});
        for (const auto& lengths : patterns) {
            SCOPED_TRACE(testing::Message() << "runs of " << lengths.front() << " … (" << lengths.size() << " lengths)");
            const Stream run = stream(input, rate, controls, WorkerMode::thread, lengths);
            ASSERT_EQ(run.output.size(), reference.output.size());
            EXPECT_TRUE(run.output == reference.output);
            EXPECT_EQ(run.latency_after, reference.latency_after);
        }
    }
}

// A host that says how long its runs are (buf-size's nominal block length through the
// options feature) gets the partitions fitted to them: the same output as without, to float
// precision, at the same latency, and still the same whatever the runs.
TEST(LiveHost, AStatedRunLengthChangesNeitherTheOutputNorTheLatency)
{
    const double rate = 48000;
    const Signal input = noise(40000);
    const Controls controls = {{"taps_low", 3001}, {"delay_mid", 33}};
    const Stream unstated = stream(input, rate, controls, WorkerMode::thread, {256});
    float peak = 0.0f;
    for (float x : unstated.output)
        peak = std::max(peak, std::fabs(x));
    for (const std::int32_t stated : {64, 256, 1024}) {
        SCOPED_TRACE(stated);
        const Stream fitted = stream(input, rate, controls, WorkerMode::thread, {std::uint32_t(stated)}, 0, {}, stated);
        ASSERT_EQ(fitted.output.size(), unstated.output.size());
        EXPECT_EQ(fitted.latency_after, unstated.latency_after);
        double largest = 0.0;
        for (std::size_t i = 0; i < fitted.output.size(); ++i)
            largest = std::max(largest, double(std::fabs(fitted.output[i] - unstated.output[i])));
        // Two roundings of the same value to float differ by at most one unit in the last place.
        EXPECT_LE(largest, peak * 1.2e-7);
        const Stream chopped = stream(input, rate, controls, WorkerMode::thread, {7, 1, 333}, 0, {}, stated);
        EXPECT_TRUE(chopped.output == fitted.output);
    }
}

// The latency port names the delay of the aligned output, which is the filters' common delay
// and nothing more (half the largest tap count at the rate, less one): an impulse comes out
// of the summed bands at its frame plus the reported latency, at each rate. Band delays are
// inside the kernels and leave it alone.
TEST(LiveHost, LatencyPortMatchesTheMeasuredDelay)
{
    struct Case {
        Controls controls;
        std::map<double, float> latency;  // per rate
    };
    // The tap counts are at 44100 Hz, scaled to the rate and made odd.
    const std::vector<Case> cases = {
        {{}, {{44100.0, 450}, {48000.0, 490}, {96000.0, 980}}},
        {{{"taps_low", 3001}}, {{44100.0, 1500}, {48000.0, 1633}, {96000.0, 3266}}},
        {{{"taps_high", 2001}, {"adjust", 0}, {"cross_high", 5000}}, {{44100.0, 1000}, {48000.0, 1088}, {96000.0, 2177}}},
        {{{"delay_low", 300}}, {{44100.0, 450}, {48000.0, 490}, {96000.0, 980}}},
    };
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const Case& c : cases) {
            const Controls& controls = c.controls;
            SCOPED_TRACE(testing::Message() << rate << " Hz, setting " << (&c - cases.data()));
            const std::size_t at = 3000, frames = 40000;
            Signal impulse{std::vector<float>(frames), std::vector<float>(frames)};
            impulse.left[at] = impulse.right[at] = 1.0f;
            const Stream run = stream(impulse, rate, controls, WorkerMode::thread, random_run_lengths(700, 2));
            std::size_t peak = 0;
            double largest = 0.0;
            for (std::size_t i = 0; i < frames_of(run); ++i) {
                const float* f = &run.output[i * output_channels];
                const double sum = std::fabs(double(f[0]) + f[2] + f[4]);
                if (sum > largest) {
                    largest = sum;
                    peak = i;
                }
            }
            EXPECT_EQ(run.latency_after, c.latency.at(rate));
            // With the low band delayed, the summed peak is still that of the mid and high.
            EXPECT_EQ(double(peak), at + run.latency_after);
        }
}

// A band delay changed mid-stream moves that band alone: the latency port stays, and the
// other bands go on as before, sample for sample to float precision, through the crossfade.
TEST(LiveHost, ABandDelayChangeMovesThatBandAlone)
{
    const double rate = 48000;
    const std::size_t frames = 36000, change_at = 14400;
    const Signal signal = noise(frames, 13);
    struct Case {
        const char* control;
        float value;
        int band;
    };
    for (const Case& c : {Case{"delay_low", 500, 0}, Case{"delay_mid", 37, 1}, Case{"delay_high", 4000, 2}}) {
        SCOPED_TRACE(c.control);
        const Stream before = stream(signal, rate, {}, WorkerMode::thread, {1024});
        const Stream run = stream(signal, rate, {}, WorkerMode::thread, random_run_lengths(1500, 8), change_at,
                                  {{c.control, c.value}});
        EXPECT_EQ(run.latency_before, 490.0f);
        EXPECT_EQ(run.latency_after, 490.0f);
        ASSERT_EQ(run.output.size(), before.output.size());
        for (int channel = 0; channel < output_channels; ++channel) {
            if (channel / 2 == c.band)
                continue;
            double largest = 0.0, peak = 0.0;
            for (std::size_t i = 0; i < frames; ++i) {
                const double want = before.output[i * output_channels + channel];
                largest = std::max(largest, std::fabs(run.output[i * output_channels + channel] - want));
                peak = std::max(peak, std::fabs(want));
            }
            EXPECT_LE(largest, 1e-6 * peak) << "channel " << channel;
        }
        // The band that moved does differ after the change.
        const std::size_t late = frames - 1000;
        EXPECT_NE(run.output[late * output_channels + 2 * c.band], before.output[late * output_channels + 2 * c.band]);
    }
}

struct Change {
    const char* name;
    Controls base;    // on top of the defaults, before and after
    Controls change;  // applied mid-stream
};

// Every control, and some of them where the change alters the latency.
const std::vector<Change> changes = {
    {"crossover mid-low", {}, {{"cross_mid_low", 500}}},
    {"crossover mid-high", {}, {{"cross_mid_high", 3000}}},
    {"crossover low, untied", {{"adjust", 0}}, {{"cross_low", 200}}},
    {"crossover high, untied", {{"adjust", 0}}, {{"cross_high", 4000}}},
    {"tie off", {{"cross_low", 200}, {"cross_high", 3000}}, {{"adjust", 0}}},
    {"low taps, longer latency", {}, {{"taps_low", 1801}}},
    {"low taps, long filters", {}, {{"taps_low", 12001}}},
    {"mid taps, same latency", {}, {{"taps_mid", 301}}},
    {"high taps, shorter latency", {{"taps_high", 2001}}, {{"taps_high", 101}}},
    {"low delay", {}, {{"delay_low", 40}}},
    {"mid delay", {}, {{"delay_mid", 100}}},
    {"high delay", {{"delay_high", 20}}, {{"delay_high", 0}}},
    {"low level", {}, {{"level_low", -12}}},
    {"mid level", {}, {{"level_mid", 0}}},
    {"high level", {}, {{"level_high", -20}}},
    {"low mute", {}, {{"mute_low", 1}}},
    {"mid unmute", {{"mute_mid", 1}}, {{"mute_mid", 0}}},
    {"high mute", {}, {{"mute_high", 1}}},
    {"low polarity", {}, {{"invert_low", 1}}},
    {"mid polarity", {}, {{"invert_mid", 1}}},
    {"high polarity", {{"invert_high", 1}}, {{"invert_high", 0}}},
    {"bypass", {}, {{"enabled", 0}}},
    {"bypass ends", {{"enabled", 0}}, {{"enabled", 1}}},
    {"left trim", {}, {{"trim_left", -6}}},
    {"right trim", {{"trim_right", 4.5f}}, {{"trim_right", -1.2f}}},
    {"everything at once", {}, {{"cross_mid_low", 250}, {"taps_low", 1201}, {"level_mid", -6}, {"invert_high", 1}}},
};

Controls with(Controls controls, const Controls& more)
{
    controls.insert(controls.end(), more.begin(), more.end());
    return controls;
}

// What a change must show against fresh instances with the old and the new settings.
void check_change(const Change& change, const Signal& signal, double rate, WorkerMode mode, std::size_t change_at,
                  const Stream& run)
{
    const Stream before = stream(signal, rate, change.base, mode, {1024});
    const Stream after = stream(signal, rate, with(change.base, change.change), mode, {1024});
    const std::size_t frames = frames_of(run);
    ASSERT_EQ(frames, frames_of(before));

    std::size_t first_new = change_at;  // the first frame that is not the old settings' output
    while (first_new < frames && frame_equal(run, before, first_new))
        ++first_new;
    std::size_t end = frames;  // from here on the new settings' output
    while (end > 0 && frame_equal(run, after, end - 1))
        --end;
    for (std::size_t i = 0; i < change_at; ++i)
        ASSERT_TRUE(frame_equal(run, before, i)) << "before the change, frame " << i;
    EXPECT_LT(end, frames - std::size_t(rate / 10)) << "the new settings' output is not reached";
    // One change at a time passes within 50 ms; together, the gains ramp at once and the new
    // filters come when designed.
    if (change.change.size() == 1) {
        EXPECT_LE(end, first_new + std::size_t(rate / 20)) << "the change takes longer than 50 ms";
    }
    EXPECT_EQ(run.latency_before, before.latency_after);
    EXPECT_EQ(run.latency_after, after.latency_after);

    // No step during the change beyond the largest in either steady state, plus 10 %.
    const std::size_t steady_from = std::size_t(rate / 10);
    for (int c = 0; c < output_channels; ++c) {
        const double steady = std::max(largest_step(before, c, steady_from, frames),
                                       largest_step(after, c, steady_from, frames));
        const double during = largest_step(run, c, first_new > 0 ? first_new - 1 : 0, std::min(end + 1, frames));
        EXPECT_LE(during, 1.1 * steady + 1e-6) << "channel " << c;
    }
    for (const float value : run.output)
        ASSERT_TRUE(std::isfinite(value));
}

// Each change, on a sine at each band's centre and on noise, with the worker on its own
// thread and random run lengths; run never allocates meanwhile. The change comes late enough
// for the new bank, long filters included, to start part-way into the stream, where it must
// still give the new settings' output bit for bit.
TEST(LiveHost, EachControlChangesFromTheOldOutputToTheNewWithoutAStep)
{
    const double rate = 48000;
    const std::size_t frames = 48000, change_at = 24000;
    const std::vector<std::pair<std::string, Signal>> signals = {
        {"100 Hz", sine(100, rate, frames)},
        {"775 Hz", sine(775, rate, frames)},
        {"6.3 kHz", sine(6325, rate, frames)},
        {"noise", noise(frames)}};
    for (const Change& change : changes)
        for (const auto& [name, signal] : signals) {
            SCOPED_TRACE(testing::Message() << change.name << ", " << name);
            const Stream run =
                stream(signal, rate, change.base, WorkerMode::thread, random_run_lengths(1500, 3), change_at, change.change);
            check_change(change, signal, rate, WorkerMode::thread, change_at, run);
            if (allocations_counted) {
                EXPECT_EQ(run.allocations, 0u);
            }
        }
}

// Without the worker, run never designs: gains still ramp in run, while a change that needs
// new filters waits (the status port says so) and plays from the next activation on.
TEST(LiveHost, WithoutTheWorkerNewFiltersComeAtActivation)
{
    const double rate = 44100;
    const std::size_t frames = 30000, change_at = 10000;
    const Signal signal = noise(frames, 11);
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const std::string& first = change.change.front().first;
        const bool redesigns = first.rfind("level", 0) != 0 && first.rfind("mute", 0) != 0 &&
                               first.rfind("invert", 0) != 0 && first.rfind("trim", 0) != 0 && first != "enabled";
        if (!redesigns) {
            const Stream run = stream(signal, rate, change.base, WorkerMode::none, {512}, change_at, change.change);
            check_change(change, signal, rate, WorkerMode::none, change_at, run);
            continue;
        }
        if (change.change.size() > 1)
            continue;  // mixed changes: their gains ramp, their filters wait, as the cases alone show
        const Stream before = stream(signal, rate, change.base, WorkerMode::none, {1024});
        const Stream after = stream(signal, rate, with(change.base, change.change), WorkerMode::none, {1024});
        const Stream waiting = stream(signal, rate, change.base, WorkerMode::none, {512}, change_at, change.change);
        EXPECT_EQ(waiting.output, before.output) << "the change must wait for the next activation";

        Host host(world(), rate, WorkerMode::none);
        for (const auto& [symbol, value] : change.base)
            host.set(symbol.c_str(), value);
        host.activate();
        Stream played;
        host.process(signal.left.data(), signal.right.data(), change_at, {512}, played.output);
        for (const auto& [symbol, value] : change.change)
            host.set(symbol.c_str(), value);
        host.process(signal.left.data(), signal.right.data(), change_at, {512}, played.output);
        host.deactivate();
        host.activate();
        played.output.clear();
        host.process(signal.left.data(), signal.right.data(), frames, {512}, played.output);
        EXPECT_EQ(played.output, after.output);
        if (allocations_counted) {
            EXPECT_EQ(waiting.allocations, 0u);
        }
    }
}

// While the host freewheels, a change that needs new filters lands in run even without the
// worker, as the worker would have made it.
TEST(LiveHost, WhileFreewheelingNewFiltersComeInRun)
{
    const double rate = 48000;
    const std::size_t frames = 30000, change_at = 12000;
    const Signal signal = noise(frames, 17);
    const Controls freewheeling = {{"freewheel", 1}};
    for (const Change& change : {Change{"crossover mid-low, freewheeling", freewheeling, {{"cross_mid_low", 500}}},
                                 Change{"low taps, freewheeling", freewheeling, {{"taps_low", 1801}}}}) {
        SCOPED_TRACE(change.name);
        const Stream run = stream(signal, rate, change.base, WorkerMode::none, {512}, change_at, change.change);
        check_change(change, signal, rate, WorkerMode::none, change_at, run);
    }
}

// The status port: 0 while the filters playing are those asked for; 2 from the run that sees
// a change needing new filters until they play (with the worker, once it has designed them
// and they have faded in; without, at the next activation).
TEST(LiveHost, StatusSaysWhenAChangeWaits)
{
    const double rate = 48000;
    const Signal signal = noise(20000, 19);
    std::vector<float> output;
    for (const WorkerMode mode : {WorkerMode::thread, WorkerMode::none}) {
        SCOPED_TRACE(mode == WorkerMode::thread ? "with the worker" : "without the worker");
        Host host(world(), rate, mode);
        host.activate();
        host.process(signal.left.data(), signal.right.data(), 2048, {256}, output);
        EXPECT_EQ(host.control("status"), 0.0f);
        host.set("level_mid", -10);  // a gain ramps: nothing waits
        host.process(signal.left.data(), signal.right.data(), 256, {256}, output);
        EXPECT_EQ(host.control("status"), 0.0f);
        host.set("taps_mid", 1001);
        host.process(signal.left.data(), signal.right.data(), 256, {256}, output);
        EXPECT_EQ(host.control("status"), 2.0f);
        if (mode == WorkerMode::thread) {
            host.settle();
            host.process(signal.left.data(), signal.right.data(), 4800, {256}, output);
        } else {
            host.process(signal.left.data(), signal.right.data(), 9600, {256}, output);
            EXPECT_EQ(host.control("status"), 2.0f) << "without the worker the change waits";
            host.deactivate();
            host.activate();
            host.process(signal.left.data(), signal.right.data(), 256, {256}, output);
        }
        EXPECT_EQ(host.control("status"), 0.0f);
    }
}

// A low band too short for its edge: the status port reads 1 while it plays and the log says
// which taps reach it, in the controls' names; enough taps clear it.
TEST(LiveHost, ABandShortOfItsEdgeIsAWarningInTheStatusAndTheLog)
{
    const double rate = 48000;
    const Signal signal = noise(20000, 23);
    std::vector<float> output;
    Host host(world(), rate, WorkerMode::thread);
    host.activate();
    host.process(signal.left.data(), signal.right.data(), 2048, {256}, output);
    EXPECT_EQ(host.control("status"), 0.0f);
    host.set("cross_mid_low", 80);
    host.process(signal.left.data(), signal.right.data(), 256, {256}, output);
    host.settle();
    host.process(signal.left.data(), signal.right.data(), 4800, {256}, output);
    EXPECT_EQ(host.control("status"), 1.0f);
    EXPECT_NE(host.log().find("the low band's"), std::string::npos) << host.log();
    EXPECT_NE(host.log().find("raise taps_low to 1635"), std::string::npos) << host.log();
    host.set("taps_low", 1635);
    host.process(signal.left.data(), signal.right.data(), 256, {256}, output);
    host.settle();
    host.process(signal.left.data(), signal.right.data(), 4800, {256}, output);
    EXPECT_EQ(host.control("status"), 0.0f);
}

// The two- and four-way plug-ins through changes on the worker (edges, taps, a level, a mono
// switch, the bypass and back): run never allocates, every value is finite and within what
// the gains allow, and the stream ends on what a fresh instance with the last values plays.
// A band short of its edge is a warning in the status and the log, in the plug-in's names.
TEST(LiveHost, TwoAndFourWaysChangeWithoutAllocatingAndWarnInTheirNames)
{
    struct Case {
        const char* uri;
        Controls change;
        const char* short_band;  // a control that makes a band miss its edge, and its value
        float short_value;
        const char* said;  // what the log then names
    };
    const Case cases[] = {
        {"urn:tessivane:tessivaneF2",
         {{"cross_low", 2500}, {"taps_high", 401}, {"level_low", -6}, {"mono_low", 1}},
         "cross_high", 40, "taps_low"},
        {"urn:tessivane:tessivaneF4",
         {{"cross_mid_high", 2500}, {"taps_sub", 3001}, {"level_high", -1.5f}, {"mono_sub", 1}},
         "taps_sub", 301, "taps_sub"},
    };
    const double rate = 48000;
    const Signal signal = noise(60000, 31);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const PluginWorld plugin(c.uri);
        Host host(plugin, rate, WorkerMode::thread);
        ASSERT_NE(host.instance(), nullptr);
        host.activate();
        std::vector<float> output;
        host.process(signal.left.data(), signal.right.data(), 10000, {256}, output);
        EXPECT_EQ(host.control("status"), 0.0f) << host.log();
        for (const auto& [symbol, value] : c.change)
            host.set(symbol.c_str(), value);
        host.process(signal.left.data() + 10000, signal.right.data() + 10000, 10000, {256}, output);
        host.set("enabled", 0.0f);
        host.process(signal.left.data() + 20000, signal.right.data() + 20000, 2000, {256}, output);
        host.set("enabled", 1.0f);
        host.process(signal.left.data() + 22000, signal.right.data() + 22000, 38000, {256}, output);
        if (allocations_counted) {
            EXPECT_EQ(host.run_allocations(), 0u);
        }
        // Noise within ±0.5 through bands of unit gain or less: nothing reaches 1.
        EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](float v) { return std::isfinite(v) && std::fabs(v) < 1.0f; }));

        Host fresh(plugin, rate, WorkerMode::thread);
        for (const auto& [symbol, value] : c.change)
            fresh.set(symbol.c_str(), value);
        fresh.activate();
        std::vector<float> expected;
        fresh.process(signal.left.data(), signal.right.data(), 60000, {256}, expected);
        const std::size_t channels = std::size_t(plugin.output_count());
        const std::size_t last = 20000 * channels;
        EXPECT_TRUE(std::equal(output.end() - std::ptrdiff_t(last), output.end(), expected.end() - std::ptrdiff_t(last)));

        // A band whose taps are far too few for its edge (with the tie, the two-way crossover
        // is the high band's edge).
        host.set(c.short_band, c.short_value);
        host.process(signal.left.data(), signal.right.data(), 256, {256}, output);
        host.settle();
        host.process(signal.left.data(), signal.right.data(), 4800, {256}, output);
        EXPECT_EQ(host.control("status"), 1.0f) << host.log();
        EXPECT_NE(host.log().find(c.said), std::string::npos) << host.log();
        EXPECT_NE(host.log().find(std::string(lv2_title(c.uri)) + ": "), std::string::npos) << host.log();
    }
}

// Without the worker the log says once, at instantiation, when changes of the filters come.
TEST(LiveHost, WithoutTheWorkerTheLogSaysWhenChangesComeIn)
{
    const Host without(world(), 48000, WorkerMode::none);
    const std::string& said = without.log();
    EXPECT_EQ(said.rfind("tessivaneF3: "), 0u) << said;
    EXPECT_NE(said.find("next activation"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(without.log_types(), std::vector<std::string>{LV2_LOG__Note});
    const Host with(world(), 48000, WorkerMode::thread);
    EXPECT_EQ(with.log(), "");
}

// The largest absolute sample of band `band` (both channels) over frames [from, to).
double band_peak(const std::vector<float>& output, int band, std::size_t from, std::size_t to)
{
    double peak = 0.0;
    for (std::size_t i = from; i < to; ++i)
        for (const int c : {2 * band, 2 * band + 1})
            peak = std::max(peak, double(std::fabs(output[i * output_channels + c])));
    return peak;
}

double decibels(double magnitude) { return 20.0 * std::log10(magnitude); }

const char* const meter_symbols[] = {"meter_low", "meter_mid", "meter_high"};

// Each band's meter reads the band's peak output in dBFS: a sine at the band's centre reads
// the band's true output peak and the level the sine and the band's gain give (−6 dB of a
// half-scale sine, −3 dB the default level); the other bands read their own outputs (the
// sine's onset, mostly).
TEST(LiveHost, MetersReadEachBandsPeak)
{
    const double rate = 48000;
    const std::size_t frames = 36000;  // less than the hold: the meters show the stream's peak
    const double frequencies[] = {100, 775, 6325};
    const double expected = decibels(0.5 * 0.707945);
    for (int band = 0; band < 3; ++band) {
        SCOPED_TRACE(frequencies[band]);
        const Signal signal = sine(frequencies[band], rate, frames);
        Host host(world(), rate, WorkerMode::thread);
        host.activate();
        std::vector<float> output;
        host.process(signal.left.data(), signal.right.data(), frames, random_run_lengths(1500, 23), output);
        for (int meter = 0; meter < 3; ++meter) {
            SCOPED_TRACE(meter_symbols[meter]);
            const double peak = decibels(band_peak(output, meter, 0, frames));
            EXPECT_NEAR(host.control(meter_symbols[meter]), peak, 0.01);
            if (meter == band) {
                EXPECT_NEAR(host.control(meter_symbols[meter]), expected, 0.5);
            }
        }
    }
}

// After the sound stops the meters hold its peak for a second, then fall 20 dB/s to the
// floor: an impulse, whose peak in each band comes at a known run, read at the end of runs.
TEST(LiveHost, MetersHoldThePeakThenFall)
{
    const double rate = 48000;
    const std::uint32_t run = 480;
    const std::size_t frames = 8 * 48000;
    Signal impulse{std::vector<float>(frames), std::vector<float>(frames)};
    impulse.left[1000] = impulse.right[1000] = 1.0f;
    Host host(world(), rate, WorkerMode::none);
    host.activate();
    std::vector<float> output;
    std::vector<std::array<float, 3>> readings;  // at the end of each run
    for (std::size_t at = 0; at < frames; at += run) {
        host.process(impulse.left.data() + at, impulse.right.data() + at, run, {run}, output);
        readings.push_back({host.control("meter_low"), host.control("meter_mid"), host.control("meter_high")});
    }
    for (int band = 0; band < 3; ++band) {
        SCOPED_TRACE(meter_symbols[band]);
        // The run of the band's peak; the hold counts from its end.
        std::size_t peak_run = 0;
        double peak = 0.0;
        for (std::size_t r = 0; r < readings.size(); ++r) {
            const double p = band_peak(output, band, r * run, (r + 1) * run);
            if (p > peak) {
                peak = p;
                peak_run = r;
            }
        }
        ASSERT_GT(peak, 0.0);
        for (std::size_t r = peak_run; r < readings.size(); r += 5) {
            const double seconds = double((r - peak_run) * run) / rate;
            const double want = std::max(decibels(peak) - 20.0 * std::max(0.0, seconds - 1.0), -120.0);
            EXPECT_NEAR(readings[r][band], want, 0.01) << seconds << " s after the peak";
        }
        EXPECT_EQ(readings.back()[band], -120.0f);
    }
}

// Values that change while a design is under way are coalesced: the stream ends on the last
// values, within 50 ms of leaving the first.
TEST(LiveHost, ChangesDuringAChangeEndOnTheLastValues)
{
    const double rate = 48000;
    // Long enough for two designs that each take the slow worker's whole allowance.
    const std::size_t frames = 70000, change_at = 12000;
    const Signal signal = noise(frames, 5);
    Host host(world(), rate, WorkerMode::thread);
    host.max_job_frames = 20000;  // a slow worker: every value below comes while a design runs
    host.activate();
    Stream run;
    host.process(signal.left.data(), signal.right.data(), change_at, {256}, run.output);
    std::size_t at = change_at;
    for (const float frequency : {400.0f, 500.0f, 700.0f, 450.0f}) {
        host.set("cross_mid_low", frequency);
        host.process(signal.left.data() + at, signal.right.data() + at, 256, {256}, run.output);
        at += 256;
    }
    host.set("taps_mid", 1501);
    host.process(signal.left.data() + at, signal.right.data() + at, frames - at, {256}, run.output);

    const Stream after = stream(signal, rate, {{"cross_mid_low", 450}, {"taps_mid", 1501}}, WorkerMode::thread, {1024});
    std::size_t end = frames;
    while (end > 0 && frame_equal(run, after, end - 1))
        --end;
    EXPECT_LT(end, frames - std::size_t(rate / 10));
    EXPECT_EQ(host.latency(), after.latency_after);
    if (allocations_counted) {
        EXPECT_EQ(host.run_allocations(), 0u);
    }
}

// Settings that read the same: misordered edges swapped, values beyond a range (infinities
// too) as its limit, values between steps rounded, NaN as the default. And a NaN or
// infinite input sample is heard as silence.
TEST(LiveHost, ControlValuesAreReadThroughTheirRanges)
{
    struct Same {
        Controls given, read;
    };
    const std::vector<Same> cases = {
        {{{"cross_mid_low", 2000}, {"cross_mid_high", 300}}, {{"cross_mid_low", 300}, {"cross_mid_high", 2000}}},
        {{{"adjust", 0}, {"cross_low", 3000}, {"cross_high", 250}}, {{"adjust", 0}, {"cross_low", 250}, {"cross_high", 3000}}},
        {{{"cross_mid_high", 1e9f}}, {{"cross_mid_high", 96000}}},
        {{{"taps_low", -5}}, {{"taps_low", 1}}},
        {{{"taps_high", 300.6f}}, {{"taps_high", 301}}},
        {{{"delay_mid", -3}}, {{"delay_mid", 0}}},
        {{{"delay_low", NAN}}, {{"delay_low", 0}}},
        {{{"level_mid", -3.2f}}, {{"level_mid", -3}}},
        {{{"level_mid", 6}}, {{"level_mid", 0}}},
        {{{"level_low", -45}}, {{"level_low", -20}}},
        {{{"level_high", INFINITY}}, {{"level_high", 0}}},
        {{{"level_low", -INFINITY}}, {{"level_low", -20}}},
        {{{"level_mid", NAN}}, {{"level_mid", -3}}},
        {{{"cross_mid_high", INFINITY}}, {{"cross_mid_high", 96000}}},
        {{{"taps_mid", -INFINITY}}, {{"taps_mid", 1}}},
        {{{"trim_left", 7}}, {{"trim_left", 6}}},
        {{{"trim_right", -INFINITY}}, {{"trim_right", -6}}},
        {{{"trim_right", -2.345f}}, {{"trim_right", -2.3f}}},
        {{{"trim_left", NAN}}, {{"trim_left", 0}}},
        {{{"enabled", NAN}}, {{"enabled", 1}}},
        {{{"enabled", 0.3f}}, {{"enabled", 0}}},
        {{{"mute_low", 0.7f}}, {{"mute_low", 1}}},
        {{{"invert_mid", 0.2f}}, {{"invert_mid", 0}}},
        {{{"adjust", 0.4f}, {"cross_low", 100}}, {{"adjust", 0}, {"cross_low", 100}}},
    };
    const double rate = 48000;
    const Signal signal = noise(20000, 9);
    for (const Same& same : cases) {
        SCOPED_TRACE(testing::Message() << same.given.front().first << " = " << same.given.front().second);
        const Stream given = stream(signal, rate, same.given, WorkerMode::thread, {1024});
        const Stream read = stream(signal, rate, same.read, WorkerMode::thread, {1024});
        EXPECT_TRUE(given.output == read.output);
    }

    Signal spoiled = signal, silenced = signal;
    for (const std::size_t i : {100u, 5000u, 5001u, 12345u}) {
        spoiled.left[i] = i % 2 ? NAN : INFINITY;
        spoiled.right[i + 7] = -INFINITY;
        silenced.left[i] = silenced.right[i + 7] = 0.0f;
    }
    EXPECT_TRUE(stream(spoiled, rate, {}, WorkerMode::thread, {1024}).output ==
                stream(silenced, rate, {}, WorkerMode::thread, {1024}).output);
}

// The description's ranges and defaults are the plug-in's own table.
TEST(LiveHost, DescriptionMatchesTheControlTable)
{
    const LilvPlugin* plugin = world().plugin();
    const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
    ASSERT_EQ(ports, lv2::port_count);
    std::vector<float> minimum(ports), maximum(ports), defaults(ports);
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
    LilvWorld* lilv = world().world();
    LilvNode* range_steps = lilv_new_uri(lilv, "http://lv2plug.in/ns/ext/port-props#rangeSteps");
    for (std::uint32_t i = 0; i < lv2::control_count; ++i) {
        const lv2::ControlRange& range = lv2::control_ranges[i];
        SCOPED_TRACE(range.symbol);
        const std::uint32_t port = world().port_index(range.symbol);
        EXPECT_EQ(port, lv2::first_control + i);
        EXPECT_EQ(minimum[port], range.minimum);
        EXPECT_EQ(maximum[port], range.maximum);
        EXPECT_EQ(defaults[port], range.default_value);
        // The steps a host snaps to: 41 for the levels, 121 for the trims, none declared for
        // whole numbers and toggles.
        LilvNodes* steps = lilv_port_get_value(plugin, lilv_plugin_get_port_by_index(plugin, port), range_steps);
        const int declared = steps != nullptr && lilv_nodes_size(steps) == 1 ? lilv_node_as_int(lilv_nodes_get_first(steps)) : 0;
        lilv_nodes_free(steps);
        const int expected = range.reading == lv2::Reading::level ? 41 : range.reading == lv2::Reading::trim ? 121 : 0;
        EXPECT_EQ(declared, expected);
    }
    lilv_node_free(range_steps);

    // The outputs after the controls, and the designations hosts look for.
    EXPECT_EQ(world().port_index("status"), lv2::port_status);
    EXPECT_EQ(world().port_index("meter_low"), lv2::port_meter_low);
    EXPECT_EQ(world().port_index("meter_mid"), lv2::port_meter_mid);
    EXPECT_EQ(world().port_index("meter_high"), lv2::port_meter_high);
    struct Designated {
        const char* designation;
        lv2::Port port;
    };
    LilvNode* input = lilv_new_uri(lilv, LILV_URI_INPUT_PORT);
    for (const Designated& d : {Designated{LV2_CORE__enabled, lv2::port_enabled},
                                Designated{LV2_CORE__freeWheeling, lv2::port_freewheel}}) {
        SCOPED_TRACE(d.designation);
        LilvNode* designation = lilv_new_uri(lilv, d.designation);
        const LilvPort* port = lilv_plugin_get_port_by_designation(plugin, input, designation);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(lilv_port_get_index(plugin, port), std::uint32_t(d.port));
        lilv_node_free(designation);
    }
    lilv_node_free(input);
}

// The plug-in takes the command-line host's range of rates, 1000 to 768000 Hz, and refuses
// any other in the same words, naming the rate given, through the log.
TEST(LiveHost, TakesTheRatesEveryHostTakesAndRefusesOthersNamingThem)
{
    const std::string range = "1000 to 768000 Hz";
    const std::pair<double, std::string> refused[] = {
        {0.0, "the sample rate of 0 Hz is outside the rates the crossover takes, " + range},
        {999.0, "the sample rate of 999 Hz is outside the rates the crossover takes, " + range},
        {768001.0, "the sample rate of 768001 Hz is outside the rates the crossover takes, " + range},
        {1e12, "the sample rate of 1000000000000 Hz is outside the rates the crossover takes, " + range},
        {-48000.0, "the sample rate of -48000 Hz is outside the rates the crossover takes, " + range},
        {44100.5, "the sample rate of 44100.5 Hz is not a whole number of hertz; the crossover takes whole rates from " + range},
        {double(NAN), "the sample rate is not a number (NaN); the crossover takes " + range},
    };
    for (const auto& [rate, words] : refused) {
        SCOPED_TRACE(rate);
        Host host(world(), rate, WorkerMode::thread);
        EXPECT_EQ(host.instance(), nullptr);
        EXPECT_NE(host.log().find("tessivaneF3: cannot run: " + words + "\n"), std::string::npos) << host.log();
        EXPECT_EQ(host.log_types(), std::vector<std::string>{LV2_LOG__Error});
    }
    for (const double rate : {1000.0, 192000.0, 768000.0}) {
        Host served(world(), rate, WorkerMode::thread);
        EXPECT_NE(served.instance(), nullptr) << rate;
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// run makes no system call: a forked copy of a host, its buffers made beforehand, puts itself
// under strict seccomp (read, write and exit alone are allowed; any other call kills it) and
// runs the plug-in in runs of every length, through whole blocks and ramps of level, mute and
// polarity. The sanitizers' runtimes make calls of their own, so their builds leave it out.
TEST(LiveHost, RunMakesNoSystemCall)
{
    Host host(world(), 48000, WorkerMode::none);
    ASSERT_NE(host.instance(), nullptr);
    host.activate();
    const Signal input = noise(48000);
    const std::vector<std::uint32_t> lengths = random_run_lengths(Host::max_run, 5);
    std::vector<float> interleaved(std::size_t(Host::max_run) * output_channels);
    std::vector<float> warm_up;
    host.process(input.left.data(), input.right.data(), 4096, {512}, warm_up);

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0)
            ::syscall(SYS_exit, 2);
        std::size_t at = 0;
        for (std::size_t i = 0; i < 64; ++i) {
            if (i == 20)
                host.set("level_mid", -12.0f);
            if (i == 30)
                host.set("mute_high", 1.0f);
            if (i == 40)
                host.set("invert_low", 1.0f);
            const std::uint32_t frames = std::min<std::uint32_t>(lengths[i % lengths.size()], Host::max_run);
            if (at + frames > input.left.size())
                at = 0;
            host.run(input.left.data() + at, input.right.data() + at, frames, interleaved.data());
            at += frames;
        }
        ::syscall(SYS_exit, 0);  // the thread's own exit, which strict mode allows
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) + ": a system call in run"
                                : "exit status " + std::to_string(WEXITSTATUS(status)));
}
#endif

// A host that leaves a port unconnected gets silence on the outputs it did connect, not
// whatever their buffers held, and the latency and status ports are written all the same.
TEST(LiveHost, AnUnconnectedPortSilencesTheConnectedOutputs)
{
    Host host(world(), 48000, WorkerMode::thread);
    ASSERT_NE(host.instance(), nullptr);
    host.activate();
    constexpr std::uint32_t frames = 64;
    std::vector<float> kept(frames, 7.0f);
    const std::uint32_t low_left = world().port_index("low_left");
    const std::uint32_t high_right = world().port_index("high_right");
    const std::uint32_t in_right = world().port_index("in_right");
    for (const std::uint32_t missing : {low_left, in_right}) {
        SCOPED_TRACE(missing);
        std::fill(kept.begin(), kept.end(), 7.0f);
        lilv_instance_connect_port(host.instance(), missing, nullptr);
        lilv_instance_connect_port(host.instance(), high_right, kept.data());
        host.set("latency", -1.0f);
        host.set("status", -1.0f);
        lilv_instance_run(host.instance(), frames);
        EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](float v) { return v == 0.0f; }));
        EXPECT_EQ(host.latency(), 490.0f);
        EXPECT_EQ(host.control("status"), 0.0f);
    }
}

#if defined(__x86_64__) || defined(__SSE__)
// Denormals count as zero while run runs, even when the caller keeps them: an input of
// denormal floats comes out as silence (it would come out as denormals otherwise).
TEST(LiveHost, RunFlushesDenormalsToZero)
{
    Signal tiny = noise(8000, 4);
    for (float& v : tiny.left)
        v *= 1e-38f;
    for (float& v : tiny.right)
        v *= 1e-38f;
    const unsigned original = _mm_getcsr();
    _mm_setcsr(original & ~0x8040u);
    const Stream run = stream(tiny, 48000, {{"level_low", 0}, {"level_mid", 0}, {"level_high", 0}}, WorkerMode::thread, {1024});
    _mm_setcsr(original);
    EXPECT_TRUE(std::all_of(run.output.begin(), run.output.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::any_of(tiny.left.begin(), tiny.left.end(), [](float v) { return v != 0.0f; }));
}

// run flushes denormals while it runs and gives the caller's mode back, whatever it was.
TEST(LiveHost, RunLeavesTheCallersFloatingPointModeAsItWas)
{
    const Signal signal = noise(5000, 3);
    Host host(world(), 48000, WorkerMode::thread);
    host.activate();
    std::vector<float> output(std::size_t(Host::max_run) * output_channels);
    const unsigned original = _mm_getcsr();
    for (const unsigned mode : {original & ~0x8040u, original | 0x8040u, (original & ~0x8040u) | 0x6000u}) {
        _mm_setcsr(mode);
        host.run(signal.left.data(), signal.right.data(), 2000, output.data());
        const unsigned after = _mm_getcsr();
        _mm_setcsr(original);
        EXPECT_EQ(after & ~0x3fu, mode & ~0x3fu);  // the exception flags may have been raised
    }
}
#endif

}  // namespace
}  // namespace tessivane::lv2_test
