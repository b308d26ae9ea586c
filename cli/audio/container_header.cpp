#include "cli/audio/container_header.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace tessivane {

namespace {

// What a WAV writer on a pipe puts where the sizes go: ffmpeg's and sox's.
constexpr std::uint32_t wav_unknown_size = 0xFFFFFFFFu;
constexpr std::uint32_t sox_unknown_size = 0x7FFFF000u;
// A 64-bit size at or above this is a placeholder (ffmpeg writes it on pipes), not a length.
constexpr std::uint64_t largest_signed_size = 0x7FFFFFFFFFFFFFFFull;
// What sox puts into an AIFF's SSND size on a pipe: 0x7F000000 bytes of audio and the 8 of its fields.
constexpr std::uint64_t sox_aiff_size = 0x7F000008u;
// The largest Vorbis comment block body a FLAC block header's 24-bit length holds.
constexpr std::size_t flac_block_limit = (1u << 24) - 1;
// The bytes read from the input at once: a header's fields are served from this block, not
// one system call each.
constexpr std::size_t read_block = std::size_t(1) << 16;

// Reading of the input's bytes through a block read ahead, each accessor false where they run out.
class Bytes {
public:
    Bytes(const ReadAt& read_at, std::uint64_t length, const PassOver& pass_over = {})
        : read_at_(read_at), length_(length), pass_over_(pass_over)
    {
    }
    std::uint64_t length() const { return length_; }
    // A pipe whose end has not come: nothing past the header may be read.
    bool streamed() const { return length_ == unknown_stream_length; }

    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { flush(); }

    bool get(std::uint64_t offset, unsigned char* into, std::size_t count) const
    {
        if (offset > length_ || count > length_ - offset)
            return false;
        if (count > read_block) {
            flush();
            return read_at_(offset, into, count) == count;
        }
        if (offset < block_at_ || offset - block_at_ + count > block_.size()) {
            flush();
            block_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(read_block, length_ - offset)));
            block_.resize(read_at_(offset, block_.data(), block_.size()));
            block_at_ = offset;
            if (count > block_.size())
                return false;
        }
        std::memcpy(into, block_.data() + (offset - block_at_), count);
        return true;
    }
    bool tag(std::uint64_t offset, const char* expected) const
    {
        unsigned char found[4];
        return get(offset, found, 4) && std::memcmp(found, expected, 4) == 0;
    }
    bool le(std::uint64_t offset, std::size_t count, std::uint64_t& value) const
    {
        unsigned char found[8];
        if (!get(offset, found, count))
            return false;
        value = 0;
        for (std::size_t i = count; i-- > 0;)
            value = value << 8 | found[i];
        return true;
    }
    bool be(std::uint64_t offset, std::size_t count, std::uint64_t& value) const
    {
        unsigned char found[8];
        if (!get(offset, found, count))
            return false;
        value = 0;
        for (std::size_t i = 0; i < count; ++i)
            value = value << 8 | found[i];
        return true;
    }
    // The reading will not come back to [from, to). Stretches that follow each other are told
    // as one, before the next read from the input: a run of small chunks costs no more than one.
    void pass(std::uint64_t from, std::uint64_t to) const
    {
        if (!pass_over_ || from >= to)
            return;
        if (passing_from_ < passing_to_ && passing_to_ == from) {
            passing_to_ = to;
            return;
        }
        flush();
        passing_from_ = from;
        passing_to_ = to;
    }

private:
    void flush() const
    {
        if (passing_from_ < passing_to_ && pass_over_)
            pass_over_(passing_from_, passing_to_);
        passing_from_ = passing_to_ = 0;
    }

    const ReadAt& read_at_;
    std::uint64_t length_;
    const PassOver& pass_over_;
    mutable std::vector<unsigned char> block_;
    mutable std::uint64_t block_at_ = 0;
    mutable std::uint64_t passing_from_ = 0;  // a stretch passed over, not yet told
    mutable std::uint64_t passing_to_ = 0;
};

