/*
 * Builds a whole PNG file in memory: the rows are joined into one byte string, wrapped in a zlib
 * stream of stored blocks, and placed between the header and end chunks. Chunks carry a CRC-32 of
 * their type and data, while the zlib stream ends with an Adler-32 of the unwrapped rows.
 */
#include "tests/windows/png_writer.h"

#include <algorithm>

namespace tessivane::test_host {

namespace {

// A stored deflate block holds at most this many bytes (its length field is 16 bits).
constexpr std::size_t stored_block_limit = 65535;
// The largest prime below 65536, so each sum fits in 16 bits.
constexpr std::uint32_t adler_modulus = 65521;

// Starts at `begin`, so that put_chunk can sum a chunk in place without what precedes it.
std::uint32_t crc32(const std::string& bytes, std::size_t begin)
{
    // Filled on the first call. Entry 1 is not zero once computed, so it marks the table as ready.
    static std::uint32_t table[256] = {};
    if (table[1] == 0)
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = begin; i < bytes.size(); ++i)
        crc = table[(crc ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::uint32_t adler32(const std::string& bytes)
{
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (char byte : bytes) {
        a = (a + static_cast<unsigned char>(byte)) % adler_modulus;
        b = (b + a) % adler_modulus;
    }
    return (b << 16) | a;
}

void put_big_endian(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(value >> shift));
}

void put_chunk(std::string& out, const char* type, const std::string& data)
{
    // The length counts the data alone, but the checksum also covers the four type letters.
    put_big_endian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typed_from = out.size();
    out.append(type, 4);
    out += data;
    put_big_endian(out, crc32(out, typed_from));
}

}  // namespace

std::string encode_png(std::uint32_t width, std::uint32_t height, const std::vector<unsigned char>& rgb)
{
    // Each row starts with filter type 0 (none).
    std::string raw;
    const std::size_t row_bytes = std::size_t(width) * 3;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.append(reinterpret_cast<const char*>(rgb.data()) + y * row_bytes, row_bytes);
    }

    std::string zlib = {static_cast<char>(0x78), static_cast<char>(0x01)};
    std::size_t at = 0;
    // The body runs at least once, so even empty data gets a final block. For 100000 bytes it
    // writes blocks of 65535 and 34465, and only the second is marked last.
    do {
        const std::size_t length = std::min(stored_block_limit, raw.size() - at);
        const bool last = at + length == raw.size();
        zlib.push_back(last ? 1 : 0);
        zlib.push_back(static_cast<char>(length & 0xFF));
        zlib.push_back(static_cast<char>(length >> 8));
        // The length is repeated with its bits inverted, low byte first, as a stored block
        // requires.
        zlib.push_back(static_cast<char>(~length & 0xFF));
        zlib.push_back(static_cast<char>((~length >> 8) & 0xFF));
        zlib.append(raw, at, length);
        at += length;
    } while (at < raw.size());
    put_big_endian(zlib, adler32(raw));

    std::string header;
    put_big_endian(header, width);
    put_big_endian(header, height);
    header += std::string{8, 2, 0, 0, 0};  // 8 bits per sample, RGB, deflate, no filter choice, no interlace

    std::string png = "\x89PNG\r\n\x1a\n";
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", zlib);
    put_chunk(png, "IEND", std::string());
    return png;
}

}  // namespace tessivane::test_host
