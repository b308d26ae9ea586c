/*
 * Reads audio for the command line tool as interleaved doubles from a file, standard input, a
 * pipe, bytes in memory or headerless PCM, and checks the options that describe such PCM. A
 * constructor finds out what the input is, plans a view of its bytes and opens libsndfile on that
 * view, whose callbacks fetch bytes through read_at from a pipe, a descriptor or memory; raw input
 * skips the view and the decoder. Reading then runs forward, counting frames and silencing
 * unusable samples. The running frame count also places those samples and, after the last read,
 * tells whether the header promised more than came.
 */
#include "cli/audio/audio_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cli/common/atomic_file.h"
#include "cli/common/tool_error.h"
#include "dsp/sample_limits.h"
#include "cli/audio/cover_art.h"

namespace tessivane {

namespace {

// The tags copied from input to output; the encoder's name is left to the writer.
constexpr int copied_tags[] = {SF_STR_TITLE, SF_STR_ARTIST,  SF_STR_ALBUM,       SF_STR_DATE,  SF_STR_COMMENT,
                               SF_STR_GENRE, SF_STR_LICENSE, SF_STR_TRACKNUMBER, SF_STR_COPYRIGHT};

// An unlinked file in $TMPDIR (or /tmp) for a stream that must be sought; throws ToolError.
int open_spool(const std::string& what)
{
    // An empty TMPDIR counts as unset; otherwise the pattern below would begin at the root folder.
    const char* configured = std::getenv("TMPDIR");
    const std::string folder = configured != nullptr && configured[0] != '\0' ? configured : "/tmp";
    // O_TMPFILE makes a file that has no name from the start. Not every file system offers it, so
    // a failure falls back to a named file that is unlinked at once; either way the space is given
    // back when the descriptor closes.
    int descriptor = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        std::string pattern = folder + "/.tessivane-spool-XXXXXX";
        descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (descriptor >= 0)
            ::unlink(pattern.c_str());
    }
    if (descriptor < 0)
        throw failure(what + ": cannot make a temporary file in " + folder + ": " + system_cause(errno));
    return descriptor;
}

// The frame count a header claims where libsndfile found the file shorter and noted it in
// its log ("data : 176400 (should be 99956)").
std::optional<std::uint64_t> promised_by_header(SNDFILE* file, std::uint64_t frames)
{
    // One byte more than libsndfile is told of, so the text ends in a zero however long the log
    // is.
    std::vector<char> log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size() - 1));
    const std::string text(log.data());
    // The newline in the pattern ties the match to the start of a log line, so the same word
    // further along a line is passed over.
    for (const char* chunk : {"\ndata : ", "\nSSND : "}) {
        const std::size_t at = text.find(chunk);
        if (at == std::string::npos)
            continue;
        const char* cursor = text.c_str() + at + std::strlen(chunk);
        char* end = nullptr;
        // end stops right after the claimed number, where the note must follow; without the note
        // libsndfile found nothing to correct, and the other chunk name is tried.
        const unsigned long long claimed = std::strtoull(cursor, &end, 10);
        const char should[] = " (should be ";
        if (std::strncmp(end, should, sizeof should - 1) != 0)
            continue;
        const unsigned long long actual = std::strtoull(end + sizeof should - 1, nullptr, 10);
        // A zero would divide below, and a claim no larger than what was found is no shortfall.
        if (actual == 0 || claimed <= actual)
            continue;
        // Scales the frames found by claimed over actual bytes, rounded to the nearest, so the
        // frame size need not be known. With the log line above and 4-byte frames, 24989 frames *
        // 176400 / 99956 gives 44100.
        return static_cast<std::uint64_t>(static_cast<long double>(frames) * claimed / actual + 0.5L);
    }
    return std::nullopt;
}

}  // namespace

