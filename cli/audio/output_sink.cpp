/*
 * Stands between libsndfile and an output that cannot be rewritten, deciding which written bytes
 * reach the descriptor. The callbacks move one shared position and length, and write() routes the
 * bytes by kind. For a header-then-stream sink they gather in held_ until start_stream() patches
 * and sends them, after which only bytes beyond sent_ go out. For Ogg, held_ is a queue from which
 * whole pages leave as they complete. start_stream() needs the whole header, up to its data chunk,
 * written first, and writes after finish() only move the position. clear_peak_time_stamp() is
 * separate and patches a seekable file in place.
 */
#include "cli/audio/output_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "cli/common/tool_error.h"

namespace tessivane {

namespace {

// The serial number every Ogg output carries: "tess".
constexpr std::uint32_t ogg_serial = 0x73736574;
constexpr std::size_t ogg_header_bytes = 27;

// Shifting makes the result independent of the host's byte order: 0x73736574 is stored as 74 65 73
// 73, which reads "tess".
void put_le32(char* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>(value >> (8 * i));
}

std::uint32_t get_le32(const char* at)
{
    std::uint32_t value = 0;
    // The cast to unsigned char matters where char is signed: a byte of 0xFF would otherwise widen
    // to all ones and overwrite the bits already gathered.
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(at[i]);
    return value;
}

std::uint32_t get_be32(const char* at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(at[i]);
    return value;
}

std::uint64_t get_be64(const char* at)
{
    return std::uint64_t(get_be32(at)) << 32 | get_be32(at + 4);
}

// Compares exactly four bytes with no terminator, so the caller must know that four are readable
// at `at`.
bool is(const char* at, const char* id) { return std::memcmp(at, id, 4) == 0; }

// Ogg's page checksum: CRC-32 with the polynomial 0x04C11DB7, not reflected, from 0.
std::uint32_t ogg_crc(const unsigned char* bytes, std::size_t count)
{
    // Built once, on the first call. Entry i is what remains of the byte i after its eight bits
    // are shifted out at the top.
    static const auto table = [] {
        std::array<std::uint32_t, 256> values{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
            values[i] = r;
        }
        return values;
    }();
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < count; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xFF];
    return crc;
}

// Marks the header of a RIFF or RF64 stream as of unknown length; false when it is neither
// or holds no data chunk.
bool mark_riff_unknown(std::vector<char>& header, bool rf64)
{
    if (header.size() < 12 || !is(header.data(), rf64 ? "RF64" : "RIFF") || !is(header.data() + 8, "WAVE"))
        return false;
    // A plain RIFF header needs no ds64 chunk, so this starts true; for RF64 it turns true only
    // once a ds64 has been patched, and a data chunk met before that makes the header refused.
    bool ds64 = !rf64;
    for (std::size_t at = 12; at + 8 <= header.size();) {
        char* chunk = header.data() + at;
        const std::uint32_t size = get_le32(chunk + 4);
        if (is(chunk, "data")) {
            put_le32(chunk + 4, 0xFFFFFFFFu);
            put_le32(header.data() + 4, 0xFFFFFFFFu);
            return ds64;
        }
        if (is(chunk, "ds64") && size >= 24 && at + 8 + 24 <= header.size()) {
            // The RIFF size, the data size and the sample count: the largest that libsndfile
            // reads as a size (it takes all ones as −1 and refuses the file).
            for (int field = 0; field < 3; ++field) {
                // Low half first, as the fields are little-endian: FF FF FF FF, then FF FF FF 7F,
                // is 2^63 − 1. The three fields start at 8, 16 and 24 from the chunk's start.
                put_le32(chunk + 8 + 8 * field, 0xFFFFFFFFu);
                put_le32(chunk + 12 + 8 * field, 0x7FFFFFFFu);
            }
            ds64 = true;
        }
        if ((is(chunk, "fact") || is(chunk, "PEAK")) && at + 8 + size <= header.size()) {
            // What only a finished file could fill in (and PEAK's time stamp) becomes filler.
            std::memcpy(chunk, "JUNK", 4);
            // The chunk keeps its size, so the chunks after it stay where they are and the header
            // keeps its length.
            std::fill(chunk + 8, chunk + 8 + size, '\0');
        }
        // RIFF pads a chunk of odd size with one byte that its size leaves out: size 5 moves on by
        // 8 + 5 + 1 = 14.
        at += 8 + std::size_t(size) + (size & 1);
    }
    return false;
}

// The same for CAF, whose data chunk of size -1 runs to the end of the stream.
bool mark_caf_unknown(std::vector<char>& header)
{
    if (header.size() < 8 || !is(header.data(), "caff"))
        return false;
    for (std::size_t at = 8; at + 12 <= header.size();) {
        char* chunk = header.data() + at;
        if (is(chunk, "data")) {
            // The size is a signed 64-bit number, so eight bytes of 0xFF are −1 in either byte
            // order.
            std::fill(chunk + 4, chunk + 12, static_cast<char>(0xFF));
            return true;
        }
        const std::uint64_t size = get_be64(chunk + 4);
        // The loop condition keeps the subtraction from wrapping. A negative size reads as a huge
        // unsigned one and is refused here, before it can move `at` or bound the fill below.
        if (size > header.size() - at - 12)
            return false;
        if (is(chunk, "peak")) {
            std::memcpy(chunk, "free", 4);
            std::fill(chunk + 12, chunk + 12 + size, '\0');
        }
        // CAF chunks are not padded, so there is no odd byte to add as in RIFF.
        at += 12 + static_cast<std::size_t>(size);
    }
    return false;
}

}  // namespace

