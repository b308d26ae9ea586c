// The streaming engine: any number of stereo frames in, the same number of frames of two
// channels per band out (two to four bands, as the kernels have them: channels()), with no
// delay of its own. Band channel output_channel(b, c) at frame t is
//   sum over k < length of kernel_b[k] · input_c[t − k]
// counted from the first frame after prepare or reset (earlier input counts as 0), so the
// only latency is the kernels' own: common_delay() plus the band's delay.
//
// Partitioned convolution (after Gardner, "Efficient convolution without input-output
// delay"): the kernels' first head_length() taps are applied in the time domain in the call
// that brings the input; the rest is cut into levels of uniform partitions whose size grows
// from the granule up to a largest size, each level a frequency-domain delay line per input
// channel (shared by the bands), into which each block of input of the level's size is
// transformed once. A level of partition size B either starts B taps into the kernel and does
// its work for a block (two transforms, the products with every partition, an inverse
// transform per output) at once when the block is complete ("at once"), or starts 2B taps in,
// so that the work is due only B frames later ("spread"). A spread level's work is cut into
// tasks of bounded size (the transforms in steps, staged_dft.h; the products and the output in
// chunks), paid for from one budget that grows with the frames: each task goes to the level
// furthest behind, and a job is finished at the latest when due. A call's cost is thus bounded
// by a constant (about one task, at most a transform of StagedDft::largest_leaf values, and
// the at-once level's job of at most largest_granule frames) plus a term in its frames.
//
// Where the head is one granule long and the first level works at once on partitions of the
// granule (the fitted layouts' usual choice), the head filters only the current granule's own
// input, a triangle of taps, and the first level's first partition carries the rest of the
// head's work: what the head's taps make of one granule in the next (see folded_).
//
// The layout: without a statement of the host's calls (largest_call 0), a granule of
// default_partition frames, a head of twice that, and spread levels growing fourfold. Where
// the host states its calls, the layout that costs least per frame by a count of the
// operations (the head's products, each level's transforms, products and tasks, the steps of
// a granule) among granules up to the call and largest_granule, the first level at once or
// spread, and every sequence of larger partition sizes.
//
// The complementary band: where the kernels are tied (the layout's tie), the complement band
// c = kernels.complement() (the high band of two, the mid band of three or four) has the unit
// impulse at common_delay() + delay(c) less every other kernel shifted by the difference of its
// delay to band c's. Then only the other bands' kernels are convolved (one, two or three), each
// advanced by what its delay exceeds the smaller of its and band c's; each of those bands is its
// result delayed as the delays say, and band c is the input delayed by common_delay() +
// delay(c) less all of them, each delayed to band c's delay. Untied, every band's kernel is
// convolved.
//
// Bad input as in the block engine: a sample whose magnitude lies outside
// [min_input_magnitude, max_input_magnitude] is taken as 0, and an output value that is not
// finite is written as 0.
//
// The output is the same, bit for bit, however the input is cut into calls. Layouts (and the
// complement against convolving every band) differ from one another by rounding only, within
// 1e-12 of each band's absolute kernel sum.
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
    // The granule, and the first level's partition size, without a statement of the host's
    // calls; its head is twice as long.
    static constexpr std::uint32_t default_partition = 32;
    // The largest granule a layout fitted to the host may take: it bounds the at-once level's
    // job that one call may have to do. Larger ones cost more, not less, at any run length: the
    // head grows with the granule faster than the products shrink (measured at runs of 256
    // frames, 48 kHz: a granule of 128 costs 1.3× one of 64, one of 256 2.3×).
    static constexpr std::uint32_t largest_granule = 64;
    static_assert(default_partition % 8 == 0 && largest_granule % default_partition == 0,
                  "the head is filtered in whole groups of eight frames");
    // The largest partition size a level may have; the largest level then takes as many
    // partitions as the kernel needs.
    static constexpr std::uint32_t max_partition = std::uint32_t(1) << 15;
    static constexpr int max_levels = 16;

    // Whether the tied kernels' complement band is formed from the others (when_tied, what
    // every host plays) or convolved like them (never: to compare the two).
    enum class Complement { when_tied, never };

    StreamingConvolver() = default;
    StreamingConvolver(const StreamingConvolver&) = delete;
    StreamingConvolver& operator=(const StreamingConvolver&) = delete;

    // Takes the kernels' partitions and all the memory process needs; the stream starts
    // afresh. `largest_call` is the most frames the host says one process call brings, or 0
    // when it does not say; the layout is fitted to it. Calls of any length are taken either
    // way. False, leaving the object as it was, when the kernels are not designed or the
    // memory cannot be had.
    bool prepare(const CrossoverKernels& kernels, std::uint32_t largest_call,
                 Complement complement = Complement::when_tied);
    bool prepared() const { return rate_ != 0; }

    // Takes `frames` interleaved stereo frames and writes `frames` interleaved frames of
    // channels() values (a band's left then its right, the lowest band first: three ways LowL …
    // HighR; unity gain) to `bands`, which must not overlap `stereo`. Does nothing when not
    // prepared.
    void process(const double* stereo, double* bands, std::uint32_t frames);
    // Forgets the input heard; the partitions stay.
    void reset();

    std::uint32_t rate() const { return rate_; }
    std::uint32_t length() const { return length_; }
    std::uint32_t common_delay() const { return common_delay_; }
    std::uint32_t largest_call() const { return largest_call_; }
    // The kernels' band count and the channels of each output frame, two per band (three
    // bands and six channels before the first prepare).
    int bands() const { return bands_; }
    int channels() const { return stereo_channels * bands_; }
    // Frames since prepare or reset.
    std::uint64_t position() const { return position_; }
    // The kernels convolved: bands() − 1 when the complement band is formed, else bands().
    int convolved() const { return convolved_; }
    // The band formed as the complement of the others, or -1 when every band is convolved.
    int complement() const { return complement_; }
    // The layout, for tests, benchmarks and the live engine: the granule (process works in
    // pieces that do not cross a multiple of it), the head's taps, the levels in use and the
    // partition size and count of each, and whether a level works at once.
    std::uint32_t granule() const { return granule_; }
    std::uint32_t head_length() const { return head_taps_; }
    int levels() const { return level_count_; }
    std::uint32_t partition_size(int level) const { return levels_[level].size; }
    std::uint32_t partition_count(int level) const { return levels_[level].count; }
    bool at_once(int level) const { return levels_[level].lead == 1; }
    // The frames after which the output no longer depends on what the stream held before:
    // the longest reach of a convolved kernel's partitions plus its output's delay, and two of
    // the largest partitions (a level's blocks are whole blocks, and its output runs on).
    std::uint64_t reach() const { return reach_; }
    std::size_t memory_bytes() const;

