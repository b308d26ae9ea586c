// The crossover as a live plug-in plays it, apart from any plug-in format: any number of frames in
// and out per run at the filters' own latency, band gains that ramp, and filter banks
// redesigned away from the audio thread and crossfaded in.
//
// Output. Two channels per band (three ways LowL … HighR, two ways LowL … HighR, four ways
// SubL … HighR; the topology is the initial settings' and stays), from the core's streaming
// engine; output frame
// i + latency() stands for input frame i (latency = the filters' common delay, half the
// largest tap count less one; each band keeps its own delay on top, inside its kernel), which
// is the command-line host's aligned output delayed by latency(). Band delays never move the
// latency; only the largest tap count does.
//
// Changes. Levels, mutes, polarity and trims ramp over gain_ramp_seconds (each output
// channel has its own gain), and so does a band's mono switch: its two channels move from
// their own signal to the mean of both sides' (taken after the gains) in a straight line. Any other change (edges, the tie, tap counts, delays) asks for
// a new bank, designed off the audio thread by the BankDesigner (bank_designer.h: the
// requests, the mailbox, the graveyard, resending and backing off) and brought up to the
// present from the input history (the last kernel length of input and a few partitions
// more, so the new filters have their full history and give what a bank running from the
// start would, bit for bit); the audio thread takes it in a later run, catches up the few
// frames since (at most twice a run's frames plus a constant per run) and crossfades from
// the old bank to the new over crossfade_seconds; the old bank goes back to the designer's
// graveyard. When the new bank's latency differs, the old bank fades out over fade_seconds,
// the new latency is reported and the new bank fades in over fade_seconds.
//
// Every change lands, whatever the host does with the messages (see bank_designer.h); a
// bank whose answer never comes is freed at deactivate or with the engine. A result is used
// if it is newer than what plays, even when the values have moved on meanwhile (the newest
// values are then designed next, so continuous automation moves the filters at the design
// rate); one for values that play already, or from before an activation, is dropped. A
// design that fails (no memory, or a worker that cannot keep up with the stream) is said
// once and tried again after a back-off while the values stay; any new values are tried at
// once.
//
// Without a worker (no schedule function), new banks are designed only at activation, so run
// never allocates; until the host activates again the change waits (status() says so). While
// the host freewheels (runs faster than real time, exporting), run designs and brings up the
// banks itself, since real time does not hold then and a worker could never keep up.
//
// The engine is three parts: the designer, the transition from one bank to the next (the
// catch-up and the crossfade or fades) and the gain output (each channel's ramp, written as
// floats). The methods named for a plug-in's lifecycle (activate, work, work_response) are
// the adapter's words; they forward to the designer.
//
// Status. status() tells a host what to show: fine; a warning in force (the bank playing has
// warnings: settings that probably do not do what was meant, such as bass on the tweeter); or
// a change waiting or failed. Warnings and failures are said through the reporter, off the
// audio thread, once per change.
//
// The crossfade is linear (the weights sum to 1), not equal-power (their squares sum to 1):
// the two banks filter the same input with filters that differ a little, so their outputs
// are nearly the same signal and add in amplitude; weights that sum to 1 keep the level
// steady, where equal-power ones would lift it by up to 3 dB halfway through.
//
// Real time: run takes no lock, allocates nothing (unless freewheeling), makes no system
// call, and takes a time bounded by a constant plus a term in its frames, whatever the
// state: the engine spreads each partition's work over the frames that follow it, a change
// runs at most two banks and catches up a bounded number of frames per run. It flushes
// denormals to zero while it runs.
//
// Threading: run and work_response on the audio thread; initialise, activate, deactivate and
// the destructor on the host's instantiation thread, never during run (activate and
// deactivate may overlap work); work on the worker, possibly while run runs.
#ifndef TESSIVANE_LIVE_LIVE_CROSSOVER_H
#define TESSIVANE_LIVE_LIVE_CROSSOVER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "live/bank_designer.h"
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
    using Send = BankDesigner::Send;
    using Severity = BankDesigner::Severity;
    using Report = BankDesigner::Report;

    enum class Status : std::uint32_t {
        fine = 0,
        warning = 1,  // the bank playing has warnings
        waiting = 2,  // a change is waiting, being designed or fading in, or failed
    };

    LiveCrossover() = default;
    ~LiveCrossover();
    LiveCrossover(const LiveCrossover&) = delete;
    LiveCrossover& operator=(const LiveCrossover&) = delete;

    // Takes the rate and all memory but the banks' to come, and starts the stream with a
    // bank for `initial`. `largest` is the largest bank the host's controls can ask for: the
    // input history is sized for it. Null on success; otherwise what stands in the way (the
    // rate is 0, or `largest`'s kernel is beyond max_kernel_length at this rate, or no memory).
    // The topology is initial's (2 … 4 ways) and `largest` must have it; settings of another
    // topology given later are not played (the engine plays on as before).
    const char* initialise(std::uint32_t rate, const LiveSettings& initial, const BankRequest& largest);
    // The frames the host says each run brings (0: it does not say), for every bank to fit
    // its partitions to; before initialise.
    void expect_calls(std::uint32_t frames) { designer_.expect_calls(frames); }
    // The worker's schedule function, or null to design only at activation.
    void use_worker(Send schedule, void* context);
    // Where warnings and failures are said; none by default.
    void use_reporter(Report report, void* context);

    // Starts the stream afresh (frame 0), with a bank for `settings`, designed now unless one
    // is at hand. When the design fails the previous bank plays on and the change is tried
    // again in run.
    void activate(const LiveSettings& settings);
    // The stream has stopped: frees the banks waiting in the mailbox and the graveyard.
    void deactivate();
    // Whether the host runs faster than real time (its freewheeling port); from the next run.
    void freewheel(bool on) { designer_.freewheel(on); }
    // outputs: channels() buffers of `frames` floats, a band's left then its right.
    void run(const float* left, const float* right, float* const* outputs, std::uint32_t frames,
             const LiveSettings& settings);
    // The topology, from initialise: its bands and their output channels.
    int bands() const { return bands_; }
    int channels() const { return stereo_channels * bands_; }
    // The latency of the output this run ended with, in frames.
    std::uint32_t latency() const { return reported_latency_; }
    // What a host shows, as of the last run.
    Status status() const;

    // The worker's side: designs and brings up a bank, and frees the banks in the graveyard.
    void work(std::uint32_t size, const void* message, Send respond, void* context)
    {
        designer_.carry_out(size, message, respond, context);
    }
    void work_response(std::uint32_t size, const void* message) { designer_.receive_answer(size, message); }

    std::uint32_t rate() const { return rate_; }
    // For the tests and benchmarks: whether a change is under way (designing or fading).
    bool changing() const;

    // Banks the engine holds now (playing, in the mailbox or the graveyard), for the tests.
    std::size_t banks_held() const;