// Zero and the empty string stand for options not given. Without an input type the result is a
// default RawFormat, and an option that describes raw input is an error; with raw, everything but
// the byte order must be given, since there is no header to supply it.
RawFormat parse_raw_format(const std::string& input_type, std::uint32_t rate, std::uint32_t channels,
                           const std::string& encoding, unsigned bits, const std::string& endian)
{
    RawFormat raw;
    if (input_type.empty()) {
        // Picks the first option given, in this order, so that the message can name it.
        const char* given = rate != 0 ? "--rate" : channels != 0 ? "--channels" : !encoding.empty() ? "--encoding"
                            : bits != 0 ? "--bits" : !endian.empty() ? "--endian" : nullptr;
        if (given != nullptr)
            throw usage_error(std::string(given) + " describes raw input; give --input-type raw with it");
        return raw;
    }
    if (lower(input_type) != "raw")
        throw usage_error("--input-type " + input_type +
                          ": only raw is known (any other input's type is read from its header)");
    if (rate == 0 || channels == 0 || encoding.empty() || bits == 0)
        throw usage_error("--input-type raw: give --rate, --channels, --encoding and --bits (raw PCM has no header to "
                          "say them)");
    raw.enabled = true;
    raw.rate = rate;
    raw.channels = channels;
    raw.bits = bits;
    const std::string kind = lower(encoding);
    if (kind == "signed" || kind == "signed-integer") {
        raw.encoding = RawFormat::Encoding::signed_integer;
    } else if (kind == "unsigned" || kind == "unsigned-integer") {
        raw.encoding = RawFormat::Encoding::unsigned_integer;
    } else if (kind == "float" || kind == "floating-point") {
        raw.encoding = RawFormat::Encoding::floating;
    } else {
        throw usage_error("--encoding " + encoding + ": expected signed, unsigned or float");
    }
    const bool integer_width = bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 64;
    // The encoding chooses which test applies: float with 24 bits is refused, while signed with 24
    // bits passes.
    if (raw.encoding == RawFormat::Encoding::floating ? bits != 32 && bits != 64 : !integer_width)
        throw usage_error("--bits " + std::to_string(bits) + ": " + kind + " samples have " +
                          (raw.encoding == RawFormat::Encoding::floating ? "32 or 64 bits" : "8, 16, 24, 32 or 64 bits"));
    // The byte order may be left out; as with little, big_endian then keeps its default.
    const std::string order = lower(endian);
    if (order == "big")
        raw.big_endian = true;
    else if (!order.empty() && order != "little")
        throw usage_error("--endian " + endian + ": expected little or big");
    return raw;
}

