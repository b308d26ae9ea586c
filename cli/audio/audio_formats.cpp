/*
 * Maps --format names to sample formats, trims libsndfile's error text for use in messages, and
 * recognises loudness comments by the prefix of their name.
 */
#include "cli/audio/audio_formats.h"

#include <cctype>

#include "cli/common/tool_error.h"

namespace tessivane {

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

std::string sndfile_cause(SNDFILE* file)
{
    std::string cause = sf_strerror(file);
    const std::string prefix = "System error : ";
    if (cause.compare(0, prefix.size(), prefix) == 0)
        cause.erase(0, prefix.size());
    // Strips a run of endings, not just one: "System error : Broken pipe.\n" comes out as "Broken
    // pipe".
    while (!cause.empty() && (cause.back() == '.' || cause.back() == '\n' || cause.back() == ' '))
        cause.pop_back();
    return cause;
}

bool is_loudness_tag(const std::string& comment)
{
    // A comment without '=' counts as all name, since find() then gives npos; lowering it lets the
    // prefixes match any case.
    const std::string name = lower(comment.substr(0, comment.find('=')));
    return name.rfind("replaygain_", 0) == 0 || name.rfind("r128_", 0) == 0;
}

}  // namespace tessivane
