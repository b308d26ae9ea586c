// `tessivane process`: stereo (or mono) files through the crossover into two channels a band:
// three ways through the component, two and four ways on the core.
//
// Here the command's entry: the jobs planned (process_plan.h) and checked before any audio
// is processed, then run on one instance of the component each (or on a core stream of their
// own), on as many threads as -j says (process_job.h); each file runs as three threads of its
// own (process_pipeline.h).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "cli/audio/audio_files.h"
#include "cli/audio/audio_writer.h"
#include "cli/commands/commands.h"
#include "cli/commands/measured_warnings.h"
#include "cli/common/tool_error.h"
#include "cli/config/assignments.h"
#include "cli/config/crossover_values.h"
#include "cli/config/store.h"
#include "cli/host/component_module.h"
#include "cli/pipeline/process_job.h"
#include "cli/pipeline/process_plan.h"
#include "cli/pipeline/process_reports.h"
#include "cli/pipeline/progress_bar.h"
#include "settings/speaker_keys.h"

namespace tessivane {

namespace {

// Opens every input and checks it and its outputs before any audio is processed: channels,
// rate, a buildable filter bank, outputs that are neither inputs nor anything but regular
// files. Returns the total audio length in seconds. With --keep-going a job that fails a check
// is reported and left out; otherwise the first failure ends the run.
double check_jobs(std::vector<Job>& jobs, const CommonOptions& common, const ProcessOptions& options,
                  SampleFormat format, const RawFormat& raw, const ProcessSpeaker& speaker,
                  std::vector<std::string>& failed)
{
    std::map<FileIdentity, std::string> inputs;
    for (const Job& job : jobs)
        if (job.input != "-")
            if (const auto identity = file_identity(job.input))
                inputs.emplace(*identity, job.input);
    double seconds = 0.0;
    std::vector<Job> kept;
    std::set<std::string> destinations;  // two inputs whose types fell back to WAV may meet
    for (Job& job : jobs) {
        try {
            auto reader = std::make_shared<AudioReader>(job.input, raw);
            require_stereo_or_mono(*reader);
            require_rate(*reader);
            require_buildable(speaker, reader->rate(), reader->name());
            const BankGeometry bank = speaker.bank(reader->rate());
            const OutputRequest request{options.type, format, reader->natural_format(),
                                        expected_output_frames(reader->frames(), bank, options.as_player)};
            const int channels = options.split ? stereo_channels : speaker.channels();
            try {
                choose_output(job.outputs[0], channels, reader->rate(), request);
            } catch (const ToolError&) {
                if (!fall_back_to_wav(job, options, speaker.bands()))  // the input's type cannot hold it: WAV
                    throw;
            }
            for (const std::string& output : job.outputs) {
                if (output != "-" && !destinations.insert(canonical_destination(output)).second)
                    throw usage_error(output + ": two inputs would both be written here");
                choose_output(output, channels, reader->rate(), request);
                if (output == "-" || is_null_device(output))
                    continue;
                if (const auto identity = file_identity(output)) {
                    const auto input = inputs.find(*identity);
                    if (input != inputs.end())
                        throw usage_error(output + ": is the input " + input->second +
                                          "; an output never replaces an input, not even with --force");
                }
                require_replaceable(output);
                if (!common.force && path_exists(output))
                    throw failure(output + ": already exists (use --force to replace it)");
            }
            job.rate = reader->rate();
            seconds += static_cast<double>(reader->frames().value_or(0)) / reader->rate();
            // Standard input, a pipe or a FIFO can be read only once: the job keeps this reader.
            if (reader->read_once())
                job.opened = std::move(reader);
            kept.push_back(std::move(job));
        } catch (const ToolError& error) {
            if (!options.keep_going || interrupted())
                throw;
            std::fprintf(stderr, "tessivane: %s; skipped\n", error.what());
            failed.push_back(job.input);
        }
    }
    jobs = std::move(kept);
    return seconds;
}

// The last line of a run with --keep-going: how many files were crossed over and which failed.
std::string keep_going_tally(std::size_t inputs, const std::vector<std::string>& failed)
{
    std::string tally = std::to_string(inputs - failed.size()) + " of " + std::to_string(inputs) +
                        (inputs == 1 ? " file" : " files") + " crossed over";
    if (failed.empty())
        return tally;
    tally += ", " + std::to_string(failed.size()) + " failed: ";
    for (std::size_t i = 0; i < failed.size(); ++i)
        tally += (i == 0 ? "" : ", ") + (failed[i] == "-" ? std::string("standard input") : failed[i]);
    return tally;
}

// --as-player writes what the player gets, and the player sums no band to mono: said once.
void note_player_has_no_mono(const ProcessSpeaker& speaker, const ProcessOptions& options)
{
    if (speaker.on_core() || !options.as_player)
        return;
    std::string keys;
    for (int b = 0; b < speaker.bands(); ++b)
        if (speaker.speaker.band(b).mono)
            keys += (keys.empty() ? "" : ", ") + band_key(speaker.bands(), b, BandKey::mono, SettingNames::command_line);
    if (!keys.empty())
        std::fprintf(stderr, "tessivane: note: --as-player writes what the player gets, and the player has no mono "
                             "band: %s left out\n", keys.c_str());
}

}  // namespace

std::uint32_t parse_chunk_option(const std::string& text)
{
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    const std::string range = "a chunk is 1 to " + std::to_string(max_chunk) + " samples (2^20)";
    if (digits == 0 || digits != text.size())
        throw usage_error("--chunk " + text + ": expected a whole number of samples; " + range);
    // Past seven digits it is beyond the range whatever they are.
    const unsigned long long value = digits > 7 ? max_chunk + 1ull : std::stoull(text);
    if (value < 1 || value > max_chunk)
        throw usage_error("--chunk " + text + ": " + range);
    return static_cast<std::uint32_t>(value);
}

int run_process(const CommonOptions& common, const ProcessOptions& options)
{
    std::vector<Job> jobs = plan_jobs(options);
    const SampleFormat format = options.format.empty() ? SampleFormat::automatic : parse_sample_format(options.format);
    const RawFormat raw = parse_raw_format(options.input_type, options.raw_rate, options.raw_channels,
                                           options.raw_encoding, options.raw_bits, options.raw_endian);

    ComponentModule module(module_path(common));
    // taps=auto is chosen at the files' rate, known once they are open: at 44100 Hz until then.
    const bool any_auto = common.settings.sets != without_auto_taps(common.settings.sets);
    ProcessSpeaker speaker = load_process_speaker(module, common.settings, reference_rate, !any_auto);
    // --split names a file a band: the topology's.
    if (speaker.bands() != band_count)
        jobs = plan_jobs(options, speaker.bands());
    if (common.verbose)
        std::fputs(run_sources(common).c_str(), options.output == "-" ? stderr : stdout);
    const std::size_t inputs = jobs.size();
    std::vector<std::string> failed;  // in the order of the inputs
    const double total_seconds = check_jobs(jobs, common, options, format, raw, speaker, failed);
    std::set<std::uint32_t> rates;
    for (const Job& job : jobs)
        if (job.rate != 0)  // 0: a file that could not be opened
            rates.insert(job.rate);
    if (any_auto) {
        if (rates.size() > 1)
            throw usage_error("taps=auto chooses a count at one rate, and these files have " +
                              std::to_string(rates.size()) + " rates (" + std::to_string(*rates.begin()) + " Hz and " +
                              std::to_string(*rates.rbegin()) +
                              " Hz among them): cross them over in one run per rate, or give the counts");
        const std::uint32_t rate = rates.empty() ? reference_rate : *rates.begin();
        speaker = load_process_speaker(module, common.settings, rate, true);
    }
    rates.clear();
    for (const Job& job : jobs)
        if (rates.insert(job.rate).second)
            for (const std::string& warning : run_warnings(speaker, job.rate, module))
                std::fprintf(stderr, "tessivane: warning: %s\n", warning.c_str());
    note_player_has_no_mono(speaker, options);
    if (!options.out_dir.empty())
        make_folder(options.out_dir);

    const unsigned threads = std::min<unsigned>(options.jobs, static_cast<unsigned>(std::max<std::size_t>(jobs.size(), 1)));
    // Three ways play on an instance of the component per thread; the core needs none.
    std::vector<DspHandle> instances;
    if (!speaker.on_core())
        for (unsigned i = 0; i < threads; ++i)
            instances.push_back(module.create_dsp());

    std::atomic<bool> stop{false};
    std::vector<char> job_failed(jobs.size(), 0);  // each written by the thread that runs the job
    {
        ProgressBar progress(total_seconds, common.quiet);
        Processor processor(common, options, speaker, format, raw, progress);
        processor.expect_jobs(jobs.size());
        const auto run_job = [&](std::size_t j, unsigned t) {
            if (!processor.run(jobs[j], j, instances.empty() ? nullptr : &*instances[t])) {
                job_failed[j] = 1;
                if (!options.keep_going)
                    stop = true;  // the files not yet begun are left alone
            }
        };
        if (threads == 1) {
            // One instance plays the files one after the other, as the player plays an album.
            for (std::size_t j = 0; j < jobs.size() && !interrupted() && !stop; ++j)
                run_job(j, 0);
        } else {
            std::atomic<std::size_t> next_job{0};
            std::vector<std::thread> workers;
            for (unsigned t = 0; t < threads; ++t)
                workers.emplace_back([&, t] {
                    for (std::size_t j = next_job++; j < jobs.size() && !interrupted() && !stop; j = next_job++)
                        run_job(j, t);
                });
            for (std::thread& worker : workers)
                worker.join();
        }
    }
    stop_if_interrupted();
    for (std::size_t j = 0; j < jobs.size(); ++j)
        if (job_failed[j] != 0)
            failed.push_back(jobs[j].input);
    if (options.keep_going && (!common.quiet || !failed.empty())) {
        // Named in the order of the inputs (no two inputs are the same file: their outputs would meet).
        std::vector<std::string> in_order;
        for (const std::string& input : options.inputs)
            if (std::find(failed.begin(), failed.end(), input) != failed.end())
                in_order.push_back(input);
        // A failure is told on standard error, as is everything when the audio goes to standard output.
        if (!failed.empty() || options.output == "-")
            std::fprintf(stderr, "tessivane: %s\n", keep_going_tally(inputs, in_order).c_str());
        else
            std::printf("%s\n", keep_going_tally(inputs, in_order).c_str());
    }
    return failed.empty() ? 0 : exit_failure_code;
}

}  // namespace tessivane
