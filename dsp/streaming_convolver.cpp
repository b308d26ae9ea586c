// The streaming engine: a time-domain head and levels of uniform partitions whose work for one
// block of input is done at once or cut into tasks and spread over the frames that follow it.
//
// Timing of a level of partition size B and offset lead·B: input block s (frames
// [sB, sB + B)) is complete at frame (s + 1)B. Its job transforms it into the delay line,
// sums the products of the last `count` blocks with the partitions (the block s − p with
// partition p), and transforms the sums back: their first B values plus the previous job's
// last B are the level's output for frames [(s + lead)B, (s + lead + 1)B). At once (lead 1)
// the job runs in the piece that completes the block, before the next piece's output; spread
// (lead 2) it runs while frames [(s + 1)B, (s + 2)B) arrive, and is finished by then.
//
// Every result is computed by the same arithmetic whichever call it falls in, and every
// output frame sums the head and the levels in one order, so the output does not depend on
// how the input is cut into calls.
#include "dsp/streaming_convolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/block_passes.h"

namespace tessivane {

namespace {

// A level's partition size grows by this factor over the one below; an inner level then needs
// 2·growth − 2 partitions to reach the next one's offset of twice its size.
constexpr std::uint32_t growth = 4;
constexpr std::uint32_t inner_partitions = 2 * growth - 2;
// A level takes the rest of the kernel when that is at most this many of its partitions: a
// larger level would save products (6 per partition and frame) but cost eight transforms of
// its own per block, worth about as much as this many partitions' products.
constexpr std::uint32_t most_final_partitions = 24;

// A fitted layout's granules, smallest first: the powers of two from 16 to the largest, each
// whole groups of eight frames.
constexpr std::uint32_t granules[] = {16, StreamingConvolver::default_partition, StreamingConvolver::largest_granule};
static_assert(granules[0] % 8 == 0 && granules[0] * 2 == granules[1] && granules[1] * 2 == granules[2],
              "the granules double from 16 up to the largest");

// The counts the fitted layout is chosen by, in about floating-point operations per frame of
// input (the same units as the tasks' costs below). A real transform of n values costs about
// 2.5 n log2 n; a task, a job or a piece costs some fixed work besides its arithmetic (the
// scheduler's choice, a call, the loops' set-up), measured on the benchmarks near these values.
constexpr double task_overhead = 60.0;
constexpr double piece_overhead = 200.0;
constexpr double level_piece_overhead = 30.0;
// The head runs on the vector filter over contiguous taps, about twice the arithmetic rate of
// the transforms and the products: its operations count half.
constexpr double head_weight = 0.5;

double transform_cost(double n) { return 2.5 * n * std::log2(n); }

// One level of partition size `size` and `count` partitions, per frame of input: the forward
// transforms of both channels, the products of every partition, the inverse transform and the
// hand-over of every convolved channel, each task's fixed work, and the adding of its output.
double level_cost(std::uint32_t size, std::uint32_t count, int convolved, bool at_once)
{
    const double channels = 2.0 * convolved;
    const double chunk = std::min<double>(2.0 * size, StagedDft::largest_leaf);
    const double transforms = (stereo_channels + channels) * transform_cost(2.0 * size);
    const double products = 8.0 * size * count * channels;
    const double output = 9.0 * size * channels;
    const double tasks = (stereo_channels + channels) * StagedDft::steps_for(2 * size) + count * (2.0 * size / chunk) +
                         channels * std::max(1.0, size / chunk);
    const double overhead = (at_once ? 0.5 : 1.0) * task_overhead * tasks;
    return (transforms + products + output + overhead) / size + channels;
}

// The most kernels one multiply_add_bank call is given: the AVX2 path keeps the sums of up to
// three kernels in registers and has no way for more (it would take a fourth for a third), so
// four are given as two pairs. Each sum's arithmetic is the same however they are grouped.
constexpr int kernels_per_pass = 3;

using block_passes_paths::audible_or_zero;
using block_passes_paths::finite_or_zero;

bool all_zero(const double* values, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i)
        if (values[i] != 0.0)
            return false;
    return true;
}

}  // namespace

