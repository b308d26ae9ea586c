/*
 * Answers reads at chosen offsets from a descriptor that can only be read forward. read_at()
 * copies from the header pieces in head_ or the recent bytes in window_, and calls read_more()
 * when the offset has not arrived yet. keep_recent_only() switches once, for good, where arriving
 * bytes are stored, and pass_over() has an effect only before that. received_ is the offset of the
 * next byte from the pipe, and window_start_ divides the two stores.
 */
#include "cli/audio/pipe_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/common/tool_error.h"

namespace tessivane {

namespace {

// The most read from the pipe at once.
constexpr std::size_t read_piece = std::size_t(1) << 16;

}  // namespace

PipeInput::PipeInput(int descriptor, std::size_t window) : descriptor_(descriptor), window_limit_(window) {}

void PipeInput::keep_recent_only()
{
    if (header_done_)
        return;
    header_done_ = true;
    // The window starts empty at the next byte to arrive. A second call must not get here, or
    // window_start_ would no longer match the first byte of window_.
    window_start_ = received_;
}

std::uint64_t PipeInput::kept() const
{
    std::uint64_t total = 0;
    for (const Piece& piece : head_)
        total += piece.bytes.size();
    return total;
}

void PipeInput::pass_over(std::uint64_t from, std::uint64_t to)
{
    if (header_done_ || from >= to)
        return;
    // What has come already: cut out of the pieces.
    std::vector<Piece> pieces;
    // A piece that spans the stretch is split in two: [0, 100) less [40, 60) leaves [0, 40) and
    // [60, 100). The pieces stay in order of offset, which piece_at() relies on.
    for (Piece& piece : head_) {
        if (piece.end() <= from || piece.offset >= to) {
            pieces.push_back(std::move(piece));
            continue;
        }
        if (piece.offset < from)
            pieces.push_back({piece.offset, std::vector<unsigned char>(piece.bytes.begin(),
                                                                       piece.bytes.begin() + (from - piece.offset))});
        if (piece.end() > to)
            pieces.push_back({to, std::vector<unsigned char>(piece.bytes.begin() + (to - piece.offset), piece.bytes.end())});
    }
    head_ = std::move(pieces);
    // What is still to come.
    if (to > received_) {
        // Only one stretch to come is remembered, so a later call that reaches past received_
        // replaces it.
        passing_from_ = std::max(from, received_);
        passing_to_ = to;
    }
}

void PipeInput::keep(std::uint64_t offset, const unsigned char* bytes, std::size_t count)
{
    const std::uint64_t end = offset + count;
    const auto add = [this](std::uint64_t at, const unsigned char* from, std::size_t length) {
        if (length == 0)
            return;
        // Bytes that follow on from the last piece extend it; a gap left by passed-over bytes
        // starts a new one.
        if (head_.empty() || head_.back().end() != at)
            head_.push_back({at, {}});
        head_.back().bytes.insert(head_.back().bytes.end(), from, from + length);
    };
    // While nothing is passed over both bounds are 0, so this holds and everything is kept.
    if (end <= passing_from_ || offset >= passing_to_) {
        add(offset, bytes, count);
        return;
    }
    if (offset < passing_from_)
        add(offset, bytes, static_cast<std::size_t>(passing_from_ - offset));
    // With [1000, 70000) passed over, 65536 bytes at offset 65536 are kept from 70000 on, 4464
    // bytes into the block.
    if (end > passing_to_)
        add(passing_to_, bytes + (passing_to_ - offset), static_cast<std::size_t>(end - passing_to_));
}

bool PipeInput::read_more()
{
    // The end and an error are final: the pipe is not read again after either.
    if (ended_ || error_ != 0)
        return false;
    incoming_.resize(read_piece);
    for (;;) {
        const ssize_t got = ::read(descriptor_, incoming_.data(), read_piece);
        if (got < 0 && errno == EINTR) {
            if (interrupted()) {
                error_ = EINTR;
                return false;
            }
            continue;
        }
        if (got < 0)
            error_ = errno;
        if (got == 0)
            ended_ = true;
        if (got <= 0)
            return false;
        const std::size_t count = static_cast<std::size_t>(got);
        if (header_done_)
            window_.insert(window_.end(), incoming_.data(), incoming_.data() + count);
        else
            keep(received_, incoming_.data(), count);
        // Advanced only after the bytes are stored, since keep() takes the old value as their
        // offset.
        received_ += count;
        return true;
    }
}

const PipeInput::Piece* PipeInput::piece_at(std::uint64_t offset) const
{
    // Finds the first piece that starts after the offset, so only the one before it can hold it.
    // With [0, 40) and [60, 100), offset 50 picks the first, which ends too early, and gives
    // nullptr.
    const auto after = std::upper_bound(head_.begin(), head_.end(), offset,
                                        [](std::uint64_t at, const Piece& piece) { return at < piece.offset; });
    if (after == head_.begin())
        return nullptr;
    const Piece& piece = *(after - 1);
    return offset < piece.end() ? &piece : nullptr;
}

std::size_t PipeInput::read_at(std::uint64_t offset, unsigned char* into, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t at = offset + done;
        // Once the header is done, offsets below window_start_ are either in a header piece or
        // already dropped from the window; the latter have no piece and count as going back.
        if (at < received_ && (!header_done_ || at < window_start_)) {
            const Piece* piece = piece_at(at);
            if (piece == nullptr) {
                went_back_ = true;
                break;
            }
            const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, piece->end() - at));
            std::memcpy(into + done, piece->bytes.data() + (at - piece->offset), part);
            done += part;
            continue;
        }
        if (at < received_) {
            const std::size_t within = static_cast<std::size_t>(at - window_start_);
            const std::size_t part = std::min(count - done, window_.size() - within);
            std::memcpy(into + done, window_.data() + within, part);
            done += part;
            continue;
        }
        // Drops what is neither recent nor asked for, then reads on.
        if (header_done_ && window_.size() > 2 * window_limit_) {
            const std::uint64_t keep_from = std::min<std::uint64_t>(at, received_ - window_limit_);
            const std::size_t drop = static_cast<std::size_t>(keep_from - window_start_);
            window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
            window_start_ = keep_from;
        }
        // At the end, on an error or on an interruption, the bytes copied so far are still
        // returned.
        if (!read_more())
            break;
    }
    return done;
}

}  // namespace tessivane
