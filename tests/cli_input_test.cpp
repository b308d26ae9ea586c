// `tessivane process` on what comes in from outside: streams whose header could not know
// their length (as ffmpeg, sox and libsndfile write them to pipes), headers that promise more
// than there is, headerless PCM, and the tags of FLAC and WAV files. The inputs are made here
// byte by byte where the writers' forms matter; ffmpeg and sox run too where they are installed.
#include <cmath>
#include <cstring>

#include "cli_support.h"

namespace tessivane::cli_test {
namespace {

// Runs the tool on files written through libsndfile or byte by byte, then compares its exit
// status, messages, samples and tags with what the input was built to give. Helpers patch size
// fields, splice metadata or cut a file short in memory, and the bytes go back to the test's
// directory for the tool to read by name or on standard input. Most tests first process a
// well-formed input or read one from disk, and hold the variants to a difference of exactly 0.0 or
// to equal bytes. Outputs are removed between rounds wherever a leftover could pass for a new
// result.
constexpr int rate_44k = 44100;
using Bytes = std::vector<unsigned char>;

Bytes bytes_of(const std::string& path)
{
    const std::string text = read_text(path);
    return Bytes(text.begin(), text.end());
}

// Replaces whatever the path held. The stream closes when the function returns, so a command
// started afterwards finds the whole file.
void write_bytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites four bytes in place and never grows the vector, so `at + 3` must lie inside it.
// 0x7FFFF024 is stored as 24 F0 FF 7F, the order RIFF sizes use.
void put_le32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// The highest byte goes first, as in AIFF: 0x7F000008 is stored as 7F 00 00 08. The four bytes
// must exist already.
void put_be32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * (3 - i)));
}

// CAF chunk sizes are signed 64-bit big-endian numbers, so all bits set is stored as eight FF
// bytes and reads as -1.
void put_be64(Bytes& bytes, std::size_t at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * (7 - i)));
}

// Tries each byte offset instead of walking from chunk to chunk, so the first four matching bytes
// win, whether or not they start a chunk. A missing tag marks the test as failed but does not stop
// it, and the caller goes on with offset 0.
std::size_t find_tag(const Bytes& bytes, const char* tag, std::size_t from = 0)
{
    for (std::size_t i = from; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], tag, 4) == 0)
            return i;
    ADD_FAILURE() << "no " << tag << " chunk";
    return 0;
}

// Asks the shell by exit status, with both output streams discarded. The name goes into the
// command unquoted, so it has to be a plain program name.
bool installed(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A stereo signal of multiples of 1/128, which every raw encoding holds exactly.
std::vector<double> coarse_signal(std::size_t frames)
{
    std::vector<double> values(2 * frames);
    // The values are interleaved, left at even and right at odd indices, and the 0.7 radian shift
    // makes the channels differ, so swapped or merged channels would show. The peak is 100/128 =
    // 0.78125, which leaves room below full scale: it becomes 100 in signed 8-bit and 25600 in
    // signed 16-bit.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = std::round(100.0 * std::sin(0.013 * static_cast<double>(i) + (i % 2) * 0.7)) / 128.0;
    return values;
}

// The Vorbis comments of a FLAC file, read from the format's own layout.
std::vector<std::string> flac_comments_of(const std::string& path)
{
    // Walks the metadata blocks from the first to the one flagged as last and gathers the entries
    // in file order, with repeats and letter case untouched. Callers can therefore compare the
    // result with a whole list.
    const Bytes bytes = bytes_of(path);
    std::vector<std::string> comments;
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
               std::uint32_t(bytes[at + 3]) << 24;
    };
    // The first block header follows the four bytes of the "fLaC" marker.
    std::size_t pos = 4;
    while (pos + 4 <= bytes.size()) {
        const bool last = (bytes[pos] & 0x80) != 0;
        // The block length is 24 bits, big-endian, and leaves out the four header bytes. The
        // numbers inside a Vorbis comment block are little-endian instead, hence the separate
        // `le32`.
        const std::size_t size = std::size_t(bytes[pos + 1]) << 16 | std::size_t(bytes[pos + 2]) << 8 | bytes[pos + 3];
        // The top bit of a block's first byte is the last-block flag, so it is masked off before
        // the type is compared. Type 4 is the Vorbis comment block.
        if ((bytes[pos] & 0x7F) == 4) {
            // Skips the block header (4), the vendor length field (4) and the vendor string itself
            // to reach the entry count. With the 9-byte vendor "hand made" the count sits at `pos
            // + 17`.
            std::size_t at = pos + 8 + le32(pos + 4);
            const std::uint32_t count = le32(at);
            at += 4;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t length = le32(at);
                // Entries have no terminator; the length in front of each is the only thing that
                // ends it.
                comments.emplace_back(reinterpret_cast<const char*>(&bytes[at + 4]), length);
                at += 4 + length;
            }
        }
        // What follows the last block is audio frames, whose bytes must not be taken for another
        // block header.
        if (last)
            break;
        pos += 4 + size;
    }
    return comments;
}

