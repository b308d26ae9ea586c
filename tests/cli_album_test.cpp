// What an album brings beside its audio: cover art (FLAC PICTURE blocks, ID3 APIC frames)
// carried to every output that can hold it and named where one cannot, and ReplayGain left
// off the band outputs. The inputs' metadata is written here byte by byte and the outputs'
// read back the same way, independently of the command's own reading.
#include <cstring>

#include "cli_support.h"

namespace tessivane::cli_test {
namespace {

using Block = std::vector<unsigned char>;

// Appends the lowest `bytes` bytes of the value, most significant first: 500 in four bytes is 00
// 00 01 F4. Higher bits are dropped, so the value must fit. The shift is signed because the loop
// ends when it drops below zero.
void put_be(Block& out, std::uint32_t value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// Least significant byte first, so 4 becomes 04 00 00 00. The lengths inside a FLAC comment block
// are stored this way, unlike the other numbers of the format.
void put_le32(Block& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// Adds the bare bytes, with neither length nor terminator; whichever of them the format wants is
// written by the caller.
void put_text(Block& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// A PICTURE block's body as the FLAC format lays it out.
Block picture_body(std::uint32_t type, const std::string& mime, const std::string& description, std::uint32_t width,
                   const Block& image)
{
    Block body;
    put_be(body, type, 4);
    put_be(body, static_cast<std::uint32_t>(mime.size()), 4);
    put_text(body, mime);
    put_be(body, static_cast<std::uint32_t>(description.size()), 4);
    put_text(body, description);
    // The one size given is written as width and as height, so the pictures are square.
    put_be(body, width, 4);
    put_be(body, width, 4);
    put_be(body, width == 0 ? 0 : 24, 4);  // the depth: unknown where the size is
    // The number of palette colours, 0 for a picture without a palette.
    put_be(body, 0, 4);
    put_be(body, static_cast<std::uint32_t>(image.size()), 4);
    body.insert(body.end(), image.begin(), image.end());
    return body;
}

// The body of a comment block: a vendor text, the number of comments, then the comments, each text
// with its length in front. FLAC leaves out the closing framing bit that Vorbis streams have.
Block comment_body(const std::vector<std::string>& comments)
{
    Block body;
    // The length of the vendor text on the next line; the two must change together.
    put_le32(body, 4);
    put_text(body, "test");
    put_le32(body, static_cast<std::uint32_t>(comments.size()));
    for (const std::string& comment : comments) {
        put_le32(body, static_cast<std::uint32_t>(comment.size()));
        put_text(body, comment);
    }
    return body;
}

// Bytes standing in for an image: what matters is that they arrive unchanged.
Block image_bytes(std::size_t size, unsigned seed)
{
    // The bytes depend only on position and seed, so input and expectation can be built separately
    // and still match. Seeds 1, 2 and 3 start with the bytes 2, 4 and 6, which keeps the pictures
    // apart.
    Block image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<unsigned char>((i * 131 + seed * 17) >> 3);
    return image;
}

// A metadata block without its four-byte header: the type has the last-block flag removed, and the
// size is that of the body.
struct FlacBlock {
    int type;
    Block body;
};

// The metadata blocks of a FLAC file, in order; empty for a file that is none.
std::vector<FlacBlock> flac_blocks(const std::string& file)
{
    const std::string bytes = read_text(file);
    std::vector<FlacBlock> blocks;
    // A file shorter than four bytes fails this comparison too, as does a FLAC stream with an ID3
    // tag in front.
    if (bytes.compare(0, 4, "fLaC") != 0)
        return blocks;
    for (std::size_t at = 4; at + 4 <= bytes.size();) {
        // Plain char may be signed; without the cast a byte of 0x80 or more would extend its sign
        // into the size.
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        // The size takes three bytes, highest first: 00 0B B8 is 3000. It counts the body alone.
        const std::size_t size = std::size_t(byte(at + 1)) << 16 | std::size_t(byte(at + 2)) << 8 | byte(at + 3);
        // A block that runs past the end of the file discards the whole list, so a truncated
        // output cannot pass with the blocks before the cut.
        if (at + 4 + size > bytes.size())
            return {};
        blocks.push_back({byte(at) & 0x7F, Block(bytes.begin() + at + 4, bytes.begin() + at + 4 + size)});
        // The top bit of the type byte marks the last block. Audio frames follow it and must not
        // be read as further headers.
        if ((byte(at) & 0x80) != 0)
            break;
        at += 4 + size;
    }
    return blocks;
}

// Writes a FLAC file of `signal` with libsndfile, then puts `extra` blocks in place of its own
// comment block and padding (a FLAC file has one comment block at most).
void write_flac_with(const std::string& file, const std::vector<double>& signal, const std::vector<FlacBlock>& extra)
{
    write_audio(file, 2, 44100, signal, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const std::string bytes = read_text(file);
    std::vector<FlacBlock> blocks;
    // Starts after the marker and grows by the header and body of every block, dropped ones
    // included, so that it ends at the first audio frame. A lone 34-byte stream info block would
    // put it at 42.
    std::size_t audio = 4;
    for (const FlacBlock& block : flac_blocks(file)) {
        audio += 4 + block.body.size();
        // Type 4 is the comment block and type 1 the padding. The rest keeps its order, which
        // leaves the stream info block first, as the format demands, with the extra blocks behind
        // it.
        if (block.type != 4 && block.type != 1)
            blocks.push_back(block);
    }
    blocks.insert(blocks.end(), extra.begin(), extra.end());
    std::string out = "fLaC";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        Block header;
        // The last-block flag is set afresh because the block that ends the list is usually a
        // different one now, and the flag was stripped when the blocks were read.
        header.push_back(static_cast<unsigned char>(blocks[i].type | (i + 1 == blocks.size() ? 0x80 : 0)));
        put_be(header, static_cast<std::uint32_t>(blocks[i].body.size()), 3);
        out.append(header.begin(), header.end());
        out.append(blocks[i].body.begin(), blocks[i].body.end());
    }
    // The file is overwritten from `bytes`, read in full beforehand, so its audio frames survive
    // the truncation.
    std::ofstream(file, std::ios::binary) << out << bytes.substr(audio);
}

// An ID3v2 tag (version 3 or 4) holding a title and one APIC frame, its description in
// Latin-1 or, with `utf16`, UTF-16 with a byte order mark.
Block id3_tag(int version, const std::string& title, std::uint8_t type, const std::u16string& description, bool utf16,
              const Block& image)
{
    // Seven bits to a byte with the top bit clear, so that no size can look like an MPEG sync: 300
    // becomes 00 00 02 2C. Four bytes hold 28 bits.
    const auto synchsafe = [](Block& out, std::uint32_t size) {
        for (int shift = 21; shift >= 0; shift -= 7)
            out.push_back(static_cast<unsigned char>(size >> shift & 0x7F));
    };
    Block frames;
    const auto frame = [&](const char* id, const Block& data) {
        put_text(frames, id);
        // Version 4 stores frame sizes in the seven-bit form, version 3 as plain big-endian
        // numbers. The same 300 is 00 00 01 2C in version 3, so a reader that mixes them up loses
        // the frame's end.
        if (version == 4)
            synchsafe(frames, static_cast<std::uint32_t>(data.size()));
        else
            put_be(frames, static_cast<std::uint32_t>(data.size()), 4);
        put_be(frames, 0, 2);
        frames.insert(frames.end(), data.begin(), data.end());
    };
    // One byte of value 0, the code for Latin-1 text; the braces make it an element, not a length.
    Block text{0};
    put_text(text, title);
    frame("TIT2", text);
    Block apic{static_cast<unsigned char>(utf16 ? 1 : 0)};
    // The MIME type is Latin-1 with a single zero after it, whatever encoding the description has.
    put_text(apic, "image/png");
    apic.push_back(0);
    apic.push_back(type);
    if (utf16) {
        // The mark FF FE announces little-endian units, matching the low byte first in the loop
        // below.
        apic.push_back(0xFF);
        apic.push_back(0xFE);
    }
    for (char16_t unit : description) {
        // Without UTF-16 only the low byte is kept, so a Latin-1 description must stay within
        // U+00FF.
        apic.push_back(static_cast<unsigned char>(unit));
        if (utf16)
            apic.push_back(static_cast<unsigned char>(unit >> 8));
    }
    // The terminator is as wide as a character. A single zero after UTF-16 text would shift where
    // the image begins.
    apic.insert(apic.end(), utf16 ? 2 : 1, 0);
    apic.insert(apic.end(), image.begin(), image.end());
    frame("APIC", apic);
    Block tag;
    put_text(tag, "ID3");
    tag.push_back(static_cast<unsigned char>(version));
    tag.push_back(0);
    tag.push_back(0);
    // The tag's own size is in the seven-bit form in both versions and leaves out the ten-byte
    // header, so the frames have to be complete by now.
    synchsafe(tag, static_cast<std::uint32_t>(frames.size()));
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

// Returns whole block bodies in file order, so one comparison covers type, MIME type, description,
// dimensions, image bytes and the order of the pictures.
std::vector<Block> pictures_in(const std::string& file)
{
    std::vector<Block> pictures;
    for (const FlacBlock& block : flac_blocks(file))
        if (block.type == 6)
            pictures.push_back(block.body);
    return pictures;
}

// Joins the raw comment bodies, length fields included, which is enough for a substring search.
// The letter case stays as the file has it, and a file without FLAC blocks gives an empty text.
std::string comments_in(const std::string& file)
{
    std::string all;
    for (const FlacBlock& block : flac_blocks(file))
        if (block.type == 4)
            all.append(block.body.begin(), block.body.end());
    return all;
}

class AlbumTest : public CliTest {
protected:
    // Interleaved stereo with both channels equal and a peak of at most 0.3. The factor i % 97 + 1
    // starts again every 97 frames, so the signal keeps changing instead of being a steady tone.
    static std::vector<double> music(std::size_t frames)
    {
        std::vector<double> values(2 * frames);
        for (std::size_t i = 0; i < frames; ++i)
            values[2 * i] = values[2 * i + 1] = 0.3 * std::sin(0.01 * static_cast<double>(i * (i % 97 + 1)));
        return values;
    }
};

TEST_F(AlbumTest, CoverArtReachesEveryOutputThatHoldsItAndIsNamedWhereOneCannot)
{
    const Block front = picture_body(3, "image/jpeg", "Front", 500, image_bytes(3000, 1));
    const Block back = picture_body(4, "image/png", "Rückseite", 300, image_bytes(1 << 20, 2));  // a megabyte
    write_flac_with(path("art.flac"), music(4000),
                    {{4, comment_body({"TITLE=Tessellation", "ALBUMARTIST=The Vanes"})}, {6, front}, {6, back}});
    const Block png = image_bytes(5000, 3);
    // The two names must differ: opening the target empties it, and that may happen before the
    // source is read.
    const auto prepend = [&](const std::string& to, const std::string& from, const Block& tag) {
        std::ofstream(path(to), std::ios::binary) << std::string(tag.begin(), tag.end()) << read_text(path(from));
    };
    write_audio(path("plain.mp3"), 2, 44100, music(4000), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    prepend("art.mp3", "plain.mp3", id3_tag(3, "Tessellation", 3, u"Cover", false, png));
    // An APIC frame carries no dimensions, so the expected block has 0 for width and height, and
    // with them for the depth.
    const Block from_id3 = picture_body(3, "image/png", "Cover", 0, png);
    // Version 2.4 before a FLAC stream, the description in UTF-16: UTF-8 in the block.
    write_flac_with(path("plain.flac"), music(4000), {});
    prepend("id3.flac", "plain.flac", id3_tag(4, "Tessellation", 4, u"R\u00fcck \u00e9", true, png));
    // The literal is split after \xBC because the c that follows is a hexadecimal digit and would
    // be read as part of the escape.
    const Block from_id3_v24 = picture_body(4, "image/png", "R\xC3\xBC" "ck \xC3\xA9", 0, png);

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> flac_outputs;  // each must hold `pictures`
        std::vector<Block> pictures;
        bool named_left_out;  // the summary names the cover art as left out
    } cases[] = {
        {"FLAC to FLAC", {"art.flac", "-o", "out/six.flac"}, {"out/six.flac"}, {front, back}, false},
        {"FLAC to split FLAC files",
         {"art.flac", "-o", "out/pair.flac", "--split"},
         {"out/pair.low.flac", "out/pair.mid.flac", "out/pair.high.flac"},
         {front, back},
         false},
        {"ID3 APIC to FLAC", {"art.mp3", "-o", "out/mp3.flac"}, {"out/mp3.flac"}, {from_id3}, false},
        {"ID3v2.4 APIC before FLAC to FLAC", {"id3.flac", "-o", "out/id3.flac"}, {"out/id3.flac"}, {from_id3_v24},
         false},
        {"FLAC to WAV", {"art.flac", "-o", "out/six.wav"}, {}, {}, true},
        {"FLAC to split MP3 files", {"art.flac", "-o", "out/pair.mp3", "--split"}, {}, {}, true},
        {"FLAC to FLAC on standard output", {"art.flac", "-o", "-", "-t", "flac"}, {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty directory, so a file left by an earlier one cannot
        // satisfy its checks.
        std::filesystem::remove_all(path("out"));
        std::filesystem::create_directories(path("out"));
        std::vector<std::string> args = {"process"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Every row has the input, -o and the output in that order, so args[2] is the output. The
        // row for standard output needs a shell for the redirection, and its command line is
        // spelled out there; a change to that row's arguments must be made in both places.
        const CommandResult result = c.args[2] == "-" ? run_shell("\"$TESSIVANE\" process art.flac -o - -t flac > out/piped.flac")
                                                      : run(args);
        ASSERT_EQ(result.exit_code, 0) << describe(result);
        const std::string summary = result.out + result.err;
        // Comparing two truth values tests both directions: the cover art must be named where it
        // is lost and must not be mentioned where it is kept.
        EXPECT_EQ(summary.find("cover art") != std::string::npos, c.named_left_out) << summary;
        for (const std::string& output : c.flac_outputs) {
            SCOPED_TRACE(output);
            EXPECT_EQ(pictures_in(path(output)), c.pictures);
            EXPECT_EQ(read_audio(path(output)).frames(), 4000u) << "still a FLAC file libsndfile reads whole";
        }
    }
    // This file is still there only because its case is the last in the table. Finding comments
    // proves it was read as FLAC; without that, the empty picture list on the next line would also
    // fit a file that is no FLAC at all.
    EXPECT_NE(comments_in(path("out/piped.flac")).size(), 0u);
    EXPECT_TRUE(pictures_in(path("out/piped.flac")).empty());

    // The tags beside the pictures stay: the FLAC input's comments, the ID3 title.
    ASSERT_EQ(run({"process", "art.flac", "-o", "out/tags.flac"}).exit_code, 0);
    EXPECT_NE(comments_in(path("out/tags.flac")).find("ALBUMARTIST=The Vanes"), std::string::npos);
    ASSERT_EQ(run({"process", "art.mp3", "-o", "out/tags-mp3.flac"}).exit_code, 0);
    // The title comes from the ID3 frame TIT2 and must appear under the FLAC name TITLE.
    EXPECT_NE(comments_in(path("out/tags-mp3.flac")).find("TITLE=Tessellation"), std::string::npos);
}

TEST_F(AlbumTest, ReplayGainIsLeftOffTheBandOutputsAndTheSummarySaysSo)
{
    // The gain tags come in upper case, in lower case and in the R128 form, between two ordinary
    // tags that should remain, so a filter tied to one spelling would fail.
    const std::vector<std::string> comments = {"TITLE=Tessellation", "REPLAYGAIN_TRACK_GAIN=-7.12 dB",
                                               "replaygain_album_peak=0.98", "R128_TRACK_GAIN=-1200",
                                               "ALBUMARTIST=The Vanes"};
    write_flac_with(path("gain.flac"), music(4000), {{4, comment_body(comments)}});
    // The control: with no gain tags in the input, the summary must not claim to have left any
    // out.
    write_flac_with(path("none.flac"), music(4000), {{4, comment_body({"TITLE=Tessellation"})}});
    const struct {
        const char* input;
        std::vector<std::string> outputs;
        std::vector<std::string> extra;
        bool noted;
    } cases[] = {
        {"gain.flac", {"out/six.flac"}, {}, true},
        {"gain.flac", {"out/p.low.flac", "out/p.mid.flac", "out/p.high.flac"}, {"--split"}, true},
        {"gain.flac", {"out/six.wav"}, {}, true},
        {"none.flac", {"out/none.flac"}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputs[0]);
        // With --split the command gets the base name out/p.flac and derives the three band files
        // from it, so the row lists what to look for and not what to pass.
        std::vector<std::string> args = {"process", c.input, "-o",
                                         c.extra.empty() ? c.outputs[0] : std::string("out/p.flac")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CommandResult result = run(args);
        ASSERT_EQ(result.exit_code, 0) << describe(result);
        EXPECT_EQ(result.out.find("; ReplayGain left out: it describes the full-range track, not a band") !=
                      std::string::npos,
                  c.noted)
            << result.out;
        EXPECT_EQ(result.out.find("replaygain_"), std::string::npos) << "not among the tags a type cannot hold";
        for (const std::string& output : c.outputs) {
            const std::string text = comments_in(path(output));
            // The WAV output has no FLAC blocks to read, and the control input has no ALBUMARTIST,
            // so the checks below would fail on them for no reason.
            if (output.find(".flac") == std::string::npos || std::string(c.input) != "gain.flac")
                continue;
            EXPECT_NE(text.find("ALBUMARTIST=The Vanes"), std::string::npos) << output;
            // The search respects letter case, hence a check for each spelling. The ALBUMARTIST
            // check before it shows that the comments were found, so a miss here means the tag is
            // gone.
            EXPECT_EQ(text.find("REPLAYGAIN"), std::string::npos) << output;
            EXPECT_EQ(text.find("replaygain"), std::string::npos) << output;
            EXPECT_EQ(text.find("R128_"), std::string::npos) << output;
        }
    }
}

}  // namespace
}  // namespace tessivane::cli_test
