/*
 * Reads audio from files, pipes, raw PCM or memory as interleaved doubles, and writes such doubles
 * to a file or to standard output. On the way in, libsndfile calls AudioReader's view functions,
 * which go through view_ to read_at and on to a pipe, a descriptor or memory; raw PCM bypasses
 * libsndfile. On the way out, choose_output settles container and sample format before the output
 * is opened, write converts block by block, and commit closes libsndfile before the finished file
 * gets its name. Both sides count samples they had to replace or clip, and failures are thrown as
 * exceptions.
 */
#include "tools/audio_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "dsp/sample_limits.h"
#include "tools/tool_error.h"

namespace tessivane {

namespace {

// How a container reaches a pipe: as libsndfile streams it, through a sink that sends the
// header with its length unknown, or not at all (its header must give the length).
enum class PipeWrite { native, unknown_length, never };

// One row per extension; several extensions may share a container. `automatic` is the sample
// format used when neither the request nor the input's format settles it, and it stays
// SampleFormat::automatic in the lossy rows, where the codec leaves nothing to choose.
struct Container {
    const char* extension;
    int major;
    int lossy_subtype;  // the codec for a lossy container, 0 for one that takes sample formats
    SampleFormat automatic;
    const char* name;
    bool size_limited;  // sizes in 32 bits: no more than 4 GiB
    PipeWrite pipe;
};

// Extensions are in lower case because find_container lowers only the text it looks for. The order
// of the rows is also the order in which messages list the types.
const Container containers[] = {
    {"wav", SF_FORMAT_WAV, 0, SampleFormat::float32, "WAV", true, PipeWrite::unknown_length},
    {"wave", SF_FORMAT_WAV, 0, SampleFormat::float32, "WAV", true, PipeWrite::unknown_length},
    {"w64", SF_FORMAT_W64, 0, SampleFormat::float32, "Wave64", false, PipeWrite::never},
    {"rf64", SF_FORMAT_RF64, 0, SampleFormat::float32, "RF64", false, PipeWrite::unknown_length},
    {"aif", SF_FORMAT_AIFF, 0, SampleFormat::float32, "AIFF", true, PipeWrite::never},
    {"aiff", SF_FORMAT_AIFF, 0, SampleFormat::float32, "AIFF", true, PipeWrite::never},
    {"aifc", SF_FORMAT_AIFF, 0, SampleFormat::float32, "AIFF", true, PipeWrite::never},
    {"caf", SF_FORMAT_CAF, 0, SampleFormat::float32, "CAF", false, PipeWrite::unknown_length},
    {"au", SF_FORMAT_AU, 0, SampleFormat::float32, "AU", false, PipeWrite::native},
    {"raw", SF_FORMAT_RAW, 0, SampleFormat::float32, "raw", false, PipeWrite::native},
    {"pcm", SF_FORMAT_RAW, 0, SampleFormat::float32, "raw", false, PipeWrite::native},
    {"flac", SF_FORMAT_FLAC, 0, SampleFormat::pcm24, "FLAC", false, PipeWrite::native},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, SampleFormat::automatic, "Ogg Vorbis", false, PipeWrite::native},
    {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS, SampleFormat::automatic, "Ogg Vorbis", false, PipeWrite::native},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, SampleFormat::automatic, "Ogg Opus", false, PipeWrite::native},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, SampleFormat::automatic, "MP3", false, PipeWrite::native},
};

// A WAV or AIFF file's sizes are 32-bit: a little room is left for the header and the tags.
constexpr std::uint64_t size_limit_bytes = 0xFFFFFFFFull - (1u << 20);

// The tags copied from input to output; the encoder's name is left to the writer.
constexpr int copied_tags[] = {SF_STR_TITLE, SF_STR_ARTIST,  SF_STR_ALBUM,       SF_STR_DATE,  SF_STR_COMMENT,
                               SF_STR_GENRE, SF_STR_LICENSE, SF_STR_TRACKNUMBER, SF_STR_COPYRIGHT};

// The SF_STR_ kinds libsndfile writes into each container, as bits (1 << kind).
unsigned held_tag_kinds(int major)
{
    // The SF_STR_ kinds are small numbers, below 32, so each has its own bit in the mask; set_tags
    // tests it with held >> kind & 1.
    const auto bits = [](std::initializer_list<int> kinds) {
        unsigned mask = 0;
        for (int kind : kinds)
            mask |= 1u << kind;
        return mask;
    };
    switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
        return bits({SF_STR_TITLE, SF_STR_COPYRIGHT, SF_STR_SOFTWARE, SF_STR_ARTIST, SF_STR_COMMENT, SF_STR_DATE,
                     SF_STR_ALBUM, SF_STR_TRACKNUMBER, SF_STR_GENRE});
    case SF_FORMAT_AIFF:
        return bits({SF_STR_TITLE, SF_STR_COPYRIGHT, SF_STR_SOFTWARE, SF_STR_ARTIST, SF_STR_COMMENT});
    case SF_FORMAT_MPEG:
        return bits({SF_STR_TITLE, SF_STR_SOFTWARE, SF_STR_ARTIST, SF_STR_COMMENT, SF_STR_DATE, SF_STR_ALBUM,
                     SF_STR_TRACKNUMBER, SF_STR_GENRE});
    case SF_FORMAT_CAF:
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
        // All bits set: any kind is tried, and the result of sf_set_string then decides whether it
        // was carried.
        return ~0u;
    default:
        return 0;  // Wave64 and AU hold no text
    }
}

// A kind's name as a Vorbis comment names it, in lower case.
std::string tag_kind_name(int kind)
{
    switch (kind) {
    case SF_STR_TITLE:
        return "title";
    case SF_STR_COPYRIGHT:
        return "copyright";
    case SF_STR_SOFTWARE:
        return "software";
    case SF_STR_ARTIST:
        return "artist";
    case SF_STR_COMMENT:
        return "comment";
    case SF_STR_DATE:
        return "date";
    case SF_STR_ALBUM:
        return "album";
    case SF_STR_LICENSE:
        return "license";
    case SF_STR_TRACKNUMBER:
        return "tracknumber";
    case SF_STR_GENRE:
        return "genre";
    default:
        return "tag " + std::to_string(kind);
    }
}