// Takes one of three ways: raw samples straight from the descriptor, a pipe decoded as it arrives,
// or an input that can be sought, which is a regular file or the temporary copy of a pipe. Throws
// when the input cannot be opened or understood, and closes what it opened before it does.
AudioReader::AudioReader(const std::string& path, const RawFormat& raw) : path_(path), raw_(raw)
{
    int stream = STDIN_FILENO;
    if (path != "-") {
        struct stat status {};
        // Looked at before opening because a folder opens for reading without complaint and would
        // fail later with a less clear cause.
        if (::stat(path.c_str(), &status) != 0)
            throw failure(path + ": cannot open: " + system_cause(errno));
        if (S_ISDIR(status.st_mode))
            throw failure(path + ": is a folder, not an audio file");
        if (::access(path.c_str(), R_OK) != 0)
            throw failure(path + ": cannot read: " + system_cause(errno));
        stream = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (stream < 0)
            throw failure(path + ": cannot read: " + system_cause(errno));
        // Marks a descriptor opened here; standard input belongs to the process and is left open.
        own_descriptor_ = true;
    }
    descriptor_ = stream;
    struct stat status {};
    ::fstat(stream, &status);
    // Decided by the descriptor and not by the path, so standard input redirected from a file
    // counts as a file and can be sought.
    regular_ = S_ISREG(status.st_mode);
    if (raw_.enabled) {
        // Samples as they come: nothing to seek, so a pipe is read as it is written.
        info_.channels = static_cast<int>(raw_.channels);
        info_.samplerate = static_cast<int>(raw_.rate);
        const std::uint64_t frame_bytes = std::uint64_t(raw_.channels) * raw_.bytes();
        // A part of a frame at the end is not counted: 1002 bytes at 4 bytes a frame make 250
        // frames. The -1 of a pipe becomes an unknown length in frames().
        info_.frames = regular_ ? static_cast<sf_count_t>(static_cast<std::uint64_t>(status.st_size) / frame_bytes) : -1;
        // read() takes its channel count from this size, so it must be set on the raw way too,
        // which returns before open_decoder.
        non_finite_.resize(raw_.channels);
        return;
    }
    std::uint64_t length = regular_ ? static_cast<std::uint64_t>(status.st_size) : 0;
    if (!regular_) {
        // A pipe, a FIFO or a terminal, read once: as it arrives where the decoder reads
        // forward, else into a file the decoder can seek in.
        try {
            pipe_ = std::make_unique<PipeInput>(stream);
            const ReadAt ahead = [this](std::uint64_t offset, unsigned char* into, std::size_t count) {
                return pipe_->read_at(offset, into, count);
            };
            const PassOver passed = [this](std::uint64_t from, std::uint64_t to) { pipe_->pass_over(from, to); };
            // Planning reads ahead in the pipe, which still keeps its beginning; the magic bytes
            // at offset 0 are therefore read again below, before the pipe is told to drop old
            // bytes.
            view_ = plan_input_view(ahead, unknown_stream_length, passed);
            unsigned char magic[4] = {};
            ahead(0, magic, sizeof magic);
            stop_if_interrupted();
            // A failed read gives too few bytes, just as an early end does, so the error is looked
            // at before the header is blamed.
            if (pipe_->error() != 0)
                throw failure(name() + ": cannot read: " + system_cause(pipe_->error()));
            refuse_what_the_header_contradicts();
            // FLAC is decoded forward even where the view was not understood or asks for the whole
            // input.
            const bool forward = (view_.understood && !view_.needs_whole) || std::memcmp(magic, "fLaC", 4) == 0;
            if (forward) {
                // The decoder is opened before old bytes are let go, because open_decoder goes
                // back to the header for the tags after libsndfile has read past it.
                open_decoder();
                pipe_->keep_recent_only();
                return;
            }
            // The copy holds what the view shows of the header and everything from the audio on.
            pipe_->keep_recent_only();
            spool_ = open_spool(name());
            std::vector<unsigned char> buffer(1 << 16);
            // The ranges are written one after another, so the copy holds the bytes of the view
            // without the gaps between them. That changes the offsets, which is why the copy is
            // planned afresh below.
            for (const ByteRange& range : view_.ranges)
                for (std::uint64_t done = 0; done < range.length;) {
                    const std::size_t wanted =
                        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), range.length - done));
                    const std::size_t got = pipe_->read_at(range.offset + done, buffer.data(), wanted);
                    stop_if_interrupted();
                    if (pipe_->error() != 0)
                        throw failure(name() + ": cannot read: " + system_cause(pipe_->error()));
                    // A range planned without knowing the length can reach past the pipe's end;
                    // the copy then holds what came.
                    if (got == 0)
                        break;
                    write_all_to(spool_, buffer.data(), got, name() + " (its temporary copy)");
                    done += got;
                }
            // read_at prefers the pipe while there is one, so it must be gone before the copy is
            // planned and read.
            pipe_.reset();
        } catch (...) {
            if (file_ != nullptr)
                sf_close(file_);
            if (spool_ >= 0)
                ::close(spool_);
            if (own_descriptor_)
                ::close(stream);
            throw;
        }
        if (own_descriptor_)
            ::close(stream);
        // Cleared so that neither the handler below nor the destructor closes the descriptor
        // again; the copy is closed through spool_.
        own_descriptor_ = false;
        descriptor_ = spool_;
        // Seeking to the end gives the copy's length. The offset left there does no harm, since
        // read_at names its own offset in each pread.
        length = static_cast<std::uint64_t>(::lseek(spool_, 0, SEEK_END));
    }
    try {
        // The decoder's callbacks answer from view_, so the plan must be complete before
        // libsndfile is opened.
        plan(length);
        open_decoder();
    } catch (...) {
        // No destructor runs for a constructor that throws.
        if (own_descriptor_)
            ::close(descriptor_);
        if (spool_ >= 0)
            ::close(spool_);
        throw;
    }
}