// Puts a Vorbis comment block with `comments` after the STREAMINFO of a FLAC file that has none.
void add_flac_comments(const std::string& path, const std::vector<std::string>& comments)
{
    Bytes bytes = bytes_of(path);
    // A failed ASSERT returns from this helper only, so the calling test goes on; the file is then
    // left as it was.
    ASSERT_EQ(std::memcmp(bytes.data(), "fLaC", 4), 0);
    // Marker (4), block header (4) and the fixed STREAMINFO body (34) end at byte 42, where the
    // new block is put in.
    const std::size_t streaminfo_end = 4 + 4 + 34;
    const bool streaminfo_last = (bytes[4] & 0x80) != 0;
    // Only one block may carry the last-block flag. It is cleared here and given to the new block
    // if STREAMINFO had it; left in place, a reader would take the inserted block for audio.
    bytes[4] &= 0x7F;
    Bytes body;
    const auto push32 = [&](std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            body.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    const std::string vendor = "hand made";
    push32(static_cast<std::uint32_t>(vendor.size()));
    body.insert(body.end(), vendor.begin(), vendor.end());
    push32(static_cast<std::uint32_t>(comments.size()));
    for (const std::string& comment : comments) {
        push32(static_cast<std::uint32_t>(comment.size()));
        body.insert(body.end(), comment.begin(), comment.end());
    }
    // The four-byte header holds the flag and type 4 in its first byte, then the body's length in
    // 24 bits, big-endian, so the body has to stay below 16 MiB.
    Bytes block = {static_cast<unsigned char>(4 | (streaminfo_last ? 0x80 : 0)), static_cast<unsigned char>(body.size() >> 16),
                   static_cast<unsigned char>(body.size() >> 8), static_cast<unsigned char>(body.size())};
    block.insert(block.end(), body.begin(), body.end());
    bytes.insert(bytes.begin() + streaminfo_end, block.begin(), block.end());
    write_bytes(path, bytes);
}

class InputTest : public CliTest {
protected:
    // Uses EXPECT, so a failing command is reported with its output and the loop around it still
    // reaches the remaining cases. The result is returned for checks on what was printed.
    CommandResult ok_shell(const std::string& command_line)
    {
        const CommandResult result = run_shell(command_line);
        EXPECT_EQ(result.exit_code, 0) << command_line << "\n" << describe(result);
        return result;
    }
};

// Every variant holds the same 12000 frames as in.wav and differs only in size fields or repeated
// headers. One reference therefore serves them all, and any difference comes from how the header
// was read.
TEST_F(InputTest, StreamsOfUnknownLengthAreReadToTheirEndAndNotCalledTruncated)
{
    const std::size_t frames = 12000;
    const std::vector<double> signal = coarse_signal(frames);
    write_audio(path("in.wav"), 2, rate_44k, signal, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write_audio(path("in.caf"), 2, rate_44k, signal, SF_FORMAT_CAF | SF_FORMAT_PCM_16);
    ASSERT_EQ(run({"process", "in.wav", "-o", "out/reference.wav", "--no-dither"}).exit_code, 0);

    const Bytes wav = bytes_of(path("in.wav"));
    const std::size_t wav_data = find_tag(wav, "data");
    Bytes ffmpeg_wav = wav;  // both sizes left at 0xFFFFFFFF
    // Bytes 4 to 7 are the RIFF size, and the data chunk's size follows its four-character tag,
    // hence `wav_data + 4`.
    put_le32(ffmpeg_wav, 4, 0xFFFFFFFFu);
    put_le32(ffmpeg_wav, wav_data + 4, 0xFFFFFFFFu);
    write_bytes(path("ffmpeg.wav"), ffmpeg_wav);
    Bytes sox_wav = wav;  // sox's placeholder
    // The two placeholders agree with each other: 0x7FFFF024 is 0x7FFFF000 bytes of audio plus 36,
    // which is "WAVE" (4), the fmt chunk (24) and the data chunk's header (8).
    put_le32(sox_wav, 4, 0x7FFFF024u);
    put_le32(sox_wav, wav_data + 4, 0x7FFFF000u);
    write_bytes(path("sox.wav"), sox_wav);
    Bytes unclosed_wav = wav;  // a writer that never came back to its sizes
    // Only the data chunk's size becomes 0; the RIFF size keeps its true value. The audio must
    // still be read to the end instead of being taken for an empty file.
    put_le32(unclosed_wav, wav_data + 4, 0);
    write_bytes(path("unclosed.wav"), unclosed_wav);

    write_audio(path("in.rf64"), 2, rate_44k, signal, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    Bytes unknown_rf64 = bytes_of(path("in.rf64"));  // a stream's RF64: the data chunk at 0xFFFFFFFF, ds64 at 0
    const std::size_t ds64 = find_tag(unknown_rf64, "ds64");
    // The ds64 fields begin after the tag and chunk size (8 bytes). The 24 bytes cleared are three
    // 64-bit numbers: the RIFF size, the data size and the sample count. With 0xFFFFFFFF in the
    // data chunk, which points to ds64, neither place gives a length.
    std::fill(unknown_rf64.begin() + static_cast<std::ptrdiff_t>(ds64 + 8), unknown_rf64.begin() + static_cast<std::ptrdiff_t>(ds64 + 32), 0);
    put_le32(unknown_rf64, find_tag(unknown_rf64, "data") + 4, 0xFFFFFFFFu);
    write_bytes(path("unknown.rf64"), unknown_rf64);

    write_audio(path("in.aiff"), 2, rate_44k, signal, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    const Bytes aiff = bytes_of(path("in.aiff"));
    const std::size_t comm = find_tag(aiff, "COMM");
    const std::size_t ssnd = find_tag(aiff, "SSND");
    Bytes sox_aiff = aiff;  // sox's placeholders: 0x7F000000 bytes of audio
    // The frame count lies behind the COMM tag (4), its size (4) and the channel count (2). A
    // stereo 16-bit frame takes 4 bytes, so the count is the byte placeholder divided by 4.
    put_be32(sox_aiff, comm + 10, 0x7F000000u / 4);
    // An SSND size includes the chunk's own offset and block size fields, 8 bytes, hence
    // 0x7F000008 for 0x7F000000 bytes of audio.
    put_be32(sox_aiff, ssnd + 4, 0x7F000008u);
    write_bytes(path("sox.aiff"), sox_aiff);
    Bytes ffmpeg_aiff = aiff;  // ffmpeg's: every size 0
    put_be32(ffmpeg_aiff, 4, 0);
    put_be32(ffmpeg_aiff, comm + 10, 0);
    put_be32(ffmpeg_aiff, ssnd + 4, 0);
    write_bytes(path("ffmpeg.aiff"), ffmpeg_aiff);

    write_audio(path("in.w64"), 2, rate_44k, signal, SF_FORMAT_W64 | SF_FORMAT_PCM_16);
    const Bytes w64 = bytes_of(path("in.w64"));
    // A Wave64 chunk starts with a 16-byte GUID and then a 64-bit little-endian size, so the size
    // is at +16 and the audio at +24.
    const std::size_t w64_size = find_tag(w64, "data") + 16;  // the GUID's first four bytes spell "data"
    Bytes ffmpeg_w64 = w64;
    // Little-endian, so index 7 is the top byte: the result is 0x7FFFFFFFFFFFFFFF, the largest
    // signed 64-bit number. Adding anything to it in signed arithmetic would overflow.
    for (int i = 0; i < 8; ++i)
        ffmpeg_w64[w64_size + i] = i == 7 ? 0x7F : 0xFF;
    write_bytes(path("ffmpeg.w64"), ffmpeg_w64);
    // libsndfile on a pipe, as for CAF: an unfinished header twice, the audio, the final header.
    Bytes w64_header(w64.begin(), w64.begin() + static_cast<std::ptrdiff_t>(w64_size + 8));
    // Sets the size to 23. Wave64 sizes count the chunk's own 24 bytes of GUID and size, so 23
    // cannot belong to a finished chunk.
    for (int i = 0; i < 8; ++i)
        w64_header[w64_size + i] = i == 0 ? 23 : 0;
    Bytes piped_w64 = w64_header;
    piped_w64.insert(piped_w64.end(), w64_header.begin(), w64_header.end());
    piped_w64.insert(piped_w64.end(), w64.begin() + static_cast<std::ptrdiff_t>(w64_size + 8), w64.end());
    // The completed header comes after the audio. It must not be read as more samples, which would
    // push the count past 12000.
    piped_w64.insert(piped_w64.end(), w64.begin(), w64.begin() + static_cast<std::ptrdiff_t>(w64_size + 8));
    write_bytes(path("piped.w64"), piped_w64);

    const Bytes caf = bytes_of(path("in.caf"));
    const std::size_t caf_data = find_tag(caf, "data");
    // The CAF data chunk has its tag (4), a 64-bit size (8) and an edit count (4) before the first
    // sample.
    const std::size_t caf_audio = caf_data + 16;
    Bytes ffmpeg_caf = caf;  // the data chunk's size -1: up to the end
    put_be64(ffmpeg_caf, caf_data + 4, ~std::uint64_t(0));
    write_bytes(path("ffmpeg.caf"), ffmpeg_caf);
    // libsndfile on a pipe: its header with an empty data chunk, the same again, the audio,
    // then the final header, appended since it could not go back.
    Bytes empty_header(caf.begin(), caf.begin() + static_cast<std::ptrdiff_t>(caf_audio));
    // The size of a CAF data chunk includes the 4-byte edit count, so 4 means that no audio
    // follows.
    put_be64(empty_header, caf_data + 4, 4);
    Bytes piped_caf = empty_header;
    // The order is what matters here: two equal headers, the audio, then the true header. The
    // reader has to pass the second header before it takes samples, and stop before the last one.
    piped_caf.insert(piped_caf.end(), empty_header.begin(), empty_header.end());
    piped_caf.insert(piped_caf.end(), caf.begin() + static_cast<std::ptrdiff_t>(caf_audio), caf.end());
    piped_caf.insert(piped_caf.end(), caf.begin(), caf.begin() + static_cast<std::ptrdiff_t>(caf_audio));
    write_bytes(path("piped.caf"), piped_caf);

    struct Case {
        // Only a pointer is kept, so cases added at run time need a string literal here; the
        // command, which is put together from pieces, is owned.
        const char* name;
        std::string command_line;
    };
    std::vector<Case> cases = {
        {"a WAV with ffmpeg's sizes, piped", "cat ffmpeg.wav | $TESSIVANE process - -o out/x.wav --no-dither"},
        {"the same on disk", "$TESSIVANE process ffmpeg.wav -o out/x.wav --no-dither"},
        {"a WAV with sox's sizes, piped", "cat sox.wav | $TESSIVANE process - -o out/x.wav --no-dither"},
        {"a WAV whose sizes stayed 0, piped", "cat unclosed.wav | $TESSIVANE process - -o out/x.wav --no-dither"},
        {"an RF64 of unknown length, piped", "cat unknown.rf64 | $TESSIVANE process - -o out/x.wav --no-dither"},
        {"an AIFF with sox's sizes, piped", "cat sox.aiff | $TESSIVANE process - -o out/x.wav --no-dither"},
        {"an AIFF with ffmpeg's sizes, piped", "cat ffmpeg.aiff | $TESSIVANE process - -o out/x.wav --no-dither"},
        {"a Wave64 with ffmpeg's size, piped", "cat ffmpeg.w64 | $TESSIVANE process - -o out/x.wav --no-dither"},
        {"a Wave64 as libsndfile writes it to a pipe", "cat piped.w64 | $TESSIVANE process - -o out/x.wav --no-dither"},
        {"a CAF with ffmpeg's size -1, piped", "cat ffmpeg.caf | $TESSIVANE process - -o out/x.wav --no-dither"},
        {"a CAF as libsndfile writes it to a pipe", "cat piped.caf | $TESSIVANE process - -o out/x.wav --no-dither"},
    };
    if (installed("ffmpeg")) {
        // Each read as it arrives: there is nowhere to copy it to.
        for (const char* type : {"wav", "caf", "aiff", "w64"})
            cases.push_back({"ffmpeg -f wav, caf, aiff or w64 -",
                             std::string("ffmpeg -v error -i in.wav -f ") + type +
                                 " - | TMPDIR=/nonexistent $TESSIVANE process - -o out/x.wav --no-dither"});
    }
    if (installed("sox")) {
        cases.push_back({"sox -t caf -", "sox in.wav -t caf - | $TESSIVANE process - -o out/x.wav --no-dither"});
    }
    const Audio reference = read_audio(path("out/reference.wav"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a run that wrote nothing would be judged by the output of the case before
        // it.
        std::filesystem::remove(path("out/x.wav"));
        const CommandResult result = ok_shell(c.command_line);
        EXPECT_EQ(result.err.find("truncated"), std::string::npos) << result.err;
        // The count catches what the exit status cannot: a repeated or appended header taken for
        // audio would raise it above 12000, and an early stop would lower it.
        EXPECT_NE(result.out.find(std::to_string(frames) + " samples"), std::string::npos) << result.out;
        EXPECT_EQ(largest_difference(read_audio(path("out/x.wav")), reference), 0.0);
    }
    if (installed("sox")) {
        // sox's synth cannot say its length before the end: on a pipe it writes each type's
        // placeholder; into a file, the same samples with the header completed.
        const std::string synth = "sox -D -n -r 44100 -c 2 -b 16 %s synth 0.25 sine 440 2>/dev/null";
        char command[200];
        for (const std::string type : {"wav", "aiff", "w64", "caf", "au"}) {
            SCOPED_TRACE("sox -t " + type + " - of unknown length");
            // `synth` serves as the format string, so its one %s takes either a file name or "-t
            // TYPE -", and any other percent sign in it would have to be doubled. Both expansions
            // fit well within the 200 bytes. sox's -D turns its dither off, since two separate
            // runs must give the same samples.
            std::snprintf(command, sizeof command, synth.c_str(), ("synth." + type).c_str());
            ok_shell(command);
            ok_shell("$TESSIVANE process synth." + type + " -o out/synth-" + type + ".wav --no-dither");
            std::snprintf(command, sizeof command, synth.c_str(), ("-t " + type + " -").c_str());
            std::filesystem::remove(path("out/synth.wav"));
            const CommandResult result =
                ok_shell(std::string(command) + " | $TESSIVANE process - -o out/synth.wav --no-dither");
            // 0.25 seconds at 44100 Hz are 11025 frames.
            EXPECT_NE(result.out.find("11025 samples"), std::string::npos) << result.out;
            // The yardstick is the file of the same type, whose header sox could go back and
            // complete, so only the unknown length separates the two inputs.
            EXPECT_EQ(largest_difference(read_audio(path("out/synth.wav")), read_audio(path("out/synth-" + type + ".wav"))),
                      0.0);
        }
    }
}

// 8 * 44100 frames of 6 bytes are 2116800 bytes, just over the 2097152 of two mebibytes. A shorter
// signal or a narrower sample format would no longer get past what the pipe's reader keeps.
TEST_F(InputTest, EveryContainerFromAPipeGivesTheBytesOfTheSameFileOnDisk)
{
    // Eight seconds of 24-bit stereo, past twice the megabyte a pipe's reader keeps behind it, with tags.
    const std::vector<double> signal = coarse_signal(8 * rate_44k);
    const struct {
        const char* name;
        int format;
        bool streamed;  // read as it arrives, not copied whole first
        bool tagged;    // the container holds the tags
    } cases[] = {
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, true, true},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true, true},
        {"in.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, true, true},
        {"in.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, true, false},
        {"in.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, true, true},
        {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, true, true},
        {"in.au", SF_FORMAT_AU | SF_FORMAT_PCM_24, true, false},
        {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, true, true},
        {"adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, false, true},  // its decoder seeks
        {"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = rate_44k;
        info.format = c.format;
        SNDFILE* file = sf_open(path(c.name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        // The strings are set before any samples are written, so a container that holds them can
        // place them ahead of the audio. The return values are ignored because some of these
        // containers hold no tags; `tagged` says where to look for them later.
        sf_set_string(file, SF_STR_TITLE, "Through a pipe");
        sf_set_string(file, SF_STR_ARTIST, "The Producer");
        sf_writef_double(file, signal.data(), static_cast<sf_count_t>(signal.size() / 2));
        // Closing completes the header's sizes and flushes the file, so it has to come before the
        // tool reads it.
        sf_close(file);
        std::filesystem::remove(path("out/file.flac"));
        std::filesystem::remove(path("out/pipe.flac"));
        ok_shell(std::string("$TESSIVANE process ") + c.name + " -o out/file.flac -q");
        // In pieces, slower than the tool reads; with nowhere to put a copy where none is needed.
        const std::string spool = c.streamed ? "TMPDIR=/nonexistent " : "";
        // `head` and `cat` share one standard input, so `cat` goes on at byte 5000 and nothing is
        // lost or repeated. TMPDIR is set for the tool alone; where `streamed` is true, an attempt
        // to make a temporary copy there would fail.
        ok_shell(std::string("(head -c 5000; sleep 0.1; cat) < ") + c.name + " | " + spool +
                 "$TESSIVANE process - -o out/pipe.flac -q");
        // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps two binary files out of the failure
        // message.
        EXPECT_TRUE(read_text(path("out/file.flac")) == read_text(path("out/pipe.flac"))) << "the outputs differ";
        if (c.tagged) {
            // Looking in the piped output is enough, since the line above requires both files to
            // be equal.
            EXPECT_NE(read_text(path("out/pipe.flac")).find("The Producer"), std::string::npos) << "the tags are kept";
        }
    }
}

TEST_F(InputTest, AHeaderPromisingMoreThanThereIsFailsWithItsOwnCount)
{
    const std::vector<double> signal = coarse_signal(44100);
    write_audio(path("whole16.wav"), 2, rate_44k, signal, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The first 44100 interleaved values, from both channels, serve as a mono signal. That gives
    // this file 44100 frames like the stereo ones, so one expected message fits all the cases.
    std::vector<double> mono(signal.begin(), signal.begin() + 44100);
    write_audio(path("whole24.wav"), 1, rate_44k, mono, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    write_audio(path("whole.caf"), 2, rate_44k, signal, SF_FORMAT_CAF | SF_FORMAT_PCM_16);
    write_audio(path("whole.aiff"), 2, rate_44k, signal, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    const std::size_t caf_audio = find_tag(bytes_of(path("whole.caf")), "data") + 16;
    // The audio starts after the SSND tag, size, offset and block size, four bytes each.
    const std::size_t aiff_audio = find_tag(bytes_of(path("whole.aiff")), "SSND") + 16;
    write_audio(path("whole.w64"), 2, rate_44k, signal, SF_FORMAT_W64 | SF_FORMAT_PCM_16);
    const std::size_t w64_audio = find_tag(bytes_of(path("whole.w64")), "data") + 24;
    write_audio(path("whole.au"), 2, rate_44k, signal, SF_FORMAT_AU | SF_FORMAT_PCM_16);
    const std::size_t au_audio = 24;  // libsndfile writes no annotation
    const struct {
        const char* name;
        const char* whole;
        // Counted from the start of the file, header included. 44 + 4 * 1000 + 3 leaves 1000 whole
        // stereo frames and 3 bytes of another, which must be dropped, not rounded up to a frame.
        std::size_t cut;  // bytes kept
        bool piped;
        std::uint64_t read;
    } cases[] = {
        {"a WAV cut to its header", "whole16.wav", 44, false, 0},
        {"a WAV cut to its header, piped", "whole16.wav", 44, true, 0},
        {"a WAV cut within a frame", "whole16.wav", 44 + 4 * 1000 + 3, false, 1000},
        {"a 24-bit mono WAV cut within a sample", "whole24.wav", 44 + 3 * 7777 + 1, false, 7777},
        {"a CAF cut to its header, piped", "whole.caf", caf_audio, true, 0},
        {"a CAF cut after 500 frames, piped", "whole.caf", caf_audio + 4 * 500, true, 500},
        {"an AIFF cut after 300 frames", "whole.aiff", aiff_audio + 4 * 300, false, 300},
        {"a Wave64 cut after 200 frames, piped", "whole.w64", w64_audio + 4 * 200 + 1, true, 200},
        {"an AU cut after 400 frames", "whole.au", au_audio + 4 * 400, false, 400},
        {"an AU cut after 400 frames, piped", "whole.au", au_audio + 4 * 400, true, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = bytes_of(path(c.whole));
        // Only the end is cut off, so the header still promises 44100 frames.
        bytes.resize(c.cut);
        const std::string name = std::string("cut-") + c.whole;
        write_bytes(path(name), bytes);
        std::filesystem::remove(path("out/x.wav"));
        const CommandResult result =
            run_shell(c.piped ? "cat " + name + " | $TESSIVANE process - -o out/x.wav" : "$TESSIVANE process " + name + " -o out/x.wav");
        // Truncated input is a failure even though an output is written: scripts see status 1, and
        // the frames that could be read are still there, down to a file of 0 frames.
        EXPECT_EQ(result.exit_code, 1) << describe(result);
        EXPECT_NE(result.err.find(": truncated: its header gives 44100 samples, only " + std::to_string(c.read) +
                                  " could be read"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(read_audio(path("out/x.wav")).frames(), c.read) << "what there was is kept";
    }
}

TEST_F(InputTest, AWavWhoseTagListOverrunsItselfIsReadWithoutItsTags)
{
    // libsndfile alone goes round forever on a LIST of an unknown type whose first size is
    // 0xFFFFFFF8; an INFO list whose entry overruns it is damaged the same way.
    const std::vector<double> signal = coarse_signal(3000);
    write_audio(path("plain.wav"), 2, rate_44k, signal, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const Bytes plain = bytes_of(path("plain.wav"));
    for (const char* type : {"INca", "INFO"}) {
        SCOPED_TRACE(type);
        // The LIST header with its size still empty; the next line fills in 40, which counts
        // everything after these 8 bytes.
        Bytes list = {'L', 'I', 'S', 'T', 0, 0, 0, 0};
        put_le32(list, 4, 40);
        list.insert(list.end(), type, type + 4);
        const Bytes entry = {'I', 'A', 'R', 'T', 0xF8, 0xFF, 0xFF, 0xFF};
        // An INFO list gets a whole entry, the tag IART and then its size 0xFFFFFFF8. The unknown
        // type gets the size bytes alone, so they come directly after the list's type. In 32 bits
        // 0xFFFFFFF8 + 8 is 0, so a reader stepping by size plus header would stay where it is.
        list.insert(list.end(), std::strcmp(type, "INFO") == 0 ? entry.begin() : entry.begin() + 4, entry.end());
        // Fills the list with zeros up to its stated 40 bytes, so that only the inner size is
        // wrong.
        list.resize(8 + 40, 0);
        Bytes bytes = plain;
        bytes.insert(bytes.end(), list.begin(), list.end());
        // The list is added behind the audio, so the RIFF size has to grow with it; otherwise the
        // list would lie outside the RIFF chunk and a reader could ignore it.
        put_le32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
        write_bytes(path("overrun.wav"), bytes);
        std::filesystem::remove(path("out/x.wav"));
        const CommandResult result = run({"process", "overrun.wav", "-o", "out/x.wav"});
        // The damage must cost neither the run nor any audio: status 0 and all 3000 frames.
        EXPECT_EQ(result.exit_code, 0) << describe(result);
        EXPECT_EQ(read_audio(path("out/x.wav")).frames(), 3000u);
    }
}

TEST_F(InputTest, RawPcmInEveryEncodingGivesWhatTheSameSamplesInAWavGive)
{
    const std::size_t frames = 5000;
    const std::vector<double> signal = coarse_signal(frames);
    write_audio(path("same.wav"), 2, rate_44k, signal, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
    ASSERT_EQ(run({"process", "same.wav", "-o", "out/reference.wav"}).exit_code, 0);
    const Audio reference = read_audio(path("out/reference.wav"));
    const struct {
        const char* encoding;
        unsigned bits;
        bool big_endian;
    } cases[] = {
        {"signed", 8, false},  {"signed", 16, false}, {"signed", 16, true},    {"signed", 24, false},
        {"signed", 32, true},  {"signed", 64, false}, {"unsigned", 8, false},  {"unsigned", 16, false},
        {"unsigned", 24, true}, {"float", 32, false}, {"float", 32, true},     {"float", 64, false},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.encoding) + std::to_string(c.bits) + (c.big_endian ? "be" : "le");
        SCOPED_TRACE(label);
        Bytes raw;
        const std::size_t width = c.bits / 8;
        for (double value : signal) {
            std::uint64_t word = 0;
            if (std::string(c.encoding) == "float" && c.bits == 32) {
                const float single = static_cast<float>(value);
                // Copies the bit pattern, not the number, so the shifts below can take it apart
                // like an integer.
                std::uint32_t narrow = 0;
                std::memcpy(&narrow, &single, 4);
                word = narrow;
            } else if (std::string(c.encoding) == "float") {
                std::memcpy(&word, &value, 8);
            } else {
                // Scales to the encoding's full range: -0.5 at 16 bits is -0.5 * 32768 = -16384.
                // The values are multiples of 1/128, so nothing is lost even at 8 bits, and they
                // stay below 1, so the 64-bit case fits too.
                const auto scaled = static_cast<std::int64_t>(std::ldexp(value, static_cast<int>(c.bits) - 1));
                word = static_cast<std::uint64_t>(scaled);
                // Unsigned PCM puts silence at half the range. At 8 bits, -100 + 128 gives 28; the
                // sum wraps modulo 2^64, and only the low bytes are written.
                if (std::string(c.encoding) == "unsigned")
                    word += std::uint64_t(1) << (c.bits - 1);
            }
            // Writes the low `width` bytes of the word. For 24 bits the shifts are 0, 8, 16 in
            // little-endian order and 16, 8, 0 in big-endian.
            for (std::size_t b = 0; b < width; ++b)
                raw.push_back(static_cast<unsigned char>(word >> (8 * (c.big_endian ? width - 1 - b : b))));
        }
        // The label is also the file name, and float64le.raw is read once more after the loop, so
        // that case must stay in the table under the same label.
        write_bytes(path(label + ".raw"), raw);
        // --endian is given only for big-endian input, so the other cases also check that little
        // is the default.
        const std::string options = std::string("--input-type raw --rate 44100 --channels 2 --encoding ") + c.encoding +
                                    " --bits " + std::to_string(c.bits) + (c.big_endian ? " --endian big" : "");
        const std::string output = "out/" + label + ".wav";
        // Double output keeps the samples from being rounded to a narrower format before the exact
        // comparison.
        ok_shell("cat " + label + ".raw | $TESSIVANE process " + options + " - -o " + output + " --format double");
        EXPECT_EQ(largest_difference(read_audio(path(output)), reference), 0.0);
    }
    // A raw file on disk is read the same way, its length known.
    const CommandResult from_disk = run({"process", "--input-type", "raw", "--rate", "44100", "--channels", "2",
                                         "--encoding", "float", "--bits", "64", "float64le.raw", "-o", "out/disk.wav",
                                         "--format", "double"});
    EXPECT_EQ(from_disk.exit_code, 0) << describe(from_disk);
    EXPECT_EQ(largest_difference(read_audio(path("out/disk.wav")), reference), 0.0);
}

TEST_F(InputTest, RawInputOptionsThatCannotBeReadAreRefusedByName)
{
    // 403 bytes are 100 stereo 16-bit frames and 3 bytes over, the remainder the last case expects
    // in its message.
    write_bytes(path("odd.raw"), Bytes(4 * 100 + 3, 0));
    // 100 frames of six 16-bit channels, a whole number of frames, so the channel count is the
    // only thing to refuse.
    write_bytes(path("six.raw"), Bytes(6 * 2 * 100, 0));
    const auto with = [](std::vector<std::string> extra) {
        std::vector<std::string> args = {"process", "odd.raw", "-o", "out/x.wav"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // Raw input of 44100 Hz stereo, with this encoding, width and byte order.
    const auto raw_with = [&](const char* encoding, const char* bits, const char* endian = "little") {
        return with({"--input-type", "raw", "--rate", "44100", "--channels", "2", "--encoding", encoding, "--bits", bits,
                     "--endian", endian});
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
        // 2 where the options themselves are wrong, 1 where they are well formed but the input
        // does not suit them.
        int exit_code;
        std::string message;
    } cases[] = {
        {"a raw option alone", with({"--rate", "44100"}), 2, "--rate describes raw input; give --input-type raw with it"},
        {"an unknown input type", with({"--input-type", "pcm"}), 2, "--input-type pcm: only raw is known"},
        {"a missing option", with({"--input-type", "raw", "--rate", "44100"}), 2,
         "--input-type raw: give --rate, --channels, --encoding and --bits"},
        {"an unknown encoding", raw_with("ulaw", "8"), 2,
         "--encoding ulaw: expected signed, unsigned or float"},
        {"a width signed samples do not have", raw_with("signed", "12"), 2,
         "--bits 12: signed samples have 8, 16, 24, 32 or 64 bits"},
        {"a width floats do not have", raw_with("float", "16"), 2,
         "--bits 16: float samples have 32 or 64 bits"},
        {"an unknown byte order", raw_with("signed", "16", "middle"), 2,
         "--endian middle: expected little or big"},
        {"six channels", {"process", "six.raw", "-o", "out/x.wav", "--input-type", "raw", "--rate", "44100", "--encoding",
                          "signed", "--bits", "16", "--channels", "6"}, 1,
         "six.raw: has 6 channels; the crossover takes stereo (2 channels) or mono"},
        {"a stream that ends within a frame", raw_with("signed", "16"), 1,
         "odd.raw: the raw input ends within a sample frame (3 bytes over); check --channels and --bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = run(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << describe(result);
        EXPECT_NE(result.err.find("tessivane: " + c.message), std::string::npos) << result.err;
        // No round removes this file, because no case may create it; if one did, the cases after
        // it would fail here as well. Unlike a truncated WAV, raw input that ends within a frame
        // leaves no output behind.
        EXPECT_FALSE(std::filesystem::exists(path("out/x.wav")));
    }
}

TEST_F(InputTest, EveryVorbisCommentGoesFromFlacToFlacAndTheTagsOfAWavInto)
{
    const std::vector<double> signal = coarse_signal(4000);
    write_audio(path("tagged.flac"), 2, rate_44k, signal, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // The list has a repeated ARTIST, a name in mixed case and names without an INFO counterpart,
    // so a copy that merges, sorts, changes case or goes through a fixed set of tags would differ
    // from it.
    const std::vector<std::string> comments = {
        "TITLE=Tessellation", "ARTIST=The Vanes",       "ALBUM=Three Ways",      "ALBUMARTIST=Various Vanes",
        "COMPOSER=A. Writer", "DISCNUMBER=2",           "DESCRIPTION=Long notes", "ISRC=DEA123456789",
        "TRACKNUMBER=7",      "Custom=mixed case kept", "ARTIST=A Second Artist"};
    add_flac_comments(path("tagged.flac"), comments);
    // Checks the two helpers against each other before the tool is involved. It also fails if the
    // file already had comments, since the reader gathers them from every comment block.
    ASSERT_EQ(flac_comments_of(path("tagged.flac")), comments);

    // A WAV with its INFO tags as libsndfile writes them, and one with ffmpeg's track (IPRT).
    {
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = rate_44k;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path("tagged.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        sf_set_string(file, SF_STR_TITLE, "Tessellation");
        sf_set_string(file, SF_STR_ARTIST, "The Vanes");
        sf_set_string(file, SF_STR_TRACKNUMBER, "7");
        sf_set_string(file, SF_STR_GENRE, "Crossover");
        sf_writef_double(file, signal.data(), 4000);
        sf_close(file);
    }
    Bytes ffmpeg_wav = bytes_of(path("tagged.wav"));
    // Starts after "RIFF", the size and "WAVE". The new tag is as long as the old one, so no size
    // needs to change.
    for (std::size_t i = 12; i + 4 <= ffmpeg_wav.size(); ++i)
        if (std::memcmp(&ffmpeg_wav[i], "ITRK", 4) == 0)
            std::memcpy(&ffmpeg_wav[i], "IPRT", 4);
    write_bytes(path("ffmpeg-tagged.wav"), ffmpeg_wav);

    ASSERT_EQ(run({"process", "tagged.flac", "-o", "out/six.flac"}).exit_code, 0);
    // --split writes two files named after the given output, pair.low.flac and pair.high.flac, and
    // each has to carry the full list.
    ASSERT_EQ(run({"process", "tagged.flac", "-o", "out/pair.flac", "--split"}).exit_code, 0);
    for (const char* name : {"out/six.flac", "out/pair.low.flac", "out/pair.high.flac"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(flac_comments_of(path(name)), comments);
        EXPECT_EQ(read_audio(path(name)).frames(), 4000u) << "the file still decodes whole";
    }

    // Compares the name without regard to case but the value exactly, and splits at the first '=',
    // so a value may contain more of them. Additional comments in the output do not matter here,
    // unlike in the FLAC to FLAC comparison.
    const auto has = [](const std::vector<std::string>& found, const std::string& comment) {
        for (const std::string& entry : found) {
            std::string name = entry.substr(0, entry.find('='));
            for (char& ch : name)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (name + entry.substr(entry.find('=')) == comment)
                return true;
        }
        return false;
    };
    for (const char* input : {"tagged.wav", "ffmpeg-tagged.wav"}) {
        SCOPED_TRACE(input);
        std::filesystem::remove(path("out/from-wav.flac"));
        ASSERT_EQ(run({"process", input, "-o", "out/from-wav.flac"}).exit_code, 0);
        const std::vector<std::string> found = flac_comments_of(path("out/from-wav.flac"));
        for (const char* comment : {"TITLE=Tessellation", "ARTIST=The Vanes", "TRACKNUMBER=7", "GENRE=Crossover"})
            EXPECT_TRUE(has(found, comment)) << comment;
    }
}

TEST_F(InputTest, TheSummaryNamesTheTagsAnOutputCannotHold)
{
    write_audio(path("tagged.flac"), 2, rate_44k, coarse_signal(3000), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    add_flac_comments(path("tagged.flac"), {"TITLE=T", "ARTIST=A", "TRACKNUMBER=1", "COMPOSER=C", "ISRC=I"});
    const struct {
        const char* output;
        // The names appear in the order they have in the input. A tag the container can hold is
        // absent from the note: WAV keeps the track number, while AIFF has to name it.
        std::string note;  // empty: nothing left out
    } cases[] = {
        {"x.flac", ""},
        {"x.wav", "; tags WAV cannot hold, left out: composer, isrc"},
        {"x.aiff", "; tags AIFF cannot hold, left out: tracknumber, composer, isrc"},
        {"x.w64", "; tags Wave64 cannot hold, left out: title, artist, tracknumber, composer, isrc"},
        {"x.au", "; tags AU cannot hold, left out: title, artist, tracknumber, composer, isrc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const CommandResult result = run({"process", "tagged.flac", "-o", std::string("out/") + c.output});
        ASSERT_EQ(result.exit_code, 0) << describe(result);
        if (c.note.empty()) {
            // With nothing left out, the summary must not mention tags at all.
            EXPECT_EQ(result.out.find("tags"), std::string::npos) << result.out;
        } else {
            EXPECT_NE(result.out.find(c.note), std::string::npos) << result.out;
        }
    }
}

}  // namespace
}  // namespace tessivane::cli_test