// Replaces the Vorbis comment block of the FLAC file in `descriptor` by one holding
// `comments` and the same vendor, in the room the old block had (what is left over becomes
// padding); false where the block is missing or too small.
bool rewrite_flac_comments(int descriptor, const std::vector<std::string>& comments)
{
    // pread leaves the descriptor's file position alone. A read error counts as 0 bytes, so the
    // callers below notice it by comparing the count with what they asked for.
    const ReadAt input = [descriptor](std::uint64_t offset, unsigned char* into, std::size_t count) {
        const ssize_t got = ::pread(descriptor, into, count, static_cast<off_t>(offset));
        return got < 0 ? std::size_t(0) : static_cast<std::size_t>(got);
    };
    unsigned char magic[4];
    if (input(0, magic, 4) != 4 || std::memcmp(magic, "fLaC", 4) != 0)
        return false;
    std::uint64_t pos = 4;
    // Walks the metadata blocks. A block header has four bytes: the top bit marks the last block,
    // the other seven bits give the type (4 is the Vorbis comment), and three bytes give the
    // body's size, high byte first. 84 00 01 00 is a last comment block of 256 bytes.
    for (;;) {
        unsigned char header[4];
        if (input(pos, header, 4) != 4)
            return false;
        const bool last = (header[0] & 0x80) != 0;
        const std::size_t size = std::size_t(header[1]) << 16 | std::size_t(header[2]) << 8 | header[3];
        if ((header[0] & 0x7F) == 4) {
            unsigned char length[4];
            // The smallest comment body has 8 bytes: the vendor's length and the comment count,
            // four each. This also keeps size - 8 below from wrapping around.
            if (size < 8 || input(pos + 4, length, 4) != 4)
                return false;
            // Inside the comment body the lengths are little-endian, unlike the big-endian size in
            // the block header.
            const std::size_t vendor_length = std::size_t(length[0]) | std::size_t(length[1]) << 8 |
                                              std::size_t(length[2]) << 16 | std::size_t(length[3]) << 24;
            if (vendor_length > size - 8)
                return false;
            std::string vendor(vendor_length, '\0');
            if (input(pos + 8, reinterpret_cast<unsigned char*>(vendor.data()), vendor_length) != vendor_length)
                return false;
            const std::vector<unsigned char> body = vorbis_comment_body(vendor, comments);
            // The new body must fill the old one exactly or leave at least the 4 bytes of a
            // padding header. With an old size of 100, a body of 100 or of 96 and less fits; 97 to
            // 99 would leave a gap that no block can describe.
            if (body.empty() || (body.size() != size && body.size() + 4 > size))
                return false;
            std::vector<unsigned char> block;
            const bool padded = body.size() != size;
            // The "last block" bit belongs to whichever block now ends the metadata: this one on
            // an exact fit, otherwise the padding block that follows it.
            block.push_back(static_cast<unsigned char>(4 | (last && !padded ? 0x80 : 0)));
            block.push_back(static_cast<unsigned char>(body.size() >> 16));
            block.push_back(static_cast<unsigned char>(body.size() >> 8));
            block.push_back(static_cast<unsigned char>(body.size()));
            block.insert(block.end(), body.begin(), body.end());
            if (padded) {
                // The total length stays the same, so the audio behind the block does not move: a
                // body of 60 in a room of 100 gives 4 + 60 + 4 + 36 = 104 bytes, the same as the
                // old 4 + 100.
                const std::size_t padding = size - body.size() - 4;
                block.push_back(static_cast<unsigned char>(1 | (last ? 0x80 : 0)));
                block.push_back(static_cast<unsigned char>(padding >> 16));
                block.push_back(static_cast<unsigned char>(padding >> 8));
                block.push_back(static_cast<unsigned char>(padding));
                block.resize(block.size() + padding, 0);
            }
            return ::pwrite(descriptor, block.data(), block.size(), static_cast<off_t>(pos)) ==
                   static_cast<ssize_t>(block.size());
        }
        if (last)
            return false;
        pos += 4 + size;
    }
}

std::string extension_of(const std::string& path)
{
    // A dot before the last slash belongs to a folder: "mix.old/take" has no extension, while
    // "mix.old/take.wav" gives "wav".
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    return path.substr(dot + 1);
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const Container* find_container(const std::string& extension)
{
    const std::string wanted = lower(extension);
    for (const Container& container : containers)
        if (wanted == container.extension)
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
    // Also reached by SampleFormat::automatic, here as in name_of and bits_of, so the three agree
    // on 32-bit float for it.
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

int bits_of(SampleFormat format)
{
    switch (format) {
    case SampleFormat::pcm16:
        return 16;
    case SampleFormat::pcm24:
        return 24;
    case SampleFormat::float64:
        return 64;
    default:
        return 32;
    }
}

// Asks libsndfile whether it accepts this container, codec, channel count and rate together.
// choose_output uses it both to try the input's format and as the last check of its choice.
bool holds(int sndfile_format, int channels, std::uint32_t rate)
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = static_cast<int>(rate);
    info.format = sndfile_format;
    return sf_format_check(&info) != 0;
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

// An unlinked file in $TMPDIR (or /tmp) for a stream that must be sought; throws ToolError.
int open_spool(const std::string& what)
{
    const char* configured = std::getenv("TMPDIR");
    const std::string folder = configured != nullptr && configured[0] != '\0' ? configured : "/tmp";
    // O_TMPFILE makes a file without a name but needs the file system's support. Where that fails,
    // a named file is made and unlinked at once. Either way the space is released when the
    // descriptor is closed, which is up to the caller.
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

// Copies everything from `from` into `to`; throws ToolError naming `what`.
void copy_stream(int from, int to, const std::string& reading, const std::string& writing)
{
    std::vector<char> buffer(1 << 16);
    for (;;) {
        // Checked before each read, so a read cut short by a signal comes back here through
        // `continue` and can stop the copy.
        stop_if_interrupted();
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw failure(reading + ": cannot read: " + system_cause(errno));
        if (got == 0)
            return;
        write_all_to(to, buffer.data(), static_cast<std::size_t>(got), writing);
    }
}

// The frame count a header claims where libsndfile found the file shorter and noted it in
// its log ("data : 176400 (should be 99956)").
std::optional<std::uint64_t> promised_by_header(SNDFILE* file, std::uint64_t frames)
{
    std::vector<char> log(16384, '\0');
    // One byte less than the buffer is offered, so the text stays NUL-terminated even when the log
    // fills it.
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size() - 1));
    const std::string text(log.data());
    // The leading newline ties the match to the start of a log line.
    for (const char* chunk : {"\ndata : ", "\nSSND : "}) {
        const std::size_t at = text.find(chunk);
        if (at == std::string::npos)
            continue;
        const char* cursor = text.c_str() + at + std::strlen(chunk);
        char* end = nullptr;
        const unsigned long long claimed = std::strtoull(cursor, &end, 10);
        const char should[] = " (should be ";
        if (std::strncmp(end, should, sizeof should - 1) != 0)
            continue;
        const unsigned long long actual = std::strtoull(end + sizeof should - 1, nullptr, 10);
        // Without a usable actual size there is nothing to scale by, and a claim no larger than
        // the actual size promises nothing more.
        if (actual == 0 || claimed <= actual)
            continue;
        // Scales the frames found by claimed / actual and rounds to the nearest. For the log line
        // quoted above at 4 bytes a frame, 99956 bytes are 24989 frames, and 24989 * 176400 /
        // 99956 = 44100. Long double keeps the product from overflowing 64 bits.
        return static_cast<std::uint64_t>(static_cast<long double>(frames) * claimed / actual + 0.5L);
    }
    return std::nullopt;
}

}  // namespace

