// `tessivane process` on headers nobody should trust, each read from a file and through a pipe:
// where the audio begins and ends is one reading's decision, so both ways give the same
// samples, or the same refusal in the same words. The headers are built here byte by byte.
#include <cstring>

#include "cli_support.h"

namespace tessivane::cli_test {
namespace {

using Bytes = std::vector<unsigned char>;

// The pieces container headers are made of.
Bytes le(std::uint64_t value, int count)
{
    Bytes out;
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    return out;
}

Bytes be(std::uint64_t value, int count)
{
    Bytes out;
    for (int i = count; i-- > 0;)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    return out;
}

Bytes text(const char* characters) { return Bytes(characters, characters + std::strlen(characters)); }

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

void write_bytes_to(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes repeat(unsigned char value, std::size_t count) { return Bytes(count, value); }

constexpr std::size_t frames = 1000;

// `count` stereo 16-bit frames of a ramp (the first `frames` of every case are the same).
Bytes pcm16(std::size_t count, bool big_endian = false)
{
    Bytes out;
    for (std::size_t i = 0; i < 2 * count; ++i) {
        const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<int>(i * 37 % 20000) - 10000));
        const Bytes sample = big_endian ? be(value, 2) : le(value, 2);
        out.insert(out.end(), sample.begin(), sample.end());
    }
    return out;
}

// A RIFF chunk, padded to an even length unless told otherwise.
Bytes riff_chunk(const char* tag, const Bytes& body, bool pad = true, std::optional<std::uint32_t> size = {})
{
    Bytes out = join({text(tag), le(size.value_or(static_cast<std::uint32_t>(body.size())), 4), body});
    if (pad && body.size() % 2 == 1)
        out.push_back(0);
    return out;
}

const Bytes wav_fmt = riff_chunk("fmt ", join({le(1, 2), le(2, 2), le(44100, 4), le(44100 * 4, 4), le(4, 2), le(16, 2)}));

Bytes wav(const char* magic, std::initializer_list<Bytes> chunks)
{
    Bytes body = text("WAVE");
    for (const Bytes& chunk : chunks)
        body.insert(body.end(), chunk.begin(), chunk.end());
    return join({text(magic), le(std::strcmp(magic, "RIFF") == 0 ? body.size() : 0xFFFFFFFFu, 4), body});
}

// An AIFF (or AIFC, NONE) of stereo 16-bit frames: the COMM chunk's count, the SSND chunk's
// size, its offset and what follows its fields.
Bytes aiff(bool aifc, std::uint32_t comm_frames, std::uint32_t ssnd_size, std::uint32_t offset, const Bytes& after)
{
    // 44100 as an 80-bit extended float: exponent 16383 + 15, mantissa 44100 << 48.
    Bytes comm_body = join({be(2, 2), be(comm_frames, 4), be(16, 2), be(16383 + 15, 2), be(std::uint64_t(44100) << 48, 8)});
    if (aifc)
        comm_body = join({comm_body, text("NONE"), be(0, 2)});
    const Bytes body = join({text(aifc ? "AIFC" : "AIFF"), text("COMM"), be(comm_body.size(), 4), comm_body, text("SSND"),
                             be(ssnd_size, 4), be(offset, 4), be(0, 4), after});
    return join({text("FORM"), be(body.size(), 4), body});
}

// Wave64 names its chunks by GUID: four characters and twelve bytes common to its own.
Bytes w64_chunk(const char* name, const Bytes& body)
{
    const Bytes tail = name[0] == 'r' ? Bytes{0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}
                                      : Bytes{0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    Bytes out = join({text(name), tail, le(24 + body.size(), 8), body});
    out.resize((out.size() + 7) / 8 * 8, 0);
    return out;
}

Bytes w64(std::initializer_list<Bytes> chunks)
{
    Bytes body = join({text("wave"), Bytes{0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}});
    for (const Bytes& chunk : chunks)
        body.insert(body.end(), chunk.begin(), chunk.end());
    return w64_chunk("riff", body);
}

const Bytes w64_fmt = w64_chunk("fmt ", join({le(1, 2), le(2, 2), le(44100, 4), le(44100 * 4, 4), le(4, 2), le(16, 2)}));

// A CAF header of stereo 16-bit big-endian linear PCM up to its data chunk's size.
Bytes caf_header(std::int64_t data_size)
{
    const Bytes rate = {0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0};  // 44100.0 as a big-endian double
    const Bytes desc = join({rate, text("lpcm"), be(0, 4), be(4, 4), be(1, 4), be(2, 4), be(16, 4)});
    return join({text("caff"), be(1, 2), be(0, 2), text("desc"), be(desc.size(), 8), desc, text("data"),
                 be(static_cast<std::uint64_t>(data_size), 8)});
}

// An AU of stereo 16-bit frames: its data offset (24 and an annotation after), its data size.
Bytes au(std::uint32_t offset, std::uint32_t size, const Bytes& audio)
{
    return join({text(".snd"), be(offset, 4), be(size, 4), be(3, 4), be(44100, 4), be(2, 4), repeat('a', offset - 24),
                 audio});
}

class HeaderTest : public CliTest {};

TEST_F(HeaderTest, AFileAndAPipeOfTheSameHeaderReadTheSameOrAreRefusedInTheSameWords)
{
    const Bytes audio = pcm16(frames);
    const Bytes big_endian_audio = pcm16(frames, true);
    const Bytes loud = repeat(0x7F, 224);  // near full-scale DC, were it taken for samples
    const Bytes caf_empty = join({caf_header(4), be(0, 4)});
    write_bytes_to(path("plain.wav"), wav("RIFF", {wav_fmt, riff_chunk("data", audio)}));
    ASSERT_EQ(run({"process", "plain.wav", "-o", "out/reference.wav", "--no-dither"}).exit_code, 0);
    const Audio reference = read_audio(path("out/reference.wav"));

    const struct {
        const char* name;
        Bytes bytes;
        std::size_t hole = 0;  // a stretch of zeros (a sparse file) after `bytes`, then `after`
        Bytes after = {};
        int exit_code = 0;
        std::string message = {};  // after "tessivane: NAME: "
        std::size_t frames_read = frames;  // the output's length; the first `frames` are those of plain.wav
    } cases[] = {
        {"a WAV with a JUNK chunk before its audio",
         wav("RIFF", {wav_fmt, riff_chunk("JUNK", repeat(0, 4096)), riff_chunk("data", audio)})},
        {"a WAV whose odd chunk lacks its pad byte",
         wav("RIFF", {wav_fmt, riff_chunk("abcd", repeat(1, 3), false), riff_chunk("data", audio)})},
        {"a WAV with two data chunks: the first is the audio",
         wav("RIFF", {wav_fmt, riff_chunk("data", audio), riff_chunk("data", repeat(0x7F, 400))})},
        {"a WAV with a LIST chunk too large to keep, passed over",
         wav("RIFF", {wav_fmt, riff_chunk("LIST", join({text("INFO"), repeat(' ', 17 << 20)})), riff_chunk("data", audio)})},
        {"a WAV header followed by zeros", join({wav("RIFF", {wav_fmt}), repeat(0, 100000)}), 0, {}, 1,
         "no audio found: its WAV header is damaged at byte 36", 0},
        {"a WAV without a data chunk", wav("RIFF", {wav_fmt, riff_chunk("JUNK", repeat(0, 64))}), 0, {}, 1,
         "no audio found: its WAV header ends without a data chunk", 0},
        {"a WAV whose audio begins past 1024 MiB", wav("RIFF", {wav_fmt, riff_chunk("JUNK", {}, true, (1u << 30) + 8)}),
         (1u << 30) + 8, riff_chunk("data", audio), 1, "no audio found in the first 1024 MiB", 0},
        // The data chunk's own size holds unless it is 0xFFFFFFFF, whatever the ds64 chunk says.
        {"an RF64 whose data size is 1",
         join({wav("RF64", {riff_chunk("ds64", join({le(0, 8), le(48, 8), le(0, 8), le(0, 4)})), wav_fmt}), text("data"),
               le(1, 4), pcm16(12)}),
         0, {}, 0, "", 0},
        {"an AU with an annotation", au(40, 4 * frames, big_endian_audio)},
        {"an AU cut short", au(24, 8 * frames, big_endian_audio), 0, {}, 1,
         "truncated: its header gives 2000 samples, only 1000 could be read; the output holds those"},
        {"an AIFF whose sound chunk has an offset", aiff(false, frames, 8 + 6 + 4 * frames, 6, join({repeat(9, 6), big_endian_audio}))},
        {"an AIFF with a frame count and an empty sound chunk", aiff(false, 2205, 8, 0, big_endian_audio), 0, {}, 1,
         "its AIFF header contradicts itself: its COMM chunk gives 2205 sample frames, its SSND chunk holds 0", 0},
        {"an AIFC whose sound chunk is 7 bytes", aiff(true, 1023, 7, 0, big_endian_audio), 0, {}, 1,
         "its AIFC SSND chunk of 7 bytes is shorter than its own offset and block size fields", 0},
        {"a Wave64 with a chunk after its audio", w64({w64_fmt, w64_chunk("data", audio), w64_chunk("junk", loud)})},
        {"a CAF without its edit count", join({caf_header(0), audio}), 0, {}, 1, "its CAF data chunk has no edit count", 0},
        {"a CAF header repeated where the input ends", join({caf_empty, caf_header(4)}), 0, {}, 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes_to(path("in"), c.bytes);
        if (c.hole != 0) {
            std::filesystem::resize_file(path("in"), c.bytes.size() + c.hole);
            std::ofstream(path("in"), std::ios::binary | std::ios::app)
                .write(reinterpret_cast<const char*>(c.after.data()), static_cast<std::streamsize>(c.after.size()));
        }
        std::filesystem::remove(path("out/file.wav"));
        std::filesystem::remove(path("out/pipe.wav"));
        const CommandResult file = run({"process", "in", "-o", "out/file.wav", "--no-dither"});
        const CommandResult pipe = run_shell("cat in | $TESSIVANE process - -o out/pipe.wav --no-dither");
        for (const auto& [result, name] : {std::pair{file, "in"}, std::pair{pipe, "standard input"}}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(result.exit_code, c.exit_code) << describe(result);
            if (!c.message.empty()) {
                EXPECT_NE(result.err.find(std::string("tessivane: ") + name + ": " + c.message), std::string::npos)
                    << result.err;
            }
        }
        const bool written = c.exit_code == 0 || c.message.rfind("truncated", 0) == 0;
        const bool file_written = std::filesystem::exists(path("out/file.wav"));
        const bool pipe_written = std::filesystem::exists(path("out/pipe.wav"));
        EXPECT_EQ(file_written, written);
        EXPECT_EQ(pipe_written, written);
        if (!written || !file_written || !pipe_written)
            continue;
        EXPECT_TRUE(read_text(path("out/file.wav")) == read_text(path("out/pipe.wav"))) << "a file and a pipe differ";
        const Audio output = read_audio(path("out/file.wav"));
        EXPECT_EQ(output.frames(), c.frames_read);
        if (c.frames_read == frames) {
            EXPECT_EQ(largest_difference(output, reference), 0.0) << "the samples are those of plain.wav";
        }
    }
}

}  // namespace
}  // namespace tessivane::cli_test
