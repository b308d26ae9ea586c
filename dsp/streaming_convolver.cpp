// The streaming engine: a time-domain head and levels of uniform partitions whose work for one
// block of input is cut into tasks and spread over the frames that follow it.
//
// Timing of a level of partition size B and offset 2B: input block s (frames [sB, sB + B)) is
// complete at frame (s + 1)B. Its job transforms it into the delay line, sums the products
// of the last `count` blocks with the partitions (the block s − p with partition p), and
// transforms the six sums back: their first B values plus the previous job's last B are the
// level's output for frames [(s + 2)B, (s + 3)B), which is needed from frame (s + 2)B on. So
// the job runs while frames [(s + 1)B, (s + 2)B) arrive, and is finished by then.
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
    const std::uint64_t count = std::uint64_t(stereo_channels) * steps + std::uint64_t(level.count) * chunks +
                                std::uint64_t(band_channels) * (steps + output_chunks);
    if (!level.tasks.secure_elements<Task>(count))
        return false;
    Task* task = level.tasks.as<Task>();
    for (std::uint8_t c = 0; c < stereo_channels; ++c)
        for (std::uint32_t step = 0; step < steps; ++step)
            *task++ = {Task::forward, c, step, 0, level.transform.step_cost(step)};
    for (std::uint32_t p = 0; p < level.count; ++p) {
        const unsigned char* flags = level.nonzero.as<unsigned char>() + std::size_t(p) * band_count;
        const int bands = (flags[0] != 0) + (flags[1] != 0) + (flags[2] != 0);
        for (std::uint32_t chunk = 0; chunk < chunks; ++chunk)
            if (bands > 0)
                *task++ = {Task::products, 0, p, chunk, 8.0 * level.chunk * bands};
    }
    for (std::uint8_t o = 0; o < band_channels; ++o) {
        for (std::uint32_t step = 0; step < steps; ++step)
            *task++ = {Task::inverse, o, step, 0, level.transform.step_cost(step)};
        for (std::uint32_t chunk = 0; chunk < output_chunks; ++chunk)
            *task++ = {Task::output, o, chunk, 0, 9.0 * level.size / output_chunks};
    }
    level.task_count = static_cast<std::uint32_t>(task - level.tasks.as<Task>());
    double work = 0.0;
    for (std::uint32_t t = 0; t < level.task_count; ++t)
        work += level.tasks.as<Task>()[t].cost;
    level.work = work;
    return true;
}