namespace {

// The extensions of the containers that can be written to a pipe, for messages.
std::string pipe_output_extensions()
{
    std::string list;
    for (const Container& container : containers)
        if (container.pipe != PipeWrite::never)
            list += std::string(list.empty() ? "" : ", ") + container.extension;
    return list;
}

// True when standard output is something other than a regular file: a pipe, a socket, a device.
bool stdout_is_stream()
{
    struct stat status {};
    return ::fstat(STDOUT_FILENO, &status) == 0 && !S_ISREG(status.st_mode);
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

RawFormat parse_raw_format(const std::string& input_type, std::uint32_t rate, std::uint32_t channels,
                           const std::string& encoding, unsigned bits, const std::string& endian)
{
    RawFormat raw;
    if (input_type.empty()) {
        // Zero and the empty string mean "not given". The message names the first option found in
        // this order, even when several were given.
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
    // From here on read_raw depends on these values: nonzero rate, channels and bits, and a width
    // of whole bytes, which the check on --bits below ensures.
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
    // The two kinds allow different widths: 24 bits pass as signed or unsigned but not as float,
    // and 12 bits pass as neither.
    if (raw.encoding == RawFormat::Encoding::floating ? bits != 32 && bits != 64 : !integer_width)
        throw usage_error("--bits " + std::to_string(bits) + ": " + kind + " samples have " +
                          (raw.encoding == RawFormat::Encoding::floating ? "32 or 64 bits" : "8, 16, 24, 32 or 64 bits"));
    const std::string order = lower(endian);
    if (order == "big")
        raw.big_endian = true;
    else if (!order.empty() && order != "little")
        throw usage_error("--endian " + endian + ": expected little or big");
    return raw;
}

// Takes one of three ways: raw PCM is read straight from the descriptor; a regular file is decoded
// through pread; anything else is decoded as it arrives or first copied to a spool file.
// own_descriptor_ is set only for a descriptor opened here, so standard input is never closed.
AudioReader::AudioReader(const std::string& path, const RawFormat& raw) : path_(path), raw_(raw)
{
    int stream = STDIN_FILENO;
    if (path != "-") {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0)
            throw failure(path + ": cannot open: " + system_cause(errno));
        if (S_ISDIR(status.st_mode))
            throw failure(path + ": is a folder, not an audio file");
        if (::access(path.c_str(), R_OK) != 0)
            throw failure(path + ": cannot read: " + system_cause(errno));
        stream = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (stream < 0)
            throw failure(path + ": cannot read: " + system_cause(errno));
        own_descriptor_ = true;
    }
    descriptor_ = stream;
    struct stat status {};
    ::fstat(stream, &status);
    regular_ = S_ISREG(status.st_mode);
    if (raw_.enabled) {
        // Samples as they come: nothing to seek, so a pipe is read as it is written.
        info_.channels = static_cast<int>(raw_.channels);
        info_.samplerate = static_cast<int>(raw_.rate);
        const std::uint64_t frame_bytes = std::uint64_t(raw_.channels) * raw_.bytes();
        // A regular file of 1000 bytes with 16-bit stereo samples has 1000 / 4 = 250 frames. For a
        // pipe -1 stands for unknown, which frames() turns into nullopt.
        info_.frames = regular_ ? static_cast<sf_count_t>(static_cast<std::uint64_t>(status.st_size) / frame_bytes) : -1;
        // read() takes its channel count from the size of this vector, so it must be set on the
        // raw path as well as in open_decoder.
        non_finite_.resize(raw_.channels);
        return;
    }
    std::uint64_t length = regular_ ? static_cast<std::uint64_t>(status.st_size) : 0;
    if (!regular_) {
        // A pipe, a FIFO or a terminal, read once: as it arrives where the decoder reads
        // forward, else into a file the decoder can seek in.
        try {
            // PipeInput lets the start of the stream be examined and then read again by the
            // decoder, which a plain read from a pipe would not allow.
            pipe_ = std::make_unique<PipeInput>(stream);
            const ReadAt ahead = [this](std::uint64_t offset, unsigned char* into, std::size_t count) {
                return pipe_->read_at(offset, into, count);
            };
            const InputView plan = plan_input_view(ahead, unknown_stream_length);
            unsigned char magic[4] = {};
            ahead(0, magic, sizeof magic);
            stop_if_interrupted();
            // Two ways to qualify for reading forward: the view understood the header and does not
            // need the whole input, or the first four bytes are those of FLAC or of AU in either
            // byte order.
            const bool forward = (plan.understood && !plan.needs_whole) || std::memcmp(magic, "fLaC", 4) == 0 ||
                                 std::memcmp(magic, ".snd", 4) == 0 || std::memcmp(magic, "dns.", 4) == 0;
            if (forward && pipe_->error() == 0) {
                open_decoder(unknown_stream_length);
                // Comes after open_decoder, which goes back and forth over the header for the
                // format and the tags. From here on a step too far back is noticed through
                // went_back() in read().
                pipe_->keep_recent_only();
                return;
            }
            spool_ = open_spool(name());
            // The bytes already taken from the pipe go into the spool first and the rest follows
            // straight from the descriptor, so the copy is in the stream's order. The head must be
            // written before pipe_ is reset, and with pipe_ gone read_at turns to descriptor_.
            const std::vector<unsigned char>& head = pipe_->head();
            write_all_to(spool_, head.data(), head.size(), name() + " (its temporary copy)");
            pipe_.reset();
            copy_stream(stream, spool_, name(), name() + " (its temporary copy)");
        } catch (...) {
            // file_ is set here only if something failed after open_decoder had succeeded in
            // opening the decoder; on its own failure to open, it sets file_ back to null, so
            // nothing is closed twice.
            if (file_ != nullptr)
                sf_close(file_);
            if (spool_ >= 0)
                ::close(spool_);
            if (own_descriptor_)
                ::close(stream);
            throw;
        }
        // The spool now takes the place of the stream. Clearing own_descriptor_ matters because
        // descriptor_ and spool_ are then the same number, and the destructor must close it once,
        // through spool_.
        if (own_descriptor_)
            ::close(stream);
        own_descriptor_ = false;
        descriptor_ = spool_;
        // The position this leaves at the end of the spool does no harm: read_at passes its own
        // offset to pread.
        length = static_cast<std::uint64_t>(::lseek(spool_, 0, SEEK_END));
    }
    try {
        open_decoder(length);
    } catch (...) {
        // No destructor runs for a constructor that throws.
        if (own_descriptor_)
            ::close(descriptor_);
        if (spool_ >= 0)
            ::close(spool_);
        throw;
    }
}

// Decodes bytes held in memory. They are moved into the reader because libsndfile keeps asking for
// them, through read_at, as long as file_ is open.
AudioReader::AudioReader(const std::string& name, std::vector<unsigned char> bytes)
    : path_(name), memory_(std::move(bytes))
{
    open_decoder(memory_.size());
}

// The one place where the decoder's bytes come from, whichever source is in use. It reports both
// the end and a failure as a short count; callers that must tell them apart look at pipe_->error()
// or at libsndfile's error.
std::size_t AudioReader::read_at(std::uint64_t offset, unsigned char* into, std::size_t count) const
{
    if (pipe_ != nullptr)
        return pipe_->read_at(offset, into, count);
    // No descriptor means the bytes are in memory_. An offset at or past the end gives 0, which
    // also keeps the subtraction below from wrapping around.
    if (descriptor_ < 0) {
        if (offset >= memory_.size())
            return 0;
        const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(count, memory_.size() - offset));
        std::memcpy(into, memory_.data() + offset, got);
        return got;
    }
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(descriptor_, into + done, count - done, static_cast<off_t>(offset + done));
        // A signal alone does not end the read; with interrupted() true the loop stops and returns
        // what it has.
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

// Moves position_ and touches no input, so seeking costs nothing until the next read. A seek by
// -100 from the end of a view of 1000 bytes gives 900; a sum that would overflow or fall below 0
// is refused with -1, and the position stays as it was.
sf_count_t AudioReader::view_seek(sf_count_t offset, int whence, void* self)
{
    AudioReader& reader = *static_cast<AudioReader*>(self);
    const sf_count_t base = whence == SEEK_CUR   ? static_cast<sf_count_t>(reader.position_)
                            : whence == SEEK_END ? static_cast<sf_count_t>(reader.view_.length())
                                                 : 0;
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
    // position_ counts bytes of the view, not of the input: the view decides which input bytes, if
    // any, answer the request. It advances by what was delivered, so a short read can be
    // continued.
    const std::size_t got = reader.view_.read(input, reader.position_, static_cast<unsigned char*>(destination),
                                              static_cast<std::size_t>(count));
    reader.position_ += got;
    return static_cast<sf_count_t>(got);
}

// Fills the write slot that SF_VIRTUAL_IO has; the file is opened with SFM_READ, so there is
// nothing to write.
sf_count_t AudioReader::view_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t AudioReader::view_tell(void* self) { return static_cast<sf_count_t>(static_cast<AudioReader*>(self)->position_); }

void AudioReader::open_decoder(std::uint64_t length)
{
    const ReadAt input = [this](std::uint64_t offset, unsigned char* into, std::size_t count) {
        return read_at(offset, into, count);
    };
    // The view must be in place before sf_open_virtual, which calls view_length, view_seek and
    // view_read while it opens.
    view_ = plan_input_view(input, length);
    SF_VIRTUAL_IO io{view_length, view_seek, view_read, view_write, view_tell};
    file_ = sf_open_virtual(&io, SFM_READ, &info_, this);
    if (file_ == nullptr || info_.channels <= 0 || info_.samplerate <= 0) {
        // The message is fetched before the handle is closed; with a null handle libsndfile gives
        // the cause of the last failed open.
        const std::string cause = sndfile_cause(file_);
        if (file_ != nullptr)
            sf_close(file_);
        file_ = nullptr;
        // An interruption or a failed pipe also looks like a broken header to the decoder, so both
        // are ruled out before the format is blamed.
        stop_if_interrupted();
        if (pipe_ != nullptr && pipe_->error() != 0)
            throw failure(name() + ": cannot read: " + system_cause(pipe_->error()));
        throw failure(name() + ": not an audio file that libsndfile can read (" + cause + ")");
    }
    non_finite_.resize(static_cast<std::size_t>(info_.channels));
    for (int kind : copied_tags)
        if (const char* text = sf_get_string(file_, kind))
            if (text[0] != '\0')
                tags_.strings.emplace_back(kind, text);
    const int major = info_.format & SF_FORMAT_TYPEMASK;
    // Of a pipe, only what has arrived: its header.
    if (pipe_ != nullptr)
        length = pipe_->received();
    if (major == SF_FORMAT_FLAC) {
        // The comments are read from the FLAC file itself, in addition to the strings above, so
        // that set_tags can pass on or report names for which libsndfile has no kind.
        tags_.comments = flac_comments(input, length);
    } else if ((major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64) &&
               std::none_of(tags_.strings.begin(), tags_.strings.end(),
                            [](const auto& tag) { return tag.first == SF_STR_TRACKNUMBER; })) {
        // Reached only when libsndfile gave no track number, so the tag cannot appear twice in the
        // list.
        if (const auto track = wav_track_number(input, length))
            tags_.strings.emplace_back(SF_STR_TRACKNUMBER, *track);
    }
    // When the view understood the header, truncated_from uses the view's own promised count.
    // Otherwise libsndfile may have lowered the frame count to what the file holds, and its log is
    // the place where the header's claim survives.
    if (!view_.understood)
        if (const auto known = frames())
            header_frames_ = promised_by_header(file_, *known);
}

AudioReader::~AudioReader()
{
    // The decoder is closed first because it reads through the descriptors released below.
    if (file_ != nullptr)
        sf_close(file_);
    if (own_descriptor_)
        ::close(descriptor_);
    if (spool_ >= 0)
        ::close(spool_);
}

std::string AudioReader::name() const { return path_ == "-" ? "standard input" : path_; }

std::optional<std::uint64_t> AudioReader::frames() const
{
    if (info_.frames < 0 || info_.frames == SF_COUNT_MAX)
        return std::nullopt;
    // A pipe read as it arrives whose header leaves the length open: the decoder was shown
    // the most its header can hold (or, for AU and FLAC, a view that seems endless).
    constexpr sf_count_t endless_frames = sf_count_t(1) << 48;  // 46 years at 192 kHz
    // An understood view says by itself whether the header promised a count. For the others a
    // count of 2^48 or more can come only from the endless view, so it is treated as unknown.
    if (pipe_ != nullptr && (view_.understood ? !view_.promised_frames : info_.frames >= endless_frames))
        return std::nullopt;
    return static_cast<std::uint64_t>(info_.frames);
}

// Names the output sample format closest to the input's own. Codecs of 16 bits or fewer give
// pcm16; 32-bit integers and the lossy codecs give float32. An unlisted codec gives automatic,
// which leaves the choice to the container in choose_output.
SampleFormat AudioReader::natural_format() const
{
    if (raw_.enabled) {
        // Raw integers wider than 24 bits go to a float format: 32 bits to float32 and 64 bits to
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

// Fills the request completely unless the input ends, since a pipe may deliver any number of bytes
// at a time and a block must not break within a frame. Returns frames, so 0 means the end.
std::size_t AudioReader::read_raw(double* interleaved, std::size_t frames)
{
    const std::size_t width = raw_.bytes();
    const std::size_t frame_bytes = width * raw_.channels;
    raw_bytes_.resize(frames * frame_bytes);
    std::size_t have = 0;
    while (have < raw_bytes_.size()) {
        stop_if_interrupted();
        const ssize_t got = ::read(descriptor_, raw_bytes_.data() + have, raw_bytes_.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw failure(name() + ": cannot read: " + system_cause(errno));
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    // Only the end of the input can leave a part of a frame: 10 bytes at 4 bytes a frame leave 2
    // over.
    if (have % frame_bytes != 0)
        throw failure(name() + ": the raw input ends within a sample frame (" + std::to_string(have % frame_bytes) +
                      " bytes over); check --channels and --bits");
    const std::size_t count = have / width;
    const unsigned bits = raw_.bits;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* sample = raw_bytes_.data() + i * width;
        std::uint64_t word = 0;
        // Builds the sample from its high byte down. In little-endian input that is the last byte,
        // so 34 12 becomes 0x1234.
        for (std::size_t b = 0; b < width; ++b)
            word = word << 8 | sample[raw_.big_endian ? b : width - 1 - b];
        double value = 0.0;
        if (raw_.encoding == RawFormat::Encoding::floating) {
            if (bits == 32) {
                // The bytes are already in numeric order, so copying the bits into a float of the
                // same width gives the value whatever the host's byte order.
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
            // Flipping the top bit turns an unsigned sample into a signed one: in 8 bits 0x80
            // becomes 0x00, which is 0, and 0xFF becomes 0x7F, which is 127 / 128.
            if (raw_.encoding == RawFormat::Encoding::unsigned_integer)
                word ^= std::uint64_t(1) << (bits - 1);
            // Moves the sample's sign bit to bit 63 and shifts back arithmetically, which extends
            // the sign: the 24-bit word 0x800000 becomes -8388608, and divided by 8388608 that is
            // -1.0.
            const auto signed_value = static_cast<std::int64_t>(word << (64 - bits)) >> (64 - bits);
            value = static_cast<double>(signed_value) / full_scale;
        }
        interleaved[i] = value;
    }
    return have / frame_bytes;
}

// Delivers up to `frames` frames from either source and returns 0 at the end. Samples that are not
// finite or lie beyond max_input_magnitude are set to 0 and counted per channel, so what the
// caller gets is bounded.
std::size_t AudioReader::read(double* interleaved, std::size_t frames)
{
    sf_count_t got = 0;
    if (raw_.enabled) {
        got = static_cast<sf_count_t>(read_raw(interleaved, frames));
    } else {
        got = sf_readf_double(file_, interleaved, static_cast<sf_count_t>(frames));
        if (pipe_ != nullptr) {
            // A pipe's failure looks like its end to the decoder.
            stop_if_interrupted();
            // Checked after each block because the samples just decoded may rest on bytes the pipe
            // could not supply again.
            if (pipe_->went_back())
                throw failure(name() + ": cannot be read from a pipe: its decoder goes back to bytes no longer kept;"
                                       " give it as a file");
            if (pipe_->error() != 0)
                throw failure(name() + ": cannot read: " + system_cause(pipe_->error()));
        }
        // No frames and no error is the normal end of the input; no frames with an error is a
        // failure.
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
            // Records the count and the place of the first such sample in this channel. The frame
            // is counted from the start of the stream, so frames_read_ must not be advanced until
            // the loops are done.
            NonFiniteSamples& found = non_finite_[c];
            if (found.count++ == 0)
                found.first_frame = frames_read_ + i;
            value = 0.0;
        }
    frames_read_ += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
}

// Compares what the header promised with frames_read_, so the answer means something only after
// read() has returned 0. A header that promised 44100 frames and a file that gave 24989 return
// 44100.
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
    if (header_frames_ && *header_frames_ > frames_read_)
        return header_frames_;
    // An MP3's or an Ogg file's length is the decoder's estimate; other headers give it exactly.
    const int major = info_.format & SF_FORMAT_TYPEMASK;
    const auto known = frames();
    if (known && *known > frames_read_ && major != SF_FORMAT_MPEG && major != SF_FORMAT_OGG)
        return known;
    return std::nullopt;
}

// Turns the destination and the request into a libsndfile format, a name for messages and the
// flags AudioWriter works by. Its refusals come before a temporary is made or a byte is sent,
// since AudioWriter calls it while initialising its members.
OutputChoice choose_output(const std::string& destination, int channels, std::uint32_t rate,
                           const OutputRequest& request)
{
    OutputChoice choice;
    choice.null_sink = destination != "-" && is_null_device(destination);
    choice.stream = destination == "-" && stdout_is_stream();
    // A type given in the request wins over the name. The null device has no useful extension and
    // counts as WAV; for "-" the extension is empty, which leads to the first message below.
    const std::string extension =
        !request.type.empty() ? request.type : choice.null_sink ? std::string("wav") : extension_of(destination);
    const Container* container = find_container(extension);
    if (container == nullptr) {
        if (request.type.empty() && destination == "-")
            throw usage_error("standard output: name its type with --type (known: " + known_output_extensions() + ")");
        if (request.type.empty() && extension.empty())
            throw usage_error(destination + ": has no extension to give its type; name it with --type (known: " +
                              known_output_extensions() + ")");
        throw usage_error((request.type.empty() ? destination + ": unknown kind of audio file '." + extension + "'"
                                                : "--type " + request.type + ": unknown kind of audio file") +
                          " (known: " + known_output_extensions() + ")");
    }
    if (choice.stream && container->pipe == PipeWrite::never)
        throw usage_error(std::string("standard output: ") + container->name +
                          " cannot be written to a pipe, its header must give the length; the types that can: " +
                          pipe_output_extensions() + " (or name a file with -o)");
    if (container->lossy_subtype != 0 && request.format != SampleFormat::automatic)
        throw usage_error(destination + ": " + container->name + " has no choice of sample format; leave out --format");
    if (container->lossy_subtype != 0 && channels > 2)
        throw usage_error(destination + ": " + container->name + " would encode " + std::to_string(channels) +
                          " band channels as surround (an LFE channel, coupled channels) and change them; "
                          "use --split for three stereo files");
    choice.lossy = container->lossy_subtype != 0;
    choice.size_limited = container->size_limited;
    int major = container->major;
    if (major == SF_FORMAT_WAV && channels > 2)
        major = SF_FORMAT_WAVEX;  // the only WAV header that carries a channel mask
    int subtype = container->lossy_subtype;
    SampleFormat chosen = SampleFormat::automatic;
    if (subtype == 0) {
        chosen = request.format;
        // The order of preference is the request, then the input's format where this container can
        // hold it, then the container's own default. A pcm16 input going to .wav stays pcm16; a
        // float32 input going to .flac, which has no float samples, becomes pcm24.
        if (chosen == SampleFormat::automatic) {
            chosen = container->automatic;
            if (request.input_format != SampleFormat::automatic &&
                holds(major | subtype_of(request.input_format), channels, rate))
                chosen = request.input_format;
        }
        subtype = subtype_of(chosen);
        choice.name = std::string(container->name) + " " + name_of(chosen);
        if (major == SF_FORMAT_RAW)
            choice.name += ", little-endian, no header";
        // integer_bits is set for integer samples alone; AudioWriter takes a value above 0 as the
        // sign to scale, clip and perhaps dither.
        if (chosen == SampleFormat::pcm16 || chosen == SampleFormat::pcm24)
            choice.integer_bits = bits_of(chosen);
    } else {
        choice.name = container->name;
    }
    // Set explicitly, as a headerless file cannot tell its reader the byte order that choice.name
    // announces.
    if (major == SF_FORMAT_RAW)
        subtype |= SF_ENDIAN_LITTLE;
    // Checked before the switch to RF64 below, with the subtype complete, so the message can still
    // name the container the user asked for.
    if (!holds(major | subtype, channels, rate))
        throw usage_error(destination + ": " + container->name + " cannot hold " +
                          (container->lossy_subtype != 0 ? std::string("audio")
                                                          : std::string(name_of(chosen)) + " samples") +
                          " in " + std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz");
    if (choice.stream && container->pipe == PipeWrite::unknown_length) {
        choice.name += ", streamed (length unknown)";
    } else if (container->size_limited) {
        const std::uint64_t bytes_per_frame = static_cast<std::uint64_t>(channels) * (bits_of(chosen) / 8);
        // Dividing the limit avoids an overflow in the product. Stereo float32 takes 2 * 4 = 8
        // bytes a frame, so (4294967295 - 1048576) / 8 = 536739839 frames fit, about 3.4 hours at
        // 44100 Hz. An unknown length does not count as fitting.
        const bool fits = request.expected_frames && *request.expected_frames <= size_limit_bytes / bytes_per_frame;
        // Tests the container's own major because `major` may already be WAVEX. AIFF has no larger
        // form to move to: a known excess is refused, while an unknown length is let through.
        if (!fits && container->major == SF_FORMAT_WAV) {
            // Past 4 GiB (or of unknown length): RF64, which stays a plain WAV file while it fits.
            major = SF_FORMAT_RF64;
            choice.name += request.expected_frames ? " (RF64: above 4 GiB)" : " (RF64 once above 4 GiB)";
        } else if (!fits && request.expected_frames) {
            throw usage_error(destination + ": " + container->name + " holds at most 4 GiB; this output needs " +
                              std::to_string(*request.expected_frames * bytes_per_frame >> 20) +
                              " MiB (use .wav, which becomes RF64, or .w64 or .caf)");
        }
    }
    choice.sndfile_format = major | subtype;
    return choice;
}

// Opens the output in the order that keeps failures harmless: the choice first, then the sink or
// the temporary file, then libsndfile, and last the tags and the layout, which must be in the
// header before samples follow.
AudioWriter::AudioWriter(const std::string& destination, std::vector<std::string> channel_names, std::uint32_t rate,
                         const OutputRequest& request, Existing existing, bool band_layout, const AudioTags& tags,
                         bool dither)
    : destination_(destination == "-" ? "standard output" : destination),
      choice_(choose_output(destination, static_cast<int>(channel_names.size()), rate, request))
{
    overs_.resize(channel_names.size());
    for (std::size_t c = 0; c < overs_.size(); ++c)
        overs_[c].channel = channel_names[c];
    if (choice_.integer_bits > 0) {
        // 32768 for 16 bits and 8388608 for 24. Dither is used at 16 bits; 24-bit output is
        // rounded without it.
        full_scale_ = std::ldexp(1.0, choice_.integer_bits - 1);
        dither_ = dither && choice_.integer_bits <= 16;
    }

    SF_INFO info{};
    info.channels = static_cast<int>(channel_names.size());
    info.samplerate = static_cast<int>(rate);
    info.format = choice_.sndfile_format;
    const int major = choice_.sndfile_format & SF_FORMAT_TYPEMASK;
    if (choice_.null_sink) {
        sink_ = std::make_unique<OutputSink>(OutputSink::Kind::discard, -1);
    } else if (destination == "-") {
        if (::isatty(STDOUT_FILENO))
            throw usage_error("standard output is a terminal; redirect it to a file or a pipe, or name a file with -o");
        descriptor_ = STDOUT_FILENO;
        // These sinks serve containers whose header would need its length filled in later. When
        // standard output is redirected to a regular file, choice_.stream is false and libsndfile
        // writes to the descriptor directly.
        if (choice_.stream && major == SF_FORMAT_CAF)
            sink_ = std::make_unique<OutputSink>(OutputSink::Kind::caf_stream, STDOUT_FILENO);
        else if (choice_.stream && major == SF_FORMAT_RF64)
            sink_ = std::make_unique<OutputSink>(OutputSink::Kind::rf64_stream, STDOUT_FILENO);
        else if (choice_.stream && (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX))
            sink_ = std::make_unique<OutputSink>(OutputSink::Kind::riff_stream, STDOUT_FILENO);
    } else {
        file_ = std::make_unique<AtomicFile>(destination, existing);
        descriptor_ = file_->descriptor();
    }
    // Ogg goes through a sink for files too, unless the output is already being discarded.
    if (major == SF_FORMAT_OGG && !sink_)
        sink_ = std::make_unique<OutputSink>(OutputSink::Kind::ogg_pages, descriptor_);
    // SF_FALSE keeps sf_close from closing the descriptor: commit still needs it afterwards to
    // patch the file and to flush it.
    sndfile_ = sink_ ? sf_open_virtual(sink_->io(), SFM_WRITE, &info, sink_->user())
                     : sf_open_fd(descriptor_, SFM_WRITE, &info, SF_FALSE);
    if (sndfile_ == nullptr)
        throw failure(destination_ + ": cannot write " + choice_.name + ": " + sndfile_cause(nullptr));
    // Lets an RF64 file that stays small enough end up as plain WAV. Naming rf64, by extension or
    // by type, turns this off, and the command has to be given before any samples are written.
    if (major == SF_FORMAT_RF64 && extension_of(destination) != "rf64" && lower(request.type) != "rf64")
        sf_command(sndfile_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    set_up(band_layout, tags);
}

void AudioWriter::set_up(bool band_layout, const AudioTags& tags)
{
    // Integer outputs saturate rather than wrap around; the over count says how often.
    sf_command(sndfile_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const int channels = static_cast<int>(overs_.size());
    const int major = choice_.sndfile_format & SF_FORMAT_TYPEMASK;
    set_tags(major, tags);
    if (band_layout && channels == 6) {
        // The order of the six channels in the interleaved data: the three stereo pairs take
        // left/right, centre/LFE and rear left/right.
        int layout[6] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                         SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
        const bool mapped = sf_command(sndfile_, SFC_SET_CHANNEL_MAP_INFO, layout, sizeof layout) == SF_TRUE;
        if (!mapped && (major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64)) {
            // Called from the constructor, so a throw here means the destructor will not run and
            // the handle must be closed by hand.
            sf_close(sndfile_);
            sndfile_ = nullptr;
            throw failure(destination_ + ": libsndfile would not take the 5.1 channel mask");
        }
        // Not taking the layout is no error for other containers; the note tells the user. The
        // last case takes the container's name up to the first space, so "AU 32-bit float" gives
        // "AU has none".
        if (mapped)
            layout_note_ = major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ? "5.1 channel mask" : "5.1 channel layout";
        else if (major == SF_FORMAT_FLAC)
            layout_note_ = "FLAC's own six-channel order, 5.1";
        else
            layout_note_ = "no channel layout: " + choice_.name.substr(0, choice_.name.find(' ')) + " has none";
    }
}

void AudioWriter::set_tags(int major, const AudioTags& tags)
{
    const unsigned held = held_tag_kinds(major);
    // A FLAC file gets every Vorbis comment of a FLAC input: libsndfile writes its comment block
    // with room for them, and commit() writes them there. On standard output it goes as it is made.
    if (major == SF_FORMAT_FLAC && !tags.comments.empty() && file_) {
        // Room for each comment is its text plus a 4-byte length, with 64 bytes to spare: comments
        // of 10 and 20 bytes give 64 + 14 + 24 = 102. A single comment of that many spaces makes
        // libsndfile write a block which rewrite_flac_comments can then refill.
        std::size_t room = 64;
        for (const std::string& comment : tags.comments)
            room += 4 + comment.size();
        // An empty body means the comments cannot be put into a block; the tags then go one by
        // one, as for any other container.
        if (!vorbis_comment_body("", tags.comments).empty()) {
            flac_comments_ = tags.comments;
            sf_set_string(sndfile_, SF_STR_COMMENT, std::string(room, ' ').c_str());
            return;
        }
    }
    std::vector<std::string> carried;
    for (const auto& [kind, text] : tags.strings) {
        // sf_set_string returns 0 on success. A kind the container does not hold is not even tried
        // and is noted as left out.
        if ((held >> kind & 1u) != 0 && sf_set_string(sndfile_, kind, text.c_str()) == 0)
            carried.push_back(tag_kind_name(kind));
        else
            note_left_out(tag_kind_name(kind));
    }
    for (const std::string& comment : tags.comments) {
        // Compares names in lower case, as tag_kind_name gives them: "TITLE=x" counts as carried
        // if the title was, while "ALBUMARTIST=x" matches no kind and is noted.
        const std::string name = lower(comment.substr(0, comment.find('=')));
        if (std::find(carried.begin(), carried.end(), name) == carried.end())
            note_left_out(name);
    }
}

void AudioWriter::note_left_out(const std::string& name)
{
    // A comment name may occur several times in one file, but is reported once.
    if (std::find(tags_left_out_.begin(), tags_left_out_.end(), name) == tags_left_out_.end())
        tags_left_out_.push_back(name);
}

// Reached with an open handle only if commit did not get as far as closing it. The sink is
// finished first so that what libsndfile writes while closing goes nowhere; file_, destroyed after
// this body, then removes its temporary.
AudioWriter::~AudioWriter()
{
    if (sink_)
        sink_->finish();  // an unfinished stream ends where it stopped
    if (sndfile_ != nullptr)
        sf_close(sndfile_);
}

// Always leaves by an exception, so write and commit need no return after calling it. The handle
// is closed and cleared here, which keeps the destructor from closing it again.
void AudioWriter::fail_write(int saved_errno)
{
    // A sink's failure is its own; libsndfile keeps no cause for some of its writers' (FLAC's,
    // the header's).
    const int sink_error = sink_ ? sink_->error() : 0;
    if (sink_error != 0)
        saved_errno = sink_error;
    // Must be read before sf_close below, since the message belongs to the handle.
    std::string cause = sink_error != 0 ? system_cause(sink_error) : sndfile_cause(sndfile_);
    // Where libsndfile has nothing definite to say, the errno saved right after the failing call
    // is the better cause.
    if (cause.empty() || cause == "No Error" || cause.find("nspecified") != std::string::npos)
        cause = saved_errno != 0 ? system_cause(saved_errno) : "the data was not written (no cause given)";
    if (sink_)
        sink_->finish();  // nothing more leaves while it closes
    sf_close(sndfile_);
    sndfile_ = nullptr;
    // These two can be the trace of an interruption, which is then reported as such and not as a
    // failed write.
    if (saved_errno == EPIPE || saved_errno == EINTR)
        stop_if_interrupted();
    throw failure(destination_ + ": cannot write: " + cause);
}

void AudioWriter::start_stream()
{
    // The header as the tags and the layout made it, sent once; the samples follow it.
    sf_command(sndfile_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    if (!sink_->start_stream())
        fail_write(sink_->error());
}

// Converts one block to the file's sample type and updates peak, over and non-finite counts for
// each channel. fixed_channels is the channel count, or 0 to take it from overs_. The counts are
// kept in locals during the loop and written back at the end, as is the dither state, so the noise
// runs on from block to block.
template <std::size_t fixed_channels, class Sample>
void AudioWriter::convert(const double* interleaved, std::size_t frames, Sample* out)
{
    // One pass over the frames; a fixed channel count lets the compiler keep the sums in registers.
    constexpr bool integer = std::is_integral_v<Sample>;
    constexpr int shift = sizeof(Sample) == 2 ? 1 : 256;  // 24 bits sit in the upper bytes of 32
    const std::size_t channels = fixed_channels > 0 ? fixed_channels : overs_.size();
    constexpr std::size_t most = 8;
    double peaks[most];
    std::uint64_t overs[most];
    for (std::size_t c = 0; c < channels && c < most; ++c) {
        peaks[c] = overs_[c].peak;
        overs[c] = 0;
    }
    // Two's complement has one step more below zero than above: 16 bits run from -32768 to 32767.
    const double highest = full_scale_ - 1.0;
    const double lowest = -full_scale_;
    const double scale = full_scale_;
    const bool dither = dither_;
    std::uint64_t state = dither_state_;
    // A xorshift generator whose top 53 bits become a double in [0, 1). It needs a nonzero state,
    // as 0 would map to 0 for ever.
    const auto uniform = [&state] {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<double>((state * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53;
    };
    for (std::size_t f = 0; f < frames; ++f) {
        const double* frame = interleaved + f * channels;
        Sample* into = out + f * channels;
        for (std::size_t c = 0; c < channels && c < most; ++c) {
            double value = frame[c];
            if (!std::isfinite(value)) {
                ++overs_[c].non_finite;
                value = 0.0;
            }
            peaks[c] = std::max(peaks[c], std::fabs(value));
            if constexpr (integer) {
                double scaled = value * scale;
                if (dither)
                    scaled += uniform() - uniform();  // TPDF, one step each way
                // Clamping to one step outside the range keeps the later cast to int defined and
                // still lets an over be seen. In 16 bits without dither, 1.0 scales to 32768,
                // counts as an over and is stored as 32767; 0.99998 scales to 32767.34, rounds to
                // 32767 and does not count.
                const double rounded = std::nearbyint(std::clamp(scaled, lowest - 1.0, highest + 1.0));
                overs[c] += static_cast<std::uint64_t>((rounded > highest) | (rounded < lowest));
                // For 24 bits the largest value is 8388607 * 256 = 2147483392, which still fits a
                // 32-bit int.
                into[c] = static_cast<Sample>(static_cast<int>(std::clamp(rounded, lowest, highest)) * shift);
            } else {
                // Float output is stored as it is, beyond full scale too; the over is merely
                // counted. Exactly 1.0 or -1.0 is not an over.
                overs[c] += static_cast<std::uint64_t>((value > 1.0) | (value < -1.0));
                into[c] = static_cast<Sample>(value);
            }
        }
    }
    dither_state_ = state;
    for (std::size_t c = 0; c < channels && c < most; ++c) {
        // The peak was seeded from the earlier blocks, so it replaces the old value, whereas the
        // overs of this block started at 0 and are added.
        overs_[c].peak = peaks[c];
        overs_[c].overs += overs[c];
    }
}

template <class Sample>
void AudioWriter::convert_any(const double* interleaved, std::size_t frames, std::vector<Sample>& out)
{
    // The buffer belongs to the writer and is used again for the next block, so it is allocated
    // anew only when a block is larger than those before.
    out.resize(frames * overs_.size());
    if (overs_.size() == 6)
        convert<6>(interleaved, frames, out.data());
    else if (overs_.size() == 2)
        convert<2>(interleaved, frames, out.data());
    else
        convert<0>(interleaved, frames, out.data());
}

void AudioWriter::write(const double* interleaved, std::size_t frames)
{
    if (frames == 0)
        return;
    // The header of a stream leaves just before the first samples, not in the constructor, so it
    // contains the tags and the layout that set_up has made.
    if (sink_ && !sink_->streaming() && choice_.stream)
        start_stream();
    const auto count = static_cast<sf_count_t>(frames);
    // Cleared so that a nonzero value afterwards comes from this write and can serve fail_write as
    // a cause.
    errno = 0;
    sf_count_t written = 0;
    // Selects between the float and double calls once the integer sizes are ruled out. The lossy
    // codecs have other subtypes and so receive doubles.
    const int subtype = choice_.sndfile_format & SF_FORMAT_SUBMASK;
    if (choice_.integer_bits == 16) {
        convert_any(interleaved, frames, shorts_);
        written = sf_writef_short(sndfile_, shorts_.data(), count);
    } else if (choice_.integer_bits == 24) {
        convert_any(interleaved, frames, ints_);
        written = sf_writef_int(sndfile_, ints_.data(), count);
    } else if (subtype == SF_FORMAT_FLOAT) {
        convert_any(interleaved, frames, floats_);
        written = sf_writef_float(sndfile_, floats_.data(), count);
    } else {
        convert_any(interleaved, frames, doubles_);
        written = sf_writef_double(sndfile_, doubles_.data(), count);
    }
    // Saved at once, because the checks in the next line may change errno.
    const int saved_errno = errno;
    if (written != count || sf_error(sndfile_) != SF_ERR_NO_ERROR || (sink_ && sink_->error() != 0))
        fail_write(saved_errno);
    frames_written_ += frames;
}

// Completes the output in a fixed order: header and pending data, close, repairs to the finished
// bytes, and last the move onto the final name. An exception on the way leaves the destination
// untouched, as the temporary is removed when file_ is destroyed.
void AudioWriter::commit()
{
    const int major = choice_.sndfile_format & SF_FORMAT_TYPEMASK;
    if (sink_ && !sink_->streaming() && choice_.stream)
        start_stream();  // a stream without samples is its header alone
    // A FLAC stream without samples gets its header only when asked for it.
    if (frames_written_ == 0 && !choice_.stream)
        sf_command(sndfile_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    errno = 0;
    // Pushes out what libsndfile still holds, so that a full disk shows up here, while the handle
    // can still name the cause.
    sf_write_sync(sndfile_);
    if (sf_error(sndfile_) != SF_ERR_NO_ERROR || (sink_ && sink_->error() != 0))
        fail_write(errno);
    // What libsndfile rewrites in a streamed header while closing is dropped; an Ogg stream's
    // last pages come as it closes.
    if (sink_ && major != SF_FORMAT_OGG)
        sink_->finish();
    errno = 0;
    // Closing can write as well, so its result counts. sndfile_ is cleared before any throw below,
    // or the destructor would close the handle a second time.
    const int closed = sf_close(sndfile_);
    int saved_errno = errno;
    sndfile_ = nullptr;
    // For Ogg this is the first call to finish, after the last pages have come through; for the
    // other sinks it repeats the one above and asks for its result.
    if (sink_ && !sink_->finish())
        saved_errno = sink_->error();
    if (closed != 0 || (sink_ && sink_->error() != 0))
        throw failure(destination_ + ": cannot write: " +
                      (saved_errno != 0 ? system_cause(saved_errno) : std::string(sf_error_number(closed))));
    if (!sink_ && descriptor_ >= 0) {
        // Standard output may be open for writing only; the file itself can be opened anew.
        const int reopened = descriptor_ == STDOUT_FILENO ? ::open("/proc/self/fd/1", O_RDWR | O_CLOEXEC) : -1;
        // The PEAK chunk that libsndfile adds to some float files holds the time of writing.
        // Outputs with a sink are left out here, and if standard output cannot be reopened the
        // descriptor itself is tried.
        const bool cleared = clear_peak_time_stamp(reopened >= 0 ? reopened : descriptor_);
        // Kept before the close below, which may overwrite it.
        const int saved = errno;
        if (reopened >= 0)
            ::close(reopened);
        if (!cleared)
            throw failure(destination_ + ": cannot write: " + system_cause(saved));
    }
    errno = 0;
    // Must follow sf_close, after which libsndfile no longer touches the comment block, and
    // precede file_->commit(), which closes the descriptor. errno was cleared above so that a mere
    // lack of room can be told from a failed system call.
    if (!flac_comments_.empty() && file_ && !rewrite_flac_comments(file_->descriptor(), flac_comments_))
        throw failure(destination_ + ": cannot write its Vorbis comments" +
                      (errno != 0 ? ": " + system_cause(errno) : std::string(" (no room in its comment block)")));
    if (file_)
        file_->commit();
}

std::vector<ChannelOvers> AudioWriter::overs() const
{
    // Returns copies of the entries that have something to report, so an empty result means no
    // sample was clipped, over full scale or replaced.
    std::vector<ChannelOvers> found;
    for (const ChannelOvers& channel : overs_)
        if (channel.overs > 0 || channel.non_finite > 0)
            found.push_back(channel);
    return found;
}

}  // namespace tessivane
