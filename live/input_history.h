// The recent stereo input, kept so that a newly designed bank can be brought up to the
// present with the input the current bank has heard (its full history), on the worker or on
// the audio thread.
//
// One writer, the audio thread, appends each run's input in pieces of at most max_piece
// frames; any thread may read. A frame (two floats) is one 64-bit atomic, stored with release
// and loaded with acquire (plain stores and loads on x86), so a reader racing the writer gets
// stale or new frames but never undefined behaviour; a reader on another thread checks with intact() after reading whether
// the writer may have overwritten what it read, and if so reads again.
#ifndef TESSIVANE_LIVE_INPUT_HISTORY_H
#define TESSIVANE_LIVE_INPUT_HISTORY_H

#include <atomic>
#include <cstdint>
#include <memory>

namespace tessivane::live {

class InputHistory {
public:
    // The most frames one write may bring: a run is cut into pieces of this size, which
    // bounds the banks' per-call buffers (4096 six-channel frames of doubles, 192 KiB) and how
    // far the writer may be past the count it has published, which intact() allows for.
    static constexpr std::uint32_t max_piece = 4096;

    // Takes memory for at least `frames` frames (rounded up to a power of two). Not on the
    // audio thread. False when the memory cannot be had.
    bool allocate(std::uint64_t frames);
    std::uint64_t capacity() const { return mask_ + 1; }

    // Audio thread: appends `frames` ≤ max_piece frames; the sum is counted from reset(). The
    // same frames come back in `stereo` as interleaved doubles, for the banks to take now.
    void write(const float* left, const float* right, std::uint32_t frames, double* stereo);
    // Starts the count again at 0 (when the host restarts the stream).
    void reset();

    // Frames written since reset, with the samples before them visible.
    std::uint64_t frames_written() const { return written_.load(std::memory_order_acquire); }

    // Frames [from, from + frames) as interleaved stereo doubles. The frames must have been
    // written and (on another thread) must be confirmed by intact() afterwards.
    void read(std::uint64_t from, std::uint32_t frames, double* stereo) const;
    // After a read on a thread other than the writer's: true when every frame from `from` on
    // was still there while it was read.
    bool intact(std::uint64_t from) const;

private:
    std::unique_ptr<std::atomic<std::uint64_t>[]> frames_;  // left in the low half, right in the high
    std::uint64_t mask_ = 0;
    std::atomic<std::uint64_t> written_{0};
};

}  // namespace tessivane::live

#endif
