#include "cli/pipeline/process_pipeline.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <exception>
#include <thread>

#include "cli/common/tool_error.h"
#include "dsp/band_gains.h"

namespace tessivane {

namespace {

constexpr std::size_t queue_blocks = 8;
// Blocks of large chunks are fewer in flight: a queue holds about this many bytes at most
// (but always two blocks), so that the largest chunk costs memory in hundreds of MB, not GB.
constexpr std::size_t queue_bytes = std::size_t(64) << 20;

std::size_t queue_blocks_for(std::uint32_t chunk, std::size_t channels)
{
    const std::size_t block_bytes = std::size_t(chunk) * channels * sizeof(double);
    return std::clamp<std::size_t>(queue_bytes / block_bytes, 2, queue_blocks);
}

// Whatever ends a job early stops the other threads before they are joined.
struct Stopper {
    BlockQueue& a;
    BlockQueue& b;
    ~Stopper()
    {
        a.abort();
        b.abort();
    }
};

}  // namespace

// Runs `body` on a thread of its own and keeps what it threw for the one who joins it.
class Worker {
public:
    template <class Body>
    explicit Worker(Body body)
        : thread_([this, body]() mutable {
              try {
                  body();
              } catch (...) {
                  error_ = std::current_exception();
              }
              finished_ = true;
          })
    {
    }
    ~Worker() { join(); }
    // After a signal, the thread is sent the signal again until it ends, so that a system
    // call it waits in (a read from a stalled pipe) returns EINTR and it sees the interruption.
    void join()
    {
        if (!thread_.joinable())
            return;
        while (interrupted() && !finished_) {
            ::pthread_kill(thread_.native_handle(), interruption_signal());
            std::this_thread::sleep_for(BlockQueue::stop_poll);
        }
        thread_.join();
    }
    std::exception_ptr error() const { return error_; }

private:
    std::exception_ptr error_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

FilePipeline::FilePipeline(const ProcessOptions& options, const std::string& input, AudioReader& reader,
                           const std::vector<std::unique_ptr<AudioWriter>>& writers, const ProcessSpeaker& speaker,
                           const BankGeometry& bank, ProgressBar& progress)
    : options_(options),
      input_(input),
      reader_(reader),
      writers_(writers),
      speaker_(speaker),
      bank_(bank),
      progress_(progress),
      rate_(reader.rate()),
      mono_(reader.channels() == 1),
      channels_(static_cast<std::size_t>(bank.channels())),
      mono_bands_(speaker.on_core() || options.as_player ? 0 : mono_bands(speaker.speaker)),
      decoded_(queue_blocks_for(options.chunk, channels_), interrupted),
      filtered_(queue_blocks_for(options.chunk, channels_), interrupted)
{
}

std::uint64_t FilePipeline::run(DspInstance* dsp)
{
    Worker reading([this] { read_blocks(); });
    Worker writing([this] { write_blocks(); });
    TrackAligner aligner(options_.as_player ? 0 : bank_.common_delay, TrackAligner::unlimited, bank_.channels());
    cross_over(dsp, aligner, reading, writing);
    reading.join();
    writing.join();
    stop_if_interrupted();
    if (reading.error())
        std::rethrow_exception(reading.error());
    if (writing.error())
        std::rethrow_exception(writing.error());
    return aligner.passed();
}

// The reader's thread: chunks of the input, a mono one as dual mono, into `decoded_`.
void FilePipeline::read_blocks()
{
    // A reader that fails stops the crossover's wait for its next block.
    struct AbortUnlessDone {
        BlockQueue& queue;
        bool done = false;
        ~AbortUnlessDone()
        {
            if (!done)
                queue.abort();
        }
    } abort_unless_done{decoded_};
    std::vector<double> mono_frames;
    for (;;) {
        BlockQueue::Block block = decoded_.spare();
        // Room for the band channels the component writes into the same storage.
        block.reserve(std::size_t(options_.chunk) * channels_);
        block.resize(std::size_t(options_.chunk) * stereo_channels);
        std::size_t got = 0;
        if (mono_) {
            mono_frames.resize(options_.chunk);
            got = reader_.read(mono_frames.data(), options_.chunk);
            for (std::size_t i = 0; i < got; ++i)
                block[2 * i] = block[2 * i + 1] = mono_frames[i];
        } else {
            got = reader_.read(block.data(), options_.chunk);
        }
        if (got == 0 || interrupted())
            break;
        block.resize(got * stereo_channels);
        if (!decoded_.push(std::move(block)))
            return;
    }
    decoded_.close();
    abort_unless_done.done = true;
}

// The writer's thread: the band blocks of `filtered_` into the file, or with --split a band's
// pair of channels into each file.
void FilePipeline::write_blocks()
{
    std::vector<double> pair;
    BlockQueue::Block block;
    try {
        while (filtered_.pop(block)) {
            const std::size_t frames = block.size() / channels_;
            if (mono_bands_ != 0)
                mix_mono_bands(block.data(), frames, bank_.bands, mono_bands_);
            if (!options_.split) {
                writers_[0]->write(block.data(), frames);
            } else {
                pair.resize(frames * stereo_channels);
                for (int band = 0; band < bank_.bands; ++band) {
                    for (std::size_t i = 0; i < frames; ++i)
                        for (std::uint32_t c = 0; c < stereo_channels; ++c)
                            pair[i * stereo_channels + c] = block[i * channels_ + 2 * band + c];
                    writers_[static_cast<std::size_t>(band)]->write(pair.data(), frames);
                }
            }
            // Back to the reader: the block has room for the band channels, as its chunks need.
            decoded_.recycle(std::move(block));
        }
    } catch (...) {
        write_failed_ = true;
        filtered_.abort();
        decoded_.abort();
        throw;
    }
}

// The crossover, on the job's thread: every decoded block through the component or the core,
// the output lined up and handed to the writer, then the rest of the aligned length.
void FilePipeline::cross_over(DspInstance* dsp, TrackAligner& aligner, Worker& reading, Worker& writing)
{
    Stopper stopper{decoded_, filtered_};
    const BandSink write = [this](const double* interleaved, std::size_t frames) { send_bands(interleaved, frames); };
    const ChunkSink align = [this, &aligner](MemoryChunk& chunk) { align_chunk(aligner, chunk); };
    // The core's bank, built before the first block is taken (it may be refused).
    std::unique_ptr<CoreStream> core = dsp == nullptr ? std::make_unique<CoreStream>(speaker_.speaker, rate_) : nullptr;
    BlockQueue::Block current;
    const bool have = decoded_.pop(current);
    try {
        std::uint64_t input_frames = 0;
        if (core) {
            input_frames = feed_core(*core, aligner, write, current, have);
        } else {
            CrossoverStream stream(*dsp);
            input_frames = feed(stream, aligner, align, current, have);
        }
        stop_if_interrupted();
        reading.join();
        if (reading.error())
            std::rethrow_exception(reading.error());
        const std::uint64_t padded = aligner.finish(write);
        if (padded > 0 && input_frames > 0)
            throw failure(reader_.name() + ": nothing was written: " +
                          bank_memory_message(rate_, speaker_.settings.bank(rate_)));
        filtered_.close();
        writing.join();
    } catch (...) {
        if (write_failed_) {
            writing.join();
            std::rethrow_exception(writing.error());
        }
        throw;
    }
}

// Pushes `current` and each block after it through the stream (`push(block, frames, last)`);
// returns the input's length. The block after is read ahead, so that the track's last block is
// known as such when it is pushed (the player's TRACK_ENDS, the core's drain).
template <class Push>
std::uint64_t FilePipeline::feed_blocks(TrackAligner& aligner, BlockQueue::Block& current, bool have, Push push)
{
    std::uint64_t input_frames = 0;
    BlockQueue::Block next;
    for (;;) {
        stop_if_interrupted();
        const bool have_next = have && decoded_.pop(next);
        const std::size_t frames = have ? current.size() / stereo_channels : 0;
        input_frames += frames;
        const bool last = !have_next;
        if (last && !options_.as_player)
            aligner.set_length(input_frames == 0 ? 0 : input_frames + bank_.largest_delay);
        push(current, frames, last);
        progress_.add(frames, rate_);
        if (last)
            break;
        decoded_.recycle(std::move(current));
        current = std::move(next);
        have = true;
    }
    return input_frames;
}

std::uint64_t FilePipeline::feed(CrossoverStream& stream, TrackAligner& aligner, const ChunkSink& align,
                                 BlockQueue::Block& current, bool have)
{
    return feed_blocks(aligner, current, have, [&](BlockQueue::Block& block, std::size_t, bool last) {
        stream.push(block, rate_, last, align);
    });
}

// The same on the core: each block's frames through the engine, then its drain at the end.
std::uint64_t FilePipeline::feed_core(CoreStream& stream, TrackAligner& aligner, const BandSink& write,
                                      BlockQueue::Block& current, bool have)
{
    std::vector<double> out;
    return feed_blocks(aligner, current, have, [&](BlockQueue::Block& block, std::size_t frames, bool last) {
        stream.push(block.data(), frames, last, out);
        aligner.take(out.data(), out.size() / channels_, write);
    });
}

// Copies band frames into a block for the writer.
void FilePipeline::send_bands(const double* interleaved, std::size_t frames)
{
    BlockQueue::Block block = decoded_.spare();  // the writer hands its blocks back there
    block.assign(interleaved, interleaved + frames * channels_);
    if (!filtered_.push(std::move(block)))
        throw failure(input_ + ": stopped");  // the writer failed and says why
}

// Hands the part of a chunk the aligner keeps to the writer.
void FilePipeline::align_chunk(TrackAligner& aligner, MemoryChunk& chunk)
{
    const TrackAligner::Window window = aligner.next(chunk.sample_total());
    if (window.keep == 0)
        return;
    if (window.skip > 0) {
        send_bands(chunk.value_pointer() + window.skip * channels_, window.keep);
        return;
    }
    // The chunk goes on from its start: its storage moves to the writer, uncopied.
    BlockQueue::Block block = chunk.take_values();
    block.resize(window.keep * channels_);
    if (!filtered_.push(std::move(block)))
        throw failure(input_ + ": stopped");  // the writer failed and says why
}

}  // namespace tessivane
