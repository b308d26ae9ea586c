// Audio files through libsndfile: reading any format it knows, writing by the destination's
// extension (or a named type) with a chosen sample format, atomically, counting overs.
//
// Samples are doubles, interleaved, full scale ±1.0. A six-channel output is the band order
// LowL, LowR, MidL, MidR, HighL, HighR; where the format has a channel layout it carries the
// 5.1 one (front left, front right, centre, LFE, back left, back right), so that each band
// reaches an output of its own on a six-channel sound card.
//
// The path "-" is standard input for a reader and standard output for a writer. An input that
// cannot be sought (a pipe, a FIFO) is opened once. A WAV, RF64, Wave64, CAF or AIFF of plain
// samples, an AU and a FLAC stream are decoded as they arrive (see pipe_input.h); any other
// input, and one whose header leaves its length to its end (a data size of 0, a header
// written again after the audio), is first copied whole into an unlinked temporary file,
// since its decoder seeks. An output to a pipe is written as it is made: FLAC,
// AU, Ogg, MP3 and raw PCM as the streams they are, WAV, RF64 and CAF with a header that gives
// no length (as ffmpeg and sox write them to pipes); AIFF and Wave64 cannot be. The null device
// is a sink: everything is encoded, nothing is written.
//
// Integer samples are made here, the same way for every container: x·2^(bits−1), plus the
// dither where there is some, rounded to the nearest integer (ties to even) and held within
// [−2^(bits−1), 2^(bits−1) − 1]; so +1.0 is clipped to the largest value and −1.0 is exact.
// libsndfile gets the integers and only packs them.
//
// Two runs with the same input and settings give the same bytes: the time stamp of a PEAK
// chunk is cleared and an Ogg stream's serial number is fixed.
//
// A reader takes a length its input's header could not know as the length the stream has (see
// container_header.h), and headerless PCM (RawFormat) as it comes, without a copy.
//
// Nothing that is not a finite number reaches an output: a non-finite input sample is read as
// 0 and counted, and a non-finite value given to a writer is written as 0 and counted.
//
// Threading: one object per thread.
#ifndef TESSIVANE_TOOLS_AUDIO_FILES_H
#define TESSIVANE_TOOLS_AUDIO_FILES_H

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/atomic_file.h"
#include "tools/container_header.h"
#include "tools/output_sink.h"
#include "tools/pipe_input.h"

namespace tessivane {

enum class SampleFormat { automatic, pcm16, pcm24, float32, float64 };

// "pcm16", "pcm24", "float" (or "float32"), "double" (or "float64"); throws a usage ToolError.
SampleFormat parse_sample_format(const std::string& text);

// A file's text tags: libsndfile's SF_STR_ kinds and values, and, from a FLAC input, every
// Vorbis comment as "NAME=value" (ALBUMARTIST, COMPOSER, DISCNUMBER, ISRC, … as well as the
// ones libsndfile maps).
struct AudioTags {
    std::vector<std::pair<int, std::string>> strings;
    std::vector<std::string> comments;
};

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
    void open_decoder(std::uint64_t length);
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

// Overs in one channel of an output: samples beyond full scale.
struct ChannelOvers {
    std::string channel;
    std::uint64_t overs = 0;       // above 0 dBFS (for an integer format: clipped)
    std::uint64_t non_finite = 0;  // given as NaN or infinity, written as 0
    double peak = 0.0;             // the largest finite magnitude given, 1.0 being full scale
};

// The container and sample format an output gets.
struct OutputChoice {
    int sndfile_format = 0;
    std::string name;          // "WAV 32-bit float"
    int integer_bits = 0;      // 16 or 24 for an integer format, 0 for float and lossy ones
    bool lossy = false;
    bool size_limited = false; // the container's sizes are 32 bits (WAV, AIFF)
    bool stream = false;       // to a pipe, its length unknown to the header
    bool null_sink = false;    // the null device: nothing is written
};

// What decides an output's format.
struct OutputRequest {
    std::string type;                                // a container's extension; empty: the destination's
    SampleFormat format = SampleFormat::automatic;   // automatic: follow `input_format`
    SampleFormat input_format = SampleFormat::automatic;
    std::optional<std::uint64_t> expected_frames;    // the length it will have, where known
};

// Chooses the container by the type or the destination's extension (wav, flac, aiff, caf,
// w64, rf64, au, raw or pcm, ogg, opus, mp3; the null device without a type: wav) and the
// sample format: the one asked for, else the input's where the container holds it, else the
// container's own (24-bit for FLAC, 32-bit float for the others that hold floats, the codec's
// for the lossy ones). Raw PCM is little-endian without a header. A WAV file that would pass
// 4 GiB, or whose length is not known, is RF64 that stays plain WAV while it fits; a WAV to a
// pipe stays WAV. Throws a usage ToolError for an unknown type, a format the container cannot
// hold, more than two channels in a lossy format (its encoder would treat them as surround),
// and a container that cannot be written to a pipe when standard output is one.
OutputChoice choose_output(const std::string& destination, int channels, std::uint32_t rate,
                           const OutputRequest& request);

class AudioWriter {
public:
    // Creates the output as choose_output says (throwing as it does), or throws a failure when
    // the file cannot be created. `channel_names` names the channels in reports;
    // `band_layout` marks a six-channel band file; `tags` are copied into it; `dither` adds
    // TPDF dither (two uniform values one step wide each, their difference) to an output of
    // 16 bits or fewer.
    AudioWriter(const std::string& destination, std::vector<std::string> channel_names, std::uint32_t rate,
                const OutputRequest& request, Existing existing, bool band_layout, const AudioTags& tags = {},
                bool dither = true);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Converts and writes the frames; to a pipe they leave now. Throws ToolError on a failed
    // write.
    void write(const double* interleaved, std::size_t frames);
    // Completes the file and moves it onto its name (or ends the stream). Throws ToolError
    // (and leaves nothing behind) when it cannot.
    void commit();

