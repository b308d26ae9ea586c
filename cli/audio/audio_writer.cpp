/*
 * Writes interleaved doubles through libsndfile to a file, to standard output or to a null device.
 * choose_output() settles container, sample format and header kind before anything is opened; the
 * constructor then opens the destination, directly or behind an OutputSink, and sets tags and
 * channel layout, which must precede the first sample because a stream's header leaves just once.
 * write() converts each block and keeps per-channel peaks and over counts in overs_. commit()
 * closes libsndfile first, patches the finished file next and commits the AtomicFile last, so a
 * failure on the way leaves the file uncommitted. Errors leave as exceptions.
 */
#include "cli/audio/audio_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "cli/audio/container_header.h"
#include "cli/audio/cover_art.h"
#include "cli/common/tool_error.h"

namespace tessivane {

namespace {

// How a container reaches a pipe: as libsndfile streams it, through a sink that sends the
// header with its length unknown, or not at all (its header must give the length).
enum class PipeWrite { native, unknown_length, never };

struct Container {
    const char* extension;
    int major;
    int lossy_subtype;  // the codec for a lossy container, 0 for one that takes sample formats
    // The sample format used when neither the request nor the input settles one. The lossy rows
    // hold SampleFormat::automatic here, and choose_output() does not read it for them.
    SampleFormat automatic;
    const char* name;
    bool size_limited;  // sizes in 32 bits: no more than 4 GiB
    PipeWrite pipe;
};

// Extensions must stand in lower case, because find_container() lowers only the text it is given.
// The order of the rows is the order in which messages list the known types.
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

// The standard layout each band file of two, three or four bands carries, a band's pair after
// the one below it: the speaker positions in the order of their bits in a WAV channel mask,
// which is also FLAC's own order for four, six and eight channels.
struct BandLayoutMap {
    // Must equal the length of the array behind `positions`: set_up() copies that many ints from
    // the bare pointer, and nothing else records where the array ends.
    int channels;
    const char* name;
    const char* count_name;
    const int* positions;
};
constexpr int quad_positions[] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
                                  SF_CHANNEL_MAP_REAR_RIGHT};
constexpr int surround_5_1_positions[] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                                          SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
constexpr int surround_7_1_positions[] = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                                          SF_CHANNEL_MAP_LFE,       SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
                                          SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
constexpr BandLayoutMap band_layout_maps[] = {
    {4, "quad", "four", quad_positions},
    {6, "5.1", "six", surround_5_1_positions},
    {8, "7.1", "eight", surround_7_1_positions},
};

const BandLayoutMap* band_layout_map(int channels)
{
    for (const BandLayoutMap& map : band_layout_maps)
        if (map.channels == channels)
            return &map;
    return nullptr;
}

// A WAV or AIFF file's sizes are 32-bit: a little room is left for the header and the tags.
constexpr std::uint64_t size_limit_bytes = 0xFFFFFFFFull - (1u << 20);

// The SF_STR_ kinds libsndfile writes into each container, as bits (1 << kind).
unsigned held_tag_kinds(int major)
{
    // Builds the mask that set_tags() tests with `held >> kind & 1`. Bit 0 stays unused by the
    // listed kinds, which are numbered from 1.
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
        // Every kind is offered to libsndfile here, and the result of sf_set_string() decides
        // whether it counts as carried.
        return ~0u;
    default:
        return 0;  // Wave64 and AU hold no text
    }
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A kind's name as a Vorbis comment names it, in lower case.
std::string tag_kind_name(int kind)
{
    // set_tags() compares these names with the lowered names of Vorbis comments, so they must stay
    // in lower case and spelt as the comments spell them. An unlisted kind still gets a printable
    // name, such as "tag 40".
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
// `comments` and the same vendor, followed by a PICTURE block for each of `pictures`, in the
// room the old block had (what is left over becomes padding); false where the block is
// missing or too small.
bool rewrite_flac_comments(int descriptor, const std::vector<std::string>& comments,
                           const std::vector<std::vector<unsigned char>>& pictures)
{
    // A failed read counts as zero bytes, so the callers need only compare the count with what
    // they asked for. errno stays as pread() left it, and commit() uses it for its message.
    const ReadAt input = [descriptor](std::uint64_t offset, unsigned char* into, std::size_t count) {
        const ssize_t got = ::pread(descriptor, into, count, static_cast<off_t>(offset));
        return got < 0 ? std::size_t(0) : static_cast<std::size_t>(got);
    };
    unsigned char magic[4];
    if (input(0, magic, 4) != 4 || std::memcmp(magic, "fLaC", 4) != 0)
        return false;
    std::uint64_t pos = 4;
    // Walks the metadata blocks from the one after the magic. Each pass either returns or moves on
    // by at least the four bytes of a block header, so the walk ends at the block marked last or
    // at a short read at the end of the file.
    for (;;) {
        unsigned char header[4];
        if (input(pos, header, 4) != 4)
            return false;
        const bool last = (header[0] & 0x80) != 0;
        // The size is 24 bits, big-endian, and leaves out the four header bytes. A header of 84 00
        // 01 00 is the last block, of type 4, with a body of 256 bytes.
        const std::size_t size = std::size_t(header[1]) << 16 | std::size_t(header[2]) << 8 | header[3];
        if ((header[0] & 0x7F) == 4) {
            unsigned char length[4];
            // The body needs at least eight bytes: four for the vendor's length and four for the
            // number of comments. Unlike the block's size, the lengths inside are little-endian.
            if (size < 8 || input(pos + 4, length, 4) != 4)
                return false;
            const std::size_t vendor_length = std::size_t(length[0]) | std::size_t(length[1]) << 8 |
                                              std::size_t(length[2]) << 16 | std::size_t(length[3]) << 24;
            // The test above keeps `size - 8` from wrapping. This bound also limits the string
            // allocated below to what the block can hold, whatever length a damaged file states.
            if (vendor_length > size - 8)
                return false;
            std::string vendor(vendor_length, '\0');
            if (input(pos + 8, reinterpret_cast<unsigned char*>(vendor.data()), vendor_length) != vendor_length)
                return false;
            const std::vector<unsigned char> body = vorbis_comment_body(vendor, comments);
            // Counts the bytes after the first block header, which simply replaces the old one;
            // each picture brings a header of its own, hence the 4.
            std::size_t used = body.size();
            for (const auto& picture : pictures)
                used += 4 + picture.size();
            // Either the new blocks fill the room exactly, or at least four bytes must remain for
            // the header of a padding block. With a size of 1000, a use of 1000 or of 996 is
            // accepted (the latter with an empty padding block), while 997 to 999 are refused.
            if (body.empty() || (used != size && used + 4 > size))
                return false;
            std::vector<unsigned char> block;
            const bool padded = used != size;
            const auto put_block = [&](int type, const std::vector<unsigned char>& data, bool final) {
                // Just one block may carry the last-block flag, and only if the replaced block
                // carried it; otherwise a decoder would stop reading metadata early or run on into
                // the audio.
                block.push_back(static_cast<unsigned char>(type | (last && final ? 0x80 : 0)));
                block.push_back(static_cast<unsigned char>(data.size() >> 16));
                block.push_back(static_cast<unsigned char>(data.size() >> 8));
                block.push_back(static_cast<unsigned char>(data.size()));
                block.insert(block.end(), data.begin(), data.end());
            };
            put_block(4, body, !padded && pictures.empty());
            for (std::size_t p = 0; p < pictures.size(); ++p)
                put_block(6, pictures[p], !padded && p + 1 == pictures.size());
            if (padded) {
                // Sized so that everything written comes to 4 + size bytes, as before. Whatever
                // follows the old block, the audio included, therefore keeps its offset and
                // nothing has to be moved.
                const std::size_t padding = size - used - 4;
                block.push_back(static_cast<unsigned char>(1 | (last ? 0x80 : 0)));
                block.push_back(static_cast<unsigned char>(padding >> 16));
                block.push_back(static_cast<unsigned char>(padding >> 8));
                block.push_back(static_cast<unsigned char>(padding));
                block.resize(block.size() + padding, 0);
            }
            // The new blocks go out in one call, after every check has passed: a refusal above
            // leaves the file as it was.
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
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "takes.v2/mix" has no extension. "mix."
    // gives an empty one as well, so output_container() treats both alike.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    return path.substr(dot + 1);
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
    // The default covers float32, and would also take `automatic`; choose_output() replaces that
    // value before the final format is built. name_of() and bits_of() fall back in the same way,
    // so a new sample format needs a case in all three.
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

bool holds(int sndfile_format, int channels, std::uint32_t rate)
{
    // Asks libsndfile whether it can write this mix of container, encoding, channels and rate,
    // without opening anything, so an impossible request is refused before a file exists.
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = static_cast<int>(rate);
    info.format = sndfile_format;
    return sf_format_check(&info) != 0;
}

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
    // If fstat() fails the answer is false, and the output is then handled like a regular file.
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

bool is_output_type(const std::string& extension) { return find_container(extension) != nullptr; }

namespace {

// The container the type or the destination's extension names; throws a usage ToolError for
// one that names none.
const Container& output_container(const std::string& destination, const OutputRequest& request, bool null_sink)
{
    // An explicit type wins over the extension, even for the null device. Without a type the null
    // device is taken as WAV, since a path such as /dev/null has no extension to go by.
    const std::string extension =
        !request.type.empty() ? request.type : null_sink ? std::string("wav") : extension_of(destination);
    if (const Container* container = find_container(extension))
        return *container;
    if (request.type.empty() && destination == "-")
        throw usage_error("standard output: name its type with --type (known: " + known_output_extensions() + ")");
    if (request.type.empty() && extension.empty())
        throw usage_error(destination + ": has no extension to give its type; name it with --type (known: " +
                          known_output_extensions() + ")");
    throw usage_error((request.type.empty() ? destination + ": unknown kind of audio file '." + extension + "'"
                                            : "--type " + request.type + ": unknown kind of audio file") +
                      " (known: " + known_output_extensions() + ")");
}

}  // namespace

OutputChoice choose_output(const std::string& destination, int channels, std::uint32_t rate,
                           const OutputRequest& request)
{
    OutputChoice choice;
    // "-" is never looked up as a null device. A stream is standard output that is not a regular
    // file, so "-" redirected to a regular file takes the same path through libsndfile as a named
    // one.
    choice.null_sink = destination != "-" && is_null_device(destination);
    choice.stream = destination == "-" && stdout_is_stream();
    const Container* container = &output_container(destination, request, choice.null_sink);
    if (choice.stream && container->pipe == PipeWrite::never)
        throw usage_error(std::string("standard output: ") + container->name +
                          " cannot be written to a pipe, its header must give the length; the types that can: " +
                          pipe_output_extensions() + " (or name a file with -o)");
    // The codec of a lossy container fixes its encoding, so a requested sample format is refused
    // rather than silently ignored.
    if (container->lossy_subtype != 0 && request.format != SampleFormat::automatic)
        throw usage_error(destination + ": " + container->name + " has no choice of sample format; leave out --format");
    if (container->lossy_subtype != 0 && channels > 2)
        throw usage_error(destination + ": " + container->name + " would encode " + std::to_string(channels) +
                          " band channels as surround (an LFE channel, coupled channels) and change them; "
                          "use --split for a stereo file per band");
    choice.lossy = container->lossy_subtype != 0;
    choice.size_limited = container->size_limited;
    int major = container->major;
    if (major == SF_FORMAT_WAV && channels > 2)
        major = SF_FORMAT_WAVEX;  // the only WAV header that carries a channel mask
    int subtype = container->lossy_subtype;
    SampleFormat chosen = SampleFormat::automatic;
    if (subtype == 0) {
        chosen = request.format;
        // Follows the input's sample format where the container can hold it, else takes the
        // container's own. A 24-bit input gives a 24-bit WAV; a 32-bit float input going to FLAC
        // gives 24-bit, because FLAC holds no floats.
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
        // Set for integer outputs alone: the constructor derives full scale and dither from it,
        // and write() picks its sample type by it.
        if (chosen == SampleFormat::pcm16 || chosen == SampleFormat::pcm24)
            choice.integer_bits = bits_of(chosen);
    } else {
        choice.name = container->name;
    }
    // Without a header nothing in the file tells the byte order, so it is fixed here instead of
    // following the machine. write() masks these bits off again before comparing subtypes.
    if (major == SF_FORMAT_RAW)
        subtype |= SF_ENDIAN_LITTLE;
    // Tests the final combination, because a format the user asked for has not been checked until
    // now.
    if (!holds(major | subtype, channels, rate))
        throw usage_error(destination + ": " + container->name + " cannot hold " +
                          (container->lossy_subtype != 0 ? std::string("audio")
                                                          : std::string(name_of(chosen)) + " samples") +
                          " in " + std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz");
    // A stream of unknown length skips the size check: its header makes no promise about the
    // length that could overflow.
    if (choice.stream && container->pipe == PipeWrite::unknown_length) {
        choice.name += ", streamed (length unknown)";
    } else if (container->size_limited) {
        // The limit is compared in frames, by division, so a huge frame count cannot overflow a
        // product. Six channels of 32-bit float take 24 bytes a frame, which allows 4293918719 /
        // 24 = 178913279 frames, a little over an hour at 48000 Hz. An unknown length counts as
        // not fitting.
        const std::uint64_t bytes_per_frame = static_cast<std::uint64_t>(channels) * (bits_of(chosen) / 8);
        const bool fits = request.expected_frames && *request.expected_frames <= size_limit_bytes / bytes_per_frame;
        // Looks at the container's own type, because `major` may already have become WAVEX. An
        // AIFF of unknown length passes both branches and is opened as it is; only a known excess
        // is refused.
        if (!fits && container->major == SF_FORMAT_WAV) {
            // Past 4 GiB (or of unknown length): RF64, which stays a plain WAV file while it fits.
            major = SF_FORMAT_RF64;
            choice.name += request.expected_frames ? " (RF64: above 4 GiB)" : " (RF64 once above 4 GiB)";
        } else if (!fits && request.expected_frames) {
            // The product is taken before the shift: 200000000 frames of 24 bytes are 4800000000
            // bytes, shown as 4577 MiB.
            throw usage_error(destination + ": " + container->name + " holds at most 4 GiB; this output needs " +
                              std::to_string(*request.expected_frames * bytes_per_frame >> 20) +
                              " MiB (use .wav, which becomes RF64, or .w64 or .caf)");
        }
    }
    choice.sndfile_format = major | subtype;
    return choice;
}

AudioWriter::AudioWriter(const std::string& destination, std::vector<std::string> channel_names, std::uint32_t rate,
                         const OutputRequest& request, Existing existing, bool band_layout, const AudioTags& tags,
                         bool dither)
    : destination_(destination == "-" ? "standard output" : destination),
      choice_(choose_output(destination, static_cast<int>(channel_names.size()), rate, request))
{
    // One entry per channel, in the order of the interleaved samples. From here on the size of
    // overs_ is the writer's channel count, which set_up() and the conversion rely on.
    overs_.resize(channel_names.size());
    for (std::size_t c = 0; c < overs_.size(); ++c)
        overs_[c].channel = channel_names[c];
    if (choice_.integer_bits > 0) {
        // The number of steps from zero to full scale: 32768 for 16 bits, 8388608 for 24. Dither
        // is dropped above 16 bits even when asked for.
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
        // Comes before libsndfile opens, which may already write a header, so no binary data
        // reaches a terminal.
        if (::isatty(STDOUT_FILENO))
            throw usage_error("standard output is a terminal; redirect it to a file or a pipe, or name a file with -o");
        descriptor_ = STDOUT_FILENO;
        // The sinks are chosen for a real stream alone. Standard output redirected to a regular
        // file keeps sink_ empty here, and libsndfile writes to the descriptor itself.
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
    // Ogg goes through a sink for named files too, but a discarding sink already in place is kept.
    if (major == SF_FORMAT_OGG && !sink_)
        sink_ = std::make_unique<OutputSink>(OutputSink::Kind::ogg_pages, descriptor_);
    // SF_FALSE leaves the descriptor open when libsndfile closes: commit() still patches the file
    // through it, and standard output is not this writer's to close.
    sndfile_ = sink_ ? sf_open_virtual(sink_->io(), SFM_WRITE, &info, sink_->user())
                     : sf_open_fd(descriptor_, SFM_WRITE, &info, SF_FALSE);
    if (sndfile_ == nullptr)
        throw failure(destination_ + ": cannot write " + choice_.name + ": " + sndfile_cause(nullptr));
    // Lets libsndfile turn the file into a plain WAV at closing if it stayed small enough. An RF64
    // named by extension or type is kept as RF64 whatever its size.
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
    // Null without a band layout, and for channel counts other than four, six and eight: neither a
    // mask nor a note is then made.
    const BandLayoutMap* map = band_layout ? band_layout_map(channels) : nullptr;
    if (map != nullptr) {
        std::vector<int> layout(map->positions, map->positions + channels);
        const bool mapped = sf_command(sndfile_, SFC_SET_CHANNEL_MAP_INFO, layout.data(),
                                       static_cast<int>(layout.size() * sizeof(int))) == SF_TRUE;
        // A WAV must carry the mask, so a refusal there is an error; other containers go on and
        // only have it noted. The handle is closed here because the constructor is still running:
        // when it throws, the destructor does not run.
        if (!mapped && (major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64)) {
            sf_close(sndfile_);
            sndfile_ = nullptr;
            throw failure(destination_ + ": libsndfile would not take the " + map->name + " channel mask");
        }
        if (mapped)
            layout_note_ = std::string(map->name) +
                           (major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ? " channel mask" : " channel layout");
        else if (major == SF_FORMAT_FLAC)
            layout_note_ = std::string("FLAC's own ") + map->count_name + "-channel order, " + map->name;
        else
            layout_note_ = "no channel layout: " + choice_.name.substr(0, choice_.name.find(' ')) + " has none";
    }
}

void AudioWriter::set_tags(int major, const AudioTags& tags)
{
    const unsigned held = held_tag_kinds(major);
    // A FLAC file gets every Vorbis comment of a FLAC input and the cover art: libsndfile writes
    // its comment block with room for them, and commit() writes them there (the pictures as
    // blocks of their own). On standard output it goes as it is made, without them.
    if (major == SF_FORMAT_FLAC && (!tags.comments.empty() || !tags.pictures.empty()) && file_) {
        std::vector<std::string> comments = tags.comments;
        if (comments.empty())  // pictures alone: the tags libsndfile would write, as comments
            for (const auto& [kind, text] : tags.strings)
                comments.push_back(upper(tag_kind_name(kind)) + "=" + text);
        // An estimate of the bytes rewrite_flac_comments() will need: 64 spare bytes, then four
        // bytes of length and the text for each comment. "TITLE=A" brings it to 64 + 4 + 7 = 75,
        // and a picture of 50000 bytes then to 50079.
        std::size_t room = 64;
        for (const std::string& comment : comments)
            room += 4 + comment.size();
        // The room is one comment in one block, whose length has 24 bits: a kilobyte is left
        // for the encoder's vendor string; a picture that would pass that is left out.
        constexpr std::size_t most_room = flac_block_body_limit - 1024;
        std::vector<std::vector<unsigned char>> pictures;
        for (const auto& picture : tags.pictures) {
            // The first test keeps the unsigned subtraction from wrapping. Pictures are tried in
            // order and one that does not fit is skipped, so a smaller one after it can still be
            // taken.
            if (room <= most_room && picture.size() + 4 <= most_room - room) {
                pictures.push_back(picture);
                room += 4 + picture.size();
            } else {
                note_left_out("cover art");
            }
        }
        // An empty body means that the comments cannot be put into a block; the tags then take the
        // ordinary route below.
        if (room <= most_room && !vorbis_comment_body("", comments).empty()) {
            flac_comments_ = std::move(comments);
            flac_pictures_ = std::move(pictures);
            flac_metadata_ = true;
            // A comment of spaces is only a placeholder that makes libsndfile reserve the room.
            // The real texts are not handed to it, so the file has its proper tags only after
            // commit() has replaced the block.
            sf_set_string(sndfile_, SF_STR_COMMENT, std::string(room, ' ').c_str());
            return;
        }
        // The route below judges every tag and picture afresh, so what was noted during the
        // attempt is dropped.
        tags_left_out_.clear();
    }
    if (!tags.pictures.empty())
        note_left_out("cover art");
    std::vector<std::string> carried;
    for (const auto& [kind, text] : tags.strings) {
        // sf_set_string() returns 0 on success. The mask is tested first, so a kind the container
        // does not keep, such as a licence in a WAV, is reported as left out even if libsndfile
        // would accept the call.
        if ((held >> kind & 1u) != 0 && sf_set_string(sndfile_, kind, text.c_str()) == 0)
            carried.push_back(tag_kind_name(kind));
        else
            note_left_out(tag_kind_name(kind));
    }
    // These comments are not written here; they are only checked against what was carried. For a
    // WAV, "ARTIST=…" is covered once the artist string was taken, while "COMPOSER=…" is noted as
    // "composer".
    for (const std::string& comment : tags.comments) {
        const std::string name = lower(comment.substr(0, comment.find('=')));
        if (std::find(carried.begin(), carried.end(), name) == carried.end())
            note_left_out(name);
    }
}

void AudioWriter::note_left_out(const std::string& name)
{
    if (std::find(tags_left_out_.begin(), tags_left_out_.end(), name) == tags_left_out_.end())
        tags_left_out_.push_back(name);
}

AudioWriter::~AudioWriter()
{
    if (sink_)
        sink_->finish();  // an unfinished stream ends where it stopped
    // Null after commit() or fail_write(), both of which close the handle themselves; a second
    // sf_close() on it would be an error. A writer dropped before commit() leaves its AtomicFile
    // uncommitted.
    if (sndfile_ != nullptr)
        sf_close(sndfile_);
}

void AudioWriter::fail_write(int saved_errno)
{
    // A sink's failure is its own; libsndfile keeps no cause for some of its writers' (FLAC's,
    // the header's).
    const int sink_error = sink_ ? sink_->error() : 0;
    if (sink_error != 0)
        saved_errno = sink_error;
    // Must be read before sf_close() frees the handle. The sink's error comes first, then
    // libsndfile's message, and the errno saved by the caller serves when that message says
    // nothing useful.
    std::string cause = sink_error != 0 ? system_cause(sink_error) : sndfile_cause(sndfile_);
    if (cause.empty() || cause == "No Error" || cause.find("nspecified") != std::string::npos)
        cause = saved_errno != 0 ? system_cause(saved_errno) : "the data was not written (no cause given)";
    if (sink_)
        sink_->finish();  // nothing more leaves while it closes
    sf_close(sndfile_);
    sndfile_ = nullptr;
    // A pipe whose reader has gone, or a call cut short by a signal, may be part of an
    // interruption, so that is looked at before the failure is reported as a write error.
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

// `fixed_channels` of 0 means that the count is taken from overs_ at run time. `Sample` selects
// the path: integers are scaled, dithered, rounded and clamped; floating types are merely cast.
template <std::size_t fixed_channels, class Sample>
void AudioWriter::convert(const double* interleaved, std::size_t frames, Sample* out)
{
    // One pass over the frames; a fixed channel count lets the compiler keep the sums in registers.
    constexpr bool integer = std::is_integral_v<Sample>;
    constexpr int shift = sizeof(Sample) == 2 ? 1 : 256;  // 24 bits sit in the upper bytes of 32
    const std::size_t channels = fixed_channels > 0 ? fixed_channels : overs_.size();
    constexpr std::size_t most = 8;
    // Peaks and over counts live in local arrays during the pass and go back into overs_ at the
    // end. The peaks start from the stored values, so they span all blocks; the counts start from
    // 0 and are added.
    double peaks[most];
    std::uint64_t overs[most];
    for (std::size_t c = 0; c < channels && c < most; ++c) {
        peaks[c] = overs_[c].peak;
        overs[c] = 0;
    }
    // The integer range is lopsided: for 16 bits it runs from -32768 to 32767.
    const double highest = full_scale_ - 1.0;
    const double lowest = -full_scale_;
    const double scale = full_scale_;
    const bool dither = dither_;
    std::uint64_t state = dither_state_;
    // A xorshift generator whose top 53 bits, scaled by 2^-53, give a number from 0 up to but not
    // including 1. A state of 0 would stay 0 for good, so the seed must be non-zero.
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
            // Taken before scaling and dither, so the peak is the signal's own, relative to full
            // scale 1.0, and may exceed 1.0. A non-finite sample counts as 0 here.
            peaks[c] = std::max(peaks[c], std::fabs(value));
            if constexpr (integer) {
                double scaled = value * scale;
                if (dither)
                    scaled += uniform() - uniform();  // TPDF, one step each way
                // Clamping to one step beyond the range keeps huge values tame yet lets the next
                // line see the over. In 16 bits without dither, 1.0 becomes 32768: it counts as an
                // over and is written as 32767. -1.0 becomes -32768, which fits and is not
                // counted.
                const double rounded = std::nearbyint(std::clamp(scaled, lowest - 1.0, highest + 1.0));
                overs[c] += static_cast<std::uint64_t>((rounded > highest) | (rounded < lowest));
                // For 24 bits the shift cannot overflow an int: 8388607 × 256 = 2147483392, and
                // -8388608 × 256 is exactly the lowest 32-bit value.
                into[c] = static_cast<Sample>(static_cast<int>(std::clamp(rounded, lowest, highest)) * shift);
            } else {
                // Floating outputs hold values beyond full scale, so these are counted but written
                // unclamped. Exactly ±1.0 is no over here, unlike +1.0 in an integer output.
                overs[c] += static_cast<std::uint64_t>((value > 1.0) | (value < -1.0));
                into[c] = static_cast<Sample>(value);
            }
        }
    }
    // Carried over to the next block; otherwise each call would repeat the same dither noise.
    dither_state_ = state;
    for (std::size_t c = 0; c < channels && c < most; ++c) {
        overs_[c].peak = peaks[c];
        overs_[c].overs += overs[c];
    }
}

template <class Sample>
void AudioWriter::convert_any(const double* interleaved, std::size_t frames, std::vector<Sample>& out)
{
    // The buffer belongs to the writer and is reused from block to block, so blocks of equal size
    // allocate just once.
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
    // The header waits until the first samples, so that the tags and the layout are already in it.
    if (sink_ && !sink_->streaming() && choice_.stream)
        start_stream();
    const auto count = static_cast<sf_count_t>(frames);
    // Cleared so that a value found after the write stems from this call and not from something
    // earlier.
    errno = 0;
    sf_count_t written = 0;
    // The mask removes the container and the byte order, so raw little-endian float still compares
    // equal to SF_FORMAT_FLOAT. Lossy codecs and 64-bit float both end in the branch for doubles.
    const int subtype = choice_.sndfile_format & SF_FORMAT_SUBMASK;
    if (choice_.integer_bits == 16) {
        convert_any(interleaved, frames, shorts_);
        written = sf_writef_short(sndfile_, shorts_.data(), count);
    } else if (choice_.integer_bits == 24) {
        convert_any(interleaved, frames, ints_);
        // libsndfile takes the 24 bits from the top of each int, which is why convert() shifts
        // them up.
        written = sf_writef_int(sndfile_, ints_.data(), count);
    } else if (subtype == SF_FORMAT_FLOAT) {
        convert_any(interleaved, frames, floats_);
        written = sf_writef_float(sndfile_, floats_.data(), count);
    } else {
        convert_any(interleaved, frames, doubles_);
        written = sf_writef_double(sndfile_, doubles_.data(), count);
    }
    // Saved at once, since the calls in the test below may change errno. A sink's error counts
    // even if libsndfile reports every frame as written.
    const int saved_errno = errno;
    if (written != count || sf_error(sndfile_) != SF_ERR_NO_ERROR || (sink_ && sink_->error() != 0))
        fail_write(saved_errno);
    frames_written_ += frames;
}

void AudioWriter::commit()
{
    const int major = choice_.sndfile_format & SF_FORMAT_TYPEMASK;
    if (sink_ && !sink_->streaming() && choice_.stream)
        start_stream();  // a stream without samples is its header alone
    // A FLAC stream without samples gets its header only when asked for it.
    if (frames_written_ == 0 && !choice_.stream)
        sf_command(sndfile_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    errno = 0;
    // Pushes out what is pending while the handle is still open, so that fail_write() can still
    // ask libsndfile for the cause.
    sf_write_sync(sndfile_);
    if (sf_error(sndfile_) != SF_ERR_NO_ERROR || (sink_ && sink_->error() != 0))
        fail_write(errno);
    // What libsndfile rewrites in a streamed header while closing is dropped; an Ogg stream's
    // last pages come as it closes.
    if (sink_ && major != SF_FORMAT_OGG)
        sink_->finish();
    errno = 0;
    const int closed = sf_close(sndfile_);
    int saved_errno = errno;
    sndfile_ = nullptr;
    // For an Ogg stream this is the first finish(), after closing has produced the last pages;
    // other sinks were finished before the close.
    if (sink_ && !sink_->finish())
        saved_errno = sink_->error();
    if (closed != 0 || (sink_ && sink_->error() != 0))
        throw failure(destination_ + ": cannot write: " +
                      (saved_errno != 0 ? system_cause(saved_errno) : std::string(sf_error_number(closed))));
    // Only a real file written without a sink is patched, and only after sf_close(), since
    // libsndfile may rewrite the header while closing.
    if (!sink_ && descriptor_ >= 0) {
        // Standard output may be open for writing only; the file itself can be opened anew.
        const int reopened = descriptor_ == STDOUT_FILENO ? ::open("/proc/self/fd/1", O_RDWR | O_CLOEXEC) : -1;
        const bool cleared = clear_peak_time_stamp(reopened >= 0 ? reopened : descriptor_);
        // Kept before ::close(), which could overwrite the cause.
        const int saved = errno;
        if (reopened >= 0)
            ::close(reopened);
        if (!cleared)
            throw failure(destination_ + ": cannot write: " + system_cause(saved));
    }
    errno = 0;
    // Runs on the closed file, when the placeholder block is in place, and needs flac_metadata_,
    // which set_tags() sets once it has reserved the room. An errno of 0 means that no system call
    // failed, so the block itself was missing or too small.
    if (flac_metadata_ && file_ && !rewrite_flac_comments(file_->descriptor(), flac_comments_, flac_pictures_))
        throw failure(destination_ + ": cannot write its Vorbis comments" +
                      (errno != 0 ? ": " + system_cause(errno) : std::string(" (no room in its comment block)")));
    // The last step on purpose: any failure above throws first, and an incomplete file is not
    // committed.
    if (file_)
        file_->commit();
}

std::vector<ChannelOvers> AudioWriter::overs() const
{
    // Channels without overs or non-finite samples are left out, so an empty result means that
    // there is nothing to report; the order of the channels is kept.
    std::vector<ChannelOvers> found;
    for (const ChannelOvers& channel : overs_)
        if (channel.overs > 0 || channel.non_finite > 0)
            found.push_back(channel);
    return found;
}

}  // namespace tessivane
