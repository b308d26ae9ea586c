/*
 * Keeps recent stereo input in a power-of-two ring of packed 64-bit frames, indexed by a running
 * frame count masked to the ring. allocate() must succeed before write() or read(). write() fills
 * slots and then publishes the new count; read() unpacks slots without checking them, and intact()
 * compares the count with the range afterwards.
 */
#include "live/input_history.h"

#include <cstring>
#include <new>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace tessivane::live {

namespace {

std::uint64_t pack(float left, float right)
{
    std::uint32_t l, r;
    std::memcpy(&l, &left, sizeof l);
    std::memcpy(&r, &right, sizeof r);
    // Widened before the shift, since moving a 32-bit value by 32 bits is undefined.
    return l | std::uint64_t(r) << 32;
}

float half(std::uint64_t frame, int shift)
{
    const auto bits = static_cast<std::uint32_t>(frame >> shift);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

bool InputHistory::allocate(std::uint64_t frames)
{
    // 5000 frames give 8192 slots and mask 8191; 0 or 1 gives a single slot.
    std::uint64_t capacity = 1;
    while (capacity < frames)
        capacity <<= 1;
    frames_.reset(new (std::nothrow) std::atomic<std::uint64_t>[capacity]);
    if (!frames_)
        return false;
    for (std::uint64_t i = 0; i < capacity; ++i)
        frames_[i].store(0, std::memory_order_relaxed);
    mask_ = capacity - 1;
    reset();
    return true;
}

// Only the count goes back; old samples stay in the ring until overwritten.
void InputHistory::reset() { written_.store(0, std::memory_order_release); }

void InputHistory::write(const float* left, const float* right, std::uint32_t frames, double* stereo)
{
    std::uint64_t position = written_.load(std::memory_order_relaxed);
    std::atomic<std::uint64_t>* const ring = frames_.get();
    const std::uint64_t mask = mask_;
    // Release stores: a reader that sees a frame of this piece sees the count published before
    // it too, so that intact() can tell an overwritten frame from a kept one.
    std::uint32_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    // Four frames at a time: interleaved, two frames make one vector of four floats.
    for (; i + 4 <= frames; i += 4, position += 4) {
        const __m128 l = _mm_loadu_ps(left + i), r = _mm_loadu_ps(right + i);
        // first holds L0 R0 L1 R1 and second L2 R2 L3 R3, so each 64-bit half has the layout
        // pack() gives.
        const __m128 first = _mm_unpacklo_ps(l, r), second = _mm_unpackhi_ps(l, r);
        _mm_storeu_pd(stereo + 2 * i, _mm_cvtps_pd(first));
        // The conversion takes only the two low floats, so the upper pair is moved down first.
        _mm_storeu_pd(stereo + 2 * i + 2, _mm_cvtps_pd(_mm_movehl_ps(first, first)));
        _mm_storeu_pd(stereo + 2 * i + 4, _mm_cvtps_pd(second));
        _mm_storeu_pd(stereo + 2 * i + 6, _mm_cvtps_pd(_mm_movehl_ps(second, second)));
        const __m128i a = _mm_castps_si128(first), b = _mm_castps_si128(second);
        const auto frame = [](__m128i pair) { return static_cast<std::uint64_t>(_mm_cvtsi128_si64(pair)); };
        ring[position & mask].store(frame(a), std::memory_order_release);
        ring[(position + 1) & mask].store(frame(_mm_unpackhi_epi64(a, a)), std::memory_order_release);
        ring[(position + 2) & mask].store(frame(b), std::memory_order_release);
        ring[(position + 3) & mask].store(frame(_mm_unpackhi_epi64(b, b)), std::memory_order_release);
    }
#endif
    // Takes what the vector loop leaves, such as the last 2 of 10 frames, or the whole piece
    // without SSE2.
    for (; i < frames; ++i, ++position) {
        ring[position & mask].store(pack(left[i], right[i]), std::memory_order_release);
        stereo[2 * i] = left[i];
        stereo[2 * i + 1] = right[i];
    }
    // Published once per piece, after its last frame, so whoever acquires this count sees the
    // frames below it.
    written_.store(position, std::memory_order_release);
}

void InputHistory::read(std::uint64_t from, std::uint32_t frames, double* stereo) const
{
    const std::atomic<std::uint64_t>* const ring = frames_.get();
    const std::uint64_t mask = mask_;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::uint64_t frame = ring[(from + i) & mask].load(std::memory_order_acquire);
        stereo[2 * i] = half(frame, 0);
        stereo[2 * i + 1] = half(frame, 32);
    }
}

bool InputHistory::intact(std::uint64_t from) const
{
    // The acquire loads in read() keep this load after them. With capacity 16384 and from 1000,
    // the answer is true up to a count of 13288; a count below from, as after a reset, gives
    // false.
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    // The writer may be one piece past the count it has published.
    return written >= from && written + max_piece <= from + capacity();
}

}  // namespace tessivane::live
