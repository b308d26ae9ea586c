// Cover art: the pictures an input carries, read as FLAC PICTURE blocks, for the outputs
// that can hold them.
//
// Read from a FLAC file's PICTURE blocks (kept as they are) and from the APIC frames (PIC in
// version 2.2) of an ID3v2 tag at the start of the input (an MP3's, or one before a FLAC
// stream), made into the same block: the picture type, the MIME type, the description in
// UTF-8, zero for the dimensions the frame does not give, the image's bytes. Frames that are
// compressed, encrypted or in an unsynchronised tag are passed over. Each picture is at most
// one FLAC metadata block (16 MiB); larger ones are passed over.
//
// Every length is checked against the bytes there are; nothing here trusts a header's size.
#ifndef TESSIVANE_CLI_AUDIO_COVER_ART_H
#define TESSIVANE_CLI_AUDIO_COVER_ART_H

#include <cstdint>
#include <vector>

#include "cli/audio/container_header.h"

namespace tessivane {

// The body of a FLAC PICTURE block (without the four bytes of the block's header).
using PictureBlock = std::vector<unsigned char>;

// The input's pictures, in the order it holds them; empty for none or a damaged tag.
std::vector<PictureBlock> read_cover_art(const ReadAt& read_at, std::uint64_t length);

// The largest body of one FLAC metadata block: its length field has 24 bits.
constexpr std::size_t flac_block_body_limit = (std::size_t(1) << 24) - 1;

}  // namespace tessivane

#endif
