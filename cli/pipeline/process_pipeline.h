// `tessivane process`, one file's run: three threads joined by bounded queues, a reader that
// decodes chunks, the crossover that hands them to the component and lines its output up with
// the input, and a writer that encodes; so reading and writing overlap the crossover and a job
// holds a few blocks in memory whatever its length.
#ifndef TESSIVANE_CLI_PIPELINE_PROCESS_PIPELINE_H
#define TESSIVANE_CLI_PIPELINE_PROCESS_PIPELINE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/audio/audio_files.h"
#include "cli/audio/audio_writer.h"
#include "cli/config/crossover_values.h"
#include "cli/config/run_options.h"
#include "cli/host/crossover_stream.h"
#include "cli/pipeline/block_queue.h"
#include "cli/pipeline/process_options.h"
#include "cli/pipeline/progress_bar.h"

namespace tessivane {

class Worker;

// Threading: run() is called once, from the job's thread; the reader and the writer are used
// from the threads it starts and must not be used elsewhere until it returns.
class FilePipeline {
public:
    // `input` names the job in messages; `writers` are one six-channel writer, or with --split
    // three stereo ones, low, mid and high.
    FilePipeline(const ProcessOptions& options, const std::string& input, AudioReader& reader,
                 const std::vector<std::unique_ptr<AudioWriter>>& writers, const BankGeometry& bank,
                 ProgressBar& progress);

    // Runs the whole input through `dsp` into the writers, which it leaves uncommitted; returns
    // the frames each output got. Throws what the reader or the writer threw, ToolError when
    // the aligned output could not be made, and stops on an interruption.
    std::uint64_t run(DspInstance& dsp);

private:
    void read_blocks();
    void write_blocks();
    void cross_over(DspInstance& dsp, TrackAligner& aligner, Worker& reading, Worker& writing);
    std::uint64_t feed(CrossoverStream& stream, TrackAligner& aligner, const ChunkSink& align,
                       BlockQueue::Block& current, bool have);
    void send_bands(const double* interleaved, std::size_t frames);
    void align_chunk(TrackAligner& aligner, MemoryChunk& chunk);

    const ProcessOptions& options_;
    const std::string& input_;
    AudioReader& reader_;
    const std::vector<std::unique_ptr<AudioWriter>>& writers_;
    const BankGeometry bank_;
    ProgressBar& progress_;
    const std::uint32_t rate_;
    const bool mono_;
    // Every wait between the threads ends on SIGINT, SIGTERM or SIGHUP.
    BlockQueue decoded_;
    BlockQueue filtered_;
    std::atomic<bool> write_failed_{false};
};

}  // namespace tessivane

#endif
