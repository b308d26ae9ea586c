// A pipe read as it arrives, shown to a decoder as bytes at offsets.
//
// Everything received while the header is read is kept (from offset 0); after
// keep_recent_only() only the bytes since then that are within the last `window` bytes are
// kept besides it. A read at or past what has arrived reads on (a seek forward is served by
// reading and dropping), a read of bytes no longer kept fails and is noted (went_back()).
//
// Nothing here throws: the callers are libsndfile's I/O callbacks. A read that fails, or is
// interrupted by a signal (interrupted() then true), returns what it has; the owner checks
// error() and went_back() after each call into the decoder and reports them.
//
// Threading: one object per thread.
#ifndef TESSIVANE_CLI_AUDIO_PIPE_INPUT_H
#define TESSIVANE_CLI_AUDIO_PIPE_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessivane {

class PipeInput {
public:
    // Reads `descriptor` (not owned, not closed here).
    explicit PipeInput(int descriptor, std::size_t window = std::size_t(1) << 20);

    // Copies up to `count` bytes at `offset` into `into`; returns how many (fewer at the
    // end of the stream, on a failure, or when they are no longer kept).
    std::size_t read_at(std::uint64_t offset, unsigned char* into, std::size_t count);
    // Ends the header: the bytes kept so far stay, later ones are kept only while recent.
    void keep_recent_only();

    // The bytes from offset 0 kept as the header (all received, before keep_recent_only()).
    const std::vector<unsigned char>& head() const { return head_; }
    // The bytes received so far.
    std::uint64_t received() const { return header_done_ ? window_start_ + window_.size() : head_.size(); }
    bool went_back() const { return went_back_; }
    // errno of a failed read, 0 while none has failed.
    int error() const { return error_; }

private:
    // Reads once more from the pipe; false at the end, on failure or interruption.
    bool read_more();

    int descriptor_;
    std::size_t window_limit_;
    bool header_done_ = false;
    std::vector<unsigned char> head_;
    std::vector<unsigned char> window_;  // bytes from window_start_, after the head
    std::uint64_t window_start_ = 0;
    bool ended_ = false;
    bool went_back_ = false;
    int error_ = 0;
};

}  // namespace tessivane

#endif