// The tasks of a level's job in the order they must run. Costs are in floating-point
// operations, near enough to share out the work: the transforms' steps as the transform says,
// a chunk of a partition's products 8 per complex value and channel of each band not zero
// there, the hand-over of output 9 per value (it moves four arrays).
bool StreamingConvolver::plan_tasks(Level& level)
{
    const std::uint32_t spectrum = 2 * level.size;
    const std::uint32_t steps = level.transform.steps();
    const std::uint32_t chunks = spectrum / level.chunk;
    const std::uint32_t output_chunks = std::max<std::uint32_t>(1, level.size / level.chunk);
    const int channels = stereo_channels * convolved_;
    const std::uint64_t count = std::uint64_t(stereo_channels) * steps + std::uint64_t(level.count) * chunks +
                                std::uint64_t(channels) * (steps + output_chunks);
    if (!level.tasks.secure_elements<Task>(count))
        return false;
    Task* task = level.tasks.as<Task>();
    for (std::uint8_t c = 0; c < stereo_channels; ++c)
        for (std::uint32_t step = 0; step < steps; ++step)
            *task++ = {Task::forward, c, step, 0, 0, level.transform.step_cost(step)};
    // An at-once level's products in one task per chunk, so that each chunk of the sums is read
    // and written once for all the partitions. A spread level keeps one partition per task:
    // the tasks stay small, and runs of partitions read together from a level larger than
    // the first cache were measured slower, not faster (16001 low taps: 1.05-1.09x).
    const std::uint32_t span = level.lead == 1 ? level.count : 1;
    for (std::uint32_t p = 0; p < level.count; p += span) {
        const std::uint32_t partitions = std::min(span, level.count - p);
        int bands = 0;
        for (std::uint32_t q = p; q < p + partitions; ++q)
            for (int j = 0; j < convolved_; ++j)
                bands += level.nonzero.as<unsigned char>()[std::size_t(q) * convolved_ + j] != 0;
        for (std::uint32_t chunk = 0; chunk < chunks; ++chunk)
            if (bands > 0)
                *task++ = {Task::products, 0, p, chunk, partitions, 8.0 * level.chunk * bands};
    }
    for (std::uint8_t o = 0; o < channels; ++o) {
        for (std::uint32_t step = 0; step < steps; ++step)
            *task++ = {Task::inverse, o, step, 0, 0, level.transform.step_cost(step)};
        for (std::uint32_t chunk = 0; chunk < output_chunks; ++chunk)
            *task++ = {Task::output, o, chunk, 0, 0, 9.0 * level.size / output_chunks};
    }
    level.task_count = static_cast<std::uint32_t>(task - level.tasks.as<Task>());
    double work = 0.0;
    for (std::uint32_t t = 0; t < level.task_count; ++t)
        work += level.tasks.as<Task>()[t].cost;
    level.work = work;
    return true;
}

bool StreamingConvolver::default_layout(std::uint32_t length, Level (&levels)[max_levels], int& count)
{
    count = 0;
    std::uint32_t size = default_partition;
    std::uint64_t offset = 2 * default_partition;
    while (offset < length) {
        if (count == max_levels)
            return false;
        const std::uint64_t remaining = length - offset;
        Level& level = levels[count++];
        level.size = size;
        level.offset = static_cast<std::uint32_t>(offset);
        level.lead = 2;
        if (remaining <= std::uint64_t(most_final_partitions) * size || std::uint64_t(size) * growth > max_partition) {
            level.count = static_cast<std::uint32_t>((remaining + size - 1) / size);
            return true;
        }
        level.count = inner_partitions;
        offset += std::uint64_t(inner_partitions) * size;
        size *= growth;
    }
    return true;
}