// Reads from bytes this object owns: with neither a pipe nor a descriptor, read_at falls through
// to memory_. The name serves for messages.
AudioReader::AudioReader(const std::string& name, std::vector<unsigned char> bytes)
    : path_(name), memory_(std::move(bytes))
{
    plan(memory_.size());
    open_decoder();
}

// Fills as much as it can from an absolute offset of the input and returns the count. A short
// count means the end, a failure or an interruption alike, so callers that must tell them apart
// ask afterwards.
std::size_t AudioReader::read_at(std::uint64_t offset, unsigned char* into, std::size_t count) const
{
    if (pipe_ != nullptr)
        return pipe_->read_at(offset, into, count);
    if (descriptor_ < 0) {
        // Keeps the subtraction below from wrapping round when the offset lies past the end.
        if (offset >= memory_.size())
            return 0;
        const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(count, memory_.size() - offset));
        std::memcpy(into, memory_.data() + offset, got);
        return got;
    }
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(descriptor_, into + done, count - done, static_cast<off_t>(offset + done));
        // A signal that does not ask the tool to stop just repeats the read; one that does ends
        // the loop, and stop_if_interrupted acts on it in the caller.
        if (got < 0 && errno == EINTR && !interrupted())
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

sf_count_t AudioReader::view_length(void* self)
{
    return static_cast<sf_count_t>(static_cast<AudioReader*>(self)->view_.length());
}

// Moves position_, which counts bytes of the view and not of the input. No byte is read here, and
// a place past the end is accepted: the next read there finds nothing.
sf_count_t AudioReader::view_seek(sf_count_t offset, int whence, void* self)
{
    AudioReader& reader = *static_cast<AudioReader*>(self);
    const sf_count_t base = whence == SEEK_CUR   ? static_cast<sf_count_t>(reader.position_)
                            : whence == SEEK_END ? static_cast<sf_count_t>(reader.view_.length())
                                                 : 0;
    // The base is not negative, so a sum can overflow with a positive offset alone; this is tested
    // before adding, as signed overflow is undefined.
    if ((offset > 0 && base > SF_COUNT_MAX - offset) || base + offset < 0)
        return -1;
    reader.position_ = static_cast<std::uint64_t>(base + offset);
    return base + offset;
}

sf_count_t AudioReader::view_read(void* destination, sf_count_t count, void* self)
{
    AudioReader& reader = *static_cast<AudioReader*>(self);
    if (count <= 0)
        return 0;
    const ReadAt input = [&reader](std::uint64_t offset, unsigned char* into, std::size_t wanted) {
        return reader.read_at(offset, into, wanted);
    };
    // The view turns its own position into offsets of the input. position_ moves by what was
    // really read, so view_tell stays right after a short read.
    const std::size_t got = reader.view_.read(input, reader.position_, static_cast<unsigned char*>(destination),
                                              static_cast<std::size_t>(count));
    reader.position_ += got;
    return static_cast<sf_count_t>(got);
}

// Fills the write slot of the callback table; the file is opened with SFM_READ, so zero bytes
// written is a sufficient answer.
sf_count_t AudioReader::view_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t AudioReader::view_tell(void* self) { return static_cast<sf_count_t>(static_cast<AudioReader*>(self)->position_); }

void AudioReader::plan(std::uint64_t length)
{
    const ReadAt input = [this](std::uint64_t offset, unsigned char* into, std::size_t count) {
        return read_at(offset, into, count);
    };
    view_ = plan_input_view(input, length);
    // An interruption cuts reads short and could make a sound header look contradictory, so it is
    // dealt with before the refusal.
    stop_if_interrupted();
    refuse_what_the_header_contradicts();
}

