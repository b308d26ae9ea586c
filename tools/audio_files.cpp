#include "tools/audio_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>

#include "tools/tool_error.h"

namespace tessivane {

namespace {

struct Container {
    const char* extension;
    int major;
    int lossy_subtype;  // the codec for a lossy container, 0 for one that takes sample formats
    SampleFormat automatic;
    const char* name;
};

const Container containers[] = {
    {"wav", SF_FORMAT_WAV, 0, SampleFormat::float32, "WAV"},
    {"wave", SF_FORMAT_WAV, 0, SampleFormat::float32, "WAV"},
    {"w64", SF_FORMAT_W64, 0, SampleFormat::float32, "Wave64"},
    {"rf64", SF_FORMAT_RF64, 0, SampleFormat::float32, "RF64"},
    {"aif", SF_FORMAT_AIFF, 0, SampleFormat::float32, "AIFF"},
    {"aiff", SF_FORMAT_AIFF, 0, SampleFormat::float32, "AIFF"},
    {"aifc", SF_FORMAT_AIFF, 0, SampleFormat::float32, "AIFF"},
    {"caf", SF_FORMAT_CAF, 0, SampleFormat::float32, "CAF"},
    {"au", SF_FORMAT_AU, 0, SampleFormat::float32, "AU"},
    {"flac", SF_FORMAT_FLAC, 0, SampleFormat::pcm24, "FLAC"},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, SampleFormat::automatic, "Ogg Vorbis"},
    {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS, SampleFormat::automatic, "Ogg Vorbis"},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, SampleFormat::automatic, "Ogg Opus"},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, SampleFormat::automatic, "MP3"},
};

std::string extension_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

const Container* find_container(const std::string& extension)
{
    for (const Container& container : containers)
        if (extension == container.extension)
            return &container;
    return nullptr;
}

int subtype_of(SampleFormat format)
{
    switch (format) {
    case SampleFormat::pcm16:
        return SF_FORMAT_PCM_16;
    case SampleFormat::pcm24:
        return SF_FORMAT_PCM_24;
    case SampleFormat::float64:
        return SF_FORMAT_DOUBLE;
    default:
        return SF_FORMAT_FLOAT;
    }
}

const char* name_of(SampleFormat format)
{
    switch (format) {
    case SampleFormat::pcm16:
        return "16-bit";
    case SampleFormat::pcm24:
        return "24-bit";
    case SampleFormat::float64:
        return "64-bit float";
    default:
        return "32-bit float";
    }
}

// The largest value an integer format of `bits` holds, 1.0 being full scale.
double integer_clip_level(int bits)
{
    const double full_scale = std::ldexp(1.0, bits - 1);
    return (full_scale - 1.0) / full_scale;
}

// libsndfile's message without its "System error : " prefix and final full stop.
std::string sndfile_cause(SNDFILE* file)
{
    std::string cause = sf_strerror(file);
    const std::string prefix = "System error : ";
    if (cause.compare(0, prefix.size(), prefix) == 0)
        cause.erase(0, prefix.size());
    while (!cause.empty() && (cause.back() == '.' || cause.back() == '\n' || cause.back() == ' '))
        cause.pop_back();
    return cause;
}

}  // namespace

std::string known_output_extensions()
{
    std::string list;
    for (const Container& container : containers)
        list += std::string(list.empty() ? "" : ", ") + container.extension;
    return list;
}

SampleFormat parse_sample_format(const std::string& text)
{
    if (text == "pcm16" || text == "16")
        return SampleFormat::pcm16;
    if (text == "pcm24" || text == "24")
        return SampleFormat::pcm24;
    if (text == "float" || text == "float32")
        return SampleFormat::float32;
    if (text == "double" || text == "float64")
        return SampleFormat::float64;
    throw usage_error("--format " + text + ": expected pcm16, pcm24, float or double");
}

AudioReader::AudioReader(const std::string& path) : path_(path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        throw failure(path + ": cannot open: " + system_cause(errno));
    if (S_ISDIR(status.st_mode))
        throw failure(path + ": is a folder, not an audio file");
    if (::access(path.c_str(), R_OK) != 0)
        throw failure(path + ": cannot read: " + system_cause(errno));
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (file_ == nullptr)
        throw failure(path + ": not an audio file that libsndfile can read (" + sndfile_cause(nullptr) + ")");
}

AudioReader::~AudioReader()
{
    if (file_ != nullptr)
        sf_close(file_);
}

std::size_t AudioReader::read(double* interleaved, std::size_t frames)
{
    const sf_count_t got = sf_readf_double(file_, interleaved, static_cast<sf_count_t>(frames));
    if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR))
        throw failure(path_ + ": cannot read: " + sndfile_cause(file_));
    return static_cast<std::size_t>(got);
}