// Every granule the call allows, its first level at once (a head of one granule) or spread
// (two), and for each the cheapest sequence of partition sizes after the first level, found
// from the largest size down: cheapest[i] is what covering the kernel from tap 2·(g·2^i) on
// costs with a spread level of size g·2^i first, which either takes the rest or hands over to
// a larger level (at twice that one's size); next[i] is that larger level (none: sizes).
bool StreamingConvolver::fitted_layout(std::uint32_t length, int convolved, std::uint32_t largest_call,
                                       std::uint32_t& granule, std::uint32_t& head, Level (&levels)[max_levels],
                                       int& count)
{
    constexpr int most_sizes = 16;
    double best = 0.0;
    bool found = false;
    for (const std::uint32_t g : granules) {
        if (g > std::max(granules[0], largest_call))
            break;
        int sizes = 0;
        while (sizes < most_sizes && (std::uint64_t(g) << sizes) <= max_partition)
            ++sizes;
        const auto size_of = [g](int i) { return std::uint64_t(g) << i; };
        double cheapest[most_sizes];
        int next[most_sizes];
        // The cheapest way on from a level of size i at `offset`: the rest in it, or up to a
        // larger level's offset and that level's cheapest way on.
        const auto way_on = [&](int i, std::uint64_t offset, bool at_once, int& then) {
            const std::uint64_t size = size_of(i);
            double cost = level_cost(static_cast<std::uint32_t>(size),
                                     static_cast<std::uint32_t>((length - offset + size - 1) / size), convolved, at_once);
            then = sizes;
            for (int j = i + 1; j < sizes && 2 * size_of(j) < length; ++j) {
                const double c =
                    level_cost(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>((2 * size_of(j) - offset) / size),
                               convolved, at_once) +
                    cheapest[j];
                if (c < cost) {
                    cost = c;
                    then = j;
                }
            }
            return cost;
        };
        for (int i = sizes - 1; i >= 0; --i) {
            next[i] = sizes;
            cheapest[i] = 2 * size_of(i) >= length ? 0.0 : way_on(i, 2 * size_of(i), false, next[i]);
        }
        for (const bool at_once : {true, false}) {
            Level candidate[max_levels];
            int candidate_count = 0;
            const std::uint32_t h = at_once ? g : 2 * g;
            std::uint64_t offset = h;
            int i = 0;
            if (at_once && offset < length) {
                int then = sizes;
                way_on(0, offset, true, then);
                Level& level = candidate[candidate_count++];
                level.size = g;
                level.offset = g;
                level.lead = 1;
                const std::uint64_t end = then < sizes ? 2 * size_of(then) : length;
                level.count = static_cast<std::uint32_t>((end - offset + g - 1) / g);
                offset = end;
                i = then;
            }
            bool fits = true;
            while (i < sizes && offset < length) {
                if (candidate_count == max_levels) {
                    fits = false;
                    break;
                }
                const std::uint64_t size = size_of(i);
                Level& level = candidate[candidate_count++];
                level.size = static_cast<std::uint32_t>(size);
                level.offset = static_cast<std::uint32_t>(offset);
                level.lead = 2;
                const std::uint64_t end = next[i] < sizes ? 2 * size_of(next[i]) : length;
                level.count = static_cast<std::uint32_t>((end - offset + size - 1) / size);
                offset = end;
                i = next[i];
            }
            if (!fits)
                continue;
            // The head's products, each piece's and each level's fixed work, the levels.
            double cost = head_weight * 4.0 * convolved * std::min<std::uint64_t>(h, length) +
                          (piece_overhead + level_piece_overhead * candidate_count) / g;
            for (int l = 0; l < candidate_count; ++l)
                cost += level_cost(candidate[l].size, candidate[l].count, convolved, candidate[l].lead == 1);
            if (found && cost >= best)
                continue;
            found = true;
            best = cost;
            granule = g;
            head = h;
            count = candidate_count;
            for (int l = 0; l < candidate_count; ++l) {
                levels[l].size = candidate[l].size;
                levels[l].count = candidate[l].count;
                levels[l].offset = candidate[l].offset;
                levels[l].lead = candidate[l].lead;
            }
        }
    }
    return found;
}

namespace {

std::uint32_t power_of_two_from(std::uint64_t frames)
{
    std::uint32_t size = 1;
    while (size < frames)
        size <<= 1;
    return size;
}

}  // namespace