void AudioReader::refuse_what_the_header_contradicts() const
{
    if (!view_.refusal.empty())
        throw failure(name() + ": " + view_.refusal);
}

// Opens libsndfile on the view, checks that it stopped where the view puts the audio, then
// collects tags and pictures. The check relies on position_ still standing where opening left it,
// so nothing may read through the decoder before it.
void AudioReader::open_decoder()
{
    const ReadAt input = [this](std::uint64_t offset, unsigned char* into, std::size_t count) {
        return read_at(offset, into, count);
    };
    SF_VIRTUAL_IO io{view_length, view_seek, view_read, view_write, view_tell};
    file_ = sf_open_virtual(&io, SFM_READ, &info_, this);
    if (file_ == nullptr || info_.channels <= 0 || info_.samplerate <= 0) {
        // The cause is taken while the handle is open, since closing it frees what it describes.
        const std::string cause = sndfile_cause(file_);
        if (file_ != nullptr)
            sf_close(file_);
        file_ = nullptr;
        stop_if_interrupted();
        // A broken pipe read reaches libsndfile as an early end, so the pipe's own error is
        // reported in place of the decoder's complaint.
        if (pipe_ != nullptr && pipe_->error() != 0)
            throw failure(name() + ": cannot read: " + system_cause(pipe_->error()));
        throw failure(name() + ": not an audio file that libsndfile can read (" + cause + ")");
    }
    // The header's reading here decides where the audio begins; libsndfile, shown only that
    // header, must have found the same place.
    if (view_.understood && position_ != view_.audio_start) {
        sf_close(file_);
        file_ = nullptr;
        throw failure(name() + ": its header puts the audio at byte " + std::to_string(view_.audio_start) +
                      " of what is read, libsndfile at byte " + std::to_string(position_));
    }
    non_finite_.resize(static_cast<std::size_t>(info_.channels));
    for (int kind : copied_tags)
        if (const char* text = sf_get_string(file_, kind))
            if (text[0] != '\0')
                tags_.strings.emplace_back(kind, text);
    const int major = info_.format & SF_FORMAT_TYPEMASK;
    // The tags are read from what the decoder was shown; of a pipe, only its header.
    const ReadAt shown = [this, &input](std::uint64_t offset, unsigned char* into, std::size_t count) {
        return view_.read(input, offset, into, count);
    };
    std::uint64_t length = view_.length();
    // Limits the tag readers to the header, or to the bytes received so far, so that a search for
    // tags does not pull the audio through the pipe.
    if (pipe_ != nullptr)
        length = view_.understood ? view_.audio_start : std::min(length, pipe_->received());
    if (major == SF_FORMAT_FLAC || major == SF_FORMAT_MPEG)
        tags_.pictures = read_cover_art(shown, length);
    if (major == SF_FORMAT_FLAC) {
        tags_.comments = flac_comments(shown, length);
    } else if ((major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64) &&
               std::none_of(tags_.strings.begin(), tags_.strings.end(),
                            [](const auto& tag) { return tag.first == SF_STR_TRACKNUMBER; })) {
        // Asked for when libsndfile gave no track number, so that the output does not get the tag
        // twice.
        if (const auto track = wav_track_number(shown, length))
            tags_.strings.emplace_back(SF_STR_TRACKNUMBER, *track);
    }
    // The log is consulted just where the view has no count of its own; truncated_from uses the
    // result.
    if (!view_.understood)
        if (const auto known = frames())
            header_frames_ = promised_by_header(file_, *known);
}

AudioReader::~AudioReader()
{
    // The decoder goes first, while the descriptors behind its callbacks are still open.
    if (file_ != nullptr)
        sf_close(file_);
    if (own_descriptor_)
        ::close(descriptor_);
    if (spool_ >= 0)
        ::close(spool_);
}

std::string AudioReader::name() const { return path_ == "-" ? "standard input" : path_; }

