// Arbitrary bytes as an input file of `tessivane process`, through the command line's reader:
// its own reading of WAV, RF64, Wave64, CAF and AIFF headers (unknown lengths, promised
// lengths, the FLAC comments, the WAV track) and libsndfile's decoders for every container they
// lead to, over virtual I/O. Each run checks what the user is promised:
// - the bytes are refused with a ToolError that says why, or they open as audio with channels
//   and a rate;
// - an input the tool takes (one or two channels) reads to its end with every sample finite and
//   within the magnitude the component accepts, the count of frames read adding up, and a
//   truncation reported only as more than was read;
// - the tags are the kinds the writer knows, each with text, and the pictures whole blocks.
#include <sndfile.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/sample_limits.h"
#include "fuzz/fuzz_check.h"
#include "tools/audio_files.h"
#include "tools/cover_art.h"
#include "tools/tool_error.h"

using namespace tessivane;

const char tessivane::fuzzer_name[] = "audio input fuzzer";

namespace {

// Enough for any header and a few blocks; larger inputs only repeat the decoders' loops.
constexpr std::size_t largest_input = 1 << 20;
// FLAC and the ADPCM codecs expand a few bytes into many frames; this bounds a run's time.
constexpr std::uint64_t most_frames = 1 << 20;
constexpr std::size_t block_frames = 1000;

void check_read(AudioReader& reader)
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
        total += got;
        if (reader.frames_read() != total)
            fail("frames_read disagrees with the frames returned");
        if (got == 0 || total >= most_frames)
            break;
    }
    if (total < most_frames)
        if (const auto promised = reader.truncated_from())
            if (*promised <= reader.frames_read())
                fail("truncated from a length no longer than what was read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > largest_input)
        return 0;
    try {
        AudioReader reader("fuzzed", std::vector<unsigned char>(data, data + size));
        check_read(reader);
    } catch (const ToolError& error) {
        if (error.exit_code() != exit_failure_code)
            fail("an input's failure with a usage error's exit code");
        if (std::strncmp(error.what(), "fuzzed: ", 8) != 0 || std::strlen(error.what()) <= 8)
            fail("an input's failure that does not name the input and say why");
    }
    return 0;
}