bool StreamingConvolver::prepare(const CrossoverKernels& kernels, std::uint32_t largest_call, Complement complement)
{
    if (!kernels.designed())
        return false;
    const std::uint32_t length = kernels.length();

    // What is convolved: with the complement, every other band's kernel, each advanced by what
    // its delay exceeds the smaller of its and the complement band's, so that neither its band
    // nor the complement band needs the convolved output earlier than it is made; else every
    // band's kernel.
    const int bands = kernels.bands();
    if (!valid_band_count(bands))
        return false;
    const bool tied = kernels.tied() && complement == Complement::when_tied;
    const int complement_band = tied ? kernels.complement() : -1;
    const int convolved = tied ? bands - 1 : bands;
    int sources[most_bands] = {};
    for (int b = 0, j = 0; b < bands; ++b)
        if (b != complement_band)
            sources[j++] = b;
    std::uint32_t advances[most_bands] = {};
    std::uint32_t band_shifts[most_bands] = {}, mid_shifts[most_bands] = {};
    std::uint32_t largest_shift = 0;
    if (tied) {
        for (int j = 0; j < convolved; ++j) {
            const std::uint32_t own = kernels.delay(sources[j]), mid = kernels.delay(complement_band);
            const std::uint32_t common = std::min(own, mid);
            advances[j] = own - common;
            band_shifts[j] = own - common;
            mid_shifts[j] = mid - common;
            largest_shift = std::max({largest_shift, band_shifts[j], mid_shifts[j]});
        }
    }
    // Each convolved kernel up to its last tap that is not zero.
    std::uint32_t lengths[most_bands] = {};
    std::uint32_t longest = 1;
    for (int j = 0; j < convolved; ++j) {
        const double* kernel = kernels.kernel(sources[j]) + advances[j];
        std::uint32_t taps = length - advances[j];
        while (taps > 1 && kernel[taps - 1] == 0.0)
            --taps;
        lengths[j] = taps;
        longest = std::max(longest, taps);
    }

    // The layout: today's without a statement of the calls, else the cheapest for them.
    Level planned[max_levels];
    int planned_count = 0;
    std::uint32_t granule = default_partition, head = 2 * default_partition;
    if (largest_call == 0 ? !default_layout(longest, planned, planned_count)
                          : !fitted_layout(longest, convolved, largest_call, granule, head, planned, planned_count))
        return false;
    if (planned_count == 0)
        head = std::min(head, longest);

    std::uint32_t largest_size = granule;
    for (int l = 0; l < planned_count; ++l)
        largest_size = std::max(largest_size, planned[l].size);
    // A spread level reads its block of input until its job is due, 2B frames after the block
    // began; the complement reads the input input_shift frames back.
    const std::uint32_t input_shift = tied ? kernels.common_delay() + kernels.delay(complement_band) : 0;
    const std::uint32_t input_frames =
        power_of_two_from(std::max<std::uint64_t>(2 * std::uint64_t(largest_size), input_shift) + granule);
    std::uint32_t output_frames = 0;
    if (tied)
        output_frames = power_of_two_from(std::uint64_t(largest_shift) + granule);

    // Every growth keeps its contents, so a failure leaves the old layout whole; nothing is
    // written until all the memory is had.
    const int channels = stereo_channels * convolved;
    bool ok = true;
    for (int j = 0; j < convolved; ++j)
        ok = ok && head_[j].secure_elements<double>(head);
    for (GrowableBuffer& input : head_input_)
        ok = ok && input.secure_elements<double>(head - 1 + granule + 8);  // + the dropped frames of a last group
    const bool folded = planned_count > 0 && planned[0].lead == 1 && planned[0].size == granule && head == granule;
    ok = ok && head_part_.secure_elements<double>(std::uint64_t(channels) * granule);
    for (GrowableBuffer& input : input_)
        ok = ok && input.secure_elements<double>(input_frames);
    for (int o = 0; o < channels && tied; ++o)
        ok = ok && convolved_output_[o].secure_elements<double>(output_frames);
    for (int l = 0; l < planned_count && ok; ++l) {
        const Level& plan = planned[l];
        Level& level = levels_[l];
        const std::uint64_t spectrum = 2 * std::uint64_t(plan.size);
        ok = level.partitions.secure_elements<double>(spectrum * plan.count * convolved) &&
             level.nonzero.secure_elements<unsigned char>(std::uint64_t(plan.count) * convolved) &&
             level.delay_line.secure_elements<double>(spectrum * plan.count * stereo_channels) &&
             level.sums.secure_elements<double>(spectrum * channels) &&
             level.tails.secure_elements<double>(std::uint64_t(plan.size) * channels) &&
             level.finished.secure_elements<double>(spectrum * channels) && level.transform.reserve(2 * plan.size);
    }
    // The task tables depend on which partitions are zero, known once the kernels are read;
    // their size is bounded by the layout, so they are taken here with everything else.
    for (int l = 0; l < planned_count && ok; ++l) {
        const Level& plan = planned[l];
        const std::uint32_t steps = StagedDft::steps_for(2 * plan.size);
        const std::uint32_t spectrum = 2 * plan.size;
        const std::uint32_t chunk = std::min(spectrum, StagedDft::largest_leaf);
        const std::uint64_t count = std::uint64_t(stereo_channels) * steps + std::uint64_t(plan.count) * (spectrum / chunk) +
                                    std::uint64_t(channels) * (steps + std::max<std::uint32_t>(1, plan.size / chunk));
        ok = levels_[l].tasks.secure_elements<Task>(count);
    }
    if (!ok)
        return false;

    convolved_ = convolved;
    granule_ = granule;
    head_taps_ = head;
    folded_ = folded;
    for (int j = 0; j < convolved; ++j) {
        const double* kernel = kernels.kernel(sources[j]) + advances[j];
        double* reversed = head_[j].as<double>();
        for (std::uint32_t k = 0; k < head; ++k) {
            const std::uint32_t tap = head - 1 - k;
            reversed[k] = tap < lengths[j] ? kernel[tap] : 0.0;
        }
    }
    // How far each convolved kernel's partitions reach, for reach_.
    std::uint64_t reach = input_shift + 1;
    for (int l = 0; l < planned_count; ++l) {
        Level& level = levels_[l];
        level.size = planned[l].size;
        level.count = planned[l].count;
        level.offset = planned[l].offset;
        level.lead = planned[l].lead;
        level.chunk = std::min(2 * level.size, StagedDft::largest_leaf);
        level.transform.set_length(2 * level.size);
        const std::uint32_t spectrum = 2 * level.size;
        for (std::uint32_t p = 0; p < level.count; ++p)
            for (int j = 0; j < convolved; ++j) {
                double* partition = level.partitions.as<double>() + (std::size_t(p) * convolved + j) * spectrum;
                const std::uint64_t first = level.offset + std::uint64_t(p) * level.size;
                const std::uint32_t taps =
                    first >= lengths[j] ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(level.size, lengths[j] - first));
                const double* kernel = kernels.kernel(sources[j]) + advances[j];
                if (folded && l == 0 && p == 0) {
                    // Taps [B, 2B) then the head's [0, B): the head's product turned by B
                    // values, its second half (the next granule's share) first.
                    double* const rotated = level.sums.as<double>();
                    for (std::uint32_t i = 0; i < spectrum; ++i) {
                        const std::uint32_t tap = (i + level.size) % spectrum;
                        rotated[i] = tap < lengths[j] ? kernel[tap] : 0.0;
                    }
                    const bool any = !all_zero(rotated, spectrum);
                    level.nonzero.as<unsigned char>()[std::size_t(p) * convolved + j] = any ? 1 : 0;
                    TransformInput taps_in;
                    taps_in.values = rotated;
                    taps_in.count = spectrum;
                    for (std::uint32_t step = 0; step < level.transform.steps(); ++step)
                        level.transform.forward_step(taps_in, partition, step);
                    reach = std::max<std::uint64_t>(reach, first + level.size + (tied ? std::max(band_shifts[j], mid_shifts[j]) : 0));
                    continue;
                }
                const bool nonzero = taps > 0 && !all_zero(kernel + first, taps);
                level.nonzero.as<unsigned char>()[std::size_t(p) * convolved + j] = nonzero ? 1 : 0;
                if (!nonzero) {
                    std::fill(partition, partition + spectrum, 0.0);
                    continue;
                }
                const std::uint32_t shift = tied ? std::max(band_shifts[j], mid_shifts[j]) : 0;
                reach = std::max(reach, first + level.size + shift);
                TransformInput taps_in;
                taps_in.values = kernel + first;
                taps_in.count = taps;
                for (std::uint32_t step = 0; step < level.transform.steps(); ++step)
                    level.transform.forward_step(taps_in, partition, step);
            }
    }
    reach = std::max<std::uint64_t>(reach, std::uint64_t(head) + largest_shift);
    work_per_frame_ = 0.0;
    for (int l = 0; l < planned_count; ++l) {
        plan_tasks(levels_[l]);  // cannot fail: the memory is had
        if (levels_[l].lead == 2)
            work_per_frame_ += levels_[l].work / levels_[l].size;
    }
    level_count_ = planned_count;
    input_mask_ = input_frames - 1;
    output_mask_ = output_frames == 0 ? 0 : output_frames - 1;
    bands_ = bands;
    complement_ = complement_band;
    for (int j = 0; j < most_bands; ++j) {
        sources_[j] = sources[j];
        band_shift_[j] = band_shifts[j];
        mid_shift_[j] = mid_shifts[j];
    }
    input_shift_ = input_shift;
    reach_ = reach + 2 * std::uint64_t(largest_size);
    rate_ = kernels.rate();
    length_ = length;
    common_delay_ = kernels.common_delay();
    largest_call_ = largest_call;
    reset();
    return true;
}