OutputChoice choose_output(const std::string& destination, int channels, std::uint32_t rate, SampleFormat format)
{
    const std::string extension = extension_of(destination);
    const Container* container = find_container(extension);
    if (container == nullptr)
        throw usage_error(destination + ": unknown kind of audio file '." + extension + "' (known: " +
                          known_output_extensions() + ")");
    if (container->lossy_subtype != 0 && format != SampleFormat::automatic)
        throw usage_error(destination + ": " + container->name + " has no choice of sample format; leave out --format");
    OutputChoice choice;
    int major = container->major;
    if (major == SF_FORMAT_WAV && channels > 2)
        major = SF_FORMAT_WAVEX;  // the only WAV header that carries a channel mask
    int subtype = container->lossy_subtype;
    if (subtype == 0) {
        const SampleFormat chosen = format == SampleFormat::automatic ? container->automatic : format;
        subtype = subtype_of(chosen);
        choice.name = std::string(container->name) + " " + name_of(chosen);
        if (chosen == SampleFormat::pcm16)
            choice.clip_level = integer_clip_level(16);
        else if (chosen == SampleFormat::pcm24)
            choice.clip_level = integer_clip_level(24);
    } else {
        choice.name = container->name;
    }
    choice.sndfile_format = major | subtype;
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = static_cast<int>(rate);
    info.format = choice.sndfile_format;
    if (!sf_format_check(&info))
        throw usage_error(destination + ": " + container->name + " cannot hold " +
                          (container->lossy_subtype != 0 ? std::string("audio")
                                                          : std::string(name_of(format == SampleFormat::automatic
                                                                                    ? container->automatic
                                                                                    : format)) +
                                                                " samples") +
                          " in " + std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz");
    return choice;
}

AudioWriter::AudioWriter(const std::string& destination, std::vector<std::string> channel_names, std::uint32_t rate,
                         SampleFormat format, Existing existing, bool band_layout)
    : choice_(choose_output(destination, static_cast<int>(channel_names.size()), rate, format)),
      file_(destination, existing)
{
    const int channels = static_cast<int>(channel_names.size());
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = static_cast<int>(rate);
    info.format = choice_.sndfile_format;
    sndfile_ = sf_open_fd(file_.descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (sndfile_ == nullptr)
        throw failure(destination + ": cannot write " + choice_.name + ": " + sndfile_cause(nullptr));
    // Integer outputs saturate rather than wrap around; the clip count says how often.
    sf_command(sndfile_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (band_layout && channels == 6) {
        int layout[6] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                         SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
        const bool mapped = sf_command(sndfile_, SFC_SET_CHANNEL_MAP_INFO, layout, sizeof layout) == SF_TRUE;
        if (!mapped && (choice_.sndfile_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX) {
            sf_close(sndfile_);
            sndfile_ = nullptr;
            throw failure(destination + ": libsndfile would not take the 5.1 channel mask");
        }
    }
    clips_.resize(channel_names.size());
    for (std::size_t c = 0; c < clips_.size(); ++c)
        clips_[c].channel = channel_names[c];
}

AudioWriter::~AudioWriter()
{
    if (sndfile_ != nullptr)
        sf_close(sndfile_);
}

void AudioWriter::fail_write()
{
    const std::string cause = sndfile_cause(sndfile_);
    sf_close(sndfile_);
    sndfile_ = nullptr;
    throw failure(file_.destination() + ": cannot write: " + cause);
}

void AudioWriter::write(const double* interleaved, std::size_t frames)
{
    if (frames == 0)
        return;
    if (choice_.clip_level > 0.0) {
        const std::size_t channels = clips_.size();
        for (std::size_t i = 0; i < frames; ++i)
            for (std::size_t c = 0; c < channels; ++c) {
                const double value = interleaved[i * channels + c];
                ChannelClipping& clip = clips_[c];
                if (value > choice_.clip_level || value < -1.0)
                    ++clip.clipped;
                clip.peak = std::max(clip.peak, std::fabs(value));
            }
    }
    const sf_count_t written = sf_writef_double(sndfile_, interleaved, static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames) || sf_error(sndfile_) != SF_ERR_NO_ERROR)
        fail_write();
    frames_written_ += frames;
}

void AudioWriter::commit()
{
    sf_write_sync(sndfile_);
    if (sf_error(sndfile_) != SF_ERR_NO_ERROR)
        fail_write();
    const int closed = sf_close(sndfile_);
    sndfile_ = nullptr;
    if (closed != 0)
        throw failure(file_.destination() + ": cannot write: " + sf_error_number(closed));
    file_.commit();
}

std::vector<ChannelClipping> AudioWriter::clipping() const
{
    std::vector<ChannelClipping> clipped;
    for (const ChannelClipping& clip : clips_)
        if (clip.clipped > 0)
            clipped.push_back(clip);
    return clipped;
}

}  // namespace tessivane
