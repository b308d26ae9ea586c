// A pipe read as it arrives, shown to a decoder as bytes at offsets.
//
// While the header is read, what is received is kept (from offset 0) except the stretches the
// reading passes over (pass_over()): those are dropped as they arrive, so a header's padding
// costs no memory. After keep_recent_only() only the bytes since then that are within the last
// `window` bytes are kept besides it. A read at or past what has arrived reads on (a seek
// forward is served by reading and dropping), a read of bytes no longer kept (or passed over)
// fails and is noted (went_back()).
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
    // While the header is read: the bytes [from, to) will not be asked for; those kept are
    // dropped, those still to come are read and dropped.
    void pass_over(std::uint64_t from, std::uint64_t to);
    // Ends the header: the bytes kept so far stay, later ones are kept only while recent.
    void keep_recent_only();

    // The bytes of the header held (what has been received less what was passed over).
    std::uint64_t kept() const;
    // The bytes received so far.
    std::uint64_t received() const { return received_; }
    bool went_back() const { return went_back_; }
    // errno of a failed read, 0 while none has failed.
    int error() const { return error_; }

private:
    // A stretch of the header as it was received.
    struct Piece {
        std::uint64_t offset = 0;
        std::vector<unsigned char> bytes;
        std::uint64_t end() const { return offset + bytes.size(); }
    };
    // Reads once more from the pipe; false at the end, on failure or interruption.
    bool read_more();
    // Keeps `bytes` received at `offset` in the header, less what is being passed over.
    void keep(std::uint64_t offset, const unsigned char* bytes, std::size_t count);
    // The piece holding `offset`, or nullptr.
    const Piece* piece_at(std::uint64_t offset) const;

    int descriptor_;
    std::size_t window_limit_;
    bool header_done_ = false;
    std::vector<Piece> head_;  // in order of offset, apart from each other
    std::uint64_t passing_from_ = 0;  // bytes of [passing_from_, passing_to_) are dropped as they come
    std::uint64_t passing_to_ = 0;
    std::vector<unsigned char> incoming_;
    std::vector<unsigned char> window_;  // bytes from window_start_, after the head
    std::uint64_t window_start_ = 0;
    std::uint64_t received_ = 0;
    bool ended_ = false;
    bool went_back_ = false;
    int error_ = 0;
};

}  // namespace tessivane

#endif