void StreamingConvolver::reset()
{
    position_ = 0;
    budget_ = 0.0;
    if (!prepared())
        return;
    for (GrowableBuffer& input : head_input_)
        std::fill(input.as<double>(), input.as<double>() + head_taps_ - 1 + granule_ + 8, 0.0);
    for (GrowableBuffer& input : input_)
        std::fill(input.as<double>(), input.as<double>() + input_mask_ + 1, 0.0);
    if (complement_ >= 0)
        for (int o = 0; o < stereo_channels * convolved_; ++o)
            std::fill(convolved_output_[o].as<double>(), convolved_output_[o].as<double>() + output_mask_ + 1, 0.0);
    const int channels = stereo_channels * convolved_;
    for (int l = 0; l < level_count_; ++l) {
        Level& level = levels_[l];
        const std::size_t spectrum = 2 * std::size_t(level.size);
        std::fill(level.delay_line.as<double>(), level.delay_line.as<double>() + spectrum * level.count * stereo_channels,
                  0.0);
        std::fill(level.tails.as<double>(), level.tails.as<double>() + level.size * std::size_t(channels), 0.0);
        std::fill(level.finished.as<double>(), level.finished.as<double>() + spectrum * channels, 0.0);
        std::fill(level.sums.as<double>(), level.sums.as<double>() + spectrum * channels, 0.0);
        level.active = false;
        level.next_task = 0;
        level.done = 0.0;
        level.block = 0;
    }
}