private:
    // One step of a level's job: a step of a forward transform of one channel's block, the
    // products of a run of partitions over one chunk of the spectra, a step of an inverse transform
    // of one convolved channel's sum, or the hand-over of one chunk of that channel's output.
    struct Task {
        enum Kind : std::uint8_t { forward, products, inverse, output } kind;
        std::uint8_t channel;  // input channel, or convolved channel
        std::uint32_t index;   // transform step, first partition, or chunk
        std::uint32_t chunk;   // the products' chunk
        std::uint32_t span;    // the products' partitions from index on
        double cost;           // about the operations it takes
    };

    // One level: partitions of `size` taps from tap `offset` = lead × size on, transformed to
    // 2 × size values; its frequency-domain delay line; the products summed for one block of
    // input; the output it has finished, ahead of the frames being written.
    struct Level {
        std::uint32_t size = 0;
        std::uint32_t count = 0;
        std::uint32_t offset = 0;
        std::uint32_t lead = 2;     // blocks from a block's start to its output: 1 at once, 2 spread
        std::uint32_t chunk = 0;    // values of the spectra per products task
        GrowableBuffer partitions;  // count × convolved spectra; zero ones are skipped
        GrowableBuffer nonzero;     // count × convolved flags
        GrowableBuffer delay_line;  // count × stereo_channels spectra, block j in slot j mod count
        GrowableBuffer sums;        // convolved channels' spectra: one block's products, then its output
        GrowableBuffer tails;       // convolved channels × size: the second halves still to add
        GrowableBuffer finished;    // convolved channels × 2 × size: output for frame f at f mod 2·size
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

    static bool default_layout(std::uint32_t length, Level (&levels)[max_levels], int& count);
    // False when no layout fits in max_levels (none does for a kernel of max_kernel_length).
    static bool fitted_layout(std::uint32_t length, int convolved, std::uint32_t largest_call, std::uint32_t& granule,
                              std::uint32_t& head, Level (&levels)[max_levels], int& count);

    // One piece of frames [position_, position_ + frames) within one granule: its input
    // taken, its output written (the head and the levels' sum, the bands formed from the
    // convolved channels), and the levels' work for it done.
    void step(const double* stereo, double* bands, std::uint32_t frames);
    void capture_input(const double* stereo, std::uint32_t frames);
    void sum_head_and_levels(double* bands, std::uint32_t frames);
    template <int Convolved>
    void form_bands(double* bands, std::uint32_t frames) const;
    void schedule(std::uint32_t frames);

    bool plan_tasks(Level& level);
    void run_task(Level& level, const Task& task);
    void finish_job(Level& level);

    std::uint32_t rate_ = 0;
    std::uint32_t length_ = 0;
    std::uint32_t common_delay_ = 0;
    std::uint32_t largest_call_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t reach_ = 0;

    int bands_ = band_count;
    int convolved_ = band_count;
    int complement_ = -1;
    // The band of each convolved kernel, lowest first (every band but the complement one).
    int sources_[most_bands] = {0, 1, 2, 3};
    std::uint32_t granule_ = default_partition;
    std::uint32_t head_taps_ = 2 * default_partition;
    // The head's taps, reversed, per convolved kernel; its input per channel: the last
    // head_taps_ − 1 frames then the current piece's.
    GrowableBuffer head_[most_bands];
    GrowableBuffer head_input_[stereo_channels];
    // Folded: the head is as long as the granule and the first level works at once with
    // partitions of the granule. Its first partition then also holds the head's taps, turned
    // half its transform round, so that its job adds what the head's taps make of one
    // granule's input in the next granule; the head filters only the current granule's own
    // input (its history stays zero) and keeps what it made of each convolved channel, which
    // the same job takes back out of what it hands to the granule after.
    bool folded_ = false;
    GrowableBuffer head_part_;  // convolved channels × granule
    // Every channel's recent input, for the levels to transform and the complement to read
    // delayed: a power of two of frames.
    GrowableBuffer input_[stereo_channels];
    std::uint32_t input_mask_ = 0;
    // With the complement: each convolved channel's recent output (a power of two of frames),
    // read back delayed as each band needs, and the delays: each convolved kernel's own band's
    // and the complement band's, and the complement band's of the input.
    GrowableBuffer convolved_output_[most_band_channels];
    std::uint32_t output_mask_ = 0;
    std::uint32_t band_shift_[most_bands] = {};  // band sources_[j] from kernel j
    std::uint32_t mid_shift_[most_bands] = {};   // the complement band's of kernel j
    std::uint32_t input_shift_ = 0;              // common delay plus the complement band's delay

    Level levels_[max_levels];
    int level_count_ = 0;
    // The spread levels' work per frame together, and what the frames so far have paid for and
    // no task has spent yet (below 0 after a task larger than what was left).
    double work_per_frame_ = 0.0;
    double budget_ = 0.0;
};

}  // namespace tessivane

#endif
