/*
 * Runs each crossover job from input to committed outputs and keeps the messages of parallel jobs
 * in job order. expect_jobs sizes the shared tables before any worker calls run, which turns
 * exceptions into a reported failure. Within a job, process opens and checks the input, opens the
 * outputs, streams the audio, commits and reports. Lines of a job whose turn has not come wait in
 * held_ until finish_job releases them.
 */
#include "cli/pipeline/process_job.h"

#include <algorithm>
#include <exception>

#include "cli/common/tool_error.h"
#include "cli/pipeline/process_pipeline.h"
#include "cli/pipeline/process_reports.h"

namespace tessivane {

namespace {

// The position of the job this thread runs, for report(); none outside run().
constexpr std::size_t no_job = static_cast<std::size_t>(-1);
// Per thread, so report() knows whose line it has without a parameter. A thread started inside a
// job would see no_job, and its lines would go out at once.
thread_local std::size_t current_job = no_job;

}  // namespace

// Must not overlap with run(), which reads the size of held_ without the lock.
void Processor::expect_jobs(std::size_t job_count)
{
    std::lock_guard<std::mutex> lock(report_mutex_);
    held_.assign(job_count, {});
    finished_.assign(job_count, false);
    next_out_ = 0;
}

bool Processor::run(Job& job, std::size_t position, DspInstance* dsp)
{
    // A position outside the expected jobs counts as no job: its lines are written immediately and
    // finish_job is skipped.
    current_job = position < held_.size() ? position : no_job;
    bool done = false;
    try {
        done = process(job, dsp);
    } catch (const ToolError& error) {
        // The caller's instance outlives this job, so a stream broken off midway is reset before
        // the next use.
        if (dsp != nullptr)
            dsp->reset_stream();
        if (!interrupted())  // reported once, by main
            report("tessivane: " + std::string(error.what()), stderr);
    } catch (const std::exception& error) {
        // Nothing may leave a worker thread; the job fails and the others go on.
        if (dsp != nullptr)
            dsp->reset_stream();
        report("tessivane: " + job.input + ": " + error.what(), stderr);
    }
    current_job = no_job;
    // Also reached after a failure; otherwise next_out_ would stay here and the later jobs' lines
    // would never come out.
    if (position < held_.size())
        finish_job(position);
    return done;
}

// Callers hold report_mutex_. The progress line is erased on stderr even when the text goes to
// stdout, as both may share a terminal.
void Processor::write_line(const std::string& line, std::FILE* stream)
{
    if (progress_.shown())
        std::fputs("\r\033[K", stderr);
    std::fputs((line + "\n").c_str(), stream);
    std::fflush(stream);
}

void Processor::report(const std::string& line, std::FILE* stream)
{
    std::lock_guard<std::mutex> lock(report_mutex_);
    // Only the job at next_out_ writes directly, so its lines appear while it runs.
    if (current_job != no_job && current_job != next_out_) {
        held_[current_job].push_back({line, stream});
        return;
    }
    write_line(line, stream);
}

void Processor::finish_job(std::size_t position)
{
    std::lock_guard<std::mutex> lock(report_mutex_);
    finished_[position] = true;
    // With three jobs, if 1 ends first, next_out_ stays 0. When 0 ends, it moves to 1 and prints
    // that job's lines, then to 2 and prints what job 2 has so far; job 2 then writes directly.
    while (next_out_ < finished_.size() && finished_[next_out_]) {
        ++next_out_;
        // The next job's lines so far; the rest it writes itself once it is the first.
        if (next_out_ < held_.size()) {
            for (const HeldLine& held : held_[next_out_])
                write_line(held.text, held.stream);
            held_[next_out_].clear();
        }
    }
}

bool Processor::process(Job& job, DspInstance* dsp)
{
    const auto started = std::chrono::steady_clock::now();
    // A reader opened beforehand is moved out of the job, so it is released when this call ends.
    std::shared_ptr<AudioReader> reader = job.opened ? std::move(job.opened) : std::make_shared<AudioReader>(job.input, raw_);
    require_stereo_or_mono(*reader);
    require_rate(*reader);
    const BankGeometry bank = speaker_.bank(reader->rate());
    const std::vector<std::unique_ptr<AudioWriter>> writers = open_writers(job, *reader, bank);
    const std::uint64_t frames = FilePipeline(options_, job.input, *reader, writers, speaker_, bank, progress_).run(dsp);
    // Reached only if the whole run succeeded; an exception above skips every commit.
    for (auto& writer : writers)
        writer->commit();
    return report_job(job, *reader, writers, bank, frames, started);
}

// One writer per output path, in the job's order: a stereo pair each when split, else all bands as
// channels of one file.
std::vector<std::unique_ptr<AudioWriter>> Processor::open_writers(const Job& job, const AudioReader& reader,
                                                                  const BankGeometry& bank) const
{
    const Existing existing = common_.force ? Existing::replace : Existing::refuse;
    OutputRequest request{options_.type, format_, reader.natural_format(),
                          expected_output_frames(reader.frames(), bank, options_.as_player)};
    // The loudness tags describe the full-range track, not a band.
    AudioTags tags = reader.tags();
    tags.comments.erase(std::remove_if(tags.comments.begin(), tags.comments.end(), is_loudness_tag), tags.comments.end());
    std::vector<std::unique_ptr<AudioWriter>> writers;
    for (const std::string& output : job.outputs)
        writers.push_back(std::make_unique<AudioWriter>(
            output, options_.split ? stereo_channel_names : band_channel_names(bank.bands), reader.rate(), request, existing,
            !options_.split, tags, options_.dither));
    return writers;
}

// The summary, the --verbose lines and the warnings of a job done; false for a truncated input.
bool Processor::report_job(const Job& job, const AudioReader& reader,
                           const std::vector<std::unique_ptr<AudioWriter>>& writers, const BankGeometry& bank,
                           std::uint64_t frames, std::chrono::steady_clock::time_point started)
{
    const std::uint32_t rate = reader.rate();
    const auto truncated = reader.truncated_from();
    // Standard output may be carrying the audio itself.
    std::FILE* const summary_stream = job.outputs[0] == "-" ? stderr : stdout;
    // quiet drops only the summary; details follow verbose alone, and warnings are reported either
    // way.
    if (!common_.quiet)
        report(process_summary(options_, job.outputs, reader, *writers[0], rate, speaker_, bank, frames), summary_stream);
    if (common_.verbose)
        report(process_details(reader, rate, speaker_, bank, std::chrono::steady_clock::now() - started), summary_stream);
    for (const std::string& warning : damage_warnings(reader, rate))
        report(warning, stderr);
    for (auto& writer : writers)
        for (const std::string& warning : over_warnings(*writer))
            report(warning, stderr);
    // The outputs are already committed here, so false marks the job as failed but does not mean
    // that nothing was written.
    if (truncated) {
        report("tessivane: " + reader.name() + ": truncated: its header gives " + std::to_string(*truncated) +
                   " samples, only " + std::to_string(reader.frames_read()) + " could be read; the output holds those",
               stderr);
        return false;
    }
    return true;
}

}  // namespace tessivane
