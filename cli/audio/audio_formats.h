// What the audio reader and writer share: the sample formats, a file's text tags, and two
// small helpers for names and libsndfile's messages.
#ifndef TESSIVANE_CLI_AUDIO_AUDIO_FORMATS_H
#define TESSIVANE_CLI_AUDIO_AUDIO_FORMATS_H

#include <sndfile.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/common/text_format.h"

namespace tessivane {

enum class SampleFormat { automatic, pcm16, pcm24, float32, float64 };

// "pcm16", "pcm24", "float" (or "float32"), "double" (or "float64"); throws a usage ToolError.
SampleFormat parse_sample_format(const std::string& text);

// A file's text tags: libsndfile's SF_STR_ kinds and values, and, from a FLAC input, every
// Vorbis comment as "NAME=value" (ALBUMARTIST, COMPOSER, DISCNUMBER, ISRC, … as well as the
// ones libsndfile maps); and its cover art.
struct AudioTags {
    std::vector<std::pair<int, std::string>> strings;
    std::vector<std::string> comments;
    // The cover art, each picture as the body of a FLAC PICTURE block (tools/cover_art.h).
    std::vector<std::vector<unsigned char>> pictures;
};

// True for a comment that gives a track's loudness for playback (REPLAYGAIN_TRACK_GAIN, …
// and Opus's R128_TRACK_GAIN, …, in any case): it describes the full-range track, so no band
// output carries it.
bool is_loudness_tag(const std::string& comment);

// libsndfile's message for `file` (null: the last open's) without its "System error : "
// prefix and final full stop.
std::string sndfile_cause(SNDFILE* file);

}  // namespace tessivane

#endif
