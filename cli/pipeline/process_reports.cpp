/*
 * Refuses inputs the crossover cannot take and words what a run tells its user. The require_
 * functions throw a failure that names the input, and return silently otherwise. The remaining
 * functions only build text from the state of the reader, the writer and the bank, and leave the
 * printing to their caller. Frame counts, damaged samples and overs are tallied by the reader and
 * the writer as they work, so these texts are complete only once the file has been run.
 */
#include "cli/pipeline/process_reports.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/common/text_format.h"
#include "cli/common/tool_error.h"
#include "cli/pipeline/process_plan.h"
#include "settings/sample_rates.h"

namespace tessivane {

namespace {

std::string decibels(double level)
{
    char text[32];
    // Full scale is 1.0: a peak of 2.0 reads "+6.0 dBFS" and 0.5 reads "-6.0 dBFS". Zero has no
    // logarithm, so silence is given as minus infinity outright.
    std::snprintf(text, sizeof text, "%+.1f dBFS", level > 0.0 ? 20.0 * std::log10(level) : -INFINITY);
    return text;
}

std::string position(std::uint64_t frame, std::uint32_t rate)
{
    char text[64];
    // Frame 72000 at 48000 Hz reads "sample 72000 (1.500 s)"; a rate of 0 gives 0.000 s instead of
    // a division by zero.
    std::snprintf(text, sizeof text, "sample %llu (%.3f s)", static_cast<unsigned long long>(frame),
                  rate > 0 ? static_cast<double>(frame) / rate : 0.0);
    return text;
}

// A FLAC input's tags are its Vorbis comments, which hold the text tags libsndfile maps.
std::size_t text_tag_count(const AudioTags& tags)
{
    return tags.comments.empty() ? tags.strings.size() : tags.comments.size();
}

}  // namespace

void require_stereo_or_mono(const AudioReader& reader)
{
    // Code further on relies on this limit: the pipeline sizes its decoded blocks for two channels
    // a frame, and damage_warnings() looks a channel's name up in a list of two.
    if (reader.channels() == stereo_channels || reader.channels() == 1)
        return;
    throw failure(reader.name() + ": has " + std::to_string(reader.channels()) +
                  " channels; the crossover takes stereo (2 channels) or mono (1, crossed over as dual mono)");
}

void require_rate(const AudioReader& reader)
{
    if (!rate_in_range(reader.rate()))
        throw failure(reader.name() + ": " + rate_refusal(reader.rate(), "its rate"));
}

void require_buildable(const ProcessSpeaker& speaker, std::uint32_t rate, const std::string& name)
{
    const BankGeometry bank = speaker.bank(rate);
    if (bank.buildable())
        return;
    // The figures come from the same geometry that was refused, so the message shows how far the
    // block length is above the limit, and it names the engine that would have played the bank.
    throw failure(name + ": at " + std::to_string(rate) + " Hz these settings need filter blocks of " +
                  std::to_string(bank.block_length) + " samples (kernel span " + std::to_string(bank.kernel_span) +
                  "), above the " + (speaker.on_core() ? "core's" : "component's") + " limit of " +
                  std::to_string(max_block_length) + "; reduce the tap counts or the delays");
}

std::string process_summary(const ProcessOptions& options, const std::vector<std::string>& outputs,
                            const AudioReader& reader, const AudioWriter& writer, std::uint32_t rate,
                            const ProcessSpeaker& speaker, const BankGeometry& bank, std::uint64_t frames)
{
    // The null device, format, dither and tag notes come from the one writer passed in, which
    // speaks for the whole list of outputs when there are several.
    std::string targets;
    for (const std::string& output : outputs)
        targets += (targets.empty() ? "" : ", ") + (output == "-" ? std::string("standard output") : output);
    if (writer.null_sink())
        targets += " (the null device: nothing written)";
    std::string channels;
    if (options.split) {
        channels = std::to_string(bank.bands) + " stereo files";
    } else {
        channels = std::to_string(bank.channels()) + " channels";
        for (const std::string& name : band_channel_names(bank.bands))
            channels += " " + name;
    }
    if (speaker.on_core())
        channels = speaker.topology() + " on the core, " + channels;
    // Only the channel list, the figures and the format name go through this fixed buffer, where
    // snprintf cuts a longer text short. File names and notes may be of any length and are joined
    // as strings at the end.
    char detail[400];
    std::snprintf(detail, sizeof detail, "%s, %u Hz, %llu samples (%.3f s), %s", channels.c_str(), rate,
                  static_cast<unsigned long long>(frames), static_cast<double>(frames) / rate,
                  writer.format_name().c_str());
    std::string notes;
    if (!writer.layout_note().empty())
        notes += ", " + writer.layout_note();
    if (writer.dithered())
        notes += ", TPDF dither";
    if (reader.channels() == 1)
        notes += "; mono input, crossed over as dual mono";
    if (!writer.tags_left_out().empty()) {
        std::string names;
        for (const std::string& name : writer.tags_left_out())
            names += (names.empty() ? "" : ", ") + name;
        // The format's name is cut at its first space, so that a name such as "FLAC 24-bit" is
        // given here as "FLAC"; a name without a space is used whole.
        notes += "; tags " + writer.format_name().substr(0, writer.format_name().find(' ')) +
                 " cannot hold, left out: " + names;
    }
    const auto& comments = reader.tags().comments;
    // The loudness tags are looked for among the Vorbis comments only, so the note appears for
    // inputs whose reader fills those.
    if (std::any_of(comments.begin(), comments.end(), is_loudness_tag))
        notes += "; ReplayGain left out: it describes the full-range track, not a band";
    // The two cases report different figures: with --as-player how late each band comes out, since
    // nothing is lined up, and otherwise the delay each band has relative to the input once the
    // output is aligned.
    const std::string timing =
        options.as_player
            ? (speaker.on_core() ? "as the core gives it: bands " : "as the player gets it: bands ") +
                  per_band(bank.bands, [&](int b) { return bank.band_latency(b); }) + " samples late"
            : "aligned to the input, band delays " +
                  per_band(bank.bands, [&](int b) { return bank.delays[static_cast<std::size_t>(b)]; }) + " samples";
    return reader.name() + " -> " + targets + ": " + detail + notes + "; " + timing;
}

std::string process_details(const AudioReader& reader, std::uint32_t rate, const ProcessSpeaker& speaker,
                            const BankGeometry& bank, std::chrono::steady_clock::duration taken)
{
    // One buffer serves the three lines in turn, so each is copied into the text before the next
    // is formatted. The last has no newline, unlike the two before it.
    char line[400];
    std::snprintf(line, sizeof line, "  input: %s, %u Hz, %llu samples read, %zu text tags\n",
                  reader.channels() == 1 ? "mono" : "stereo", rate,
                  static_cast<unsigned long long>(reader.frames_read()), text_tag_count(reader.tags()));
    std::string text = line;
    // The string from per_band() is a temporary that lives until the end of this statement, long
    // enough for snprintf to copy it. The line is left open after its semicolon, and the latencies
    // are added to it below.
    std::snprintf(line, sizeof line, "  filters at %u Hz: taps %s, kernel span %u, block %u; ", rate,
                  per_band(bank.bands, [&](int b) { return bank.taps[static_cast<std::size_t>(b)]; }).c_str(),
                  bank.kernel_span, bank.block_length);
    text += line;
    text += std::string(speaker.on_core() ? "the core gives" : "the player gets") + " the bands " +
            per_band(bank.bands, [&](int b) { return bank.band_latency(b); }) + " samples late\n";
    const double seconds = std::chrono::duration<double>(taken).count();
    // Speed is measured on the input's length, not the output's: 480000 frames at 48000 Hz are 10
    // s of audio, and taking 2 s over them gives 5.0 x real time. A measured time of zero prints
    // 0.0.
    const double audio_seconds = static_cast<double>(reader.frames_read()) / rate;
    std::snprintf(line, sizeof line, "  took %.3f s, %.1f x real time", seconds,
                  seconds > 0.0 ? audio_seconds / seconds : 0.0);
    return text + line;
}

std::vector<std::string> damage_warnings(const AudioReader& reader, std::uint32_t rate)
{
    std::vector<std::string> warnings;
    const bool mono = reader.channels() == 1;
    // Each damaged channel gets a line of its own with its count and the place of its first bad
    // sample; an undamaged input returns an empty list.
    for (std::uint32_t c = 0; c < reader.channels(); ++c) {
        const NonFiniteSamples& found = reader.non_finite()[c];
        if (found.count > 0)
            warnings.push_back("tessivane: warning: " + reader.name() + ": channel " +
                               (mono ? std::string("1") : stereo_channel_names[c]) + " holds " + std::to_string(found.count) +
                               (found.count == 1 ? " damaged sample (NaN, infinity or beyond ±1024), at "
                                                 : " damaged samples (NaN, infinity or beyond ±1024), the first at ") +
                               position(found.first_frame, rate) +
                               (found.count == 1 ? "; it was crossed over as silence" : "; they were crossed over as silence"));
    }
    return warnings;
}

std::vector<std::string> over_warnings(const AudioWriter& writer)
{
    std::vector<std::string> warnings;
    for (const ChannelOvers& channel : writer.overs()) {
        // An integer format cannot hold values beyond full scale, so they were clipped; other
        // formats are said to go over 0 dBFS instead. The peak shows by how much.
        if (channel.overs > 0)
            warnings.push_back("tessivane: warning: " + writer.destination() + ": " + channel.channel +
                               (writer.integer_format() ? " clipped in " : " over 0 dBFS in ") +
                               std::to_string(channel.overs) + " samples (peak " + decibels(channel.peak) + ")");
        // Tested apart from the overs, so a channel with both kinds of trouble gets two warnings.
        if (channel.non_finite > 0)
            warnings.push_back("tessivane: warning: " + writer.destination() + ": " + channel.channel + ": " +
                               std::to_string(channel.non_finite) + " values were not finite and were written as silence");
    }
    return warnings;
}

}  // namespace tessivane
