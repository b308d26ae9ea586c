// The one LV2 host of the plug-in's tests, benchmarks and comparisons, on lilv: it loads the
// bundle from LV2_PATH as a host would, instantiates it with URID map, log and (optionally)
// the worker, connects every port and runs it on the calling thread, the "audio thread".
//
// Worker. The host's worker is the tests' shared fake (tests/support/fake_worker.h), bound
// here to LV2's worker interface. With WorkerMode::thread the plug-in's jobs run on a second
// thread; the host hands the responses to the plug-in before each run, as hosts do. So that
// a test runs as fast as the machine allows yet behaves like real time (where the worker has
// a whole quantum of wall time per run), the audio thread waits for the worker once a job has
// been outstanding for more than max_job_frames of audio. With WorkerMode::manual the jobs wait until work()
// runs them on the caller's thread (a benchmark's untimed part). With WorkerMode::none the
// plug-in has no worker.
//
// A hostile worker. set_faults makes the host's worker misbehave as hosts have been seen to:
// jobs and answers refused (the call returns an error), dropped (accepted, then never run or
// handed over), late (held back for a number of the audio's frames), or lost when the host
// deactivates (lose_at_restart). A count n means one message in n, at random from a fixed
// seed (1: every one).
// unpaced() makes the host run faster than real time, the audio thread never waiting for
// the worker, and sets the plug-in's freewheel port.
//
// Allocations. Every operator new and malloc on the audio thread while the plug-in's run
// executes is counted (run_allocations()), through replacements a test executable defines
// (counting_allocations says when they count); elsewhere the count stays 0.
//
// Threading: one Host per test; its methods on the test's thread only.
#ifndef TESSIVANE_TESTS_LV2_LILV_HOST_H
#define TESSIVANE_TESTS_LV2_LILV_HOST_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "tests/support/fake_worker.h"

namespace tessivane::lv2_test {

constexpr char plugin_uri[] = "urn:tessivane:tessivaneF3";
constexpr int input_channels = 2;
constexpr int output_channels = 6;  // the three-way plug-in's
constexpr int most_output_channels = 8;  // the four-way plug-in's

// Counts allocations on the thread that set counting_allocations (the count is kept by the
// replacement allocation functions of a test that defines them).
extern thread_local bool counting_allocations;
extern thread_local std::uint64_t counted_allocations;

// The plug-in as lilv finds it; one per test program.
class PluginWorld {
public:
    // The plug-in of `uri`: the three-way one unless said.
    explicit PluginWorld(const char* uri = plugin_uri);
    ~PluginWorld();
    // Its audio outputs.
    int output_count() const { return outputs_; }
    const LilvPlugin* plugin() const { return plugin_; }
    LilvWorld* world() const { return world_; }
    std::uint32_t port_index(const char* symbol) const;  // aborts the test program when missing
    bool has_port(const char* symbol) const;

private:
    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    int outputs_ = 0;
};

enum class WorkerMode { none, thread, manual };

// The delays in frames of audio.
using test_support::WorkerFaults;

// Stereo input for a host to play.
struct Signal {
    std::vector<float> left, right;
};
// Uniform noise within ±0.5, the same for the same seed.
Signal noise(std::size_t frames, unsigned seed = 7);

class Host {
public:
    // A null instance() when the plug-in refused the rate. A `stated_block` other than 0 is
    // offered through the options feature as buf-size's nominal block length (max_run its
    // largest), as a host that says how long its runs are.
    Host(const PluginWorld& world, double rate, WorkerMode mode, std::int32_t stated_block = 0);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    LilvInstance* instance() const { return instance_; }
    // What the plug-in wrote through the log feature, and each call's type (a log: URI).
    const std::string& log() const { return log_text_; }
    const std::vector<std::string>& log_types() const { return log_types_; }

    void set(const char* symbol, float value);
    float control(const char* symbol) const;
    void activate();
    void deactivate();

    // Runs the plug-in over `frames` input frames (left and right) in runs of the given
    // lengths, taken in turn; appends the outputs (channels() of them), interleaved, to `output`.
    void process(const float* left, const float* right, std::size_t frames,
                 const std::vector<std::uint32_t>& run_lengths, std::vector<float>& output);
    // One run of `frames` frames at most max_run.
    void run(const float* left, const float* right, std::uint32_t frames, float* interleaved);
    // The plug-in's run alone, on what the input buffers hold, leaving its output in the
    // output buffers: for a benchmark that times the run and nothing around it.
    void run_in_place(std::uint32_t frames);
    float* input(int channel) { return inputs_[channel].data(); }
    const float* output(int channel) const { return outputs_[channel].data(); }

    // lilv_state_restore: the state's port values go into the control ports and, unless
    // `ports_only`, the rest to the plug-in's state interface.
    void restore(const LilvState* state, bool ports_only = false);
    // lilv_state_new_from_instance: the plug-in's state and the control ports' values; the
    // caller frees it (lilv_state_free).
    LilvState* save();
    LV2_URID_Map* urid_map() { return &map_; }

    float latency() const { return controls_[latency_port_]; }
    int channels() const { return channels_; }
    std::uint64_t run_allocations() const { return run_allocations_; }
    // Waits until the worker has answered every job and hands the answers over.
    void settle();
    // WorkerMode::manual: runs the jobs scheduled so far, then hands their answers over.
    void work();

    // The worker's faults from now on (none at first).
    void set_faults(const WorkerFaults& faults);
    // From now on the audio thread never waits for the worker, and the plug-in is told the
    // host freewheels (when it has the port).
    void unpaced();
    std::uint64_t frames_run() const { return frames_run_; }

    static constexpr std::uint32_t max_run = 8192;
    std::uint64_t max_job_frames = 4800;

private:
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data);
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri);
    static void set_port_value(const char* symbol, void* host, const void* value, std::uint32_t size,
                               std::uint32_t type);
    static const void* port_value(const char* symbol, void* host, std::uint32_t* size, std::uint32_t* type);
    static int log_printf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...);
    static int log_vprintf(LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args);
    static void run_job(void* context, const test_support::WorkerMessage& job);
    static void deliver(void* context, const test_support::WorkerMessage& answer);

    const PluginWorld& world_;
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    WorkerMode mode_ = WorkerMode::none;
    std::vector<float> controls_;
    std::uint32_t latency_port_ = 0;
    std::array<std::vector<float>, input_channels> inputs_;
    std::array<std::vector<float>, most_output_channels> outputs_;
    int channels_ = output_channels;
    std::vector<std::string> uris_;
    std::string log_text_;
    std::vector<std::string> log_types_;
    std::uint64_t run_allocations_ = 0;

    LV2_URID_Map map_{};
    LV2_Log_Log log_{};
    LV2_Worker_Schedule schedule_{};
    LV2_Feature map_feature_{}, log_feature_{}, schedule_feature_{}, options_feature_{};
    std::int32_t block_lengths_[2] = {};
    LV2_Options_Option options_[3] = {};

    test_support::FakeWorker fake_{run_job, deliver, this, 1};
    std::uint64_t frames_outstanding_ = 0;  // audio since the oldest unanswered job
    std::uint64_t frames_run_ = 0;
};

}  // namespace tessivane::lv2_test

#endif
