/*
 * Collects pictures in two passes over one input and returns them in a single list, those of a
 * leading ID3v2 tag first. The tag pass also reports where the tag ends, and the FLAC pass looks
 * for its stream marker at that point, so it has to run second. ID3 frames are rebuilt field by
 * field into PICTURE bodies, while blocks already in FLAC form are only checked for consistent
 * lengths and then kept byte for byte. Damage ends or skips the part being read, and the pictures
 * gathered before it are still returned.
 */
#include "cli/audio/cover_art.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tessivane {

namespace {

// Reads what `read_at` gives within the input's length, or fails.
bool get(const ReadAt& read_at, std::uint64_t length, std::uint64_t offset, unsigned char* into, std::size_t count)
{
    // The order matters: length - offset is unsigned and would wrap if offset were past the end,
    // so that is ruled out first. A short read counts as failure, so callers never see a
    // half-filled buffer as good.
    return offset <= length && count <= length - offset && read_at(offset, into, count) == count;
}

// count may be at most 4, or the first bytes are shifted out. Three bytes 00 01 02 give 258.
std::uint32_t big_endian(const unsigned char* bytes, int count)
{
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// ID3v2 sizes keep the top bit of each byte clear ("synchsafe").
std::uint32_t synchsafe(const unsigned char* bytes)
{
    // Seven bits from each byte make a 28-bit number: 00 00 02 01 is 2 * 128 + 1 = 257, where
    // plain big-endian would give 513.
    return std::uint32_t(bytes[0] & 0x7F) << 21 | std::uint32_t(bytes[1] & 0x7F) << 14 |
           std::uint32_t(bytes[2] & 0x7F) << 7 | std::uint32_t(bytes[3] & 0x7F);
}

void put_be32(PictureBlock& block, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        block.push_back(static_cast<unsigned char>(value >> shift));
}

// Appends one code point in one to four bytes. Surrogates are not filtered here; id3_text replaces
// them before calling.
void put_utf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// An ID3 text of `encoding` (0 Latin-1, 1 UTF-16 with a byte order mark, 2 UTF-16BE,
// 3 UTF-8) from `at` up to its terminator, in UTF-8; `at` is left past the terminator.
// False when no terminator comes before `end`.
bool id3_text(const unsigned char* data, std::size_t end, std::size_t& at, int encoding, std::string& text)
{
    text.clear();
    if (encoding == 0 || encoding == 3) {
        const std::size_t start = at;
        while (at < end && data[at] != 0)
            ++at;
        // Running out of bytes is a failure, not an end of text: the field after it could not be
        // located.
        if (at == end)
            return false;
        for (std::size_t i = start; i < at; ++i) {
            if (encoding == 3)
                text += static_cast<char>(data[i]);
            else
                put_utf8(text, data[i]);
        }
        ++at;
        return true;
    }
    bool big = encoding == 2;
    // The two mark bytes are FE and FF in either order, and 0x1FD is their sum, so FE FE or FF FF
    // is not taken for a mark. Without a mark, encoding 1 is read as little-endian.
    if (encoding == 1 && at + 2 <= end && (data[at] == 0xFE || data[at] == 0xFF) && data[at] + data[at + 1] == 0x1FD) {
        big = data[at] == 0xFE;
        at += 2;
    }
    for (;;) {
        if (at + 2 > end)
            return false;
        std::uint32_t unit = big ? (data[at] << 8 | data[at + 1]) : (data[at + 1] << 8 | data[at]);
        at += 2;
        if (unit == 0)
            return true;
        // A surrogate pair is joined into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. The second unit is consumed only if it is a low surrogate; otherwise it
        // stays for the next round as a character or terminator of its own.
        if (unit >= 0xD800 && unit < 0xDC00 && at + 2 <= end) {
            const std::uint32_t low = big ? (data[at] << 8 | data[at + 1]) : (data[at + 1] << 8 | data[at]);
            if (low >= 0xDC00 && low < 0xE000) {
                at += 2;
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
        }
        // A surrogate still here had no partner and has no valid UTF-8 form, so U+FFFD stands in
        // for it.
        put_utf8(text, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
}

// A PICTURE block's body from an APIC (or v2.2 PIC) frame's bytes; empty for a damaged one.
PictureBlock picture_from_frame(const std::vector<unsigned char>& frame, bool version_2_2)
{
    const unsigned char* data = frame.data();
    const std::size_t end = frame.size();
    if (end < 2)
        return {};
    const int encoding = data[0];
    if (encoding > 3)
        return {};
    std::size_t at = 1;
    std::string mime;
    if (version_2_2) {
        // Version 2.2 has a fixed three-letter format instead of a terminated MIME string: one
        // encoding byte, three letters and the type byte make 5.
        if (end < 5)
            return {};
        const std::string format(reinterpret_cast<const char*>(data + 1), 3);
        mime = format == "JPG" ? "image/jpeg" : format == "PNG" ? "image/png" : "image/" + format;
        at = 4;
    } else if (!id3_text(data, end, at, 0, mime)) {
        return {};
    }
    if (at >= end)
        return {};
    const std::uint32_t type = data[at++];
    std::string description;
    // This also moves `at` past the terminator, which is where the image starts; the image has no
    // length of its own and runs to the end of the frame.
    if (!id3_text(data, end, at, encoding, description))
        return {};
    const std::size_t image = end - at;
    if (image == 0)
        return {};
    if (mime.empty())
        mime = "image/";
    // FLAC limits the MIME type to printable ASCII. Bytes above 0x7F are caught whether char is
    // signed (negative, below 0x20) or unsigned (above 0x7E).
    for (char c : mime)
        if (c < 0x20 || c > 0x7E)
            return {};
    PictureBlock block;
    put_be32(block, type);
    put_be32(block, static_cast<std::uint32_t>(mime.size()));
    block.insert(block.end(), mime.begin(), mime.end());
    put_be32(block, static_cast<std::uint32_t>(description.size()));
    block.insert(block.end(), description.begin(), description.end());
    for (int field = 0; field < 4; ++field)
        put_be32(block, 0);  // width, height, depth, colours: not in the frame
    put_be32(block, static_cast<std::uint32_t>(image));
    block.insert(block.end(), data + at, data + end);
    // Checked again although the frame was within the limit: the added length fields, and a
    // description that grows when turned into UTF-8, can push the block over it.
    if (block.size() > flac_block_body_limit)
        return {};
    return block;
}

// The pictures of an ID3v2 tag at the start of the input; `tag_end` is set past the tag.
std::vector<PictureBlock> id3_pictures(const ReadAt& read_at, std::uint64_t length, std::uint64_t& tag_end)
{
    std::vector<PictureBlock> pictures;
    tag_end = 0;
    unsigned char header[10];
    if (!get(read_at, length, 0, header, 10) || std::memcmp(header, "ID3", 3) != 0)
        return pictures;
    const int version = header[3];
    const int flags = header[5];
    // Set before the version and flags are judged, so a FLAC stream behind a tag that is not read
    // is still found. It stays 0 when there is no tag. The last 10 is the footer, which the
    // header's size leaves out.
    tag_end = 10 + std::uint64_t(synchsafe(header + 6)) + ((flags & 0x10) != 0 ? 10 : 0);
    if (version < 2 || version > 4 || (flags & 0x80) != 0)  // unknown, or unsynchronised as a whole
        return pictures;
    // Frames stop before any footer, and at the end of the input if the tag claims more than there
    // is.
    const std::uint64_t end = std::min<std::uint64_t>(10 + synchsafe(header + 6), length);
    std::uint64_t at = 10;
    if ((flags & 0x40) != 0 && version >= 3) {  // an extended header, passed over
        unsigned char size[4];
        if (!get(read_at, length, at, size, 4))
            return pictures;
        // In version 4 this size counts its own four bytes; in version 3 it does not, hence the
        // added 4.
        at += version == 4 ? synchsafe(size) : 4 + big_endian(size, 4);
    }
    const int header_size = version == 2 ? 6 : 10;
    for (;;) {
        unsigned char frame[10];
        if (at + header_size > end || !get(read_at, length, at, frame, static_cast<std::size_t>(header_size)))
            break;
        if (frame[0] == 0)  // padding
            break;
        // Version 2.2 has three-letter names and 3-byte sizes; only version 2.4 sizes are
        // synchsafe.
        const std::uint64_t size = version == 2   ? big_endian(frame + 3, 3)
                                   : version == 4 ? synchsafe(frame + 4)
                                                  : big_endian(frame + 4, 4);
        const std::uint64_t body = at + header_size;
        // The header check above keeps body within end, so the subtraction cannot wrap. A frame
        // running past the tag ends the walk, as the next frame could not be found.
        if (size > end - body)
            break;
        const bool wanted = version == 2 ? std::memcmp(frame, "PIC", 3) == 0 : std::memcmp(frame, "APIC", 4) == 0;
        // Compressed, encrypted or unsynchronised frames (and one with a length ahead of its data).
        const int format_flags = version == 2 ? 0 : frame[9];
        // The flag bits differ by version. Both masks include the grouping bit too, since it puts
        // an extra byte ahead of the frame's data.
        const int refused = version == 4 ? 0x4F : 0xE0;
        // The size is bounded before the buffer is allocated, so a huge claimed size costs no
        // memory; the frame is simply stepped over.
        if (wanted && (format_flags & refused) == 0 && size > 0 && size <= flac_block_body_limit) {
            std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
            if (!get(read_at, length, body, bytes.data(), bytes.size()))
                break;
            PictureBlock block = picture_from_frame(bytes, version == 2);
            if (!block.empty())
                pictures.push_back(std::move(block));
        }
        at = body + size;
    }
    return pictures;
}

// True when a PICTURE block's body holds its fields within its length.
bool whole_picture(const PictureBlock& block)
{
    // Starts past the picture type, then steps over the MIME type and the description, each a
    // 4-byte length and its bytes. Each length is compared with what remains before `at` moves, so
    // `at` never passes the end.
    std::size_t at = 4;
    for (int text = 0; text < 2; ++text) {
        if (at + 4 > block.size())
            return false;
        const std::uint32_t size = big_endian(block.data() + at, 4);
        if (size > block.size() - at - 4)
            return false;
        at += 4 + size;
    }
    // Width, height, depth and colour count, four bytes each.
    at += 16;
    if (at + 4 > block.size())
        return false;
    // The image must fill the block exactly; spare bytes after it fail as surely as missing ones.
    return big_endian(block.data() + at, 4) == block.size() - at - 4;
}

}  // namespace

std::vector<PictureBlock> read_cover_art(const ReadAt& read_at, std::uint64_t length)
{
    std::uint64_t pos = 0;
    std::vector<PictureBlock> pictures = id3_pictures(read_at, length, pos);
    unsigned char magic[4];
    if (!get(read_at, length, pos, magic, 4) || std::memcmp(magic, "fLaC", 4) != 0)
        return pictures;
    pos += 4;
    for (;;) {
        unsigned char header[4];
        if (!get(read_at, length, pos, header, 4))
            return pictures;
        const std::uint32_t size = big_endian(header + 1, 3);
        // The fixed fields alone take 32 bytes; a shorter block is damaged.
        if ((header[0] & 0x7F) == 6 && size >= 32) {
            PictureBlock block(size);
            if (!get(read_at, length, pos + 4, block.data(), block.size()))
                return pictures;
            // An inconsistent block is dropped alone: its outer size still leads to the next one.
            if (whole_picture(block))
                pictures.push_back(std::move(block));
        }
        if ((header[0] & 0x80) != 0)
            return pictures;
        pos += 4 + std::uint64_t(size);
    }
}

}  // namespace tessivane
