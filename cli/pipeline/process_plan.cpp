/*
 * Turns the options of a run into jobs, and gives the run its speaker, its channel names and its
 * expected length. plan_jobs() refuses options that do not fit together before it builds a job,
 * then gives each input its output paths and checks them against those already planned. It opens
 * no audio: a job leaves here with a rate of 0 and no reader. If an input's own type later proves
 * unable to hold the output, fall_back_to_wav() rebuilds the paths from the stem that plan_jobs()
 * stored in the job.
 */
#include "cli/common/paths.h"
#include "cli/pipeline/process_plan.h"

#include <algorithm>
#include <set>

#include "cli/audio/audio_writer.h"
#include "cli/common/atomic_file.h"
#include "cli/common/tool_error.h"
#include "cli/config/speaker_store.h"
#include "cli/core/core_stream.h"
#include "dsp/band_design.h"

namespace tessivane {

namespace {

std::string file_name_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string without_extension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot in a folder's name ("out.d/song") or at the start of a file name (".song") begins no
    // extension. With no slash in the path, slash + 1 wraps from npos to 0, so the last test
    // covers a bare ".song" too.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return path;
    return path.substr(0, dot);
}

std::string extension_with_dot(const std::string& path)
{
    const std::string stem = without_extension(path);
    // The stem is a prefix of the path, so stem and extension together give the path again:
    // "a/song.flac" leaves ".flac", and a name without an extension leaves an empty string.
    return path.substr(stem.size());
}

// base.low.ext, base.mid.ext, base.high.ext (one a band, by its name), or the base itself.
std::vector<std::string> outputs_for(const std::string& base, bool split, int bands)
{
    if (!split)
        return {base};
    // The band's name goes in before the extension, so that the type can still be read from the
    // end: "out/mix.wav" becomes "out/mix.low.wav" and so on, lowest band first, the order in
    // which the pipeline indexes its writers.
    const std::string stem = without_extension(base);
    const std::string extension = extension_with_dot(base);
    std::vector<std::string> outputs;
    for (int band = 0; band < bands; ++band)
        outputs.push_back(stem + "." + band_name(bands, band) + extension);
    return outputs;
}

}  // namespace

BankGeometry ProcessSpeaker::bank(std::uint32_t rate) const
{
    return on_core() ? speaker_geometry(speaker, rate) : settings.bank(rate);
}

std::string ProcessSpeaker::topology() const
{
    static const char* const names[] = {"two-way", "three-way", "four-way"};
    // The table starts at fewest_bands and has one entry for each number of ways; another number
    // of ways needs an entry here, or the index runs past the end.
    return names[bands() - fewest_bands];
}

ProcessSpeaker load_process_speaker(const ComponentModule& module, const SettingsOptions& options, std::uint32_t rate,
                                    bool say_notes)
{
    RunSpeaker run = load_run_speaker(module, options, rate, say_notes);
    ProcessSpeaker speaker;
    speaker.speaker = run.speaker;
    // The settings are read from the image of the same load as the speaker, so the two describe
    // one state.
    speaker.settings = read_crossover_settings(run.image);
    return speaker;
}

std::vector<std::string> band_channel_names(int bands)
{
    std::vector<std::string> names;
    for (int band = 0; band < bands; ++band) {
        std::string name = band_name(bands, band);
        // ASCII arithmetic makes the first letter a capital ("low" gives "LowL" and "LowR"), which
        // holds only while band names begin with a lowercase letter. The order, left then right
        // for each band, is that of the interleaved frames.
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        names.push_back(name + "L");
        names.push_back(name + "R");
    }
    return names;
}

