// The streaming engine: any number of stereo frames in, the same number of six-channel frames
// out, with no delay of its own. Band channel output_channel(b, c) at frame t is
//   sum over k < length of kernel_b[k] · input_c[t − k]
// counted from the first frame after prepare or reset (earlier input counts as 0), so the
// only latency is the kernels' own: common_delay() plus the band's delay.
//
// Partitioned convolution (after Gardner, "Efficient convolution without input-output
// delay"): the kernels' first head_taps taps are applied in the time domain in the call that
// brings the input; the rest is cut into levels of partitions whose size grows fourfold from
// first_partition up to a largest size, each level a frequency-domain delay line per input
// channel (shared by the three bands), into which each block of input of the level's size is
// transformed once. A level of partition size B starts 2B taps into the kernel, so the work
// for one block of input (two transforms, the products with every partition, six inverse
// transforms), begun when the block is complete, is due only B frames later. That work is cut
// into tasks of bounded size (the transforms in steps, staged_dft.h; the products and the
// output in chunks), paid for from one budget that grows with the frames: each task goes to
// the level furthest behind, and a job is finished at the latest when due. A call's cost is
// thus bounded by a constant (about one task, at most a transform of StagedDft::largest_leaf
// values) plus a term in its frames, whatever the state.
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
#include "dsp/staged_dft.h"

namespace tessivane {

class StreamingConvolver {
public:
    // The partition size of the first level; the kernels' first 2 × first_partition taps are
    // the head, applied in the time domain.
    static constexpr std::uint32_t first_partition = 32;
    static_assert(first_partition % 8 == 0, "the head is filtered in whole groups of eight frames");
    static constexpr std::uint32_t head_taps = 2 * first_partition;
    // Levels grow their partition size fourfold up to a largest size chosen for the kernel length
    // (at most max_partition), which then takes as many partitions as the kernel needs.
    static constexpr std::uint32_t max_partition = std::uint32_t(1) << 15;
    static constexpr int max_levels = 16;

    StreamingConvolver() = default;
    StreamingConvolver(const StreamingConvolver&) = delete;
    StreamingConvolver& operator=(const StreamingConvolver&) = delete;

    // Takes the kernels' partitions and all the memory process needs; the stream starts
    // afresh. `largest_call` is the most frames one process call is expected to bring (at
    // least 1); longer calls are still taken. False, leaving the object as it was, when the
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
    std::uint32_t largest_call() const { return largest_call_; }
    // Frames since prepare or reset.
    std::uint64_t position() const { return position_; }
    // The levels in use and the partition size and count of each, for tests and benchmarks.
    int levels() const { return level_count_; }
    std::uint32_t partition_size(int level) const { return levels_[level].size; }
    std::uint32_t partition_count(int level) const { return levels_[level].count; }
    std::size_t memory_bytes() const;

private:
    // One step of a level's job: a step of a forward transform of one channel's block, the
    // products of one partition over one chunk of the spectra, a step of an inverse transform
    // of one band channel's sum, or the hand-over of one chunk of that channel's output.
    struct Task {
        enum Kind : std::uint8_t { forward, products, inverse, output } kind;
        std::uint8_t channel;  // input channel, or band channel
        std::uint32_t index;   // transform step, partition, or chunk
        std::uint32_t chunk;   // the products' chunk
        double cost;           // about the operations it takes
    };

    // One level: partitions of `size` taps from tap `offset` = 2 × size on, transformed to
    // 2 × size values; its frequency-domain delay line; the products summed for one block of
    // input; the output it has finished, ahead of the frames being written.
    struct Level {
        std::uint32_t size = 0;
        std::uint32_t count = 0;
        std::uint32_t offset = 0;
        std::uint32_t chunk = 0;    // values of the spectra per products task
        GrowableBuffer partitions;  // count × band_count spectra; zero ones are skipped
        GrowableBuffer nonzero;     // count × band_count flags
        GrowableBuffer delay_line;  // count × stereo_channels spectra, block j in slot j mod count
        GrowableBuffer sums;        // band_channels spectra: one block's products, then its output
        GrowableBuffer tails;       // band_channels × size: the second halves still to add
        GrowableBuffer finished;    // band_channels × 2 × size: output for frame f at f mod 2·size
        GrowableBuffer tasks;       // the job's tasks in order
        std::uint32_t task_count = 0;
        StagedDft transform;
        // The job of the block of input last completed: its tasks, done in order.
        std::uint64_t block = 0;
        std::uint32_t next_task = 0;
        bool active = false;
        double work = 0.0;  // the cost of a job's tasks
        double done = 0.0;  // of which the current job has done

    };

    bool layout(std::uint32_t length, Level (&levels)[max_levels], int& count) const;
    void step(const double* stereo, double* bands, std::uint32_t frames);
    bool plan_tasks(Level& level);
    void run_task(Level& level, const Task& task);
    void finish_job(Level& level);

    std::uint32_t rate_ = 0;
    std::uint32_t length_ = 0;
    std::uint32_t common_delay_ = 0;
    std::uint32_t largest_call_ = 0;
    std::uint64_t position_ = 0;

    // The head's taps, reversed, per band; its input per channel: the last head_taps − 1
    // frames then the current step's.
    GrowableBuffer head_[band_count];
    GrowableBuffer head_input_[stereo_channels];
    // Every channel's recent input, for the levels to transform: a power of two of frames.
    GrowableBuffer input_[stereo_channels];
    std::uint32_t input_mask_ = 0;

    Level levels_[max_levels];
    int level_count_ = 0;
    // The levels' work per frame together, and what the frames so far have paid for and no
    // task has spent yet (below 0 after a task larger than what was left).
    double work_per_frame_ = 0.0;
    double budget_ = 0.0;
};

}  // namespace tessivane

#endif
