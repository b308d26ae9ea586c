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
#include "dsp/real_dft.h"

namespace tessivane {

namespace {

// A level's partition size grows by this factor over the one below; an inner level then needs
// 2·growth − 2 partitions to reach the next one's offset of twice its size.
constexpr std::uint32_t growth = 4;
constexpr std::uint32_t inner_partitions = 2 * growth - 2;

using block_passes_paths::audible_or_zero;
using block_passes_paths::finite_or_zero;

std::uint32_t log2_of(std::uint32_t power_of_two)
{
    std::uint32_t bits = 0;
    while ((std::uint32_t(1) << bits) < power_of_two)
        ++bits;
    return bits;
}

// sum += x · k over `length` values in real_dft's packing: values 0 and 1 are real, the rest
// (re, im) pairs.
void multiply_add(const BlockPasses& passes, const double* x, const double* k, double* sum, std::uint32_t length)
{
    sum[0] += x[0] * k[0];
    sum[1] += x[1] * k[1];
    passes.multiply_add(x + 2, k + 2, sum + 2, length - 2);
}

bool all_zero(const double* values, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i)
        if (values[i] != 0.0)
            return false;
    return true;
}

}  // namespace

// Costs in floating-point operations, near enough to share out the work: a real transform of
// n = 2B values about 2.5·n·log2(n), a partition's products 8 per complex value and channel of
// each band that is not zero there.
double StreamingConvolver::Level::task_cost(std::uint32_t task) const
{
    const double transform = 5.0 * size * log2_of(2 * size);
    if (task < stereo_channels || task >= stereo_channels + count)
        return transform;
    const std::uint32_t p = task - stereo_channels;
    const unsigned char* flags = nonzero.as<unsigned char>() + std::size_t(p) * band_count;
    int bands = 0;
    for (int b = 0; b < band_count; ++b)
        bands += flags[b] != 0;
    return 16.0 * size * bands;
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
        if (remaining <= std::uint64_t(inner_partitions) * size || std::uint64_t(size) * growth > max_partition) {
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
             level.index_area.secure_elements<std::int32_t>(index_area_size(2 * plan.size)) &&
             level.trig_table.secure_elements<double>(trig_table_size(2 * plan.size));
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
        const std::uint32_t spectrum = 2 * level.size;
        level.index_area.as<std::int32_t>()[0] = 0;
        for (std::uint32_t p = 0; p < level.count; ++p)
            for (int b = 0; b < band_count; ++b) {
                double* partition = level.partitions.as<double>() + (std::size_t(p) * band_count + b) * spectrum;
                const std::uint64_t first = level.offset + std::uint64_t(p) * level.size;
                const std::uint32_t taps =
                    first >= length ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(level.size, length - first));
                std::fill(partition, partition + spectrum, 0.0);
                if (taps > 0)
                    std::memcpy(partition, kernels.kernel(b) + first, taps * sizeof(double));
                const bool nonzero = !all_zero(partition, taps);
                level.nonzero.as<unsigned char>()[std::size_t(p) * band_count + b] = nonzero ? 1 : 0;
                if (nonzero)
                    real_dft(static_cast<int>(spectrum), 1, partition, level.index_area.as<std::int32_t>(),
                             level.trig_table.as<double>());
            }
        double work = 0.0;
        for (std::uint32_t task = 0; task < level.tasks(); ++task)
            work += level.task_cost(task);
        level.work_per_frame = work / level.size;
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
        level.active = false;
        level.next_task = 0;
        level.credit = 0.0;
        level.block = 0;
    }
}

void StreamingConvolver::run_task(Level& level, std::uint32_t task)
{
    const std::uint32_t size = level.size;
    const std::uint32_t spectrum = 2 * size;
    std::int32_t* const index_area = level.index_area.as<std::int32_t>();
    double* const trig_table = level.trig_table.as<double>();
    if (task < stereo_channels) {
        // The block's input, scaled by 1/B (a power of two, so exactly) for the inverse
        // transform's B, into its slot of the delay line, and transformed there.
        const int channel = static_cast<int>(task);
        double* const slot = level.delay_line.as<double>() +
                             (std::size_t(level.block % level.count) * stereo_channels + channel) * spectrum;
        const double* const input = input_[channel].as<double>();
        const double scale = 1.0 / size;
        const std::uint64_t first = level.block * size;
        for (std::uint32_t i = 0; i < size; ++i)
            slot[i] = scale * input[(first + i) & input_mask_];
        std::fill(slot + size, slot + spectrum, 0.0);
        real_dft(static_cast<int>(spectrum), 1, slot, index_area, trig_table);
        if (task == 0)
            std::fill(level.sums.as<double>(), level.sums.as<double>() + std::size_t(spectrum) * band_channels, 0.0);
        return;
    }
    if (task < stereo_channels + level.count) {
        // Partition p meets the block p blocks back.
        const BlockPasses& passes = block_passes();
        const std::uint32_t p = task - stereo_channels;
        const std::uint64_t back = level.block >= p ? level.block - p : level.block + level.count - p;
        const std::size_t slot = std::size_t(back % level.count) * stereo_channels;
        for (int b = 0; b < band_count; ++b) {
            if (level.nonzero.as<unsigned char>()[std::size_t(p) * band_count + b] == 0)
                continue;
            const double* const partition = level.partitions.as<double>() + (std::size_t(p) * band_count + b) * spectrum;
            for (int c = 0; c < stereo_channels; ++c)
                multiply_add(passes, level.delay_line.as<double>() + (slot + c) * spectrum, partition,
                             level.sums.as<double>() + std::size_t(output_channel(b, c)) * spectrum, spectrum);
        }
        return;
    }
    // One band channel's sum back to time; its first half and the last job's second half are
    // the level's output for its next `size` frames.
    const std::size_t output = task - stereo_channels - level.count;
    double* const sum = level.sums.as<double>() + output * spectrum;
    real_dft(static_cast<int>(spectrum), -1, sum, index_area, trig_table);
    double* const tail = level.tails.as<double>() + output * size;
    double* const finished = level.finished.as<double>() + output * spectrum + (level.block % 2) * size;
    for (std::uint32_t i = 0; i < size; ++i) {
        finished[i] = sum[i] + tail[i];
        tail[i] = sum[size + i];
    }
}

void StreamingConvolver::finish_job(Level& level)
{
    while (level.next_task < level.tasks())
        run_task(level, level.next_task++);
    level.active = false;
    level.credit = 0.0;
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
            double y[first_partition] = {};
            passes.fir(head, head_taps, head_input, y, frames);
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

    for (int l = 0; l < level_count_; ++l) {
        Level& level = levels_[l];
        if (position_ % level.size == 0) {
            // The job due now is finished, and the block just completed starts its own.
            if (level.active)
                finish_job(level);
            level.block = position_ / level.size - 1;
            level.next_task = 0;
            level.active = true;
            level.credit = 0.0;
            continue;
        }
        if (!level.active)
            continue;
        level.credit += frames * level.work_per_frame;
        while (level.next_task < level.tasks()) {
            const double cost = level.task_cost(level.next_task);
            if (level.credit < cost)
                break;
            level.credit -= cost;
            run_task(level, level.next_task++);
        }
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
                 level.tails.size() + level.finished.size() + level.index_area.size() + level.trig_table.size();
    return bytes;
}

}  // namespace tessivane
