// Audio files through libsndfile: reading any format it knows, writing by the destination's
// extension with a chosen sample format, atomically, counting clipped samples.
//
// Samples are doubles, interleaved, full scale ±1.0. A six-channel output is the band order
// LowL, LowR, MidL, MidR, HighL, HighR; in WAV it carries the 5.1 channel mask (front left,
// front right, centre, LFE, back left, back right), so that each band reaches an output of its
// own on a six-channel sound card.
//
// Threading: one object per thread.
#ifndef TESSIVANE_TOOLS_AUDIO_FILES_H
#define TESSIVANE_TOOLS_AUDIO_FILES_H

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/atomic_file.h"

namespace tessivane {

enum class SampleFormat { automatic, pcm16, pcm24, float32, float64 };

// "pcm16", "pcm24", "float" (or "float32"), "double" (or "float64"); throws a usage ToolError.
SampleFormat parse_sample_format(const std::string& text);

class AudioReader {
public:
    // Opens the file; throws ToolError naming it: missing, a folder, unreadable, not audio.
    explicit AudioReader(const std::string& path);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    const std::string& path() const { return path_; }
    std::uint32_t channels() const { return static_cast<std::uint32_t>(info_.channels); }
    std::uint32_t rate() const { return static_cast<std::uint32_t>(info_.samplerate); }
    // The length libsndfile reports; a stream may turn out shorter or longer.
    std::uint64_t frames() const { return static_cast<std::uint64_t>(info_.frames); }

    // Reads up to `frames` samples; returns how many were read (0 at the end).
    std::size_t read(double* interleaved, std::size_t frames);

private:
    std::string path_;
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
};

// Clipping in one channel of an integer output.
struct ChannelClipping {
    std::string channel;
    std::uint64_t clipped = 0;
    double peak = 0.0;  // the largest magnitude written, 1.0 being full scale
};

// The container and sample format an output gets.
struct OutputChoice {
    int sndfile_format = 0;
    std::string name;          // "WAV 32-bit float"
    double clip_level = 0.0;   // above this (or below -1.0) an integer sample clips; 0 for floats
};

// Chooses the container by the extension of `destination` (wav, flac, aiff, caf, w64, rf64,
// au, ogg, opus, mp3) and the sample format (automatic: 24-bit for FLAC, 32-bit float for the
// others that hold floats, the codec's own for the lossy ones). Throws a usage ToolError for
// an unknown extension or a format the container cannot hold.
OutputChoice choose_output(const std::string& destination, int channels, std::uint32_t rate, SampleFormat format);

class AudioWriter {
public:
    // Creates the output as choose_output says (throwing as it does), or throws a failure when
    // the file cannot be created. `channel_names` names the channels in clip reports;
    // `band_layout` marks a six-channel band file.
    AudioWriter(const std::string& destination, std::vector<std::string> channel_names, std::uint32_t rate,
                SampleFormat format, Existing existing, bool band_layout);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    void write(const double* interleaved, std::size_t frames);
    // Completes the file and moves it onto its name. Throws ToolError (and leaves nothing
    // behind) when it cannot.
    void commit();

    const std::string& destination() const { return file_.destination(); }
    const std::string& format_name() const { return choice_.name; }
    std::uint64_t frames_written() const { return frames_written_; }
    // The channels that clipped, in channel order; empty for float outputs.
    std::vector<ChannelClipping> clipping() const;

private:
    [[noreturn]] void fail_write();

    OutputChoice choice_;
    AtomicFile file_;
    SNDFILE* sndfile_ = nullptr;
    std::vector<ChannelClipping> clips_;
    std::uint64_t frames_written_ = 0;
};

// The extensions AudioWriter knows, for messages ("wav, flac, …").
std::string known_output_extensions();

}  // namespace tessivane

#endif
