// The streaming engine: any number of stereo frames in, the same number of six-channel frames
// out, with no delay of its own. Band channel output_channel(b, c) at frame t is
//   sum over k < length of kernel_b[k] · input_c[t − k]
// counted from the first frame after prepare or reset (earlier input counts as 0), so the
// only latency is the kernels' own: common_delay() plus the band's delay.
//
// Partitioned convolution (after Gardner, "Efficient convolution without input-output
// delay"): the kernels' first head_taps taps are applied in the time domain in the call that
// brings the input; the rest is cut into levels of partitions whose size doubles from
// first_partition up to a largest size, each level a frequency-domain delay line per input
// channel (shared by the three bands) transformed once per partition of input. A level of
// partition size B starts 2B taps into the kernel, so the work of one partition of input,
// begun when the partition is complete, is due only B frames later: it is spread over the
// frames of the following calls in proportion to their length, and finished at the latest
// when due. A call's cost is thus bounded by a constant (one transform of the largest
// partition) plus a term in its frames, whatever the state.
//
// Bad input as in the block engine: a sample whose magnitude lies outside
// [min_input_magnitude, max_input_magnitude] is taken as 0, and an output value that is not
// finite is written as 0.
//
// The output is the same, bit for bit, however the input is cut into calls.
//
// Memory: prepare takes all of it; process and reset never allocate, lock or make a system
// call. Threading: one thread at a time per object; prepare may run on a worker while another
// object processes on the audio thread.
#ifndef TESSIVANE_DSP_STREAMING_CONVOLVER_H
#define TESSIVANE_DSP_STREAMING_CONVOLVER_H

#include <cstddef>
#include <cstdint>

#include "dsp/bands.h"
#include "dsp/crossover_kernels.h"
#include "dsp/growable_buffer.h"

namespace tessivane {

class StreamingConvolver {
public:
    StreamingConvolver();
    ~StreamingConvolver();
    StreamingConvolver(const StreamingConvolver&) = delete;
    StreamingConvolver& operator=(const StreamingConvolver&) = delete;

    // Takes the kernels' partitions and all the memory process needs; the stream starts
    // afresh. `largest_call` is the most frames one process call will bring (at least 1);
    // longer calls are still taken, in pieces. False, leaving the object as it was, when the
    // kernels are not designed or the memory cannot be had.
    bool prepare(const CrossoverKernels& kernels, std::uint32_t largest_call);
    bool prepared() const { return rate_ != 0; }

    // Takes `frames` interleaved stereo frames and writes `frames` interleaved six-channel
    // frames (LowL … HighR, unity gain) to `bands`, which must not overlap `stereo`. Does
    // nothing when not prepared.
    void process(const double* stereo, double* bands, std::uint32_t frames);
    // Forgets the input heard; the partitions stay.
    void reset();

    std::uint32_t rate() const { return rate_; }
    std::uint32_t length() const { return length_; }
    std::uint32_t common_delay() const { return common_delay_; }
    // Frames since prepare or reset.
    std::uint64_t position() const { return position_; }
    std::size_t memory_bytes() const;

private:
    struct Level;
    struct State;

    std::uint32_t rate_ = 0;
    std::uint32_t length_ = 0;
    std::uint32_t common_delay_ = 0;
    std::uint64_t position_ = 0;
    State* state_ = nullptr;
};

}  // namespace tessivane

#endif
