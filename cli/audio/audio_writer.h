// Writing audio files through libsndfile: by the destination's extension (or a named type)
// with a chosen sample format, atomically, counting overs.
//
// Samples are doubles, interleaved, full scale ±1.0. A band output is the band order, a band's
// left then its right, lowest band first: four channels LowL, LowR, HighL, HighR; six LowL,
// LowR, MidL, MidR, HighL, HighR; eight SubL, SubR, LowL, LowR, MidL, MidR, HighL, HighR. Where
// the format has a channel layout it carries the standard one of that count, so that each band
// reaches an output of its own on a sound card of as many channels: quad for four (front left,
// front right, back left, back right: WAV mask 0x33), 5.1 for six (front left, front right,
// centre, LFE, back left, back right: 0x3F), 7.1 for eight (those of 5.1, then side left, side
// right: 0x63F). They are also FLAC's own orders for those counts.
//
// The path "-" is standard output. An output to a pipe is written as it is made: FLAC, AU,
// Ogg, MP3 and raw PCM as the streams they are, WAV, RF64 and CAF with a header that gives no
// length (as ffmpeg and sox write them to pipes); AIFF and Wave64 cannot be. The null device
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
// Nothing that is not a finite number reaches an output: a non-finite value given to a writer
// is written as 0 and counted.
//
// Threading: one object per thread.
#ifndef TESSIVANE_CLI_AUDIO_AUDIO_WRITER_H
#define TESSIVANE_CLI_AUDIO_AUDIO_WRITER_H

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/audio/audio_formats.h"
#include "cli/audio/output_sink.h"
#include "cli/common/atomic_file.h"

namespace tessivane {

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
    // `band_layout` marks a band file (four, six or eight channels get their layout); `tags`
    // are copied into it; `dither` adds TPDF dither (two uniform values one step wide each,
    // their difference) to an output of 16 bits or fewer.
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
    // The names of the input's tags this output's format cannot hold ("composer", "title",
    // "cover art"), in lower case; empty when it holds them all.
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
    std::vector<std::vector<unsigned char>> flac_pictures_;  // PICTURE blocks' bodies, written by commit()
    bool flac_metadata_ = false;              // commit() writes the two into the room left for them
    std::vector<std::string> tags_left_out_;
};

// The extensions AudioWriter knows, for messages ("wav, flac, …").
std::string known_output_extensions();
// True when `extension` (without its dot, in any case) is one of them.
bool is_output_type(const std::string& extension);

}  // namespace tessivane

#endif
