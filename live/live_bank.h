// One filter bank as the plug-in plays it: the bank's kernels, the core's streaming engine on
// them, and the settings they were designed from.
//
// Time is counted in frames of the plug-in's stream (from activation). The output for frame t
// is written in the same call that brings input frame t, with no delay of the engine's own:
// output frame i + latency() (the filters' common delay) stands for input frame i, each band
// keeping its own delay on top.
//
// A bank started at frame `start` gives, from frame `start` + length() − 1 on, the output a
// bank fed from frame 0 gives; started at start_for(now) (on the grid of the engine's largest
// partition, far enough back for every partition's sums), it gives it bit for bit from frame
// `now` on: the engine's partitions then meet the same blocks of input at the same places.
//
// Threading: designed and started on the worker (design allocates), then handed to the audio
// thread, which only calls advance; one thread at a time.
#ifndef TESSIVANE_LIVE_LIVE_BANK_H
#define TESSIVANE_LIVE_LIVE_BANK_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dsp/crossover_kernels.h"
#include "dsp/streaming_convolver.h"
#include "live/input_history.h"
#include "live/live_settings.h"

namespace tessivane::live {

class LiveBank {
public:
    // The most frames one advance may take.
    static constexpr std::uint32_t max_frames = InputHistory::max_piece;
    // The most frames start_for(now) lies before `now` for a kernel of `length` taps: the
    // kernel, padded to the engine's largest partition; the two partitions a level's output
    // runs past the padded kernel (see reach_); and the rounding down to a partition.
    static constexpr std::uint64_t max_lead(std::uint64_t length)
    {
        return length + 4 * std::uint64_t(StreamingConvolver::max_partition);
    }

    // Designs the bank, takes its memory and works out its warnings (what the settings do
    // that the user probably did not mean). False when the core refuses the settings at this
    // rate or the memory cannot be had.
    // `host_calls` is the frames the host says each call brings (0: it does not say), which
    // the streaming engine fits its partitions to.
    bool design(std::uint32_t rate, const BankRequest& settings, std::uint32_t host_calls = 0);

    // Forgets the stream and starts it again for input from frame `start`.
    void start(std::uint64_t start);
    // The latest frame at or before `now` to start from so that the output is exact at `now`.
    std::uint64_t start_for(std::uint64_t now) const;

    // Takes input frames [fed(), fed() + frames) from `history` (frames ≤ max_frames) and
    // returns their output: frames frames of channels() values, interleaved (three ways LowL
    // … HighR), valid until the next call.
    const double* advance(const InputHistory& history, std::uint32_t frames);
    // The same with frames [fed(), fed() + frames) given as interleaved stereo doubles.
    const double* advance(const double* stereo, std::uint32_t frames);

    // The frame the next advance starts at.
    std::uint64_t fed() const { return start_ + convolver_.position(); }
    // The delay of the output after the input for every band, before the band delays.
    std::uint32_t latency() const { return convolver_.common_delay(); }
    std::uint32_t length() const { return convolver_.length(); }
    // The bands and the channels of each output frame, two per band.
    int bands() const { return kernels_.bands(); }
    int channels() const { return kernels_.channels(); }
    const BankRequest& settings() const { return settings_; }

    // Which request the bank answers (its serial number) and in which activation of the
    // stream it was brought up.
    void tag(std::uint64_t serial, std::uint32_t epoch)
    {
        serial_ = serial;
        epoch_ = epoch;
    }
    std::uint64_t serial() const { return serial_; }
    std::uint32_t epoch() const { return epoch_; }

    // The warnings, a line each; read anywhere once the bank is handed over.
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    CrossoverKernels kernels_;
    StreamingConvolver convolver_;
    BankRequest settings_{};
    std::unique_ptr<double[]> output_;  // max_frames frames of up to most_band_channels
    std::unique_ptr<double[]> input_;   // max_frames stereo frames
    std::uint64_t start_ = 0;
    // Starts are multiples of alignment_ (the largest partition), at least reach_ frames
    // (the padded kernel and two partitions) before the first exact frame.
    std::uint32_t alignment_ = 1;
    std::uint64_t reach_ = 0;
    std::uint64_t serial_ = 0;
    std::uint32_t epoch_ = 0;
    std::vector<std::string> warnings_;
};

}  // namespace tessivane::live

#endif