    const std::string& destination() const { return destination_; }
    const std::string& format_name() const { return choice_.name; }
    // Where a multichannel output's layout is: "5.1 channel mask", "CAF channel layout", …,
    // or "no channel layout in AU"; empty for mono and stereo.
    const std::string& layout_note() const { return layout_note_; }
    std::uint64_t frames_written() const { return frames_written_; }
    bool dithered() const { return dither_; }
    // The names of the input's tags this output's format cannot hold ("composer", "title"), in
    // lower case; empty when it holds them all.
    const std::vector<std::string>& tags_left_out() const { return tags_left_out_; }
    bool integer_format() const { return choice_.integer_bits > 0; }
    // True for the null device, where nothing was written.
    bool null_sink() const { return choice_.null_sink; }
    // The channels with overs or non-finite values, in channel order.
    std::vector<ChannelOvers> overs() const;

private:
    [[noreturn]] void fail_write(int saved_errno);
    // Counts overs, peaks and non-finite values per channel and converts the frames into
    // `out`: integers rounded as the file comment says (dithered where asked), floats as they
    // are, non-finite values as 0.
    template <std::size_t fixed_channels, class Sample>
    void convert(const double* interleaved, std::size_t frames, Sample* out);
    template <class Sample>
    void convert_any(const double* interleaved, std::size_t frames, std::vector<Sample>& out);
    void set_up(bool band_layout, const AudioTags& tags);
    void start_stream();
    void set_tags(int major, const AudioTags& tags);
    void note_left_out(const std::string& name);

    std::string destination_;
    OutputChoice choice_;
    std::unique_ptr<AtomicFile> file_;  // null when writing to standard output or the null device
    std::unique_ptr<OutputSink> sink_;  // where libsndfile writes through virtual I/O, if it does
    int descriptor_ = -1;               // the file or standard output written; -1 for the null device
    SNDFILE* sndfile_ = nullptr;
    std::vector<ChannelOvers> overs_;
    double full_scale_ = 0.0;  // 2^(bits−1) for an integer format
    bool dither_ = false;
    std::uint64_t dither_state_ = 0x9E3779B97F4A7C15ULL;
    std::vector<short> shorts_;   // 16-bit
    std::vector<int> ints_;       // 24-bit, in the upper three bytes
    std::vector<float> floats_;   // 32-bit float
    std::vector<double> doubles_; // 64-bit float and the lossy codecs
    std::uint64_t frames_written_ = 0;
    std::string layout_note_;
    std::vector<std::string> flac_comments_;  // every comment, written by commit()
    std::vector<std::string> tags_left_out_;
};

// The extensions AudioWriter knows, for messages ("wav, flac, …").
std::string known_output_extensions();

}  // namespace tessivane

#endif