bool StreamingConvolver::layout(std::uint32_t length, Level (&levels)[max_levels], int& count) const
{
    count = 0;
    std::uint32_t size = first_partition;
    std::uint64_t offset = head_taps;
    while (offset < length) {
        if (count == max_levels)
            return false;
        const std::uint64_t remaining = length - offset;
        Level& level = levels[count++];
        level.size = size;
        level.offset = static_cast<std::uint32_t>(offset);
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

bool StreamingConvolver::prepare(const CrossoverKernels& kernels, std::uint32_t largest_call)
{
    if (!kernels.designed())
        return false;
    const std::uint32_t length = kernels.length();
    Level planned[max_levels];
    int planned_count = 0;
    if (!layout(length, planned, planned_count))
        return false;

    std::uint32_t largest_size = first_partition;
    for (int l = 0; l < planned_count; ++l)
        largest_size = std::max(largest_size, planned[l].size);
    // A level reads its block of input until the job is due, 2B frames after the block began.
    std::uint32_t input_frames = 1;
    while (input_frames < 2 * largest_size + first_partition)
        input_frames <<= 1;

    // Every growth keeps its contents, so a failure leaves the old layout whole; nothing is
    // written until all the memory is had.
    bool ok = true;
    for (GrowableBuffer& head : head_)
        ok = ok && head.secure_elements<double>(head_taps);
    for (GrowableBuffer& input : head_input_)
        ok = ok && input.secure_elements<double>(head_taps - 1 + first_partition);
    for (GrowableBuffer& input : input_)
        ok = ok && input.secure_elements<double>(input_frames);
    for (int l = 0; l < planned_count && ok; ++l) {
        const Level& plan = planned[l];
        Level& level = levels_[l];
        const std::uint64_t spectrum = 2 * std::uint64_t(plan.size);
        ok = level.partitions.secure_elements<double>(spectrum * plan.count * band_count) &&
             level.nonzero.secure_elements<unsigned char>(std::uint64_t(plan.count) * band_count) &&
             level.delay_line.secure_elements<double>(spectrum * plan.count * stereo_channels) &&
             level.sums.secure_elements<double>(spectrum * band_channels) &&
             level.tails.secure_elements<double>(std::uint64_t(plan.size) * band_channels) &&
             level.finished.secure_elements<double>(spectrum * band_channels) &&
             level.transform.reserve(2 * plan.size);
    }
    // The task tables depend on which partitions are zero, known once the kernels are read;
    // their size is bounded by the layout, so they are taken here with everything else.
    for (int l = 0; l < planned_count && ok; ++l) {
        const Level& plan = planned[l];
        const std::uint32_t steps = StagedDft::steps_for(2 * plan.size);
        const std::uint32_t spectrum = 2 * plan.size;
        const std::uint32_t chunk = std::min(spectrum, StagedDft::largest_leaf);
        const std::uint64_t count = std::uint64_t(stereo_channels) * steps + std::uint64_t(plan.count) * (spectrum / chunk) +
                                    std::uint64_t(band_channels) * (steps + std::max<std::uint32_t>(1, plan.size / chunk));
        ok = levels_[l].tasks.secure_elements<Task>(count);
    }
    if (!ok)
        return false;

    for (int b = 0; b < band_count; ++b) {
        const double* kernel = kernels.kernel(b);
        double* head = head_[b].as<double>();
        for (std::uint32_t j = 0; j < head_taps; ++j) {
            const std::uint32_t tap = head_taps - 1 - j;
            head[j] = tap < length ? kernel[tap] : 0.0;
        }
    }
    for (int l = 0; l < planned_count; ++l) {
        Level& level = levels_[l];
        level.size = planned[l].size;
        level.count = planned[l].count;
        level.offset = planned[l].offset;
        level.chunk = std::min(2 * level.size, StagedDft::largest_leaf);
        level.transform.set_length(2 * level.size);
        const std::uint32_t spectrum = 2 * level.size;
        for (std::uint32_t p = 0; p < level.count; ++p)
            for (int b = 0; b < band_count; ++b) {
                double* partition = level.partitions.as<double>() + (std::size_t(p) * band_count + b) * spectrum;
                const std::uint64_t first = level.offset + std::uint64_t(p) * level.size;
                const std::uint32_t taps =
                    first >= length ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(level.size, length - first));
                const bool nonzero = taps > 0 && !all_zero(kernels.kernel(b) + first, taps);
                level.nonzero.as<unsigned char>()[std::size_t(p) * band_count + b] = nonzero ? 1 : 0;
                if (!nonzero) {
                    std::fill(partition, partition + spectrum, 0.0);
                    continue;
                }
                TransformInput taps_in;
                taps_in.values = kernels.kernel(b) + first;
                taps_in.count = taps;
                for (std::uint32_t step = 0; step < level.transform.steps(); ++step)
                    level.transform.forward_step(taps_in, partition, step);
            }
    }
    work_per_frame_ = 0.0;
    for (int l = 0; l < planned_count; ++l) {
        plan_tasks(levels_[l]);  // cannot fail: the memory is had
        work_per_frame_ += levels_[l].work / levels_[l].size;
    }
    level_count_ = planned_count;
    input_mask_ = input_frames - 1;
    rate_ = kernels.rate();
    length_ = length;
    common_delay_ = kernels.common_delay();
    largest_call_ = std::max<std::uint32_t>(largest_call, 1);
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
        std::fill(input.as<double>(), input.as<double>() + head_taps - 1 + first_partition, 0.0);
    for (GrowableBuffer& input : input_)
        std::fill(input.as<double>(), input.as<double>() + input_mask_ + 1, 0.0);
    for (int l = 0; l < level_count_; ++l) {
        Level& level = levels_[l];
        const std::size_t spectrum = 2 * std::size_t(level.size);
        std::fill(level.delay_line.as<double>(), level.delay_line.as<double>() + spectrum * level.count * stereo_channels,
                  0.0);
        std::fill(level.tails.as<double>(), level.tails.as<double>() + level.size * std::size_t(band_channels), 0.0);
        std::fill(level.finished.as<double>(), level.finished.as<double>() + spectrum * band_channels, 0.0);
        std::fill(level.sums.as<double>(), level.sums.as<double>() + spectrum * band_channels, 0.0);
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
        const std::uint64_t back = level.block >= p ? level.block - p : level.block + level.count - p;
        const std::size_t slot = std::size_t(back % level.count) * stereo_channels;
        const std::size_t first = std::size_t(task.chunk) * level.chunk;
        for (int b = 0; b < band_count; ++b) {
            if (level.nonzero.as<unsigned char>()[std::size_t(p) * band_count + b] == 0)
                continue;
            const double* const partition =
                level.partitions.as<double>() + (std::size_t(p) * band_count + b) * spectrum + first;
            for (int c = 0; c < stereo_channels; ++c) {
                const double* const x = level.delay_line.as<double>() + (slot + c) * spectrum + first;
                double* const sum = level.sums.as<double>() + std::size_t(output_channel(b, c)) * spectrum + first;
                if (first == 0) {
                    // real_dft's packing: the DC and half-rate values are real.
                    sum[0] += x[0] * partition[0];
                    sum[1] += x[1] * partition[1];
                    passes.multiply_add(x + 2, partition + 2, sum + 2, level.chunk - 2);
                } else {
                    passes.multiply_add(x, partition, sum, level.chunk);
                }
            }
        }
        return;
    }
    case Task::inverse:
        level.transform.inverse_step(level.sums.as<double>() + std::size_t(task.channel) * spectrum, task.index);
        return;
    case Task::output: {
        // One chunk of the band channel's sum, back in time: its first half and the last
        // job's second half are the level's output for its next `size` frames. The sum is
        // left zero for the next job.
        const std::uint32_t chunk = std::min(size, level.chunk);
        const std::size_t first = std::size_t(task.index) * chunk;
        double* const sum = level.sums.as<double>() + std::size_t(task.channel) * spectrum;
        double* const tail = level.tails.as<double>() + std::size_t(task.channel) * size;
        double* const finished =
            level.finished.as<double>() + std::size_t(task.channel) * spectrum + (level.block % 2) * size;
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

// Frames [position_, position_ + frames), within one first_partition.
void StreamingConvolver::step(const double* stereo, double* bands, std::uint32_t frames)
{
    constexpr std::uint32_t history = head_taps - 1;
    for (int c = 0; c < stereo_channels; ++c) {
        double* const head_input = head_input_[c].as<double>();
        double* const input = input_[c].as<double>();
        for (std::uint32_t i = 0; i < frames; ++i) {
            const double x = audible_or_zero(stereo[2 * std::size_t(i) + c]);
            head_input[history + i] = x;
            input[(position_ + i) & input_mask_] = x;
        }
    }

    const BlockPasses& passes = block_passes();
    for (int b = 0; b < band_count; ++b) {
        const double* const head = head_[b].as<double>();
        for (int c = 0; c < stereo_channels; ++c) {
            const double* const head_input = head_input_[c].as<double>();
            const int o = output_channel(b, c);
            // head[j] is tap head_taps − 1 − j; head_input[i + j] is the input that many
            // frames before frame i.
            // Whole groups of eight frames, so that every frame takes the vector path's
            // arithmetic however the calls fall (the few beyond `frames` are read from older
            // input and dropped).
            double y[first_partition] = {};
            passes.fir(head, head_taps, head_input, y, (frames + 7) & ~7u);
            for (int l = 0; l < level_count_; ++l) {
                const Level& level = levels_[l];
                const std::uint32_t mask = 2 * level.size - 1;
                const double* const finished = level.finished.as<double>() + std::size_t(o) * (mask + 1);
                for (std::uint32_t i = 0; i < frames; ++i)
                    y[i] += finished[(position_ + i) & mask];
            }
            for (std::uint32_t i = 0; i < frames; ++i)
                bands[band_channels * std::size_t(i) + o] = finite_or_zero(y[i]);
        }
    }

    for (int c = 0; c < stereo_channels; ++c) {
        double* const head_input = head_input_[c].as<double>();
        std::memmove(head_input, head_input + frames, history * sizeof(double));
    }
    position_ += frames;

    // Every level's work is paid from one budget that grows with the frames, so that the tasks
    // of different levels fall in different calls rather than together; each task goes to the
    // level furthest behind its own schedule. A job still unfinished when due is finished then.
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

void StreamingConvolver::process(const double* stereo, double* bands, std::uint32_t frames)
{
    if (!prepared())
        return;
    while (frames > 0) {
        const std::uint32_t to_boundary = first_partition - static_cast<std::uint32_t>(position_ % first_partition);
        const std::uint32_t piece = std::min(frames, to_boundary);
        step(stereo, bands, piece);
        stereo += 2 * std::size_t(piece);
        bands += band_channels * std::size_t(piece);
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
    for (const GrowableBuffer& buffer : input_)
        bytes += buffer.size();
    for (const Level& level : levels_)
        bytes += level.partitions.size() + level.nonzero.size() + level.delay_line.size() + level.sums.size() +
                 level.tails.size() + level.finished.size() + level.tasks.size() + level.transform.memory_bytes();
    return bytes;
}

}  // namespace tessivane
