// One filter bank as the plug-in plays it: the core's Crossover, the settings it was designed
// from, and a queue that turns the core's whole output blocks into any number of frames.
//
// Time is counted in frames of the plug-in's stream (from activation). A bank started at
// frame `start` (0 or a multiple of its block length) holds a block length of silence in its
// queue, so that after it has taken input up to frame t it has output for frame t too: the
// output for frame t is the core's output frame t − block_length, i.e. output frame
// i + block_length() + common_delay() stands for input frame i. Fed from `start`, the output
// is the one a bank running from frame 0 gives from frame start + block_length + kernel_span
// on (the kernels have seen their full history by then).
//
// The queue holds two blocks: the core writes each whole block into the half not being read.
//
// Threading: designed and started on the worker (design allocates), then handed to the audio
// thread, which only calls advance; one thread at a time.
#ifndef TESSIVANE_LV2_LIVE_BANK_H
#define TESSIVANE_LV2_LIVE_BANK_H

#include <cstdint>
#include <vector>

#include "dsp/crossover.h"
#include "lv2/input_history.h"
#include "settings/bank_parameters.h"

namespace tessivane::lv2 {

class LiveBank {
public:
    // Designs the bank and takes its memory. False when the core refuses the settings at
    // this rate or the memory cannot be had. Never throws.
    bool design(std::uint32_t rate, const BankSettings& settings);

    // Forgets the stream and starts it again for input from frame `start`.
    void start(std::uint64_t start);

    // The most frames the next advance may take (at least 1): it never crosses a block end
    // of the core or the end of the queue's storage.
    std::uint32_t room() const
    {
        const std::uint32_t to_block = block_ - crossover_.withheld_frames();
        const std::uint32_t to_end = 2 * block_ - read_;
        return to_block < to_end ? to_block : to_end;
    }

    // Takes input frames [fed(), fed() + frames) from `history` (frames ≤ room()) and
    // returns their output: frames six-channel frames, interleaved LowL … HighR, valid until
    // the next call.
    const double* advance(const InputHistory& history, std::uint32_t frames);
    // The same with frames [fed(), fed() + frames) given as interleaved stereo doubles.
    const double* advance(const double* stereo, std::uint32_t frames);

    // The frame the next advance starts at.
    std::uint64_t fed() const { return fed_; }
    // The delay of the output after the input for every band, before the band delays.
    std::uint32_t latency() const { return block_ + crossover_.common_delay(); }
    std::uint32_t block_length() const { return block_; }
    std::uint32_t kernel_span() const { return crossover_.kernel_span(); }
    const BankSettings& settings() const { return settings_; }

private:
    Crossover crossover_;
    BankSettings settings_{};
    std::vector<double> queue_;  // 2 × block_ six-channel frames
    std::vector<double> input_;  // block_ stereo frames
    std::uint32_t block_ = 0;
    std::uint32_t read_ = 0;   // the queue's next frame out
    std::uint32_t write_ = 0;  // where the core's next block goes: 0 or block_
    std::uint64_t fed_ = 0;
};

}  // namespace tessivane::lv2

#endif