// The callbacks are static because libsndfile calls plain C functions; each gets the object back
// through the pointer from user(). The sink must therefore stay in place for as long as libsndfile
// uses it.
OutputSink::OutputSink(Kind kind, int descriptor) : kind_(kind), descriptor_(descriptor)
{
    io_.get_filelen = &OutputSink::length_of;
    io_.seek = &OutputSink::seek_to;
    io_.read = &OutputSink::read_from;
    io_.write = &OutputSink::write_to;
    io_.tell = &OutputSink::tell_of;
}

sf_count_t OutputSink::length_of(void* user) { return static_cast<OutputSink*>(user)->length_; }

// Moves only position_ and never touches the descriptor, so it works on a pipe. A target past the
// end is accepted; one before 0 returns -1 and leaves the position alone.
sf_count_t OutputSink::seek_to(sf_count_t offset, int whence, void* user)
{
    auto* sink = static_cast<OutputSink*>(user);
    const sf_count_t base = whence == SEEK_CUR ? sink->position_ : whence == SEEK_END ? sink->length_ : 0;
    if (base + offset < 0)
        return -1;
    sink->position_ = base + offset;
    return sink->position_;
}

sf_count_t OutputSink::read_from(void* pointer, sf_count_t count, void* user)
{
    // Only the header still held can be read back; what was sent is gone.
    auto* sink = static_cast<OutputSink*>(user);
    const sf_count_t held = static_cast<sf_count_t>(sink->held_.size());
    // held_ can be indexed by position only while it starts at offset 0. An Ogg sink's held_
    // starts at the first unsent page instead, and streaming has emptied it.
    if (sink->streaming_ || sink->kind_ == Kind::ogg_pages || sink->position_ >= held || count <= 0)
        return 0;
    const sf_count_t got = std::min(count, held - sink->position_);
    std::memcpy(pointer, sink->held_.data() + sink->position_, static_cast<std::size_t>(got));
    sink->position_ += got;
    return got;
}

sf_count_t OutputSink::write_to(const void* pointer, sf_count_t count, void* user)
{
    return static_cast<OutputSink*>(user)->write(static_cast<const char*>(pointer), count);
}

sf_count_t OutputSink::tell_of(void* user) { return static_cast<OutputSink*>(user)->position_; }

// Returns the full count for dropped bytes as well, so libsndfile carries on as if they had been
// written. On failure it returns 0 and leaves position_ and length_ unchanged.
sf_count_t OutputSink::write(const char* bytes, sf_count_t count)
{
    if (count <= 0)
        return 0;
    const sf_count_t end = position_ + count;
    if (kind_ == Kind::discard || finished_) {
        // Nothing is sent.
    } else if (kind_ == Kind::ogg_pages) {
        if (position_ != length_) {
            error_ = ESPIPE;  // Ogg pages are written one after the other, never over
            return 0;
        }
        held_.insert(held_.end(), bytes, bytes + count);
        if (!send_ogg_pages())
            return 0;
    } else if (!streaming_) {
        // Grows but never shrinks, so a rewrite inside the header keeps what follows it. A gap
        // left by a seek forward is filled with zeros.
        if (held_.size() < static_cast<std::size_t>(end))
            held_.resize(static_cast<std::size_t>(end));
        std::memcpy(held_.data() + position_, bytes, static_cast<std::size_t>(count));
    } else if (end > static_cast<sf_count_t>(sent_)) {
        // Only the part beyond what was sent goes out; a rewrite of sent bytes is dropped.
        if (position_ > static_cast<sf_count_t>(sent_)) {
            error_ = ESPIPE;
            return 0;
        }
        // With 100 bytes sent, a write of 30 at position 90 skips 10 and sends 20.
        const sf_count_t skip = static_cast<sf_count_t>(sent_) - position_;
        if (!send(bytes + skip, static_cast<std::size_t>(count - skip)))
            return 0;
    }
    position_ = end;
    length_ = std::max(length_, end);
    return count;
}

