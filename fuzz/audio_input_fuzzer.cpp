// Arbitrary bytes as an input of `tessivane process`, through the command line's reader: its
// own reading of WAV, RF64, Wave64, CAF, AIFF and AU headers (unknown lengths, promised
// lengths, what a header may keep, the FLAC comments, the WAV track) and libsndfile's decoders
// for every container they lead to. Each input is read twice, as a file and through a pipe
// (a writer thread feeding it), and each run checks what the user is promised:
// - the bytes are refused with a ToolError that says why, or they open as audio with channels
//   and a rate;
// - an input the tool takes (one or two channels) reads to its end with every sample finite and
//   within the magnitude the component accepts, the count of frames read adding up, and a
//   truncation reported only as more than was read;
// - the tags are the kinds the writer knows, each with text, and the pictures whole blocks;
// - a file and a pipe read alike: both refused in the same words, or the same channels, rate,
//   samples and truncation (for FLAC, Ogg and MP3, whose decoders report damage within the
//   stream by whether its length is known, once neither stops reading on such damage).
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dsp/sample_limits.h"
#include "fuzz/fuzz_check.h"
#include "cli/audio/audio_files.h"
#include "cli/audio/cover_art.h"
#include "cli/common/tool_error.h"

using namespace tessivane;

const char tessivane::fuzzer_name[] = "audio input fuzzer";

namespace {

// Enough for any header and a few blocks; larger inputs only repeat the decoders' loops.
constexpr std::size_t largest_input = 1 << 20;
// FLAC and the ADPCM codecs expand a few bytes into many frames; this bounds a run's time.
constexpr std::uint64_t most_frames = 1 << 20;
constexpr std::size_t block_frames = 1000;

// What one reading of the input gave.
struct Reading {
    bool opened = false;
    std::string refusal;  // the ToolError's text after the input's name
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::vector<double> samples;
    std::optional<std::uint64_t> truncated_from;
};

void check_read(AudioReader& reader, Reading& reading)
{
    if (reader.channels() == 0 || reader.rate() == 0)
        fail("opened without channels or rate");
    for (const auto& [kind, text] : reader.tags().strings)
        if (kind < SF_STR_FIRST || kind > SF_STR_LAST || text.empty())
            fail("a tag of an unknown kind or without text");
    for (const std::string& comment : reader.tags().comments)
        if (comment.find('=') == std::string::npos || comment.find('=') == 0)
            fail("a Vorbis comment without NAME=");
    // A picture is one FLAC PICTURE block: eight length and size fields at least, 16 MiB at most.
    for (const auto& picture : reader.tags().pictures)
        if (picture.size() < 32 || picture.size() > flac_block_body_limit)
            fail("a picture that is no FLAC PICTURE block");
    reading.opened = true;
    reading.channels = reader.channels();
    reading.rate = reader.rate();
    // The command refuses more than two channels before it reads.
    if (reader.channels() > 2)
        return;
    const std::size_t channels = reader.channels();
    std::vector<double> block(block_frames * channels);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t got = reader.read(block.data(), block_frames);
        if (got > block_frames)
            fail("read more frames than asked for");
        for (std::size_t i = 0; i < got * channels; ++i)
            if (!(std::fabs(block[i]) <= max_input_magnitude))
                fail("a sample that is not finite or beyond the accepted magnitude came through");
        reading.samples.insert(reading.samples.end(), block.begin(), block.begin() + got * channels);
        total += got;
        if (reader.frames_read() != total)
            fail("frames_read disagrees with the frames returned");
        if (got == 0 || total >= most_frames)
            break;
    }
    if (total < most_frames) {
        reading.truncated_from = reader.truncated_from();
        if (reading.truncated_from && *reading.truncated_from <= reader.frames_read())
            fail("truncated from a length no longer than what was read");
    }
}

// Checks a refusal and keeps its words after the input's name.
void note_refusal(const ToolError& error, const std::string& name, Reading& reading)
{
    if (error.exit_code() != exit_failure_code)
        fail("an input's failure with a usage error's exit code");
    const std::string text = error.what();
    if (text.compare(0, name.size() + 2, name + ": ") != 0 || text.size() <= name.size() + 2)
        fail("an input's failure that does not name the input and say why");
    reading.refusal = text.substr(name.size() + 2);
}

Reading as_file(const std::uint8_t* data, std::size_t size)
{
    Reading reading;
    try {
        AudioReader reader("fuzzed", std::vector<unsigned char>(data, data + size));
        check_read(reader, reading);
    } catch (const ToolError& error) {
        note_refusal(error, "fuzzed", reading);
    }
    return reading;
}

Reading through_pipe(const std::uint8_t* data, std::size_t size)
{
    int ends[2];
    require(::pipe(ends) == 0, "no pipe");
    // The reader owns its end (it opens it again by name); a writer still going when it stops ends with EPIPE.
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t wrote = ::write(ends[1], data + done, size - done);
            if (wrote <= 0)
                break;
            done += static_cast<std::size_t>(wrote);
        }
        ::close(ends[1]);
    });
    const std::string name = "/dev/fd/" + std::to_string(ends[0]);
    Reading reading;
    try {
        AudioReader reader(name);
        check_read(reader, reading);
    } catch (const ToolError& error) {
        note_refusal(error, name, reading);
    }
    ::close(ends[0]);
    writer.join();
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > largest_input)
        return 0;
    const Reading file = as_file(data, size);
    const Reading pipe = through_pipe(data, size);
    // libFLAC and the Ogg and MP3 decoders, given the whole input either way, tell damage
    // after some of their frames apart when the input's length is known (a file) and when it
    // is not (a pipe): for those only a refusal at the start must agree.
    const bool placed_here = size >= 4 && (std::memcmp(data, "RIFF", 4) == 0 || std::memcmp(data, "RF64", 4) == 0 ||
                                           std::memcmp(data, "BW64", 4) == 0 || std::memcmp(data, "riff", 4) == 0 ||
                                           std::memcmp(data, "caff", 4) == 0 || std::memcmp(data, "FORM", 4) == 0 ||
                                           std::memcmp(data, ".snd", 4) == 0 || std::memcmp(data, "dns.", 4) == 0);
    if (!placed_here && file.opened && pipe.opened &&
        (file.refusal.rfind("cannot read", 0) == 0 || pipe.refusal.rfind("cannot read", 0) == 0))
        return 0;
    if (file.opened != pipe.opened || file.refusal != pipe.refusal) {
        std::fprintf(stderr, "as a file: %s, %s\nthrough a pipe: %s, %s\n", file.opened ? "opened" : "not opened",
                     file.refusal.c_str(), pipe.opened ? "opened" : "not opened", pipe.refusal.c_str());
        fail("a file and a pipe of the same bytes are not both refused in the same words");
    }
    if (file.channels != pipe.channels || file.rate != pipe.rate)
        fail("a file and a pipe of the same bytes open with other channels or rates");
    if (file.samples.size() != pipe.samples.size()) {
        std::fprintf(stderr, "as a file: %zu samples, through a pipe: %zu\n", file.samples.size(), pipe.samples.size());
        fail("a file and a pipe of the same bytes give other lengths");
    }
    if (file.samples != pipe.samples)
        fail("a file and a pipe of the same bytes give other samples");
    if (file.truncated_from != pipe.truncated_from)
        fail("a file and a pipe of the same bytes are not both called truncated from the same length");
    return 0;
}
