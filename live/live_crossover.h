// The crossover as a live plug-in plays it, apart from any LV2 type: any number of frames in
// and out per run at the filters' own latency, band gains that ramp, and filter banks
// redesigned away from the audio thread and crossfaded in.
//
// Output. Six channels LowL … HighR, from the core's streaming engine; output frame
// i + latency() stands for input frame i (latency = the filters' common delay, half the
// largest tap count less one; each band keeps its own delay on top, inside its kernel), which
// is the command-line host's aligned output delayed by latency(). Band delays never move the
// latency; only the largest tap count does.
//
// Changes. Levels, mutes and polarity ramp over gain_ramp_seconds. Any other change (edges,
// the tie, tap counts, delays) asks for a new bank: run schedules the design, work designs
// it, allocates, and brings it up to the present from the input history (the last kernel
// length of input and a few partitions more, so the new filters have their full history and
// give what a bank running from the start would, bit for bit), work_response hands it to the
// audio thread, which catches up the few frames since then (at most twice a run's frames plus
// a constant per run) and crossfades from the old bank to the new over crossfade_seconds;
// the old bank goes back to the worker to be freed. When the new bank's latency differs, the old bank fades out over fade_seconds, the
// new latency is reported and the new bank fades in over fade_seconds. One design is in
// flight at a time; values that change meanwhile are designed when it comes back (a stale
// result is dropped), so the last values win. Without a worker (no schedule function), the
// design, the bringing up and the freeing happen in run, which then allocates.
//
// Real time: run takes no lock, allocates nothing (with a worker), makes no system call, and
// takes a time bounded by a constant plus a term in its frames, whatever the state: the
// engine spreads each partition's work over the frames that follow it, a change runs at most
// two banks and catches up a bounded number of frames per run. It flushes denormals to zero
// while it runs.
//
// Threading: run, activate and work_response on the audio thread (activate and the
// construction on the host's instantiation thread, never during run); work on the worker,
// possibly while run runs.
#ifndef TESSIVANE_LIVE_LIVE_CROSSOVER_H
#define TESSIVANE_LIVE_LIVE_CROSSOVER_H

#include <array>
#include <cstdint>
#include <memory>

#include "live/gain_ramp.h"
#include "live/input_history.h"
#include "live/live_bank.h"
#include "live/live_settings.h"

namespace tessivane::live {

constexpr double gain_ramp_seconds = 0.010;
constexpr double crossfade_seconds = 0.020;
constexpr double fade_seconds = 0.015;  // out, and again in, when the latency changes

class LiveCrossover {
public:
    // Hands `size` bytes to the other thread (the host copies them). False when it cannot.
    using Send = bool (*)(void* context, std::uint32_t size, const void* message);

    LiveCrossover() = default;
    ~LiveCrossover();
    LiveCrossover(const LiveCrossover&) = delete;
    LiveCrossover& operator=(const LiveCrossover&) = delete;

    // Takes the rate and all memory but the banks' to come. Null on success; otherwise what
    // stands in the way (the rate is 0, or the longest kernel the controls allow is beyond
    // max_kernel_length at this rate, or no memory).
    const char* initialise(std::uint32_t rate, const LiveSettings& initial, const BankSettings& largest);
    // The worker's schedule function, or null to design in run.
    void use_worker(Send schedule, void* context);

    // Starts the stream afresh (frame 0), with a bank designed now for `settings`.
    void activate(const LiveSettings& settings);
    void run(const float* left, const float* right, float* const outputs[band_channels], std::uint32_t frames,
             const LiveSettings& settings);
    // The latency of the output this run ended with, in frames.
    std::uint32_t latency() const { return reported_latency_; }

    // The worker's side: designs and brings up a bank, or frees one.
    void work(std::uint32_t size, const void* message, Send respond, void* context);
    void work_response(std::uint32_t size, const void* message);

    std::uint32_t rate() const { return rate_; }
    // For the tests and benchmarks: whether a change is under way (designing or fading).
    bool changing() const { return job_in_flight_ || next_ != nullptr; }

private:
    void produce(const double* stereo, float* const outputs[band_channels], std::uint32_t at, std::uint32_t frames);
    void emit(const double* old_frames, const double* new_frames, float* const outputs[band_channels],
              std::uint32_t at, std::uint32_t frames);
    void catch_up(std::uint64_t until, std::uint64_t budget);
    void request_design();
    void accept(LiveBank* bank);
    void finish_transition();
    void retire(LiveBank* bank);
    void retry_retired();
    LiveBank* design_bank(const BankSettings& settings) const;
    bool bring_up(LiveBank& bank) const;

    std::uint32_t rate_ = 0;
    InputHistory history_;
    std::unique_ptr<double[]> piece_;  // the run's input piece as interleaved stereo doubles
    LiveBank* current_ = nullptr;
    LiveBank* next_ = nullptr;  // the bank being caught up or faded in

    Send schedule_ = nullptr;
    void* schedule_context_ = nullptr;
    bool job_in_flight_ = false;
    std::uint32_t epoch_ = 0;  // counts activations; results of an older one are dropped

    BankSettings requested_{};  // what the controls ask for now
    BankSettings failed_{};     // the last settings whose design failed, not tried again
    bool has_failed_ = false;

    // The transition to next_, counted in frames once next_ plays along.
    bool latency_change_ = false;
    std::uint32_t fade_position_ = 0;
    std::uint32_t fade_length_ = 0;
    std::uint32_t crossfade_frames_ = 1;
    std::uint32_t fade_frames_ = 1;

    std::array<GainRamp, band_count> gains_{};
    std::uint32_t ramp_frames_ = 1;
    bool first_run_ = true;

    std::uint32_t reported_latency_ = 0;

    // Banks to free whose message the worker could not take yet.
    std::array<LiveBank*, 8> retired_{};
};

}  // namespace tessivane::live

#endif