private:
    // The two banks' weights at one frame of a transition.
    struct Weights {
        double old_bank;
        double new_bank;
    };

    void play_piece(const double* stereo, float* const* outputs, std::uint32_t at, std::uint32_t frames);
    void write_output(const double* old_frames, const double* new_frames, float* const* outputs,
                      std::uint32_t at, std::uint32_t frames);
    void write_ramping(const double* frames, float* const* outputs, std::uint32_t at,
                       std::uint32_t count);
    void write_transition(const double* old_frames, const double* new_frames, float* const* outputs,
                          std::uint32_t at, std::uint32_t count);
    // One frame: the weighted sum of the two banks' channels, each channel times its gain
    // (which moves one frame on), the mono bands mixed, as floats to outputs[channel][index].
    void write_frame(const double* old_frame, const double* new_frame, Weights weights,
                     float* const* outputs, std::uint32_t index);
    // The steady path's mono bands, over what write_bands wrote.
    void write_mono_bands(const double* frames, const double* gains, float* const* outputs, std::uint32_t at,
                          std::uint32_t count);
    Weights transition_weights(std::uint32_t position) const;

    // The bank the engine heads for: the one fading in, or the one playing.
    const LiveBank& heading() const { return next_ ? *next_ : *current_; }
    // What the designer has finished, then a new request (or, freewheeling, a design here).
    void follow_designs();
    void request_design();
    void catch_up(std::uint64_t until, std::uint64_t budget);
    // Starts the transition to `bank`, if one came.
    void accept(std::unique_ptr<LiveBank> bank);
    void finish_transition();

    std::uint32_t rate_ = 0;
    InputHistory history_;
    std::unique_ptr<double[]> piece_;  // the run's input piece as interleaved stereo doubles
    std::unique_ptr<LiveBank> current_;
    std::unique_ptr<LiveBank> next_;  // the bank being caught up or faded in

    BankRequest requested_{};  // what the host asks for now
    BankDesigner designer_;     // after history_, which it reads

    // The transition to next_, counted in frames once next_ plays along.
    bool latency_change_ = false;
    std::uint32_t fade_position_ = 0;
    std::uint32_t fade_length_ = 0;
    std::uint32_t crossfade_frames_ = 1;
    std::uint32_t fade_frames_ = 1;

    int bands_ = band_count;
    std::array<GainRamp, most_band_channels> gains_{};
    // Per band how far it is summed to mono: 0 its own two sides, 1 both the mean.
    std::array<GainRamp, most_bands> mono_{};
    bool any_mono_ = false;  // some band is mono or moving to or from it
    std::uint32_t ramp_frames_ = 1;
    bool first_run_ = true;

    std::uint32_t reported_latency_ = 0;
};

}  // namespace tessivane::live

#endif
