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
// One reading of the header decides where the audio is and how long it is, for a file and a
// pipe alike; a header that contradicts itself is refused here, in the same words both ways.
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
// Told that the reading will not come back to the bytes [from, to): a stream need not keep them.
using PassOver = std::function<void(std::uint64_t from, std::uint64_t to)>;

// How far into an input its audio may begin. The longest headers real files carry are a few MiB
// (a picture in an id3 chunk, pad up to a sector, a peak envelope); this is far beyond them, and a
// pipe still reaches it in a second or two, so a stream of zeros or of endless chunks ends with
// a clear message instead of running on.
constexpr std::uint64_t header_search_limit = std::uint64_t(1) << 30;
// The most of a header held in memory: the chunks the decoder or the tags need. A chunk that
// would pass it is left out of the view as padding is; one the samples cannot do without refuses
// the input.
constexpr std::uint64_t kept_header_limit = std::uint64_t(16) << 20;
// The most separate stretches of the header the view shows (each kept chunk after one left
// out begins one); real headers have a few dozen chunks.
constexpr std::size_t kept_stretch_limit = 256;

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
// over them. For the containers read here (WAV, RF64, Wave64, CAF, AIFF, AU) that is the
// chunks the decoder and the tags need, the audio, and (from a file) the tag chunks after it;
// padding and chunks nobody reads are left out, so a file and a pipe show the decoder the same
// header whatever else it carries.
struct InputView {
    std::vector<ByteRange> ranges;
    std::vector<Patch> patches;
    // Why the input is not audio (its header contradicts itself, it ends before its audio, no
    // audio begins within header_search_limit); empty when it may be decoded.
    std::string refusal;
    // A header of PCM or float samples (or AU's µ-law and A-law) whose audio this reading placed;
    // for any other input `promised_frames` is empty and the decoder tells the length.
    bool understood = false;
    // The sample frames the header promises; empty where it gives a length it cannot know.
    std::optional<std::uint64_t> promised_frames;
    // Where the samples begin and end in the view (for an understood header).
    std::uint64_t audio_start = 0;
    std::uint64_t audio_end = 0;
    // For a stream planned as unknown_stream_length: true where only its end can tell how
    // much of it is audio (a size of 0, a header written again after the audio); such an
    // input must be read whole before it is planned again. Its `ranges` then hold the header's
    // chunks and everything from the audio's chunk on, for the copy it is read from.
    bool needs_whole = false;

    std::uint64_t length() const;
    // Reads the view as ReadAt does, from the input's `read_at`.
    std::size_t read(const ReadAt& read_at, std::uint64_t offset, unsigned char* into, std::size_t count) const;
};

// The length to give for a pipe whose end has not come: the plan then reads the header only
// (nothing after the data chunk's header) and ends an understood view where its samples end.
constexpr std::uint64_t unknown_stream_length = std::uint64_t(1) << 62;

// Plans the view of an input of `length` bytes (or unknown_stream_length), reading its header
// forward in blocks; `pass_over`, where given, hears of each stretch the reading skips.
InputView plan_input_view(const ReadAt& read_at, std::uint64_t length, const PassOver& pass_over = {});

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
