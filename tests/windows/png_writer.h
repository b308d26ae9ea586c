// A PNG file of an 8-bit RGB image, compressed not at all: the zlib stream holds stored
// deflate blocks, so the writer needs nothing beyond the CRC-32 and Adler-32 checksums.
#ifndef TESSIVANE_TESTS_WINDOWS_PNG_WRITER_H
#define TESSIVANE_TESTS_WINDOWS_PNG_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace tessivane::test_host {

// The bytes of a PNG file. `rgb` holds height rows of width pixels, top row first, three
// bytes (red, green, blue) per pixel.
std::string encode_png(std::uint32_t width, std::uint32_t height, const std::vector<unsigned char>& rgb);

}  // namespace tessivane::test_host

#endif