void StreamingConvolver::run_task(Level& level, const Task& task)
{
    const std::uint32_t size = level.size;
    const std::uint32_t spectrum = 2 * size;
    switch (task.kind) {
    case Task::forward: {
        // The block's input, scaled by 1/B (a power of two, so exactly) for the inverse
        // transform's B, zero-padded, into its slot of the delay line.
        double* const slot = level.delay_line.as<double>() +
                             (std::size_t(level.block % level.count) * stereo_channels + task.channel) * spectrum;
        TransformInput input;
        input.values = input_[task.channel].as<double>();
        input.mask = input_mask_;
        input.first = level.block * size;
        input.count = size;
        input.scale = 1.0 / size;
        level.transform.forward_step(input, slot, task.index);
        return;
    }
    case Task::products: {
        // Partition p meets the block p blocks back (before the first, the slots are zero).
        const BlockPasses& passes = block_passes();
        const std::uint32_t p = task.index;
        const std::size_t first = std::size_t(task.chunk) * level.chunk;
        // real_dft's packing: the DC and half-rate values of the first chunk are real, added
        // here; the pass takes the rest.
        const std::size_t skip = first == 0 ? 2 : 0;
        // The kernels in as few groups of at most kernels_per_pass as there are, of equal
        // size where they can be.
        const int groups = (convolved_ + kernels_per_pass - 1) / kernels_per_pass;
        // Partitions [p, p + span) in batches of the pass's arrays; a partition of a kernel
        // that is zero there is skipped (null).
        constexpr std::uint32_t batch = 16;
        for (std::uint32_t from = p; from < p + task.span; from += batch) {
            const std::uint32_t count = std::min(batch, p + task.span - from);
            const double* x[stereo_channels * batch];
            const double* rest_x[stereo_channels * batch];
            for (std::uint32_t q = 0; q < count; ++q) {
                const std::uint32_t partition = from + q;
                const std::uint64_t back =
                    level.block >= partition ? level.block - partition : level.block + level.count - partition;
                const std::size_t slot = std::size_t(back % level.count) * stereo_channels;
                for (int c = 0; c < stereo_channels; ++c) {
                    x[stereo_channels * q + c] = level.delay_line.as<double>() + (slot + c) * spectrum + first;
                    rest_x[stereo_channels * q + c] = x[stereo_channels * q + c] + skip;
                }
            }
            for (int g = 0; g < groups; ++g) {
                const int lowest = g * convolved_ / groups;
                const int width = (g + 1) * convolved_ / groups - lowest;
                const double* partitions[kernels_per_pass * batch];
                double* sums[stereo_channels * kernels_per_pass];
                for (int o = 0; o < stereo_channels * width; ++o)
                    sums[o] = level.sums.as<double>() + std::size_t(stereo_channels * lowest + o) * spectrum + first;
                for (std::uint32_t q = 0; q < count; ++q) {
                    const std::size_t partition = from + q;
                    for (int i = 0; i < width; ++i) {
                        const std::size_t kernel = partition * convolved_ + std::size_t(lowest + i);
                        partitions[width * q + i] =
                            level.nonzero.as<unsigned char>()[kernel] == 0
                                ? nullptr
                                : level.partitions.as<double>() + kernel * spectrum + first;
                    }
                }
                if (skip != 0) {
                    for (std::uint32_t q = 0; q < count; ++q)
                        for (int i = 0; i < width; ++i) {
                            const double* const k = partitions[width * q + i];
                            if (k == nullptr)
                                continue;
                            for (int c = 0; c < stereo_channels; ++c) {
                                const double* const values = x[stereo_channels * q + c];
                                sums[stereo_channels * i + c][0] += values[0] * k[0];
                                sums[stereo_channels * i + c][1] += values[1] * k[1];
                            }
                        }
                    for (std::uint32_t i = 0; i < width * count; ++i)
                        partitions[i] = partitions[i] == nullptr ? nullptr : partitions[i] + skip;
                    for (int o = 0; o < stereo_channels * width; ++o)
                        sums[o] += skip;
                }
                passes.multiply_add_bank(rest_x, partitions, static_cast<int>(count), width, sums,
                                         static_cast<std::uint32_t>(level.chunk - skip));
            }
        }
        return;
    }
    case Task::inverse:
        level.transform.inverse_step(level.sums.as<double>() + std::size_t(task.channel) * spectrum, task.index);
        return;
    case Task::output: {
        // One chunk of the convolved channel's sum, back in time: its first half and the last
        // job's second half are the level's output for the `size` frames from lead blocks after
        // the block's start. The sum is left zero for the next job.
        const std::uint32_t chunk = std::min(size, level.chunk);
        const std::size_t first = std::size_t(task.index) * chunk;
        double* const sum = level.sums.as<double>() + std::size_t(task.channel) * spectrum;
        double* const tail = level.tails.as<double>() + std::size_t(task.channel) * size;
        double* const finished =
            level.finished.as<double>() + std::size_t(task.channel) * spectrum + ((level.block + level.lead) % 2) * size;
        if (folded_ && &level == &levels_[0]) {
            // The second half holds what the head's taps made of this granule's input in this
            // granule, which the head gave already.
            const double* const head = head_part_.as<double>() + std::size_t(task.channel) * size;
            for (std::size_t i = first; i < first + chunk; ++i) {
                finished[i] = sum[i] + tail[i];
                tail[i] = sum[size + i] - head[i];
                sum[i] = 0.0;
                sum[size + i] = 0.0;
            }
            return;
        }
        for (std::size_t i = first; i < first + chunk; ++i) {
            finished[i] = sum[i] + tail[i];
            tail[i] = sum[size + i];
            sum[i] = 0.0;
            sum[size + i] = 0.0;
        }
        return;
    }
    }
}

