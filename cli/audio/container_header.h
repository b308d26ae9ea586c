// What this tool reads of an input's container itself, before libsndfile decodes it.
//
// A writer on a pipe cannot go back to fill in its header: ffmpeg leaves a WAV's sizes at
// 0xFFFFFFFF, a CAF's data size at -1 and an AIFF's sizes at 0, sox a WAV's at 0x7FFFF000 and
// an AIFF's at 0x7F000000, and libsndfile (under sox) leaves a CAF's or a Wave64's data chunk
// empty, writes the header a second time before the audio and appends the final one after it. libsndfile takes such lengths as given (or as a truncation), so the
// decoder is shown a view of the bytes instead: the same bytes with the length the stream
// holds, and the repeated headers left out. The length a header does promise is kept, exactly,
// to tell a truncated file.
//
// Also read here: the tags libsndfile does not map (every Vorbis comment of a FLAC file, the
// track number ffmpeg writes into a WAV as IPRT).
//
// Every length is checked against the bytes there are; nothing here trusts a header's size.
#ifndef TESSIVANE_CLI_AUDIO_CONTAINER_HEADER_H
#define TESSIVANE_CLI_AUDIO_CONTAINER_HEADER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessivane {

// Reads up to `count` bytes at `offset` of the input into `into`; returns how many there were
// (fewer only at the end).
using ReadAt = std::function<std::size_t(std::uint64_t offset, unsigned char* into, std::size_t count)>;

// A stretch of the input's bytes.
struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Bytes of the view written over (a size field rewritten).
struct Patch {
    std::uint64_t at = 0;
    std::vector<unsigned char> bytes;
};

// The bytes the decoder is shown: `ranges` of the input one after the other, with `patches`
// over them.
struct InputView {
    std::vector<ByteRange> ranges;
    std::vector<Patch> patches;
    // A WAV, RF64, Wave64, CAF or AIFF header of PCM or float samples that this reading understood;
    // for any other input the view is the input as it is and `promised_frames` is empty.
    bool understood = false;
    // The sample frames the header promises; empty where it gives a length it cannot know.
    std::optional<std::uint64_t> promised_frames;
    // Where the samples end in the view (for an understood header).
    std::uint64_t audio_end = 0;
    // For a stream planned as unknown_stream_length: true where only its end can tell how
    // much of it is audio (a size of 0, a header written again after the audio); such an
    // input must be read whole before it is planned again.
    bool needs_whole = false;

    std::uint64_t length() const;
    // Reads the view as ReadAt does, from the input's `read_at`.
    std::size_t read(const ReadAt& read_at, std::uint64_t offset, unsigned char* into, std::size_t count) const;
};

// The length to give for a pipe whose end has not come: the plan then reads the header only
// (nothing after the data chunk's header) and ends an understood view where its samples end.
constexpr std::uint64_t unknown_stream_length = std::uint64_t(1) << 62;

// Plans the view of an input of `length` bytes (or unknown_stream_length).
InputView plan_input_view(const ReadAt& read_at, std::uint64_t length);

// Every "NAME=value" comment of a FLAC file's Vorbis comment block (after an ID3v2 tag, if it
// has one), in order; empty for anything else or a damaged block.
std::vector<std::string> flac_comments(const ReadAt& read_at, std::uint64_t length);

// The track number in a WAV file's LIST INFO chunk (ITRK, or IPRT as ffmpeg writes it).
std::optional<std::string> wav_track_number(const ReadAt& read_at, std::uint64_t length);

// A Vorbis comment block's body: the vendor string, then each comment; its length is
// the caller's to put in the block header.
std::vector<unsigned char> vorbis_comment_body(const std::string& vendor, const std::vector<std::string>& comments);

}  // namespace tessivane

#endif