void put_le(std::vector<unsigned char>& out, std::uint64_t value, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void put_be(std::vector<unsigned char>& out, std::uint64_t value, std::size_t count)
{
    for (std::size_t i = count; i-- > 0;)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

bool printable_tag(const Bytes& bytes, std::uint64_t offset)
{
    unsigned char found[4];
    if (!bytes.get(offset, found, 4))
        return false;
    return std::all_of(found, found + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
}

// True when [from, to) is a run of whole chunks (four printable characters, a size of
// `size_bytes` bytes, the body), as a finished file has after its audio.
bool chunk_chain(const Bytes& bytes, std::uint64_t from, std::uint64_t to, std::size_t size_bytes, bool big_endian,
                 bool padded)
{
    while (from < to) {
        std::uint64_t size = 0;
        const std::uint64_t header = 4 + size_bytes;
        if (to - from < header || !printable_tag(bytes, from) ||
            !(big_endian ? bytes.be(from + 4, size_bytes, size) : bytes.le(from + 4, size_bytes, size)))
            return false;
        if (padded)
            size += size & 1;
        if (size > to - from - header)
            return false;
        from += header + size;
    }
    return true;
}

// The stretches of the input a view shows, in order, and the header bytes they hold.
class Layout {
public:
    explicit Layout(const Bytes& bytes) : bytes_(bytes) {}
    const std::vector<ByteRange>& ranges() const { return ranges_; }
    // The input's length.
    std::uint64_t length() const { return bytes_.length(); }

    // Shows [offset, offset + length) after what is shown.
    void show(std::uint64_t offset, std::uint64_t length)
    {
        if (!ranges_.empty() && ranges_.back().offset + ranges_.back().length == offset)
            ranges_.back().length += length;
        else
            ranges_.push_back({offset, length});
    }
    // True when a chunk of the header at `offset` fits in what is kept.
    bool fits(std::uint64_t offset, std::uint64_t length) const
    {
        const bool starts_stretch = ranges_.empty() || ranges_.back().offset + ranges_.back().length != offset;
        return length <= kept_header_limit - kept_ && !(starts_stretch && ranges_.size() >= kept_stretch_limit);
    }
    // Shows a chunk of the header where it fits what is kept (true), else passes over it.
    bool keep(std::uint64_t offset, std::uint64_t length)
    {
        if (!fits(offset, length)) {
            bytes_.pass(offset, offset + length);
            return false;
        }
        kept_ += length;
        show(offset, length);
        return true;
    }
    void pass(std::uint64_t offset, std::uint64_t length) { bytes_.pass(offset, offset + length); }
    // Shows one more byte, from `offset`, as a pad byte its writer left out (nothing reads it).
    void keep_pad(std::uint64_t offset)
    {
        kept_ += 1;
        ranges_.push_back({offset, 1});
    }
    // The view's offset of an input offset in a shown stretch.
    std::uint64_t view_at(std::uint64_t input) const
    {
        std::uint64_t start = 0;
        for (const ByteRange& range : ranges_) {
            if (input >= range.offset && input - range.offset < range.length)
                return start + (input - range.offset);
            start += range.length;
        }
        return start;
    }

private:
    const Bytes& bytes_;
    std::vector<ByteRange> ranges_;
    std::uint64_t kept_ = 0;
};

std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

InputView refused(InputView view, const std::string& why)
{
    view.refusal = why;
    view.understood = false;
    return view;
}

// True when `size` bytes from `from` reach past header_search_limit: the next chunk of the
// header would begin there, whether or not the input is that long.
bool past_limit(std::uint64_t from, std::uint64_t size)
{
    return from > header_search_limit || size > header_search_limit - from;
}

std::string shorter_than_its_fields(const std::string& kind, const char* chunk, std::uint64_t size)
{
    return "its " + kind + " " + chunk + " chunk of " + std::to_string(size) + " bytes is shorter than its fields";
}

std::string no_audio_within_limit() { return "no audio found in the first " + mib(header_search_limit); }

// A chunk that the samples need but that does not fit in what a header may keep.
std::string oversized(const std::string& kind, const char* chunk, std::uint64_t size)
{
    return "its " + kind + " header holds more than a real file's: its " + chunk + " chunk of " +
           std::to_string(size) + " bytes does not fit in the " + mib(kept_header_limit) + " kept of a header";
}

// The whole stream from `offset` on.
std::uint64_t rest(const Bytes& bytes, std::uint64_t offset) { return bytes.length() > offset ? bytes.length() - offset : 0; }

// Sample formats whose frame count is the data's bytes over the block: integers, floats, A-law, µ-law.
bool plain_wav_format(std::uint64_t tag) { return tag == 1 || tag == 3 || tag == 6 || tag == 7; }

// True when a LIST chunk's body from `from` to `to` is a type libsndfile reads (INFO, adtl)
// and whole sub-chunks. libsndfile's reading of another type, or of sub-chunks that overrun
// it, can go round forever (a size of 0xFFFFFFF8 takes it back to where it was): such a chunk
// is left out of the view.
bool whole_list(const Bytes& bytes, std::uint64_t from, std::uint64_t to)
{
    if (!bytes.tag(from, "INFO") && !bytes.tag(from, "adtl"))
        return false;
    for (std::uint64_t at = from + 4; at + 8 <= to;) {
        std::uint64_t size = 0;
        if (!bytes.le(at + 4, 4, size) || size > to - at - 8)
            return false;
        at += 8 + size + (size & 1);
    }
    return true;
}

bool is_one_of(const unsigned char* tag, std::initializer_list<const char*> kinds)
{
    for (const char* kind : kinds)
        if (std::memcmp(tag, kind, 4) == 0)
            return true;
    return false;
}

// A RIFF-style chunk (four printable characters and a 32-bit size) at `pos`: where the next one
// begins, found after a writer that left out the pad byte of an odd size as libsndfile finds it.
std::uint64_t next_chunk(const Bytes& bytes, std::uint64_t body, std::uint64_t size)
{
    const std::uint64_t padded = body + size + (size & 1);
    if ((size & 1) != 0 && !printable_tag(bytes, padded) && printable_tag(bytes, padded - 1))
        return padded - 1;
    return padded;
}

// Shows the RIFF-style chunk [pos, next) of a header where it is `wanted` and fits (true), else
// passes over it. A chunk whose writer left out its pad byte (`next` is its unpadded `end`) is
// shown with one, so that what the view shows reads the same when it is read again (a pipe's
// copy holds only what its view showed).
bool keep_chunk(Layout& layout, bool wanted, std::uint64_t pos, std::uint64_t next, std::uint64_t end)
{
    if (!wanted) {
        layout.pass(pos, next - pos);
        return false;
    }
    const bool unpadded = next == end && (end & 1) != (pos & 1);
    const std::uint64_t length = std::min(next, layout.length()) - pos;
    // The pad counts as kept, as it does in the copy that holds it.
    if (!layout.fits(pos, length + (unpadded ? 1 : 0))) {
        layout.pass(pos, next - pos);
        return false;
    }
    layout.keep(pos, length);
    if (unpadded)
        layout.keep_pad(pos);
    return true;
}

// The tag chunks of a file after its audio that the view shows: of a chain of whole chunks
// (four printable characters, a size of `size_bytes` bytes) those of `kinds`, up to the first
// that is not one. Nothing after the audio is ever shown as samples.
void show_trailing(const Bytes& bytes, Layout& layout, std::uint64_t pos, std::size_t size_bytes, bool big_endian,
                   bool padded, std::initializer_list<const char*> kinds)
{
    const std::uint64_t header = 4 + size_bytes;
    while (rest(bytes, pos) >= header && printable_tag(bytes, pos)) {
        unsigned char tag[4];
        std::uint64_t size = 0;
        if (!bytes.get(pos, tag, 4) ||
            !(big_endian ? bytes.be(pos + 4, size_bytes, size) : bytes.le(pos + 4, size_bytes, size)) ||
            size > bytes.length() - pos - header)
            return;
        const std::uint64_t next = padded ? next_chunk(bytes, pos + header, size) : pos + header + size;
        const bool list = std::memcmp(tag, "LIST", 4) == 0;
        if (is_one_of(tag, kinds) && size < kept_header_limit && (!list || whole_list(bytes, pos + 8, pos + 8 + size)))
            layout.keep(pos, std::min(next, bytes.length()) - pos);
        pos = next;
    }
}

InputView plan_wav(const Bytes& bytes, InputView view)
{
    const bool rf64 = bytes.tag(0, "RF64") || bytes.tag(0, "BW64");
    const std::string kind = rf64 ? "RF64" : "WAV";
    Layout layout(bytes);
    layout.show(0, 12);
    std::uint64_t pos = 12;
    std::uint64_t block_align = 0;
    std::uint64_t format_tag = 0;
    std::optional<std::uint64_t> ds64_data;
    std::uint64_t ds64_data_at = 0;
    for (;;) {
        if (pos > header_search_limit)
            return refused(view, no_audio_within_limit());
        unsigned char tag[4];
        std::uint64_t size = 0;
        if (!bytes.get(pos, tag, 4) || !bytes.le(pos + 4, 4, size))
            return refused(view, "no audio found: its " + kind + " header ends without a data chunk");
        if (!printable_tag(bytes, pos))
            return refused(view, "no audio found: its " + kind + " header is damaged at byte " + std::to_string(pos));
        const std::uint64_t body = pos + 8;
        if (std::memcmp(tag, "data", 4) == 0) {
            if (!plain_wav_format(format_tag) || block_align == 0) {
                // Compressed or unknown samples: their decoder tells their length.
                layout.show(pos, rest(bytes, pos));
                view.ranges = layout.ranges();
                return view;
            }
            const std::uint64_t content = body;
            const std::uint64_t available = rest(bytes, content);
            std::uint64_t declared = size;
            bool unknown = size == wav_unknown_size || size == sox_unknown_size;
            if (rf64 && size == wav_unknown_size && ds64_data) {
                declared = *ds64_data;
                unknown = *ds64_data == 0 || *ds64_data >= largest_signed_size;
            }
            view.understood = true;
            // A size of 0 on a stream: empty, or a writer that never came back; its end tells.
            if (declared == 0 && !unknown && bytes.streamed()) {
                layout.show(pos, rest(bytes, pos));
                view.ranges = layout.ranges();
                view.needs_whole = true;
                return view;
            }
            // A size left at 0 by a writer that never came back, with the audio after it.
            if (declared == 0 && available > 0 && !chunk_chain(bytes, content, bytes.length(), 4, false, true))
                unknown = true;
            std::uint64_t shown = 0;
            std::optional<Patch> size_field;
            if (!unknown) {
                view.promised_frames = declared / block_align;
                shown = std::min(declared, available);
            } else if (rf64 && ds64_data) {
                shown = available;
                size_field = Patch{ds64_data_at, {}};
                put_le(size_field->bytes, shown, 8);
            } else {
                // On a stream, whole frames: the most a 32-bit size can say short of the
                // placeholder itself (which an RF64 decoder would look up in a ds64 chunk).
                constexpr std::uint64_t largest = wav_unknown_size - 1;
                shown = bytes.streamed() ? largest / block_align * block_align : std::min(available, largest);
                size_field = Patch{pos + 4, {}};
                put_le(size_field->bytes, shown, 4);
            }
            layout.show(pos, 8 + shown);
            view.audio_start = layout.view_at(content);
            view.audio_end = view.audio_start + shown;
            if (!unknown && !bytes.streamed() && declared < available)
                show_trailing(bytes, layout, next_chunk(bytes, content, declared), 4, false, true, {"LIST", "id3 ", "ID3 "});
            if (size_field) {
                size_field->at = layout.view_at(size_field->at);
                view.patches.push_back(*size_field);
            }
            view.ranges = layout.ranges();
            return view;
        }
        // A chunk that reaches past the limit: the same answer whether or not the input is that long.
        if (past_limit(body, size + (size & 1)))
            return refused(view, no_audio_within_limit());
        // Before the length: a stream cannot know that.
        const bool essential = is_one_of(tag, {"fmt ", "ds64", "fact"});
        if (essential && (size >= kept_header_limit || !layout.fits(pos, 8 + size + (size & 1))))
            return refused(view, oversized(kind, "fmt, ds64 or fact", size));
        if (std::memcmp(tag, "fmt ", 4) == 0 && size < 16)
            return refused(view, shorter_than_its_fields(kind, "fmt", size));
        if (!bytes.streamed() && size > bytes.length() - body)
            return refused(view, "no audio found: its " + kind + " header ends without a data chunk");
        // What the samples need is read first: a chunk passed over is not read again.
        // Each chunk's fields are read within it only: what follows a chunk may be left out of
        // the view, and a copy of a pipe holds only what the view showed.
        if (std::memcmp(tag, "ds64", 4) == 0 && rf64 && size >= 16) {
            std::uint64_t value = 0;
            if (bytes.le(pos + 16, 8, value)) {
                ds64_data = value;
                ds64_data_at = pos + 16;
            }
        } else if (std::memcmp(tag, "fmt ", 4) == 0) {
            if (!bytes.le(pos + 8, 2, format_tag) || !bytes.le(pos + 20, 2, block_align))
                return refused(view, "no audio found: its " + kind + " header ends without a data chunk");
            // The extensible header's subformat GUID begins with the format tag.
            if (format_tag == 0xFFFE && (size < 26 || !bytes.le(pos + 32, 2, format_tag)))
                format_tag = 0;
        }
        const std::uint64_t next = next_chunk(bytes, body, size);
        // A tag chunk too large to keep is not read at all (a pipe would have to hold it).
        const bool small = size < kept_header_limit;
        const bool wanted = essential ||
                            (small && std::memcmp(tag, "LIST", 4) == 0 && whole_list(bytes, body, body + size)) ||
                            (small && is_one_of(tag, {"id3 ", "ID3 "}));
        if (!keep_chunk(layout, wanted, pos, next, body + size) && essential)
            return refused(view, oversized(kind, "fmt, ds64 or fact", size));
        pos = next;
    }
}

// A CAF header from `start`: the offset of its data chunk's size field and of the audio after
// the edit count, the size as given, and the bytes of one packet of linear PCM (0: another codec).
struct CafHeader {
    std::uint64_t size_at = 0;
    std::uint64_t audio_at = 0;
    std::int64_t size = 0;
    std::uint64_t packet_bytes = 0;
    std::string refusal;
};

// Reads the CAF header from `start`; with `layout`, shows the chunks the decoder needs.
std::optional<CafHeader> read_caf_header(const Bytes& bytes, std::uint64_t start, Layout* layout)
{
    if (!bytes.tag(start, "caff"))
        return std::nullopt;
    CafHeader header;
    if (layout != nullptr)
        layout->show(start, 8);
    std::uint64_t pos = start + 8;
    for (;;) {
        if (pos > header_search_limit) {
            header.refusal = no_audio_within_limit();
            return header;
        }
        unsigned char tag[4];
        std::uint64_t size = 0;
        if (!bytes.get(pos, tag, 4) || !bytes.be(pos + 4, 8, size)) {
            header.refusal = "no audio found: its CAF header ends without a data chunk";
            return header;
        }
        if (!printable_tag(bytes, pos)) {
            header.refusal = "no audio found: its CAF header is damaged at byte " + std::to_string(pos);
            return header;
        }
        if (std::memcmp(tag, "data", 4) == 0) {
            header.size_at = pos + 4;
            header.audio_at = pos + 16;
            header.size = static_cast<std::int64_t>(size);
            std::uint64_t edit_count = 0;
            if ((header.size < 4 && header.size != -1) || !bytes.be(pos + 12, 4, edit_count))
                header.refusal = "its CAF data chunk has no edit count";
            return header;
        }
        if (std::memcmp(tag, "desc", 4) == 0) {
            if (size < 24) {
                header.refusal = shorter_than_its_fields("CAF", "desc", size);
                return header;
            }
            std::uint64_t packet_bytes = 0;
            std::uint64_t frames_per_packet = 0;
            if (!bytes.be(pos + 28, 4, packet_bytes) || !bytes.be(pos + 32, 4, frames_per_packet)) {
                header.refusal = "no audio found: its CAF header ends without a data chunk";
                return header;
            }
            if (bytes.tag(pos + 20, "lpcm") && frames_per_packet == 1)
                header.packet_bytes = packet_bytes;
        }
        if (past_limit(pos + 12, size)) {
            header.refusal = no_audio_within_limit();
            return header;
        }
        const bool essential = is_one_of(tag, {"desc", "kuki", "pakt"});
        if (layout != nullptr && essential && (size >= kept_header_limit || !layout->fits(pos, 12 + size))) {
            header.refusal = oversized("CAF", "desc, kuki or pakt", size);
            return header;
        }
        if (size > rest(bytes, pos + 12)) {
            header.refusal = "no audio found: its CAF header ends without a data chunk";
            return header;
        }
        if (layout != nullptr) {
            if (!is_one_of(tag, {"desc", "kuki", "pakt", "chan", "info"}))
                layout->pass(pos, 12 + size);
            else if (!layout->keep(pos, 12 + size) && essential) {
                header.refusal = oversized("CAF", "desc, kuki or pakt", size);
                return header;
            }
        }
        pos += 12 + size;
    }
}

InputView plan_caf(const Bytes& bytes, InputView view)
{
    Layout layout(bytes);
    const std::optional<CafHeader> first = read_caf_header(bytes, 0, &layout);
    if (!first->refusal.empty())
        return refused(view, first->refusal);
    const std::uint64_t data_at = first->size_at - 4;
    if (first->packet_bytes == 0) {
        layout.show(data_at, rest(bytes, data_at));
        view.ranges = layout.ranges();
        return view;
    }
    view.understood = true;
    const std::uint64_t content = first->size_at + 8;
    const std::uint64_t available = rest(bytes, content);
    std::uint64_t audio_start = first->audio_at;
    std::uint64_t audio_length = 0;
    bool patched = true;
    if (first->size == -1) {
        audio_length = available - 4;
    } else if (first->size == 4 && bytes.streamed()) {
        layout.show(data_at, rest(bytes, data_at));
        view.ranges = layout.ranges();
        view.needs_whole = true;
        return view;
    } else if (first->size == 4 && available > 4 &&
               !chunk_chain(bytes, first->audio_at, bytes.length(), 8, true, false)) {
        // An empty data chunk with bytes after it: the header's writer could not come back.
        // libsndfile then wrote the header again before the audio and the final one after it.
        // The header as written again (the first may be shown shorter: a copy of a pipe holds
        // only what its view showed of it).
        std::uint64_t header_length = first->audio_at;
        while (const auto again = read_caf_header(bytes, audio_start, nullptr)) {
            if (!again->refusal.empty()) {
                // A header again that the input ends within: no audio follows it.
                audio_start = bytes.length();
                break;
            }
            if (again->size != 4 || again->audio_at <= audio_start)
                break;
            header_length = again->audio_at - audio_start;
            audio_start = again->audio_at;
        }
        audio_length = bytes.length() - audio_start;
        if (audio_length >= header_length) {
            const auto last = read_caf_header(bytes, bytes.length() - header_length, nullptr);
            if (last && last->refusal.empty() && last->size >= 4 &&
                std::uint64_t(last->size) - 4 == audio_length - header_length)
                audio_length -= header_length;
        }
    } else {
        const std::uint64_t declared = std::uint64_t(first->size) - 4;
        view.promised_frames = declared / first->packet_bytes;
        audio_length = std::min(declared, available - 4);
        patched = declared > audio_length;
    }
    // The first header, its data size the audio that follows, then that audio.
    layout.show(data_at, 16);
    layout.show(audio_start, audio_length);
    view.audio_start = layout.view_at(data_at) + 16;
    view.audio_end = view.audio_start + audio_length;
    if (!patched && !bytes.streamed() && audio_start == first->audio_at)
        show_trailing(bytes, layout, first->audio_at + audio_length, 8, true, false, {"info"});
    if (patched) {
        Patch size_field{layout.view_at(first->size_at), {}};
        put_be(size_field.bytes, audio_length + 4, 8);
        view.patches.push_back(size_field);
    }
    view.ranges = layout.ranges();
    return view;
}

// Wave64 names its chunks by GUID; these five are the ones read here.
const unsigned char w64_riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                    0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const unsigned char w64_wave[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                    0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
const unsigned char w64_fmt[16] = {0x66, 0x6D, 0x74, 0x20, 0xF3, 0xAC, 0xD3, 0x11,
                                   0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
const unsigned char w64_fact[16] = {0x66, 0x61, 0x63, 0x74, 0xF3, 0xAC, 0xD3, 0x11,
                                    0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
const unsigned char w64_data[16] = {0x64, 0x61, 0x74, 0x61, 0xF3, 0xAC, 0xD3, 0x11,
                                    0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
// A Wave64 chunk's header: its GUID and a size that counts these 24 bytes.
constexpr std::uint64_t w64_chunk_header = 24;

bool guid(const Bytes& bytes, std::uint64_t offset, const unsigned char* expected)
{
    unsigned char found[16];
    return bytes.get(offset, found, 16) && std::memcmp(found, expected, 16) == 0;
}

// A Wave64 header from `start`: its data chunk's size field and audio, the size as given, and
// the block of one frame (0: not plain samples).
struct W64Header {
    std::uint64_t size_at = 0;
    std::uint64_t audio_at = 0;
    std::uint64_t size = 0;
    std::uint64_t block_align = 0;
    std::string refusal;
};

// Reads the Wave64 header from `start`; with `layout`, shows the chunks the decoder needs.
std::optional<W64Header> read_w64_header(const Bytes& bytes, std::uint64_t start, Layout* layout)
{
    if (!guid(bytes, start, w64_riff) || !guid(bytes, start + 24, w64_wave))
        return std::nullopt;
    W64Header header;
    if (layout != nullptr)
        layout->show(start, 40);
    std::uint64_t pos = start + 40;
    for (;;) {
        if (pos > header_search_limit) {
            header.refusal = no_audio_within_limit();
            return header;
        }
        std::uint64_t size = 0;
        if (!bytes.le(pos + 16, 8, size)) {
            header.refusal = "no audio found: its Wave64 header ends without a data chunk";
            return header;
        }
        if (guid(bytes, pos, w64_data)) {
            header.size_at = pos + 16;
            header.audio_at = pos + w64_chunk_header;
            header.size = size;
            return header;
        }
        if (size < w64_chunk_header) {
            header.refusal = "no audio found: its Wave64 header is damaged at byte " + std::to_string(pos);
            return header;
        }
        if (past_limit(pos, (size + 7) / 8 * 8)) {
            header.refusal = no_audio_within_limit();
            return header;
        }
        const bool fmt = guid(bytes, pos, w64_fmt);
        const bool fact = guid(bytes, pos, w64_fact);
        if (layout != nullptr && (fmt || fact) && (size >= kept_header_limit || !layout->fits(pos, (size + 7) / 8 * 8))) {
            header.refusal = oversized("Wave64", "fmt or fact", size);
            return header;
        }
        if (fmt && size < w64_chunk_header + 14) {
            header.refusal = shorter_than_its_fields("Wave64", "fmt", size);
            return header;
        }
        if (size > rest(bytes, pos)) {
            header.refusal = "no audio found: its Wave64 header ends without a data chunk";
            return header;
        }
        if (fmt) {
            std::uint64_t format_tag = 0;
            std::uint64_t block_align = 0;
            if (!bytes.le(pos + 24, 2, format_tag) || !bytes.le(pos + 36, 2, block_align)) {
                header.refusal = "no audio found: its Wave64 header ends without a data chunk";
                return header;
            }
            header.block_align = plain_wav_format(format_tag) ? block_align : 0;
        }
        const std::uint64_t next = pos + (size + 7) / 8 * 8;
        const std::uint64_t length = std::min(next, bytes.length()) - pos;
        if (layout != nullptr) {
            if (!fmt && !fact)
                layout->pass(pos, length);
            else if (!layout->keep(pos, length)) {
                header.refusal = oversized("Wave64", "fmt or fact", size);
                return header;
            }
        }
        pos = next;
    }
}

InputView plan_w64(const Bytes& bytes, InputView view)
{
    Layout layout(bytes);
    const std::optional<W64Header> first = read_w64_header(bytes, 0, &layout);
    if (!first)
        return view;
    if (!first->refusal.empty())
        return refused(view, first->refusal);
    const std::uint64_t data_at = first->audio_at - w64_chunk_header;
    if (first->block_align == 0) {
        layout.show(data_at, rest(bytes, data_at));
        view.ranges = layout.ranges();
        return view;
    }
    view.understood = true;
    const std::uint64_t available = rest(bytes, first->audio_at);
    // ffmpeg's placeholder is the largest signed size, libsndfile's one below the header's own.
    const bool unknown = first->size < w64_chunk_header || first->size >= largest_signed_size ||
                         (first->size == w64_chunk_header && available > 0);
    std::uint64_t audio_start = first->audio_at;
    std::uint64_t audio_length = 0;
    if (!unknown) {
        const std::uint64_t declared = first->size - w64_chunk_header;
        view.promised_frames = declared / first->block_align;
        audio_length = std::min(declared, available);
    } else if (bytes.streamed() && first->size < largest_signed_size) {
        // libsndfile's forms end with a header: only the stream's end tells where the audio ends.
        layout.show(data_at, rest(bytes, data_at));
        view.ranges = layout.ranges();
        view.needs_whole = true;
        return view;
    } else if (first->size >= largest_signed_size) {
        // ffmpeg's placeholder: the audio up to the end, as a stream reads it.
        audio_length = available;
    } else {
        // As for CAF: libsndfile on a pipe writes the header again before the audio and once more after it.
        std::uint64_t header_length = first->audio_at;
        while (const auto again = read_w64_header(bytes, audio_start, nullptr)) {
            if (!again->refusal.empty() || again->audio_at <= audio_start)
                break;
            header_length = again->audio_at - audio_start;
            audio_start = again->audio_at;
        }
        audio_length = bytes.length() - audio_start;
        if (audio_length >= header_length) {
            const auto last = read_w64_header(bytes, bytes.length() - header_length, nullptr);
            if (last && last->refusal.empty())
                audio_length -= header_length;
        }
    }
    // The header, the data chunk's header, the audio; nothing after it (Wave64 holds no tags
    // this reading shows, and a chunk after the audio is not sound).
    layout.show(data_at, w64_chunk_header);
    layout.show(audio_start, audio_length);
    view.audio_start = layout.view_at(data_at) + w64_chunk_header;
    view.audio_end = view.audio_start + audio_length;
    Patch riff_size{16, {}};
    put_le(riff_size.bytes, layout.view_at(data_at) + w64_chunk_header + audio_length, 8);
    Patch data_size{layout.view_at(first->size_at), {}};
    put_le(data_size.bytes, audio_length + w64_chunk_header, 8);
    view.patches = {riff_size, data_size};
    view.ranges = layout.ranges();
    return view;
}

// The AIFC compressions that are plain samples, whose frames are channels × whole bytes.
bool plain_aifc(const Bytes& bytes, std::uint64_t offset)
{
    for (const char* kind : {"NONE", "sowt", "twos", "raw ", "in24", "in32", "fl32", "FL32", "fl64", "FL64"})
        if (bytes.tag(offset, kind))
            return true;
    return false;
}

InputView plan_aiff(const Bytes& bytes, InputView view)
{
    const bool aifc = bytes.tag(8, "AIFC");
    const std::string kind = aifc ? "AIFC" : "AIFF";
    Layout layout(bytes);
    layout.show(0, 12);
    std::uint64_t pos = 12;
    std::optional<std::uint64_t> frames;
    std::uint64_t frames_at = 0;
    std::uint64_t frame_bytes = 0;
    for (;;) {
        if (pos > header_search_limit)
            return refused(view, no_audio_within_limit());
        unsigned char tag[4];
        std::uint64_t size = 0;
        if (!bytes.get(pos, tag, 4) || !bytes.be(pos + 4, 4, size))
            return refused(view, "no audio found: its " + kind + " header ends without an SSND chunk");
        if (!printable_tag(bytes, pos))
            return refused(view, "no audio found: its " + kind + " header is damaged at byte " + std::to_string(pos));
        const std::uint64_t body = pos + 8;
        if (std::memcmp(tag, "SSND", 4) == 0) {
            if (!frames)
                return refused(view, "no audio found: its " + kind + " SSND chunk comes before its COMM chunk");
            const std::uint64_t fields = body + 8;
            const std::uint64_t available = rest(bytes, fields);
            // On a stream, whether anything follows is known once a byte has come or the end.
            unsigned char probe = 0;
            const bool follows = bytes.streamed() ? bytes.get(fields, &probe, 1) : available > 0;
            if (frame_bytes == 0) {
                layout.show(pos, rest(bytes, pos));
                view.ranges = layout.ranges();
                return view;
            }
            view.understood = true;
            const bool empty_size = size == 0 && *frames == 0;
            if (empty_size && !follows) {
                // ffmpeg's header of an empty stream.
                view.promised_frames = 0;
                layout.show(pos, std::min<std::uint64_t>(16, rest(bytes, pos)));
                view.audio_start = view.audio_end = layout.view_at(pos) + 16;
                view.ranges = layout.ranges();
                return view;
            }
            if (size == sox_aiff_size || empty_size) {
                const std::uint64_t held = std::min<std::uint64_t>(available, 0xFFFFFFFFu - 8) / frame_bytes;
                Patch count{frames_at, {}};
                put_be(count.bytes, held, 4);
                Patch ssnd_size{pos + 4, {}};
                put_be(ssnd_size.bytes, held * frame_bytes + 8, 4);
                Patch offset{pos + 8, {0, 0, 0, 0}};
                layout.show(pos, 16 + held * frame_bytes);
                view.audio_start = layout.view_at(fields);
                view.audio_end = view.audio_start + held * frame_bytes;
                for (Patch patch : {count, ssnd_size, offset}) {
                    patch.at = layout.view_at(patch.at);
                    view.patches.push_back(patch);
                }
                view.ranges = layout.ranges();
                return view;
            }
            if (size < 8)
                return refused(view, "its " + kind + " SSND chunk of " + std::to_string(size) +
                                         " bytes is shorter than its own offset and block size fields");
            std::uint64_t skip = 0;
            if (!bytes.be(body, 4, skip))
                return refused(view, "no audio found: its " + kind + " header ends within its SSND chunk");
            if (skip > size - 8)
                return refused(view, "its " + kind + " SSND chunk's audio would begin " + std::to_string(skip) +
                                         " bytes in, past its end");
            const std::uint64_t holds = (size - 8 - skip) / frame_bytes;
            if (*frames > holds)
                return refused(view, "its " + kind + " header contradicts itself: its COMM chunk gives " +
                                         std::to_string(*frames) + " sample frames, its SSND chunk holds " +
                                         std::to_string(holds));
            if (fields + skip > header_search_limit)
                return refused(view, no_audio_within_limit());
            const std::uint64_t declared = *frames * frame_bytes;
            const std::uint64_t audio_at = fields + skip;
            const std::uint64_t shown = std::min(declared, rest(bytes, audio_at));
            view.promised_frames = frames;
            // The offset's bytes are shown as they are (the decoder skips them itself).
            layout.show(pos, 16 + skip + shown);
            view.audio_start = layout.view_at(fields) + skip;
            view.audio_end = view.audio_start + shown;
            if (declared < size - 8 - skip) {
                // More room than the frames: the COMM chunk's count decides.
                Patch ssnd_size{layout.view_at(pos + 4), {}};
                put_be(ssnd_size.bytes, 8 + skip + declared, 4);
                view.patches.push_back(ssnd_size);
            } else if (!bytes.streamed() && shown == declared) {
                show_trailing(bytes, layout, next_chunk(bytes, body, size), 4, true, true,
                              {"NAME", "AUTH", "(c) ", "ANNO", "COMT"});
            }
            view.ranges = layout.ranges();
            return view;
        }
        if (past_limit(body, size + (size & 1)))
            return refused(view, no_audio_within_limit());
        const bool essential = is_one_of(tag, {"COMM", "FVER"});
        if (essential && (size >= kept_header_limit || !layout.fits(pos, 8 + size + (size & 1))))
            return refused(view, oversized(kind, "COMM or FVER", size));
        if (std::memcmp(tag, "COMM", 4) == 0 && size < 8)
            return refused(view, shorter_than_its_fields(kind, "COMM", size));
        if (!bytes.streamed() && size > bytes.length() - body)
            return refused(view, "no audio found: its " + kind + " header ends without an SSND chunk");
        if (std::memcmp(tag, "COMM", 4) == 0) {
            std::uint64_t channels = 0;
            std::uint64_t count = 0;
            std::uint64_t bits = 0;
            if (!bytes.be(pos + 8, 2, channels) || !bytes.be(pos + 10, 4, count) || !bytes.be(pos + 14, 2, bits))
                return refused(view, "no audio found: its " + kind + " header ends without an SSND chunk");
            frames = count;
            frames_at = pos + 10;
            // An AIFC's compression type follows the rate; without it the samples are not known.
            frame_bytes = !aifc || (size >= 22 && plain_aifc(bytes, pos + 26)) ? channels * ((bits + 7) / 8) : 0;
        }
        const std::uint64_t next = next_chunk(bytes, body, size);
        const bool wanted = essential || (size < kept_header_limit && is_one_of(tag, {"NAME", "AUTH", "(c) ", "ANNO", "COMT"}));
        if (!keep_chunk(layout, wanted, pos, next, body + size) && essential)
            return refused(view, oversized(kind, "COMM or FVER", size));
        pos = next;
    }
}

// AU's encodings of plain samples and the bytes of one: µ-law, 8-, 16-, 24- and 32-bit
// integers, 32- and 64-bit floats, A-law.
std::uint64_t au_sample_bytes(std::uint64_t encoding)
{
    switch (encoding) {
    case 1: case 2: case 27: return 1;
    case 3: return 2;
    case 4: return 3;
    case 5: case 6: return 4;
    case 7: return 8;
    default: return 0;
    }
}

// What an AU writer on a pipe puts where the data size goes.
constexpr std::uint64_t au_unknown_size = 0xFFFFFFFFu;
// An AU header's fixed fields; any annotation after them is left out of the view.
constexpr std::uint64_t au_header = 24;

InputView plan_au(const Bytes& bytes, InputView view)
{
    const bool big_endian = bytes.tag(0, ".snd");
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t encoding = 0;
    std::uint64_t channels = 0;
    const auto field = [&](std::uint64_t at, std::uint64_t& value) {
        return big_endian ? bytes.be(at, 4, value) : bytes.le(at, 4, value);
    };
    if (!field(4, offset) || !field(8, size) || !field(12, encoding) || !field(20, channels))
        return refused(view, "no audio found: its AU header ends within its fields");
    if (offset < au_header)
        return refused(view, "its AU header puts its audio at byte " + std::to_string(offset) +
                                 ", within its own " + std::to_string(au_header) + " bytes of fields");
    const std::uint64_t frame_bytes = au_sample_bytes(encoding) * channels;
    if (frame_bytes == 0)
        return view;  // other codecs (G.72x): libsndfile decodes them, from a copy of a pipe
    if (offset > header_search_limit)
        return refused(view, no_audio_within_limit());
    Layout layout(bytes);
    layout.show(0, au_header);
    layout.pass(au_header, offset - au_header);
    view.understood = true;
    const std::uint64_t available = rest(bytes, offset);
    std::uint64_t shown = available;
    if (size != au_unknown_size) {
        view.promised_frames = size / frame_bytes;
        shown = std::min(size, available);
    }
    layout.show(offset, shown);
    Patch offset_field{4, {}};
    if (big_endian)
        put_be(offset_field.bytes, au_header, 4);
    else
        put_le(offset_field.bytes, au_header, 4);
    view.patches.push_back(offset_field);
    view.audio_start = au_header;
    view.audio_end = au_header + shown;
    view.ranges = layout.ranges();
    return view;
}

}  // namespace

std::uint64_t InputView::length() const
{
    std::uint64_t total = 0;
    for (const ByteRange& range : ranges)
        total += range.length;
    return total;
}

std::size_t InputView::read(const ReadAt& read_at, std::uint64_t offset, unsigned char* into, std::size_t count) const
{
    std::size_t done = 0;
    std::uint64_t range_start = 0;
    for (const ByteRange& range : ranges) {
        const std::uint64_t at = offset + done;
        if (done == count)
            break;
        if (at < range_start + range.length) {
            const std::uint64_t within = at - range_start;
            const std::size_t wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(count - done, range.length - within));
            const std::size_t got = read_at(range.offset + within, into + done, wanted);
            done += got;
            if (got < wanted)
                break;
        }
        range_start += range.length;
    }
    // The patches cover bytes of the view, wherever this read fell.
    for (const Patch& patch : patches) {
        const std::uint64_t patch_end = patch.at + patch.bytes.size();
        for (std::uint64_t at = std::max(offset, patch.at); at < std::min<std::uint64_t>(offset + done, patch_end); ++at)
            into[at - offset] = patch.bytes[at - patch.at];
    }
    return done;
}

InputView plan_input_view(const ReadAt& read_at, std::uint64_t length, const PassOver& pass_over)
{
    const Bytes bytes(read_at, length, pass_over);
    InputView view;
    view.ranges = {{0, length}};
    if ((bytes.tag(0, "RIFF") || bytes.tag(0, "RF64") || bytes.tag(0, "BW64")) && bytes.tag(8, "WAVE"))
        view = plan_wav(bytes, view);
    else if (bytes.tag(0, "caff"))
        view = plan_caf(bytes, view);
    else if (guid(bytes, 0, w64_riff))
        view = plan_w64(bytes, view);
    else if (bytes.tag(0, "FORM") && (bytes.tag(8, "AIFF") || bytes.tag(8, "AIFC")))
        view = plan_aiff(bytes, view);
    else if (bytes.tag(0, ".snd") || bytes.tag(0, "dns."))
        view = plan_au(bytes, view);
    // A stream's view ends with its samples: a decoder that looks past them for more chunks
    // finds the end there instead of reading the rest of the pipe.
    if (bytes.streamed() && view.understood && !view.needs_whole) {
        std::uint64_t start = 0;
        for (ByteRange& range : view.ranges) {
            range.length = start >= view.audio_end ? 0 : std::min(range.length, view.audio_end - start);
            start += range.length;
        }
    }
    return view;
}

std::vector<std::string> flac_comments(const ReadAt& read_at, std::uint64_t length)
{
    const Bytes bytes(read_at, length);
    std::uint64_t pos = 0;
    unsigned char id3[10];
    if (bytes.get(0, id3, 10) && std::memcmp(id3, "ID3", 3) == 0)
        pos = 10 + (std::uint64_t(id3[6] & 0x7F) << 21 | std::uint64_t(id3[7] & 0x7F) << 14 |
                    std::uint64_t(id3[8] & 0x7F) << 7 | std::uint64_t(id3[9] & 0x7F));
    if (!bytes.tag(pos, "fLaC"))
        return {};
    pos += 4;
    for (;;) {
        std::uint64_t header = 0;
        if (!bytes.be(pos, 4, header))
            return {};
        const std::uint64_t size = header & 0xFFFFFF;
        const bool last = (header >> 31) != 0;
        if (((header >> 24) & 0x7F) == 4) {
            std::vector<std::string> comments;
            std::uint64_t at = pos + 4;
            const std::uint64_t end = at + size;
            std::uint64_t vendor = 0;
            std::uint64_t count = 0;
            if (end > length || !bytes.le(at, 4, vendor) || vendor > end - at - 4)
                return {};
            at += 4 + vendor;
            if (!bytes.le(at, 4, count))
                return {};
            at += 4;
            for (std::uint64_t i = 0; i < count; ++i) {
                std::uint64_t text_length = 0;
                if (at + 4 > end || !bytes.le(at, 4, text_length) || text_length > end - at - 4)
                    return {};
                std::string text(static_cast<std::size_t>(text_length), '\0');
                if (!bytes.get(at + 4, reinterpret_cast<unsigned char*>(text.data()), text.size()))
                    return {};
                // A comment is NAME=value with a name of printable ASCII other than '='.
                const std::size_t equals = text.find('=');
                if (equals != std::string::npos && equals > 0 && text.find('\0') == std::string::npos)
                    comments.push_back(std::move(text));
                at += 4 + text_length;
            }
            return comments;
        }
        if (last)
            return {};
        pos += 4 + size;
    }
}

std::optional<std::string> wav_track_number(const ReadAt& read_at, std::uint64_t length)
{
    const Bytes bytes(read_at, length);
    if (!(bytes.tag(0, "RIFF") || bytes.tag(0, "RF64")) || !bytes.tag(8, "WAVE"))
        return std::nullopt;
    std::uint64_t pos = 12;
    while (pos + 8 <= length) {
        std::uint64_t size = 0;
        if (!bytes.le(pos + 4, 4, size) || size > length - pos - 8)
            return std::nullopt;
        if (bytes.tag(pos, "LIST") && bytes.tag(pos + 8, "INFO")) {
            std::uint64_t at = pos + 12;
            const std::uint64_t end = pos + 8 + size;
            while (at + 8 <= end) {
                std::uint64_t entry = 0;
                if (!bytes.le(at + 4, 4, entry) || entry > end - at - 8)
                    return std::nullopt;
                if ((bytes.tag(at, "ITRK") || bytes.tag(at, "IPRT")) && entry > 0 && entry < 64) {
                    std::string text(static_cast<std::size_t>(entry), '\0');
                    bytes.get(at + 8, reinterpret_cast<unsigned char*>(text.data()), text.size());
                    text.resize(std::strlen(text.c_str()));
                    if (!text.empty())
                        return text;
                }
                at += 8 + entry + (entry & 1);
            }
        }
        if (bytes.tag(pos, "data") && size == wav_unknown_size)
            return std::nullopt;
        pos += 8 + size + (size & 1);
    }
    return std::nullopt;
}

std::vector<unsigned char> vorbis_comment_body(const std::string& vendor, const std::vector<std::string>& comments)
{
    std::vector<unsigned char> body;
    put_le(body, vendor.size(), 4);
    body.insert(body.end(), vendor.begin(), vendor.end());
    put_le(body, comments.size(), 4);
    for (const std::string& comment : comments) {
        put_le(body, comment.size(), 4);
        body.insert(body.end(), comment.begin(), comment.end());
    }
    if (body.size() > flac_block_limit)
        body.clear();
    return body;
}

}  // namespace tessivane
