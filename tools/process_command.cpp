// `tessivane process`: stereo files through the component into six band channels.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "tools/audio_files.h"
#include "tools/commands.h"
#include "tools/component_module.h"
#include "tools/crossover_settings.h"
#include "tools/crossover_stream.h"
#include "tools/progress_bar.h"
#include "tools/tool_error.h"

namespace tessivane {

namespace {

const std::vector<std::string> band_channel_names = {"LowL", "LowR", "MidL", "MidR", "HighL", "HighR"};
const std::vector<std::string> stereo_channel_names = {"L", "R"};

// One input and the file (or, with --split, the three files) it becomes.
struct Job {
    std::string input;
    std::vector<std::string> outputs;
};

std::string file_name_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string without_extension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return path;
    return path.substr(0, dot);
}

std::string extension_with_dot(const std::string& path)
{
    const std::string stem = without_extension(path);
    return path.substr(stem.size());
}

// base.low.ext, base.mid.ext, base.high.ext, or the base itself.
std::vector<std::string> outputs_for(const std::string& base, bool split)
{
    if (!split)
        return {base};
    const std::string stem = without_extension(base);
    const std::string extension = extension_with_dot(base);
    std::vector<std::string> outputs;
    for (const char* band : band_names)
        outputs.push_back(stem + "." + band + extension);
    return outputs;
}

std::vector<Job> plan_jobs(const ProcessOptions& options)
{
    if (options.output.empty() == options.out_dir.empty())
        throw usage_error("process: give either -o FILE (one input) or -d FOLDER (any number of inputs)");
    if (!options.output.empty() && options.inputs.size() != 1)
        throw usage_error("process: -o names one output file; use -d FOLDER for " +
                          std::to_string(options.inputs.size()) + " inputs");
    if (options.chunk == 0)
        throw usage_error("--chunk: a chunk holds at least one sample");
    if (options.jobs == 0)
        throw usage_error("-j: at least one job");
    std::vector<Job> jobs;
    std::set<std::string> seen;
    for (const std::string& input : options.inputs) {
        const std::string base =
            !options.output.empty()
                ? options.output
                : options.out_dir + "/" + without_extension(file_name_of(input)) + "." + options.extension;
        Job job{input, outputs_for(base, options.split)};
        for (const std::string& output : job.outputs)
            if (!seen.insert(output).second)
                throw usage_error(output + ": two inputs would both be written here");
        jobs.push_back(std::move(job));
    }
    return jobs;
}

void require_stereo(const AudioReader& reader)
{
    if (reader.channels() == stereo_channels)
        return;
    const std::string count = std::to_string(reader.channels()) + (reader.channels() == 1 ? " channel" : " channels");
    throw failure(reader.path() + ": has " + count + "; the crossover takes stereo (2 channels) only");
}

std::string decibels(double level)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f dBFS", level > 0.0 ? 20.0 * std::log10(level) : -INFINITY);
    return text;
}

class Processor {
public:
    Processor(const CommonOptions& common, const ProcessOptions& options, const CrossoverSettings& settings,
              SampleFormat format, ProgressBar& progress)
        : common_(common), options_(options), settings_(settings), format_(format), progress_(progress)
    {
    }

    // Runs one job through `dsp`; returns false when it failed (reported already).
    bool run(const Job& job, DspInstance& dsp)
    {
        try {
            process(job, dsp);
            return true;
        } catch (const ToolError& error) {
            dsp.reset_stream();
            if (!interrupted())  // reported once, by main
                report("tessivane: " + std::string(error.what()), stderr);
            return false;
        } catch (const std::exception& error) {
            // Nothing may leave a worker thread; the job fails and the others go on.
            dsp.reset_stream();
            report("tessivane: " + job.input + ": " + error.what(), stderr);
            return false;
        }
    }

private:
    void process(const Job& job, DspInstance& dsp)
    {
        AudioReader reader(job.input);
        require_stereo(reader);
        const std::uint32_t rate = reader.rate();
        const BankGeometry bank = settings_.bank(rate);
        const Existing existing = common_.force ? Existing::replace : Existing::refuse;
        std::vector<std::unique_ptr<AudioWriter>> writers;
        for (const std::string& output : job.outputs)
            writers.push_back(std::make_unique<AudioWriter>(
                output, options_.split ? stereo_channel_names : band_channel_names, rate, format_, existing,
                !options_.split));

        std::vector<double> band_frames;
        const BandSink write = [&](const double* interleaved, std::size_t frames) {
            if (!options_.split) {
                writers[0]->write(interleaved, frames);
                return;
            }
            band_frames.resize(frames * stereo_channels);
            for (int band = 0; band < band_count; ++band) {
                for (std::size_t i = 0; i < frames; ++i)
                    for (std::uint32_t c = 0; c < stereo_channels; ++c)
                        band_frames[i * stereo_channels + c] = interleaved[i * band_channels + 2 * band + c];
                writers[band]->write(band_frames.data(), frames);
            }
        };

        TrackAligner aligner(options_.as_player ? 0 : bank.span_centre, TrackAligner::unlimited);
        const BandSink align = [&](const double* interleaved, std::size_t frames) {
            aligner.take(interleaved, frames, write);
        };
        CrossoverStream stream(dsp);
        std::vector<double> current(std::size_t(options_.chunk) * stereo_channels);
        std::vector<double> next(current.size());
        std::size_t got = reader.read(current.data(), options_.chunk);
        std::uint64_t input_frames = got;
        for (;;) {
            stop_if_interrupted();
            // Read ahead, so that the list with the track's last chunk carries TRACK_ENDS.
            const std::size_t next_got = got == 0 ? 0 : reader.read(next.data(), options_.chunk);
            const bool last = next_got == 0;
            if (last && !options_.as_player)
                aligner.set_length(input_frames + bank.largest_delay);
            stream.push(current.data(), got, rate, last, align);
            progress_.add(got, rate);
            if (last)
                break;
            std::swap(current, next);
            got = next_got;
            input_frames += got;
        }
        if (aligner.finish(write) > 0 && input_frames > 0)
            throw failure(job.input + ": the component gave less than the whole filtered track");
        for (auto& writer : writers)
            writer->commit();

        if (!common_.quiet)
            report(summary(job, *writers[0], rate, bank, aligner.passed()), stdout);
        for (auto& writer : writers)
            for (const ChannelClipping& clip : writer->clipping())
                report("tessivane: warning: " + writer->destination() + ": " + clip.channel + " clipped in " +
                           std::to_string(clip.clipped) + " samples (peak " + decibels(clip.peak) + ")",
                       stderr);
    }