std::vector<Job> plan_jobs(const ProcessOptions& options, int bands)
{
    // A second KEY=VALUE after one -s lands among the inputs.
    for (const std::string& input : options.inputs)
        if (input.find('=') != std::string::npos && !path_exists(input))
            throw usage_error("process: '" + input + "' is no file; one -s takes one KEY=VALUE, so write -s before each");
    // The two tests are equal both when neither option is given and when both are, so one
    // comparison refuses either case.
    if (options.output.empty() == options.out_dir.empty())
        throw usage_error("process: give either -o FILE (one input) or -d FOLDER (any number of inputs)");
    if (!options.output.empty() && options.inputs.size() != 1)
        throw usage_error("process: -o names one output file; use -d FOLDER for " +
                          std::to_string(options.inputs.size()) + " inputs");
    if (options.output == "-" && options.split)
        throw usage_error("process: --split writes " + std::to_string(bands) +
                          " files, which standard output cannot be; name one with -o");
    if (!options.output.empty() && options.split && is_null_device(options.output))
        throw usage_error("process: --split writes " + std::to_string(bands) + " files beside " + options.output +
                          "; leave out --split for a run that writes nothing");
    if (options.jobs == 0)
        throw usage_error("-j: at least one job");
    if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1)
        throw usage_error("process: standard input (-) can be read only once");
    std::vector<Job> jobs;
    std::set<std::string> seen;
    // -t outranks --ext; when both are empty, the input's own type may be kept.
    const std::string named = options.type.empty() ? options.extension : options.type;
    for (const std::string& input : options.inputs) {
        const std::string stem = input == "-" ? "stdin" : without_extension(file_name_of(input));
        const std::string own = input == "-" ? "" : extension_with_dot(file_name_of(input));
        const bool keep = options.output.empty() && named.empty();
        // With -d and no type named, "song.flac" stays "flac" if that is an output type; a name
        // without an extension, or with one that is no output type, gives "wav". With -o the
        // result goes unused, as the base is then the path as given.
        const std::string extension =
            !named.empty() ? named : keep && is_output_type(own.empty() ? "" : own.substr(1)) ? own.substr(1) : "wav";
        const std::string base = !options.output.empty() ? options.output : path_in(options.out_dir, stem + "." + extension);
        Job job{input, outputs_for(base, options.split, bands), nullptr, 0, {}};
        // A job that is WAV already has nothing to fall back to, so its stem stays empty and
        // fall_back_to_wav() answers false.
        if (keep && extension != "wav")
            job.kept_type_stem = path_in(options.out_dir, stem);
        // Destinations are compared in canonical form across the jobs planned so far. With --ext
        // wav, "a/song.flac" and "b/song.mp3" would both become "song.wav" in the folder, and the
        // second is refused here.
        for (const std::string& output : job.outputs)
            if (output != "-" && !seen.insert(canonical_destination(output)).second)
                throw usage_error(output + ": two inputs would both be written here");
        jobs.push_back(std::move(job));
    }
    return jobs;
}

bool fall_back_to_wav(Job& job, const ProcessOptions& options, int bands)
{
    if (job.kept_type_stem.empty())
        return false;
    job.outputs = outputs_for(job.kept_type_stem + ".wav", options.split, bands);
    // Clearing the stem makes the fallback work once: a second call for the same job returns
    // false.
    job.kept_type_stem.clear();
    return true;
}

std::optional<std::uint64_t> expected_output_frames(const std::optional<std::uint64_t>& input_frames,
                                                    const BankGeometry& bank, bool as_player)
{
    if (!input_frames)
        return std::nullopt;
    // As the player gets it, the output keeps its latency and the run-out at its end: 1000 frames
    // with a kernel span of 5000 and blocks of 4096 give 1000 + 5000 + 8192 = 14192. The factor is
    // widened first so that doubling the block length cannot overflow 32 bits.
    if (as_player)
        return *input_frames + bank.kernel_span + 2 * std::uint64_t(bank.block_length);
    // This must agree with the length feed_blocks() sets on the aligner: 1000 frames and a largest
    // delay of 48 give 1048, while an empty input gives an empty output.
    return *input_frames == 0 ? 0 : *input_frames + bank.largest_delay;
}

}  // namespace tessivane
