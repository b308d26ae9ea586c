// Reading audio files through libsndfile: any format it knows, and headerless PCM.
//
// Samples are doubles, interleaved, full scale ±1.0.
//
// The path "-" is standard input. An input that cannot be sought (a pipe, a FIFO) is opened
// once. A WAV, RF64, Wave64, CAF, AIFF or AU of plain samples and a FLAC stream are decoded
// as they arrive (see pipe_input.h); any other input, and one whose header leaves its length
// to its end (a data size of 0, a header written again after the audio), is first copied
// into an unlinked temporary file, since its decoder seeks: what the header's reading shows
// of its header (see container_header.h), then everything from its audio on.
//
// The header's reading decides where the samples begin and how many there are, for a file and
// a pipe alike; the decoder is shown only that, must find the audio where it does (else the
// input is refused), and is never read past the frames the header promises.
//
// A reader takes a length its input's header could not know as the length the stream has (see
// container_header.h), and headerless PCM (RawFormat) as it comes, without a copy.
//
// Nothing that is not a finite number leaves a reader: a non-finite input sample is read as 0
// and counted.
//
// Threading: one object per thread.
#ifndef TESSIVANE_CLI_AUDIO_AUDIO_FILES_H
#define TESSIVANE_CLI_AUDIO_AUDIO_FILES_H

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/audio/audio_formats.h"
#include "cli/audio/container_header.h"
#include "cli/audio/pipe_input.h"

namespace tessivane {

// Damaged samples (NaN, infinite, or beyond ±max_input_magnitude) found in one input channel.
struct NonFiniteSamples {
    std::uint64_t count = 0;
    std::uint64_t first_frame = 0;
};

// Headerless PCM input: its rate, channels and sample encoding as the user gives them.
struct RawFormat {
    bool enabled = false;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    enum class Encoding { signed_integer, unsigned_integer, floating } encoding = Encoding::signed_integer;
    unsigned bits = 0;
    bool big_endian = false;
    unsigned bytes() const { return bits / 8; }
};

// Checks the raw input options (`input_type` empty: the input's header says it all) and gives
// the format; throws a usage ToolError naming the option: an unknown type, a raw option
// without --input-type raw, one missing, an encoding or a width that does not exist
// (signed and unsigned: 8, 16, 24, 32 or 64 bits; float: 32 or 64).
RawFormat parse_raw_format(const std::string& input_type, std::uint32_t rate, std::uint32_t channels,
                           const std::string& encoding, unsigned bits, const std::string& endian);

class AudioReader {
public:
    // Opens the file ("-": standard input); throws ToolError naming it: missing, a folder,
    // unreadable, not audio. With `raw` enabled the bytes are samples of that format.
    explicit AudioReader(const std::string& path, const RawFormat& raw = {});
    // Reads `bytes` as a file called `name` would be read (for the fuzzer; no raw input).
    AudioReader(const std::string& name, std::vector<unsigned char> bytes);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    const std::string& path() const { return path_; }
    // The name for messages: the path, or "standard input".
    std::string name() const;
    std::uint32_t channels() const { return static_cast<std::uint32_t>(info_.channels); }
    std::uint32_t rate() const { return static_cast<std::uint32_t>(info_.samplerate); }
    // The length the file's header gives (for a stream of unknown length, the length it has),
    // or nothing when it gives none.
    std::optional<std::uint64_t> frames() const;
    // The sample format an output that follows this input gets (automatic: the container's).
    SampleFormat natural_format() const;
    const AudioTags& tags() const { return tags_; }

    // Reads up to `frames` samples; returns how many were read (0 at the end). Non-finite
    // samples come back as 0 and are counted per channel. Throws ToolError when the input
    // cannot be read (or a raw stream ends within a frame).
    std::size_t read(double* interleaved, std::size_t frames);

    std::uint64_t frames_read() const { return frames_read_; }
    // True for an input read whole into a temporary copy first (a pipe, a FIFO).
    bool spooled() const { return spool_ >= 0; }
    // True for an input that can be opened only once: standard input, a pipe, a FIFO.
    bool read_once() const { return path_ == "-" || spooled() || pipe_ != nullptr || (raw_.enabled && !regular_); }
    const std::vector<NonFiniteSamples>& non_finite() const { return non_finite_; }
    // Once read() has returned 0: the length the header promised when the file held fewer
    // frames (a truncated file), else nothing.
    std::optional<std::uint64_t> truncated_from() const;

private:
    // Reads the header of an input of `length` bytes into view_; throws ToolError where it refuses it.
    void plan(std::uint64_t length);
    void refuse_what_the_header_contradicts() const;
    // Opens libsndfile on view_ and reads the tags.
    void open_decoder();
    std::size_t read_raw(double* interleaved, std::size_t frames);
    std::size_t read_at(std::uint64_t offset, unsigned char* into, std::size_t count) const;
    static sf_count_t view_length(void* self);
    static sf_count_t view_seek(sf_count_t offset, int whence, void* self);
    static sf_count_t view_read(void* destination, sf_count_t count, void* self);
    static sf_count_t view_write(const void* source, sf_count_t count, void* self);
    static sf_count_t view_tell(void* self);

    std::string path_;
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
    int descriptor_ = -1;  // the file, standard input or the pipe's copy
    bool own_descriptor_ = false;
    bool regular_ = false;
    int spool_ = -1;  // the copy of a pipe, when the input is one
    std::unique_ptr<PipeInput> pipe_;  // a pipe read as it arrives, when the input is one
    std::vector<unsigned char> memory_;  // the fuzzer's bytes, when there is no descriptor
    InputView view_;
    std::uint64_t position_ = 0;  // in the view
    RawFormat raw_;
    std::vector<unsigned char> raw_bytes_;
    AudioTags tags_;
    std::vector<NonFiniteSamples> non_finite_;
    std::uint64_t frames_read_ = 0;
    std::optional<std::uint64_t> header_frames_;  // the header's length where the file is shorter
};

}  // namespace tessivane

#endif
