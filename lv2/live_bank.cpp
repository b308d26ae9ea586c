/*
 * Feeds input to the crossover and hands back its output through a queue of two blocks, one being
 * read while the other is filled. design() has to succeed first and ends by calling start(). After
 * that a caller asks room() before advance(), which feeds the core and then moves the read
 * position by the same number of frames.
 */
#include "lv2/live_bank.h"

#include <algorithm>
#include <new>

namespace tessivane::lv2 {

namespace {

// The core multiplies by these; the plug-in applies the band gains itself, so that they can
// ramp.
const double unit_gains[band_count] = {1.0, 1.0, 1.0};

}  // namespace

bool LiveBank::design(std::uint32_t rate, const BankSettings& settings)
{
    try {
        if (!crossover_.prepare(rate, bank_parameters(settings, rate)))
            return false;
        block_ = crossover_.block_length();
        queue_.assign(std::size_t(2) * block_ * band_channels, 0.0);
        input_.assign(std::size_t(block_) * stereo_channels, 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    settings_ = settings;
    start(0);
    return true;
}

void LiveBank::start(std::uint64_t start)
{
    crossover_.reset();
    // Only the half read first needs silence: the core overwrites the other before read_ gets
    // there.
    std::fill(queue_.begin(), queue_.begin() + std::size_t(block_) * band_channels, 0.0);
    read_ = 0;
    write_ = block_;
    fed_ = start;
}

const double* LiveBank::advance(const InputHistory& history, std::uint32_t frames)
{
    history.read(fed_, frames, input_.data());
    return advance(input_.data(), frames);
}

const double* LiveBank::advance(const double* stereo, std::uint32_t frames)
{
    if (crossover_.process(stereo, frames, queue_.data() + std::size_t(write_) * band_channels,
                           unit_gains) > 0)
        write_ = block_ - write_;  // a whole block went into the other half
    const double* out = queue_.data() + std::size_t(read_) * band_channels;
    read_ += frames;
    // Equality is enough, since room() ends a read at the storage's end.
    if (read_ == 2 * block_)
        read_ = 0;
    fed_ += frames;
    return out;
}

}  // namespace tessivane::lv2
