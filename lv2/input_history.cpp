#include "lv2/input_history.h"

#include <new>

namespace tessivane::lv2 {

bool InputHistory::allocate(std::uint64_t frames)
{
    std::uint64_t capacity = 1;
    while (capacity < frames)
        capacity <<= 1;
    samples_.reset(new (std::nothrow) std::atomic<float>[2 * capacity]);
    if (!samples_)
        return false;
    for (std::uint64_t i = 0; i < 2 * capacity; ++i)
        samples_[i].store(0.0f, std::memory_order_relaxed);
    mask_ = capacity - 1;
    reset();
    return true;
}

void InputHistory::reset() { written_.store(0, std::memory_order_release); }

void InputHistory::write(const float* left, const float* right, std::uint32_t frames)
{
    std::uint64_t position = written_.load(std::memory_order_relaxed);
    std::atomic<float>* const samples = samples_.get();
    const std::uint64_t mask = mask_;
    // Release stores (plain stores on x86): a reader that sees a sample of this piece sees the
    // count published before it too, so that intact() can tell an overwritten frame from a
    // kept one.
    for (std::uint32_t i = 0; i < frames; ++i, ++position) {
        const std::uint64_t at = 2 * (position & mask);
        samples[at].store(left[i], std::memory_order_release);
        samples[at + 1].store(right[i], std::memory_order_release);
    }
    written_.store(position, std::memory_order_release);
}

void InputHistory::read(std::uint64_t from, std::uint32_t frames, double* stereo) const
{
    const std::atomic<float>* const samples = samples_.get();
    const std::uint64_t mask = mask_;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::uint64_t at = 2 * ((from + i) & mask);
        stereo[2 * i] = samples[at].load(std::memory_order_acquire);
        stereo[2 * i + 1] = samples[at + 1].load(std::memory_order_acquire);
    }
}

bool InputHistory::intact(std::uint64_t from) const
{
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    // The writer may be one piece past the count it has published.
    return written >= from && written + max_piece <= from + capacity();
}

}  // namespace tessivane::lv2
