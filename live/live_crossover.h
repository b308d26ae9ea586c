// The crossover as a live plug-in plays it, apart from any plug-in format: any number of frames in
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
// the old bank goes back to the worker to be freed. When the new bank's latency differs, the
// old bank fades out over fade_seconds, the new latency is reported and the new bank fades in
// over fade_seconds. One design is in flight at a time; values that change meanwhile are
// designed when it comes back (a stale result is dropped), so the last values win. Without a
// worker (no schedule function), the design, the bringing up and the freeing happen in run,
// which then allocates.
//
// The crossfade is linear (the weights sum to 1), not equal-power (their squares sum to 1):
// the two banks filter the same input with filters that differ a little, so their outputs
// are nearly the same signal and add in amplitude; weights that sum to 1 keep the level
// steady, where equal-power ones would lift it by up to 3 dB halfway through.
//
// Messages. What run sends the worker and the worker answers is copied byte by byte by the
// host, so a bank travels as a pointer: the message is the bank's only owner from the moment
// it is sent (the sender lets go only when the host has taken the message) until the other
// side reads it (and takes it at once). A bank the worker cannot take is parked, in a bounded
// place (see parked_).
//
// Real time: run takes no lock, allocates nothing (with a worker), makes no system call, and
// takes a time bounded by a constant plus a term in its frames, whatever the state: the
// engine spreads each partition's work over the frames that follow it, a change runs at most
// two banks and catches up a bounded number of frames per run. It flushes denormals to zero
// while it runs.
//
// Threading: run and work_response on the audio thread; initialise, activate and deactivate
// on the host's instantiation thread, never during run; work on the worker, possibly while
// run runs.
#ifndef TESSIVANE_LIVE_LIVE_CROSSOVER_H
#define TESSIVANE_LIVE_LIVE_CROSSOVER_H

#include <array>
#include <cstddef>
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
    ~LiveCrossover() = default;
    LiveCrossover(const LiveCrossover&) = delete;
    LiveCrossover& operator=(const LiveCrossover&) = delete;

    // Takes the rate and all memory but the banks' to come, and starts the stream with a
    // bank for `initial`. `largest` is the largest bank the host's controls can ask for: the
    // input history is sized for it. Null on success; otherwise what stands in the way (the
    // rate is 0, or `largest`'s kernel is beyond max_kernel_length at this rate, or no memory).
    const char* initialise(std::uint32_t rate, const LiveSettings& initial, const BankSettings& largest);
    // The worker's schedule function, or null to design in run.
    void use_worker(Send schedule, void* context);

    // Starts the stream afresh (frame 0), with a bank designed now for `settings`.
    void activate(const LiveSettings& settings);
    // The stream has stopped: frees the banks the worker could not be given.
    void deactivate();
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
    // The two banks' weights at one frame of a transition.
    struct Weights {
        double old_bank;
        double new_bank;
    };

    // Runs the banks over one piece of the run's input (the current bank, and the next one
    // once it has caught up) and writes the piece's output; ends the transition at its last
    // frame.
    void play_piece(const double* stereo, float* const outputs[band_channels], std::uint32_t at, std::uint32_t frames);
    // The output of `frames` frames, by what the moment needs: one bank at steady gains, one
    // bank while gains ramp, or the two banks of a transition mixed.
    void write_output(const double* old_frames, const double* new_frames, float* const outputs[band_channels],
                      std::uint32_t at, std::uint32_t frames);
    void write_ramping(const double* frames, float* const outputs[band_channels], std::uint32_t at,
                       std::uint32_t count);
    void write_transition(const double* old_frames, const double* new_frames, float* const outputs[band_channels],
                          std::uint32_t at, std::uint32_t count);
    // One frame: the weighted sum of the two banks' six channels, each band times its gain
    // (which moves one frame on), as floats to outputs[channel][index].
    void write_frame(const double* old_frame, const double* new_frame, Weights weights,
                     float* const outputs[band_channels], std::uint32_t index);
    Weights transition_weights(std::uint32_t position) const;

    void catch_up(std::uint64_t until, std::uint64_t budget);
    void request_design();
    void accept(std::unique_ptr<LiveBank> bank);
    void finish_transition();
    // Hands a bank that no longer plays to the worker to free, or parks it when the worker
    // cannot take it now; frees it here when there is no worker.
    void retire(std::unique_ptr<LiveBank> bank);
    void retry_parked();
    bool parking_free() const;
    std::unique_ptr<LiveBank> design_bank(const BankSettings& settings) const;
    bool bring_up(LiveBank& bank) const;

    std::uint32_t rate_ = 0;
    InputHistory history_;
    std::unique_ptr<double[]> piece_;  // the run's input piece as interleaved stereo doubles
    std::unique_ptr<LiveBank> current_;
    std::unique_ptr<LiveBank> next_;  // the bank being caught up or faded in

    Send schedule_ = nullptr;
    void* schedule_context_ = nullptr;
    bool job_in_flight_ = false;
    std::uint32_t epoch_ = 0;  // counts activations; results of an older one are dropped

    BankSettings requested_{};  // what the host asks for now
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

    // Banks retired while the worker's queue was full, freed by a later run's retry, by
    // deactivate or with the engine. Each design retires at most one bank (the one it
    // replaces, or its own when dropped), and a design starts only while a place is free, so
    // the places never run out; a host whose queue stays full holds redesigns back once all
    // are taken.
    static constexpr std::size_t parking_places = 4;
    std::array<std::unique_ptr<LiveBank>, parking_places> parked_{};
};

}  // namespace tessivane::live

#endif