    std::string summary(const Job& job, const AudioWriter& writer, std::uint32_t rate, const BankGeometry& bank,
                        std::uint64_t frames) const
    {
        std::string targets;
        for (const std::string& output : job.outputs)
            targets += (targets.empty() ? "" : ", ") + output;
        char detail[320];
        std::snprintf(detail, sizeof detail, "%s, %u Hz, %llu samples (%.3f s), %s",
                      options_.split ? "3 stereo files" : "6 channels LowL LowR MidL MidR HighL HighR", rate,
                      static_cast<unsigned long long>(frames), static_cast<double>(frames) / rate,
                      writer.format_name().c_str());
        char timing[200];
        if (options_.as_player)
            std::snprintf(timing, sizeof timing, "as the player gets it: bands %u / %u / %u samples late",
                          bank.band_latency(0), bank.band_latency(1), bank.band_latency(2));
        else
            std::snprintf(timing, sizeof timing, "aligned to the input, band delays %u / %u / %u samples",
                          bank.delays[0], bank.delays[1], bank.delays[2]);
        return job.input + " -> " + targets + ": " + detail + "; " + timing;
    }

    void report(const std::string& line, std::FILE* stream)
    {
        std::lock_guard<std::mutex> lock(report_mutex_);
        if (progress_.shown())
            std::fputs("\r\033[K", stderr);
        std::fputs((line + "\n").c_str(), stream);
        std::fflush(stream);
    }

    const CommonOptions& common_;
    const ProcessOptions& options_;
    const CrossoverSettings& settings_;
    SampleFormat format_;
    ProgressBar& progress_;
    std::mutex report_mutex_;
};

// Opens every input and checks it and its outputs before any audio is processed. Returns the
// total audio length in seconds.
double check_jobs(const std::vector<Job>& jobs, const CommonOptions& common, const ProcessOptions& options,
                  SampleFormat format)
{
    double seconds = 0.0;
    for (const Job& job : jobs) {
        AudioReader reader(job.input);
        require_stereo(reader);
        for (const std::string& output : job.outputs) {
            choose_output(output, options.split ? 2 : 6, reader.rate(), format);
            if (!common.force && path_exists(output))
                throw failure(output + ": already exists (use --force to replace it)");
        }
        seconds += static_cast<double>(reader.frames()) / reader.rate();
    }
    return seconds;
}

}  // namespace

int run_process(const CommonOptions& common, const ProcessOptions& options)
{
    const std::vector<Job> jobs = plan_jobs(options);
    const SampleFormat format = options.format.empty() ? SampleFormat::automatic : parse_sample_format(options.format);
    const double total_seconds = check_jobs(jobs, common, options, format);

    ComponentModule module(module_path(common));
    const CrossoverSettings settings = read_crossover_settings(load_run_settings(module, common.settings));
    if (!options.out_dir.empty())
        make_folder(options.out_dir);

    const unsigned threads = std::min<unsigned>(options.jobs, static_cast<unsigned>(jobs.size()));
    std::vector<DspHandle> instances;
    for (unsigned i = 0; i < threads; ++i)
        instances.push_back(module.create_dsp());

    std::atomic<bool> all_done{true};
    {
        ProgressBar progress(total_seconds, common.quiet);
        Processor processor(common, options, settings, format, progress);
        if (threads == 1) {
            // One instance plays the files one after the other, as the player plays an album.
            for (std::size_t j = 0; j < jobs.size() && !interrupted(); ++j)
                if (!processor.run(jobs[j], *instances[0]))
                    all_done = false;
        } else {
            std::atomic<std::size_t> next_job{0};
            std::vector<std::thread> workers;
            for (unsigned t = 0; t < threads; ++t)
                workers.emplace_back([&, t] {
                    for (std::size_t j = next_job++; j < jobs.size() && !interrupted(); j = next_job++)
                        if (!processor.run(jobs[j], *instances[t]))
                            all_done = false;
                });
            for (std::thread& worker : workers)
                worker.join();
        }
    }
    stop_if_interrupted();
    return all_done ? 0 : exit_failure_code;
}

}  // namespace tessivane
