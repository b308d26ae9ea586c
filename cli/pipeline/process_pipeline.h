// `tessivane process`, one file's run: three threads joined by bounded queues, a reader that
// decodes chunks, the crossover that hands them to the component (three ways) or the core (two
// and four ways) and lines its output up with the input, and a writer that encodes; so reading
// and writing overlap the crossover and a job holds a few blocks in memory whatever its length.
//
// A band summed to mono (BAND.mono) is mixed on the core's output after its gains; for three
// ways on the component's output, unless --as-player asks for what the player gets.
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
#include "dsp/band_design.h"
#include "cli/core/core_stream.h"
#include "cli/host/crossover_stream.h"
#include "cli/pipeline/block_queue.h"
#include "cli/pipeline/process_options.h"
#include "cli/pipeline/process_plan.h"
#include "cli/pipeline/progress_bar.h"

namespace tessivane {

class Worker;

// Threading: run() is called once, from the job's thread; the reader and the writer are used
// from the threads it starts and must not be used elsewhere until it returns.
class FilePipeline {
public:
    // `input` names the job in messages; `writers` are one writer of every band channel, or
    // with --split one stereo writer a band, lowest first; `bank` is the speaker's at the
    // reader's rate.
    FilePipeline(const ProcessOptions& options, const std::string& input, AudioReader& reader,
                 const std::vector<std::unique_ptr<AudioWriter>>& writers, const ProcessSpeaker& speaker,
                 const BankGeometry& bank, ProgressBar& progress);

    // Runs the whole input through `dsp` (three ways), or the core when it is null, into the
    // writers, which it leaves uncommitted; returns the frames each output got. Throws what the
    // reader or the writer threw, ToolError when the aligned output could not be made or the
    // core's bank not built, and stops on an interruption.
    std::uint64_t run(DspInstance* dsp);

private:
    void read_blocks();
    void write_blocks();
    void cross_over(DspInstance* dsp, TrackAligner& aligner, Worker& reading, Worker& writing);
    template <class Push>
    std::uint64_t feed_blocks(TrackAligner& aligner, BlockQueue::Block& current, bool have, Push push);
    std::uint64_t feed(CrossoverStream& stream, TrackAligner& aligner, const ChunkSink& align,
                       BlockQueue::Block& current, bool have);
    std::uint64_t feed_core(CoreStream& stream, TrackAligner& aligner, const BandSink& write,
                            BlockQueue::Block& current, bool have);
    void send_bands(const double* interleaved, std::size_t frames);
    void align_chunk(TrackAligner& aligner, MemoryChunk& chunk);

    const ProcessOptions& options_;
    const std::string& input_;
    AudioReader& reader_;
    const std::vector<std::unique_ptr<AudioWriter>>& writers_;
    const ProcessSpeaker& speaker_;
    const BankGeometry bank_;
    ProgressBar& progress_;
    const std::uint32_t rate_;
    const bool mono_;
    const std::size_t channels_;         // band channels a frame
    const std::uint32_t mono_bands_;     // the bands this pipeline mixes to mono (the core mixes its own)
    // Every wait between the threads ends on SIGINT, SIGTERM or SIGHUP.
    BlockQueue decoded_;
    BlockQueue filtered_;
    std::atomic<bool> write_failed_{false};
};

}  // namespace tessivane

#endif