// The length in frames, or nothing where it is unknown, as for raw samples from a pipe or a
// streamed header that leaves it open.
std::optional<std::uint64_t> AudioReader::frames() const
{
    if (info_.frames < 0 || info_.frames == SF_COUNT_MAX)
        return std::nullopt;
    // A pipe read as it arrives whose header leaves the length open: the decoder was shown
    // the most its header can hold (or, for AU and FLAC, a view that seems endless).
    constexpr sf_count_t endless_frames = sf_count_t(1) << 48;  // 46 years at 192 kHz
    if (pipe_ != nullptr && (view_.understood ? !view_.promised_frames : info_.frames >= endless_frames))
        return std::nullopt;
    return static_cast<std::uint64_t>(info_.frames);
}

// Picks an output format by the input's own sample width, going up to the next one offered: 8-bit
// becomes pcm16, 20-bit ALAC becomes pcm24.
SampleFormat AudioReader::natural_format() const
{
    if (raw_.enabled) {
        // Raw integers wider than 24 bits go to floating point: 32 bits to float32, 64 bits to
        // float64.
        if (raw_.encoding == RawFormat::Encoding::floating || raw_.bits > 24)
            return raw_.bits == 64 ? SampleFormat::float64 : SampleFormat::float32;
        return raw_.bits == 24 ? SampleFormat::pcm24 : SampleFormat::pcm16;
    }
    switch (info_.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_ALAC_16:
        return SampleFormat::pcm16;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
        return SampleFormat::pcm24;
    case SF_FORMAT_DOUBLE:
        return SampleFormat::float64;
    // The lossy codecs in this group decode to floating point and have no integer width to keep;
    // 32-bit integers share their format.
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return SampleFormat::float32;
    default:
        return SampleFormat::automatic;
    }
}

// Reads up to the given number of frames and converts them to doubles, integers to the range from
// -1 to just under 1. Returns fewer frames when the input ends.
std::size_t AudioReader::read_raw(double* interleaved, std::size_t frames)
{
    const std::size_t width = raw_.bytes();
    const std::size_t frame_bytes = width * raw_.channels;
    raw_bytes_.resize(frames * frame_bytes);
    std::size_t have = 0;
    // A pipe may hand over any number of bytes, even part of a sample, so reading goes on until
    // the block is full or the input ends.
    while (have < raw_bytes_.size()) {
        stop_if_interrupted();
        const ssize_t got = ::read(descriptor_, raw_bytes_.data() + have, raw_bytes_.size() - have);
        // The check at the top of the loop decides whether the signal was a request to stop.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw failure(name() + ": cannot read: " + system_cause(errno));
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    // A full block is a whole number of frames, so a remainder can arise at the end of the input
    // alone: 10 bytes at 4 bytes a frame leave 2 over.
    if (have % frame_bytes != 0)
        throw failure(name() + ": the raw input ends within a sample frame (" + std::to_string(have % frame_bytes) +
                      " bytes over); check --channels and --bits");
    const std::size_t count = have / width;
    const unsigned bits = raw_.bits;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* sample = raw_bytes_.data() + i * width;
        std::uint64_t word = 0;
        // Puts the most significant byte first whatever the order in the input: the little-endian
        // bytes 34 12 (hexadecimal) are taken from the back and give 0x1234.
        for (std::size_t b = 0; b < width; ++b)
            word = word << 8 | sample[raw_.big_endian ? b : width - 1 - b];
        double value = 0.0;
        if (raw_.encoding == RawFormat::Encoding::floating) {
            if (bits == 32) {
                // The bits are copied, not converted, so the word must first be cut to the width
                // of a float.
                const auto narrow = static_cast<std::uint32_t>(word);
                float single = 0.0f;
                std::memcpy(&single, &narrow, sizeof single);
                value = single;
            } else {
                std::memcpy(&value, &word, sizeof value);
            }
        } else {
            // Full scale is 2^(bits-1) either way; an unsigned sample has its zero at half of its range.
            const double full_scale = std::ldexp(1.0, static_cast<int>(bits) - 1);
            // Flipping the top bit turns offset binary into two's complement: of 8-bit samples,
            // 128 becomes 0, 0 becomes -128 or -1.0, and 255 becomes 127 or about 0.992.
            if (raw_.encoding == RawFormat::Encoding::unsigned_integer)
                word ^= std::uint64_t(1) << (bits - 1);
            // Moves the sample's sign bit to the top of the word and back, which copies it into
            // the upper bits: the 24-bit 0xFFFFFF becomes -1 and not 16777215.
            const auto signed_value = static_cast<std::int64_t>(word << (64 - bits)) >> (64 - bits);
            value = static_cast<double>(signed_value) / full_scale;
        }
        interleaved[i] = value;
    }
    return have / frame_bytes;
}