void StreamingConvolver::finish_job(Level& level)
{
    const Task* const tasks = level.tasks.as<Task>();
    while (level.next_task < level.task_count)
        run_task(level, tasks[level.next_task++]);
    level.done = level.work;
    level.active = false;
}

void StreamingConvolver::capture_input(const double* stereo, std::uint32_t frames)
{
    // Folded, the head's input is the granule's, after head_taps_ − 1 zeros.
    const std::uint32_t history = head_taps_ - 1 + (folded_ ? static_cast<std::uint32_t>(position_ % granule_) : 0);
    for (int c = 0; c < stereo_channels; ++c) {
        double* const head_input = head_input_[c].as<double>();
        double* const input = input_[c].as<double>();
        for (std::uint32_t i = 0; i < frames; ++i) {
            const double x = audible_or_zero(stereo[2 * std::size_t(i) + c]);
            head_input[history + i] = x;
            input[(position_ + i) & input_mask_] = x;
        }
    }
}

void StreamingConvolver::sum_head_and_levels(double* bands, std::uint32_t frames)
{
    const std::uint32_t history = head_taps_ - 1;
    // The head of every convolved kernel over both channels in one pass: head_[j][k] is tap
    // head_taps_ − 1 − k; head_input[i + k] is the input that many frames before frame i.
    // Whole groups of eight frames, so that every frame takes the vector path's arithmetic
    // however the calls fall (the few beyond `frames` are read from older input and dropped).
    const std::uint32_t filtered = (frames + 7) & ~7u;
    double ys[most_band_channels][largest_granule];
    for (int o = 0; o < stereo_channels * convolved_; ++o)
        std::fill(ys[o], ys[o] + filtered, 0.0);
    {
        const double* heads[most_bands];
        double* outputs[most_band_channels];
        for (int j = 0; j < convolved_; ++j)
            heads[j] = head_[j].as<double>();
        for (int o = 0; o < stereo_channels * convolved_; ++o)
            outputs[o] = ys[o];
        const std::uint32_t at = folded_ ? static_cast<std::uint32_t>(position_ % granule_) : 0;
        const double* const inputs[stereo_channels] = {head_input_[0].as<double>() + at, head_input_[1].as<double>() + at};
        block_passes().fir_bank(heads, convolved_, head_taps_, inputs, outputs, filtered,
                                folded_ ? history - at : 0);
        if (folded_)
            for (int o = 0; o < stereo_channels * convolved_; ++o)
                std::memcpy(head_part_.as<double>() + std::size_t(o) * granule_ + at, ys[o], frames * sizeof(double));
    }
    for (int j = 0; j < convolved_; ++j) {
        for (int c = 0; c < stereo_channels; ++c) {
            const int o = stereo_channels * j + c;
            double* const y = ys[o];
            // A piece lies within one granule, and every ring here holds a multiple of granules:
            // its frames are contiguous in each.
            for (int l = 0; l < level_count_; ++l) {
                const Level& level = levels_[l];
                const std::uint32_t mask = 2 * level.size - 1;
                const double* const finished =
                    level.finished.as<double>() + std::size_t(o) * (mask + 1) + (position_ & mask);
                for (std::uint32_t i = 0; i < frames; ++i)
                    y[i] += finished[i];
            }
            if (complement_ < 0) {
                const int channels = stereo_channels * bands_;
                const int out = output_channel(sources_[j], c);
                for (std::uint32_t i = 0; i < frames; ++i)
                    bands[channels * std::size_t(i) + out] = finite_or_zero(y[i]);
            } else {
                std::memcpy(convolved_output_[o].as<double>() + (position_ & output_mask_), y, frames * sizeof(double));
            }
        }
    }
    if (complement_ >= 0) {
        switch (convolved_) {
        case 1:
            form_bands<1>(bands, frames);
            break;
        case 2:
            form_bands<2>(bands, frames);
            break;
        default:
            form_bands<3>(bands, frames);
            break;
        }
    }
    if (!folded_)
        for (int c = 0; c < stereo_channels; ++c) {
            double* const head_input = head_input_[c].as<double>();
            std::memmove(head_input, head_input + frames, history * sizeof(double));
        }
}

