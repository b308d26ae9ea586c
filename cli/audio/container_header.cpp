#include "cli/audio/container_header.h"

#include <algorithm>
#include <cstring>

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

// Reading of the input's bytes, each accessor false where they run out.
class Bytes {
public:
    Bytes(const ReadAt& read_at, std::uint64_t length) : read_at_(read_at), length_(length) {}
    std::uint64_t length() const { return length_; }
    // A pipe whose end has not come: nothing past the header may be read.
    bool streamed() const { return length_ == unknown_stream_length; }

    bool get(std::uint64_t offset, unsigned char* into, std::size_t count) const
    {
        return offset <= length_ && count <= length_ - offset && read_at_(offset, into, count) == count;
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

private:
    const ReadAt& read_at_;
    std::uint64_t length_;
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

// Sample formats whose frame count is the data's bytes over the block: integers, floats, A-law, µ-law.
bool plain_wav_format(std::uint64_t tag) { return tag == 1 || tag == 3 || tag == 6 || tag == 7; }

// True when a LIST chunk's body from `from` to `to` is a type libsndfile reads (INFO, adtl)
// and whole sub-chunks.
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

// libsndfile's reading of a LIST chunk of another type, or whose sub-chunks overrun it, can go
// round forever (a size of 0xFFFFFFF8 takes it back to where it was): the decoder is shown
// such a chunk as JUNK, which it skips.
void hide_damaged_lists(const Bytes& bytes, InputView& view)
{
    std::uint64_t pos = 12;
    while (pos + 8 <= bytes.length()) {
        std::uint64_t size = 0;
        if (!bytes.le(pos + 4, 4, size))
            return;
        if (bytes.streamed() && bytes.tag(pos, "data"))
            return;
        const std::uint64_t end = pos + 8 + std::min<std::uint64_t>(size, bytes.length() - pos - 8);
        if (bytes.tag(pos, "LIST") && !whole_list(bytes, pos + 8, end))
            view.patches.push_back({pos, {'J', 'U', 'N', 'K'}});
        if (size > bytes.length() - pos - 8)
            return;
        pos += 8 + size + (size & 1);
    }
}

InputView plan_wav(const Bytes& bytes, InputView view)
{
    hide_damaged_lists(bytes, view);
    const bool rf64 = bytes.tag(0, "RF64") || bytes.tag(0, "BW64");
    std::uint64_t pos = 12;
    std::uint64_t block_align = 0;
    std::uint64_t format_tag = 0;
    std::optional<std::uint64_t> ds64_data;
    std::uint64_t ds64_data_at = 0;
    while (pos + 8 <= bytes.length()) {
        std::uint64_t size = 0;
        if (!bytes.le(pos + 4, 4, size))
            return view;
        if (bytes.tag(pos, "ds64") && rf64) {
            std::uint64_t value = 0;
            if (bytes.le(pos + 16, 8, value)) {
                ds64_data = value;
                ds64_data_at = pos + 16;
            }
        } else if (bytes.tag(pos, "fmt ")) {
            if (!bytes.le(pos + 8, 2, format_tag) || !bytes.le(pos + 20, 2, block_align))
                return view;
            if (format_tag == 0xFFFE && !bytes.le(pos + 32, 2, format_tag))
                return view;  // the extensible header's subformat GUID begins with the format tag
        } else if (bytes.tag(pos, "data")) {
            if (!plain_wav_format(format_tag) || block_align == 0)
                return view;
            const std::uint64_t content = pos + 8;
            const std::uint64_t available = bytes.length() - content;
            std::uint64_t declared = size;
            bool unknown = size == wav_unknown_size || size == sox_unknown_size;
            if (rf64 && size == wav_unknown_size && ds64_data) {
                declared = *ds64_data;
                unknown = *ds64_data == 0 || *ds64_data >= largest_signed_size;
            }
            view.understood = true;
            // A size of 0 on a stream: empty, or a writer that never came back; its end tells.
            if (declared == 0 && !unknown && bytes.streamed()) {
                view.needs_whole = true;
                return view;
            }
            // A size left at 0 by a writer that never came back, with the audio after it.
            if (declared == 0 && available > 0 && !chunk_chain(bytes, content, bytes.length(), 4, false, true))
                unknown = true;
            if (!unknown) {
                view.promised_frames = declared / block_align;
                view.audio_end = content + declared;
                return view;
            }
            Patch size_field;
            if (rf64 && ds64_data) {
                size_field.at = ds64_data_at;
                put_le(size_field.bytes, available, 8);
                view.audio_end = content + available;
            } else {
                // On a stream, whole frames: the most a 32-bit size can say.
                const std::uint64_t shown = bytes.streamed() ? wav_unknown_size / block_align * block_align
                                                             : std::min<std::uint64_t>(available, wav_unknown_size);
                size_field.at = pos + 4;
                put_le(size_field.bytes, shown, 4);
                view.audio_end = content + shown;
            }
            view.patches.push_back(size_field);
            return view;
        }
        if (size > bytes.length() - pos - 8)
            return view;
        pos += 8 + size + (size & 1);
    }
    return view;
}

// A CAF header from `start`: the offset of its data chunk's size field and of the audio after
// the edit count, the size as given, and the bytes of one packet of linear PCM (0: another codec).
struct CafHeader {
    std::uint64_t size_at = 0;
    std::uint64_t audio_at = 0;
    std::int64_t size = 0;
    std::uint64_t packet_bytes = 0;
};

std::optional<CafHeader> read_caf_header(const Bytes& bytes, std::uint64_t start)
{
    if (!bytes.tag(start, "caff"))
        return std::nullopt;
    CafHeader header;
    std::uint64_t pos = start + 8;
    while (pos + 12 <= bytes.length()) {
        std::uint64_t size = 0;
        if (!bytes.be(pos + 4, 8, size))
            return std::nullopt;
        if (bytes.tag(pos, "desc")) {
            std::uint64_t packet_bytes = 0;
            std::uint64_t frames_per_packet = 0;
            if (!bytes.be(pos + 28, 4, packet_bytes) || !bytes.be(pos + 32, 4, frames_per_packet))
                return std::nullopt;
            if (bytes.tag(pos + 20, "lpcm") && frames_per_packet == 1)
                header.packet_bytes = packet_bytes;
        } else if (bytes.tag(pos, "data")) {
            header.size_at = pos + 4;
            header.audio_at = pos + 16;
            header.size = static_cast<std::int64_t>(size);
            return header;
        }
        if (size > bytes.length() - pos - 12)
            return std::nullopt;
        pos += 12 + size;
    }
    return std::nullopt;
}

InputView plan_caf(const Bytes& bytes, InputView view)
{
    const std::optional<CafHeader> first = read_caf_header(bytes, 0);
    if (!first || first->packet_bytes == 0 || (first->size < 4 && first->size != -1))
        return view;
    view.understood = true;
    const std::uint64_t content = first->size_at + 8;
    const std::uint64_t available = bytes.length() > content ? bytes.length() - content : 0;
    std::uint64_t audio_start = first->audio_at;
    std::uint64_t audio_length = 0;
    if (first->size == -1) {
        audio_length = available > 4 ? available - 4 : 0;
    } else if (first->size == 4 && bytes.streamed()) {
        view.needs_whole = true;
        return view;
    } else if (first->size == 4 && available > 4 &&
               !chunk_chain(bytes, first->audio_at, bytes.length(), 8, true, false)) {
        // An empty data chunk with bytes after it: the header's writer could not come back.
        // libsndfile then wrote the header again before the audio and the final one after it.
        const std::uint64_t header_length = first->audio_at;
        while (const auto again = read_caf_header(bytes, audio_start)) {
            if (again->size != 4 || again->audio_at <= audio_start)
                break;
            audio_start = again->audio_at;
        }
        audio_length = bytes.length() - audio_start;
        if (audio_length >= header_length) {
            const auto last = read_caf_header(bytes, bytes.length() - header_length);
            if (last && last->size >= 4 && std::uint64_t(last->size) - 4 == audio_length - header_length)
                audio_length -= header_length;
        }
    } else {
        const std::uint64_t declared = std::uint64_t(first->size) - 4;
        view.promised_frames = declared / first->packet_bytes;
        view.audio_end = content + declared + 4;
        if (declared + 4 <= available)
            return view;
        audio_length = available > 4 ? available - 4 : 0;
    }
    // The first header, its data size the audio that follows, then that audio.
    view.ranges = {{0, first->audio_at}, {audio_start, audio_length}};
    view.audio_end = first->audio_at + audio_length;
    Patch size_field{first->size_at, {}};
    put_be(size_field.bytes, audio_length + 4, 8);
    view.patches.push_back(size_field);
    return view;
}

// Wave64 names its chunks by GUID; these four are the ones read here.
const unsigned char w64_riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                    0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const unsigned char w64_wave[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                    0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
const unsigned char w64_fmt[16] = {0x66, 0x6D, 0x74, 0x20, 0xF3, 0xAC, 0xD3, 0x11,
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
};

std::optional<W64Header> read_w64_header(const Bytes& bytes, std::uint64_t start)
{
    if (!guid(bytes, start, w64_riff) || !guid(bytes, start + 24, w64_wave))
        return std::nullopt;
    W64Header header;
    std::uint64_t pos = start + 40;
    while (pos + w64_chunk_header <= bytes.length()) {
        std::uint64_t size = 0;
        if (!bytes.le(pos + 16, 8, size))
            return std::nullopt;
        if (guid(bytes, pos, w64_fmt)) {
            std::uint64_t format_tag = 0;
            std::uint64_t block_align = 0;
            if (!bytes.le(pos + 24, 2, format_tag) || !bytes.le(pos + 36, 2, block_align))
                return std::nullopt;
            header.block_align = plain_wav_format(format_tag) ? block_align : 0;
        } else if (guid(bytes, pos, w64_data)) {
            header.size_at = pos + 16;
            header.audio_at = pos + w64_chunk_header;
            header.size = size;
            return header;
        }
        if (size < w64_chunk_header || size > bytes.length() - pos)
            return std::nullopt;
        pos += (size + 7) / 8 * 8;
    }
    return std::nullopt;
}

InputView plan_w64(const Bytes& bytes, InputView view)
{
    const std::optional<W64Header> first = read_w64_header(bytes, 0);
    if (!first || first->block_align == 0)
        return view;
    view.understood = true;
    const std::uint64_t available = bytes.length() - first->audio_at;
    // ffmpeg's placeholder is the largest signed size, libsndfile's one below the header's own.
    const bool unknown = first->size < w64_chunk_header || first->size >= largest_signed_size ||
                         (first->size == w64_chunk_header && available > 0);
    if (!unknown) {
        view.promised_frames = (first->size - w64_chunk_header) / first->block_align;
        view.audio_end = first->audio_at + first->size - w64_chunk_header;
        return view;
    }
    if (bytes.streamed()) {
        // ffmpeg's placeholder: the audio up to the end. libsndfile's forms end with a header.
        if (first->size < largest_signed_size) {
            view.needs_whole = true;
            return view;
        }
        const std::uint64_t audio_length = bytes.length() - first->audio_at;
        Patch riff_size{16, {}};
        put_le(riff_size.bytes, bytes.length(), 8);
        Patch data_size{first->size_at, {}};
        put_le(data_size.bytes, audio_length + w64_chunk_header, 8);
        view.patches = {riff_size, data_size};
        view.audio_end = bytes.length();
        return view;
    }
    // As for CAF: libsndfile on a pipe writes the header again before the audio and once more after it.
    const std::uint64_t header_length = first->audio_at;
    std::uint64_t audio_start = first->audio_at;
    while (const auto again = read_w64_header(bytes, audio_start)) {
        if (again->audio_at <= audio_start)
            break;
        audio_start = again->audio_at;
    }
    std::uint64_t audio_length = bytes.length() - audio_start;
    if (audio_length >= header_length && read_w64_header(bytes, bytes.length() - header_length))
        audio_length -= header_length;
    view.ranges = {{0, first->audio_at}, {audio_start, audio_length}};
    view.audio_end = first->audio_at + audio_length;
    Patch riff_size{16, {}};
    put_le(riff_size.bytes, first->audio_at + audio_length, 8);
    Patch data_size{first->size_at, {}};
    put_le(data_size.bytes, audio_length + w64_chunk_header, 8);
    view.patches = {riff_size, data_size};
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
    std::uint64_t pos = 12;
    std::optional<std::uint64_t> frames;
    std::uint64_t frames_at = 0;
    std::uint64_t frame_bytes = 0;
    while (pos + 8 <= bytes.length()) {
        std::uint64_t size = 0;
        if (!bytes.be(pos + 4, 4, size))
            return view;
        if (bytes.tag(pos, "COMM")) {
            std::uint64_t channels = 0;
            std::uint64_t count = 0;
            std::uint64_t bits = 0;
            if (!bytes.be(pos + 8, 2, channels) || !bytes.be(pos + 10, 4, count) || !bytes.be(pos + 14, 2, bits))
                return view;
            frames = count;
            frames_at = pos + 10;
            if (!aifc || plain_aifc(bytes, pos + 26))
                frame_bytes = channels * ((bits + 7) / 8);
        } else if (bytes.tag(pos, "SSND")) {
            if (!frames)
                return view;
            view.understood = true;
            // The audio follows the SSND chunk's offset and block size fields.
            const std::uint64_t content = pos + 16;
            const std::uint64_t available = bytes.length() > content ? bytes.length() - content : 0;
            // On a stream, whether anything follows is known once a byte has come or the end.
            unsigned char probe = 0;
            const bool follows = bytes.streamed() ? bytes.get(content, &probe, 1) : available > 0;
            const bool empty_size = size == 0 && *frames == 0 && follows;
            const bool unknown = frame_bytes > 0 && (size == sox_aiff_size || empty_size);
            if (!unknown) {
                view.promised_frames = frames;
                view.audio_end = pos + 8 + size;
                return view;
            }
            const std::uint64_t held = std::min<std::uint64_t>(available, 0xFFFFFFFFu - 8) / frame_bytes;
            Patch count{frames_at, {}};
            put_be(count.bytes, held, 4);
            Patch ssnd_size{pos + 4, {}};
            put_be(ssnd_size.bytes, held * frame_bytes + 8, 4);
            view.patches = {count, ssnd_size};
            view.audio_end = content + held * frame_bytes;
            return view;
        }
        if (size > bytes.length() - pos - 8)
            return view;
        pos += 8 + size + (size & 1);
    }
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

InputView plan_input_view(const ReadAt& read_at, std::uint64_t length)
{
    const Bytes bytes(read_at, length);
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