// A pipe may take only part of the bytes, so this loops until all are out. sent_ grows with each
// part and stays exact even when a later part fails.
bool OutputSink::send(const char* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(descriptor_, bytes, count);
        // A signal ends a write to a stalled pipe; the writer then reports the interruption.
        if (written < 0 && errno == EINTR && !interrupted())
            continue;
        if (written <= 0) {
            // A write that returns 0 sets no errno, so one is chosen to keep error_ from staying
            // 0.
            error_ = written < 0 ? errno : ENOSPC;
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
        sent_ += static_cast<std::uint64_t>(written);
    }
    return true;
}

bool OutputSink::send_ogg_pages()
{
    std::size_t start = 0;
    while (held_.size() - start >= ogg_header_bytes) {
        char* page = held_.data() + start;
        if (!is(page, "OggS")) {
            error_ = EPROTO;
            return false;
        }
        const std::size_t segments = static_cast<unsigned char>(page[26]);
        // The segment table must be complete before its entries can be summed; until then the page
        // waits for the next write().
        if (held_.size() - start < ogg_header_bytes + segments)
            break;
        // The body length is the sum of the table's bytes: two segments of 255 and 10 make a page
        // of 27 + 2 + 265 = 294 bytes.
        std::size_t total = ogg_header_bytes + segments;
        for (std::size_t s = 0; s < segments; ++s)
            total += static_cast<unsigned char>(page[ogg_header_bytes + s]);
        if (held_.size() - start < total)
            break;
        put_le32(page + 14, ogg_serial);
        // The checksum is taken over the page with its own field zero and the new serial number in
        // place, so these three steps must keep their order.
        put_le32(page + 22, 0);
        put_le32(page + 22, ogg_crc(reinterpret_cast<const unsigned char*>(page), total));
        if (!send(page, total))
            return false;
        start += total;
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(start));
    return true;
}

bool OutputSink::start_stream()
{
    // Nothing to start for these kinds or on a second call; the result then only tells whether an
    // error has occurred.
    if (streaming_ || kind_ == Kind::discard || kind_ == Kind::ogg_pages)
        return error_ == 0;
    const bool marked = kind_ == Kind::caf_stream ? mark_caf_unknown(held_)
                                                  : mark_riff_unknown(held_, kind_ == Kind::rf64_stream);
    if (!marked) {
        error_ = EPROTO;
        return false;
    }
    // Leaves sent_ equal to the header's length, which is where the next appended byte falls, so
    // write() goes on without a gap.
    if (!send(held_.data(), held_.size()))
        return false;
    held_.clear();
    held_.shrink_to_fit();
    streaming_ = true;
    return true;
}

bool OutputSink::finish()
{
    if (finished_)
        return error_ == 0;
    finished_ = true;
    // Whole pages have left during write(), so what remains is a page without its end. An earlier
    // error is kept rather than replaced.
    if (kind_ == Kind::ogg_pages && !held_.empty() && error_ == 0)
        error_ = EPROTO;  // a page cut short
    return error_ == 0;
}

// Walks the chunks with pread and pwrite, which leave the descriptor's own file offset where it
// was.
bool clear_peak_time_stamp(int descriptor)
{
    char head[12];
    if (::pread(descriptor, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head))
        return true;  // too short to hold one
    const bool riff = (is(head, "RIFF") || is(head, "RF64")) && is(head + 8, "WAVE");
    const bool aiff = is(head, "FORM") && (is(head + 8, "AIFF") || is(head + 8, "AIFC"));
    if (!riff && !aiff)
        return true;
    // The chunks before the samples; the PEAK chunk is among them.
    off_t at = 12;
    for (int chunks = 0; chunks < 64; ++chunks) {
        char chunk[8];
        if (::pread(descriptor, chunk, sizeof chunk, at) != static_cast<ssize_t>(sizeof chunk))
            return true;
        if (is(chunk, "data") || is(chunk, "SSND"))
            return true;
        // RIFF sizes are little-endian and those of a FORM file big-endian; the wrong order would
        // send the walk to a false offset.
        const std::uint32_t size = riff ? get_le32(chunk + 4) : get_be32(chunk + 4);
        if (is(chunk, "PEAK")) {
            // Its version, then the time stamp.
            const char zero[4] = {};
            // Skips the chunk's id and size (8 bytes) and the version (4), and overwrites just the
            // four bytes of the stamp.
            return ::pwrite(descriptor, zero, sizeof zero, at + 8 + 4) == static_cast<ssize_t>(sizeof zero);
        }
        // Both formats pad odd sizes: a 16-byte chunk at 12 leads to 36, a 15-byte one as well.
        at += 8 + static_cast<off_t>(size) + (size & 1);
    }
    return true;
}

}  // namespace tessivane