// The bands from the convolved outputs, each read as far back as its delay says; the
// complement band is the input, delayed, less all of them (subtracted lowest first). The rings
// read back may wrap anywhere: the piece is cut where one does, and each stretch reads them all
// contiguously.
template <int Convolved>
void StreamingConvolver::form_bands(double* bands, std::uint32_t frames) const
{
    constexpr int ring_count = 2 * Convolved + 1;
    const int channels = stereo_channels * bands_;
    for (int c = 0; c < stereo_channels; ++c) {
        // Each convolved output at its own band's delay, the input, each at the complement's.
        const double* rings[ring_count];
        std::uint32_t masks[ring_count];
        std::uint32_t shifts[ring_count];
        int outputs[Convolved];
        for (int j = 0; j < Convolved; ++j) {
            const double* const ring = convolved_output_[stereo_channels * j + c].as<double>();
            rings[j] = ring;
            masks[j] = output_mask_;
            shifts[j] = band_shift_[j];
            rings[Convolved + 1 + j] = ring;
            masks[Convolved + 1 + j] = output_mask_;
            shifts[Convolved + 1 + j] = mid_shift_[j];
            outputs[j] = output_channel(sources_[j], c);
        }
        rings[Convolved] = input_[c].as<double>();
        masks[Convolved] = input_mask_;
        shifts[Convolved] = input_shift_;
        const int complement = output_channel(complement_, c);
        for (std::uint32_t i = 0; i < frames;) {
            std::uint32_t stretch = frames - i;
            const double* at[ring_count];
            for (int r = 0; r < ring_count; ++r) {
                const auto index = static_cast<std::uint32_t>((position_ + i - shifts[r]) & masks[r]);
                at[r] = rings[r] + index;
                stretch = std::min(stretch, masks[r] + 1 - index);
            }
            double* frame = bands + channels * std::size_t(i);
            for (std::uint32_t n = 0; n < stretch; ++n, frame += channels) {
                double rest = at[Convolved][n];
                for (int j = 0; j < Convolved; ++j) {
                    frame[outputs[j]] = finite_or_zero(at[j][n]);
                    rest -= at[Convolved + 1 + j][n];
                }
                frame[complement] = finite_or_zero(rest);
            }
            i += stretch;
        }
    }
}

// Every spread level's work is paid from one budget that grows with the frames, so that the
// tasks of different levels fall in different calls rather than together; each task goes to the
// level furthest behind its own schedule. A job still unfinished when due is finished then. An
// at-once level does its job as soon as its block is complete.
void StreamingConvolver::schedule(std::uint32_t frames)
{
    budget_ += frames * work_per_frame_;
    for (int l = 0; l < level_count_; ++l) {
        Level& level = levels_[l];
        if (position_ % level.size != 0)
            continue;
        if (level.active) {
            budget_ -= level.work - level.done;
            finish_job(level);
        }
        level.block = position_ / level.size - 1;
        level.next_task = 0;
        level.done = 0.0;
        level.active = true;
        if (level.lead == 1)
            finish_job(level);
    }
    while (budget_ > 0.0) {
        Level* behind = nullptr;
        double largest_lag = 0.0;
        for (int l = 0; l < level_count_; ++l) {
            Level& level = levels_[l];
            if (!level.active || level.next_task == level.task_count)
                continue;
            const double elapsed = double(position_ - (level.block + 1) * level.size) / level.size;
            const double lag = elapsed - level.done / level.work;
            if (behind == nullptr || lag > largest_lag) {
                behind = &level;
                largest_lag = lag;
            }
        }
        if (behind == nullptr) {
            budget_ = 0.0;  // nothing to do: no credit is banked for a burst later
            break;
        }
        const Task& task = behind->tasks.as<Task>()[behind->next_task++];
        run_task(*behind, task);
        behind->done += task.cost;
        budget_ -= task.cost;
    }
}

// Frames [position_, position_ + frames), within one granule.
void StreamingConvolver::step(const double* stereo, double* bands, std::uint32_t frames)
{
    capture_input(stereo, frames);
    sum_head_and_levels(bands, frames);
    position_ += frames;
    schedule(frames);
}

void StreamingConvolver::process(const double* stereo, double* bands, std::uint32_t frames)
{
    if (!prepared())
        return;
    while (frames > 0) {
        const std::uint32_t to_boundary = granule_ - static_cast<std::uint32_t>(position_ % granule_);
        const std::uint32_t piece = std::min(frames, to_boundary);
        step(stereo, bands, piece);
        stereo += 2 * std::size_t(piece);
        bands += std::size_t(stereo_channels) * bands_ * piece;
        frames -= piece;
    }
}

std::size_t StreamingConvolver::memory_bytes() const
{
    std::size_t bytes = 0;
    for (const GrowableBuffer& buffer : head_)
        bytes += buffer.size();
    for (const GrowableBuffer& buffer : head_input_)
        bytes += buffer.size();
    bytes += head_part_.size();
    for (const GrowableBuffer& buffer : input_)
        bytes += buffer.size();
    for (const GrowableBuffer& buffer : convolved_output_)
        bytes += buffer.size();
    for (const Level& level : levels_)
        bytes += level.partitions.size() + level.nonzero.size() + level.delay_line.size() + level.sums.size() +
                 level.tails.size() + level.finished.size() + level.tasks.size() + level.transform.memory_bytes();
    return bytes;
}

}  // namespace tessivane
