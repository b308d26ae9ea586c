// `tessivane process`, one job: its input opened and checked, its outputs made, the file run
// through an instance of the component (three ways) or the core (two and four ways), the
// outputs committed and the run reported.
#ifndef TESSIVANE_CLI_PIPELINE_PROCESS_JOB_H
#define TESSIVANE_CLI_PIPELINE_PROCESS_JOB_H

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/audio/audio_files.h"
#include "cli/audio/audio_writer.h"
#include "cli/config/crossover_values.h"
#include "cli/config/run_options.h"
#include "cli/host/component_module.h"
#include "cli/pipeline/process_options.h"
#include "cli/pipeline/process_plan.h"
#include "cli/pipeline/progress_bar.h"

namespace tessivane {

// Threading: run() may be called from several threads at once, each with its own job and
// instance; report() keeps their lines whole, and holds a job's lines back until every job
// before it in the order of the inputs has been reported, so that whichever finishes first,
// the reports come in that order.
class Processor {
public:
    Processor(const CommonOptions& common, const ProcessOptions& options, const ProcessSpeaker& speaker,
              SampleFormat format, const RawFormat& raw, ProgressBar& progress)
        : common_(common), options_(options), speaker_(speaker), format_(format), raw_(raw), progress_(progress)
    {
    }

    // Runs job number `position` (0 … job_count − 1, in the order of the inputs) through
    // `dsp`, or on the core when it is null (two and four ways); returns false when it failed
    // (reported already).
    bool run(Job& job, std::size_t position, DspInstance* dsp);

    // The jobs run() will be given; their reports are held until those before them are out.
    void expect_jobs(std::size_t job_count);

    // Writes one line to `stream`, clearing the progress bar's line first; on a thread that
    // is running a job, once the jobs before it have been reported.
    void report(const std::string& line, std::FILE* stream);

private:
    bool process(Job& job, DspInstance* dsp);
    std::vector<std::unique_ptr<AudioWriter>> open_writers(const Job& job, const AudioReader& reader,
                                                           const BankGeometry& bank) const;
    bool report_job(const Job& job, const AudioReader& reader,
                    const std::vector<std::unique_ptr<AudioWriter>>& writers, const BankGeometry& bank,
                    std::uint64_t frames, std::chrono::steady_clock::time_point started);

    const CommonOptions& common_;
    const ProcessOptions& options_;
    const ProcessSpeaker& speaker_;
    SampleFormat format_;
    const RawFormat& raw_;
    void write_line(const std::string& line, std::FILE* stream);
    // Marks a job reported in full and writes the held lines that may now go out.
    void finish_job(std::size_t position);

    ProgressBar& progress_;
    std::mutex report_mutex_;
    struct HeldLine {
        std::string text;
        std::FILE* stream;
    };
    std::vector<std::vector<HeldLine>> held_;  // per job, its lines not yet written
    std::vector<bool> finished_;
    std::size_t next_out_ = 0;                 // the first job not yet reported in full
};

}  // namespace tessivane

#endif