// Returns the next frames, fewer near the end and 0 at it; failures throw. Samples that are not
// numbers or are too large are replaced by zero and counted by channel.
std::size_t AudioReader::read(double* interleaved, std::size_t frames)
{
    sf_count_t got = 0;
    if (raw_.enabled) {
        got = static_cast<sf_count_t>(read_raw(interleaved, frames));
    } else {
        // Never past the frames the header promises, whatever the decoder would read on into.
        if (view_.understood && view_.promised_frames)
            frames = static_cast<std::size_t>(
                std::min<std::uint64_t>(frames, *view_.promised_frames - std::min(*view_.promised_frames, frames_read_)));
        // With 1000 frames promised, 900 read and 256 asked for, 100 are left to ask for; at 0 the
        // decoder is not called at all.
        got = frames == 0 ? 0 : sf_readf_double(file_, interleaved, static_cast<sf_count_t>(frames));
        if (pipe_ != nullptr) {
            // A pipe's failure looks like its end to the decoder.
            stop_if_interrupted();
            // Bytes already dropped cannot be given again, so the decoder would have gone on with
            // wrong data; this is the price of reading a pipe without a copy.
            if (pipe_->went_back())
                throw failure(name() + ": cannot be read from a pipe: its decoder goes back to bytes no longer kept;"
                                       " give it as a file");
            if (pipe_->error() != 0)
                throw failure(name() + ": cannot read: " + system_cause(pipe_->error()));
        }
        // Zero frames is the ordinary end unless libsndfile has noted an error.
        if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR))
            throw failure(name() + ": cannot read: " + sndfile_cause(file_));
    }
    const std::size_t channels = non_finite_.size();
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i)
        for (std::size_t c = 0; c < channels; ++c) {
            double& value = interleaved[i * channels + c];
            // NaN fails the comparison; the component takes the same samples as silence.
            if (std::fabs(value) <= max_input_magnitude)
                continue;
            NonFiniteSamples& found = non_finite_[c];
            // The place is kept for the first such sample of the channel and counted from the
            // start of the stream: index 10 of a block after 4096 frames is frame 4106. That is
            // why frames_read_ grows after this loop.
            if (found.count++ == 0)
                found.first_frame = frames_read_ + i;
            value = 0.0;
        }
    frames_read_ += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
}

// Gives the frame count the header promised when fewer were read, else nothing. It compares with
// frames_read_, so it means something once read() has returned 0; before that an unfinished input
// looks cut short.
std::optional<std::uint64_t> AudioReader::truncated_from() const
{
    if (raw_.enabled)
        return std::nullopt;
    if (view_.understood) {
        // The header's own count, or none where it could not know the length.
        if (view_.promised_frames && *view_.promised_frames > frames_read_)
            return view_.promised_frames;
        return std::nullopt;
    }
    // The count recovered from libsndfile's log comes before info_.frames, which was already
    // corrected to the shorter file and would show no loss.
    if (header_frames_ && *header_frames_ > frames_read_)
        return header_frames_;
    // An MP3's or an Ogg file's length is the decoder's estimate; other headers give it exactly.
    const int major = info_.format & SF_FORMAT_TYPEMASK;
    const auto known = frames();
    if (known && *known > frames_read_ && major != SF_FORMAT_MPEG && major != SF_FORMAT_OGG)
        return known;
    return std::nullopt;
}

}  // namespace tessivane
