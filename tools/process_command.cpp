// `tessivane process`: stereo (or mono) files through the component into six band channels.
//
// Each file runs as three threads joined by bounded queues: a reader that decodes chunks, the
// crossover that hands them to the component and lines its output up with the input, and a
// writer that encodes; so reading and writing overlap the crossover and a job holds a few
// blocks in memory whatever its length.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "tools/audio_files.h"
#include "tools/audio_writer.h"
#include "tools/block_queue.h"
#include "tools/commands.h"
#include "tools/component_module.h"
#include "tools/crossover_settings.h"
#include "tools/crossover_stream.h"
#include "tools/crossover_warnings.h"
#include "tools/progress_bar.h"
#include "tools/sample_rates.h"
#include "tools/tool_error.h"

namespace tessivane {

namespace {

// The order is that of the interleaved samples: band b has its left channel at 2b and its right at
// 2b + 1, which the split into three files relies on.
const std::vector<std::string> band_channel_names = {"LowL", "LowR", "MidL", "MidR", "HighL", "HighR"};
const std::vector<std::string> stereo_channel_names = {"L", "R"};
constexpr std::size_t queue_blocks = 8;
// Blocks of large chunks are fewer in flight: a queue holds about this many bytes at most
// (but always two blocks), so that the largest chunk costs memory in hundreds of MB, not GB.
constexpr std::size_t queue_bytes = std::size_t(64) << 20;

std::size_t queue_blocks_for(std::uint32_t chunk)
{
    // The chunk must be at least 1, or the division below fails; parse_chunk_option sees to that.
    // With six channels of doubles, a chunk of 4096 takes 196608 bytes, so 341 blocks would fit
    // and the clamp gives 8. The largest chunk takes 50331648 bytes, so only one would fit and the
    // clamp gives 2.
    const std::size_t block_bytes = std::size_t(chunk) * band_channels * sizeof(double);
    return std::clamp<std::size_t>(queue_bytes / block_bytes, 2, queue_blocks);
}

// One input and the file (or, with --split, the three files) it becomes.
struct Job {
    std::string input;
    std::vector<std::string> outputs;
    // Null for an input that can be opened again; process() then opens it itself.
    std::shared_ptr<AudioReader> opened;  // an input that can be read only once, opened by the checks
    std::uint32_t rate = 0;
};

std::string file_name_of(const std::string& path)
{
    // A path without a slash is a name already; one that ends in a slash gives an empty name.
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string without_extension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot counts only inside the last path component and not as its first character, so "a.b/c"
    // and "x/.wav" stay whole. Without a slash, npos + 1 wraps to 0, so the last test also covers
    // a bare ".wav".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return path;
    return path.substr(0, dot);
}

std::string extension_with_dot(const std::string& path)
{
    // The stem is a prefix of the path, so what follows it is the extension with its dot, or
    // nothing: ".wav" for "mix.wav", empty for "mix".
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
    // The order of band_names becomes that of the writers, which process() indexes by band.
    // "out/mix.wav" gives "out/mix.low.wav" first.
    for (const char* band : band_names)
        outputs.push_back(stem + "." + band + extension);
    return outputs;
}

// Turns the options into one job per input, in the order given, and refuses contradictory options.
// It runs before the module is loaded or an input is opened, so a mistake on the command line
// costs no work.
std::vector<Job> plan_jobs(const ProcessOptions& options)
{
    // A second KEY=VALUE after one -s lands among the inputs.
    for (const std::string& input : options.inputs)
        if (input.find('=') != std::string::npos && !path_exists(input))
            throw usage_error("process: '" + input + "' is no file; one -s takes one KEY=VALUE, so write -s before each");
    // The two tests are equal when both options are missing and when both are given, so one
    // comparison refuses both cases.
    if (options.output.empty() == options.out_dir.empty())
        throw usage_error("process: give either -o FILE (one input) or -d FOLDER (any number of inputs)");
    if (!options.output.empty() && options.inputs.size() != 1)
        throw usage_error("process: -o names one output file; use -d FOLDER for " +
                          std::to_string(options.inputs.size()) + " inputs");
    if (options.output == "-" && options.split)
        throw usage_error("process: --split writes three files, which standard output cannot be; name one with -o");
    if (!options.output.empty() && options.split && is_null_device(options.output))
        throw usage_error("process: --split writes three files beside " + options.output +
                          "; leave out --split for a run that writes nothing");
    if (options.jobs == 0)
        throw usage_error("-j: at least one job");
    if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1)
        throw usage_error("process: standard input (-) can be read only once");
    std::vector<Job> jobs;
    std::set<std::string> seen;
    // A type given explicitly also decides the extension of the names made in the output folder.
    const std::string extension = options.type.empty() ? options.extension : options.type;
    for (const std::string& input : options.inputs) {
        // The folder and extension of the input are dropped, so "a/x.wav" and "b/x.flac" lead to
        // the same name in the output folder; the check below refuses the second.
        const std::string stem = input == "-" ? "stdin" : without_extension(file_name_of(input));
        const std::string base = !options.output.empty() ? options.output : path_in(options.out_dir, stem + "." + extension);
        Job job{input, outputs_for(base, options.split), nullptr};
        // Names are compared through canonical_destination, not as typed, and across all jobs so
        // far. With parallel jobs, two writers on one destination would otherwise run at the same
        // time.
        for (const std::string& output : job.outputs)
            if (output != "-" && !seen.insert(canonical_destination(output)).second)
                throw usage_error(output + ": two inputs would both be written here");
        jobs.push_back(std::move(job));
    }
    return jobs;
}

void require_stereo_or_mono(const AudioReader& reader)
{
    if (reader.channels() == stereo_channels || reader.channels() == 1)
        return;
    throw failure(reader.name() + ": has " + std::to_string(reader.channels()) +
                  " channels; the crossover takes stereo (2 channels) or mono (1, crossed over as dual mono)");
}

void require_rate(const AudioReader& reader)
{
    if (!rate_in_range(reader.rate()))
        throw failure(reader.name() + ": its rate of " + std::to_string(reader.rate()) +
                      " Hz is outside the rates the crossover takes, " + rate_range_text());
}

// Refuses settings whose filter bank the component cannot build at `rate`.
void require_buildable(const CrossoverSettings& settings, std::uint32_t rate, const std::string& name)
{
    // The size of the bank depends on the rate, so check_jobs asks this for each input and not
    // once for the run.
    const BankGeometry bank = settings.bank(rate);
    if (bank.buildable())
        return;
    throw failure(name + ": at " + std::to_string(rate) + " Hz these settings need filter blocks of " +
                  std::to_string(bank.block_length) + " samples (kernel span " + std::to_string(bank.kernel_span) +
                  "), above the component's limit of " + std::to_string(max_block_length) +
                  "; reduce the tap counts or the delays");
}

std::string decibels(double level)
{
    char text[32];
    // A peak of zero has no logarithm and prints as "-inf dBFS"; 1.0 is "+0.0 dBFS" and 2.0 is
    // "+6.0 dBFS".
    std::snprintf(text, sizeof text, "%+.1f dBFS", level > 0.0 ? 20.0 * std::log10(level) : -INFINITY);
    return text;
}

std::string position(std::uint64_t frame, std::uint32_t rate)
{
    char text[64];
    // A rate of 0 gives 0 seconds instead of a division by zero. Sample 88200 at 44100 Hz reads
    // "sample 88200 (2.000 s)".
    std::snprintf(text, sizeof text, "sample %llu (%.3f s)", static_cast<unsigned long long>(frame),
                  rate > 0 ? static_cast<double>(frame) / rate : 0.0);
    return text;
}

// What the aligned output's length will be, where the input's is known.
std::optional<std::uint64_t> expected_output_frames(const std::optional<std::uint64_t>& input_frames,
                                                    const BankGeometry& bank, bool as_player)
{
    if (!input_frames)
        return std::nullopt;
    // The player's view keeps the delay in front and the tail behind, even for an empty input. The
    // block length is widened before it is doubled, so the product cannot overflow 32 bits.
    if (as_player)
        return *input_frames + bank.kernel_span + 2 * std::uint64_t(bank.block_length);
    // This must agree with the length process() gives the aligner: 1000 samples with a largest
    // delay of 20 come out as 1020, and an empty input stays empty.
    return *input_frames == 0 ? 0 : *input_frames + bank.largest_delay;
}

// Runs `body` on a thread of its own and keeps what it threw for the one who joins it.
class Worker {
public:
    template <class Body>
    explicit Worker(Body body)
        : thread_([this, body]() mutable {
              // An exception that leaves a thread's function ends the whole program through
              // std::terminate, so whatever is thrown is caught and kept here.
              try {
                  body();
              } catch (...) {
                  error_ = std::current_exception();
              }
              finished_ = true;
          })
    {
    }
    // Joining here keeps the thread from outliving the locals its body holds by reference,
    // whichever way the scope is left; destroying a std::thread still joinable would end the
    // program.
    ~Worker() { join(); }
    // After a signal, the thread is sent the signal again until it ends, so that a system
    // call it waits in (a read from a stalled pipe) returns EINTR and it sees the interruption.
    void join()
    {
        // Makes a second call harmless: process() joins at the point where it needs the result,
        // and the destructor joins again.
        if (!thread_.joinable())
            return;
        // The thread may end between the test and the signal. Its handle is still valid then,
        // because it is joined only after this loop.
        while (interrupted() && !finished_) {
            ::pthread_kill(thread_.native_handle(), interruption_signal());
            std::this_thread::sleep_for(BlockQueue::stop_poll);
        }
        thread_.join();
    }
    // Read this only after join(): error_ has no lock, and it is the join that makes the thread's
    // write visible.
    std::exception_ptr error() const { return error_; }

private:
    std::exception_ptr error_;
    std::atomic<bool> finished_{false};
    // Declared last on purpose. Members are built in this order, and the thread starts at once, so
    // error_ and finished_ must exist before it.
    std::thread thread_;
};

// One Processor serves all the worker threads of a run. Each caller brings its own DspInstance,
// while the progress bar and the mutex for reports are shared. Most of what it is built from is
// held by reference and must outlive it.
class Processor {
public:
    Processor(const CommonOptions& common, const ProcessOptions& options, const CrossoverSettings& settings,
              SampleFormat format, const RawFormat& raw, ProgressBar& progress)
        : common_(common), options_(options), settings_(settings), format_(format), raw_(raw), progress_(progress)
    {
    }

    // Runs one job through `dsp`; returns false when it failed (reported already).
    bool run(Job& job, DspInstance& dsp)
    {
        try {
            return process(job, dsp);
        } catch (const ToolError& error) {
            // The instance goes on to this thread's next job, so what is left of the failed track
            // must not stay in its stream.
            dsp.reset_stream();
            if (!interrupted())  // reported once, by main
                report("tessivane: " + std::string(error.what()), stderr);
            return false;
        } catch (const std::exception& error) {
            // Nothing may leave a worker thread; the job fails and the others go on.
            dsp.reset_stream();
            // An exception that is not a ToolError need not say which file it concerns, so the
            // input's name is put in front.
            report("tessivane: " + job.input + ": " + error.what(), stderr);
            return false;
        }
    }

    void report(const std::string& line, std::FILE* stream)
    {
        // Parallel jobs report through here, and the lock keeps their lines whole and apart.
        std::lock_guard<std::mutex> lock(report_mutex_);
        // Returns to the start of the line and erases it, so that the message does not land in the
        // middle of the progress bar.
        if (progress_.shown())
            std::fputs("\r\033[K", stderr);
        std::fputs((line + "\n").c_str(), stream);
        std::fflush(stream);
    }

private:
    // Runs the track on three threads, this one being the crossover. Blocks go from the reader
    // through `decoded` to the crossover, through `filtered` to the writer, and back to the reader
    // as spares. Returns false only for a truncated input, whose output is still committed; other
    // failures throw. The writers and queues are declared before the two workers, so they are
    // destroyed after those threads have been joined.
    bool process(Job& job, DspInstance& dsp)
    {
        const auto started = std::chrono::steady_clock::now();
        // Unless the checks kept their reader, the file is opened anew, so channels and rate are
        // tested again on what it holds now. Moving the kept reader out of the job lets it go when
        // this function ends.
        std::shared_ptr<AudioReader> reader = job.opened ? std::move(job.opened) : std::make_shared<AudioReader>(job.input, raw_);
        require_stereo_or_mono(*reader);
        require_rate(*reader);
        const std::uint32_t rate = reader->rate();
        const bool mono = reader->channels() == 1;
        const BankGeometry bank = settings_.bank(rate);
        const Existing existing = common_.force ? Existing::replace : Existing::refuse;
        OutputRequest request{options_.type, format_, reader->natural_format(),
                              expected_output_frames(reader->frames(), bank, options_.as_player)};
        std::vector<std::unique_ptr<AudioWriter>> writers;
        for (const std::string& output : job.outputs)
            writers.push_back(std::make_unique<AudioWriter>(
                output, options_.split ? stereo_channel_names : band_channel_names, rate, request, existing,
                !options_.split, reader->tags(), options_.dither));

        // Every wait between the threads ends on SIGINT, SIGTERM or SIGHUP.
        BlockQueue decoded(queue_blocks_for(options_.chunk), interrupted);
        BlockQueue filtered(queue_blocks_for(options_.chunk), interrupted);
        // Tells the crossover thread that a refused push has its cause in the writer, whose own
        // exception is the one worth reporting.
        std::atomic<bool> write_failed{false};
        // Whatever ends this job early stops the other threads before they are joined.
        struct Stopper {
            BlockQueue& a;
            BlockQueue& b;
            ~Stopper()
            {
                // Without this, a reader waiting for room or a writer waiting for a block would
                // never end, and the Worker destructors would wait with it. The object lives in
                // the inner block below, so it goes before the workers do. After a normal run both
                // threads have been joined already.
                a.abort();
                b.abort();
            }
        };

        Worker reading([&] {
            // A reader that fails stops the crossover's wait for its next block.
            struct AbortUnlessDone {
                BlockQueue& queue;
                // Stays false when the reader throws or leaves early because a push was refused;
                // only the regular end of the loop sets it.
                bool done = false;
                ~AbortUnlessDone()
                {
                    if (!done)
                        queue.abort();
                }
            } abort_unless_done{decoded};
            std::vector<double> mono_frames;
            for (;;) {
                BlockQueue::Block block = decoded.spare();
                // Room for the six channels the component writes into the same storage.
                block.reserve(std::size_t(options_.chunk) * band_channels);
                // Sized for a full chunk because the reader writes straight into it; once the
                // count is known it is cut to what was read.
                block.resize(std::size_t(options_.chunk) * stereo_channels);
                std::size_t got = 0;
                if (mono) {
                    mono_frames.resize(options_.chunk);
                    got = reader->read(mono_frames.data(), options_.chunk);
                    // Mono goes to both sides at full level, as the component is fed stereo frames
                    // here.
                    for (std::size_t i = 0; i < got; ++i)
                        block[2 * i] = block[2 * i + 1] = mono_frames[i];
                } else {
                    got = reader->read(block.data(), options_.chunk);
                }
                // An interrupted read leaves the loop just like the end of the input does. The
                // crossover thread therefore checks for the interruption itself before it takes
                // the track as complete.
                if (got == 0 || interrupted())
                    break;
                // If the reads are filled, 10000 frames in chunks of 4096 arrive as blocks of
                // 4096, 4096 and 1808.
                block.resize(got * stereo_channels);
                if (!decoded.push(std::move(block)))
                    return;
            }
            // Closing marks a complete track, while aborting marks a failure. The flag is set
            // after it so that the guard does not turn a good end into a failed one.
            decoded.close();
            abort_unless_done.done = true;
        });
        Worker writing([&] {
            std::vector<double> pair;
            BlockQueue::Block block;
            try {
                while (filtered.pop(block)) {
                    const std::size_t frames = block.size() / band_channels;
                    if (!options_.split) {
                        writers[0]->write(block.data(), frames);
                    } else {
                        // Each band's pair is picked out of the frames of six: mid, band 1, takes
                        // values 2 and 3 of each frame. The one buffer is reused for all three
                        // files.
                        pair.resize(frames * stereo_channels);
                        for (int band = 0; band < band_count; ++band) {
                            for (std::size_t i = 0; i < frames; ++i)
                                for (std::uint32_t c = 0; c < stereo_channels; ++c)
                                    pair[i * stereo_channels + c] = block[i * band_channels + 2 * band + c];
                            writers[band]->write(pair.data(), frames);
                        }
                    }
                    // Back to the reader: the block has room for six channels, as its chunks need.
                    decoded.recycle(std::move(block));
                }
            } catch (...) {
                // The flag must be set before the queues are aborted. The abort makes the
                // crossover's push fail, and its handler then looks at the flag to find out whose
                // exception to pass on.
                write_failed = true;
                filtered.abort();
                decoded.abort();
                // Worker keeps the exception until the crossover thread has joined and can rethrow
                // it.
                throw;
            }
        });

        std::uint64_t input_frames = 0;
        // The delay common to all bands is cut from the front, except in the player's view, where
        // it stays. The length is open until the last block of the input has been seen.
        TrackAligner aligner(options_.as_player ? 0 : bank.common_delay, TrackAligner::unlimited);
        {
            Stopper stopper{decoded, filtered};
            // Copies its samples, so it also suits data that is not a whole chunk: a chunk cut at
            // the front, and what the aligner adds at the end.
            const BandSink write = [&](const double* interleaved, std::size_t frames) {
                BlockQueue::Block block = decoded.spare();  // the writer hands its blocks back there
                block.assign(interleaved, interleaved + frames * band_channels);
                if (!filtered.push(std::move(block)))
                    throw failure(job.input + ": stopped");  // the writer failed and says why
            };
            const ChunkSink align = [&](MemoryChunk& chunk) {
                const TrackAligner::Window window = aligner.next(chunk.sample_total());
                // Nothing of this chunk belongs in the output, for instance because it lies
                // entirely within the delay being cut.
                if (window.keep == 0)
                    return;
                // What is kept starts inside the chunk's storage, so it has to be copied. A skip
                // of 1000 frames starts at value 6000, as a frame holds six values.
                if (window.skip > 0) {
                    write(chunk.value_pointer() + window.skip * band_channels, window.keep);
                    return;
                }
                // The chunk goes on from its start: its storage moves to the writer, uncopied.
                BlockQueue::Block block = chunk.take_values();
                // Cuts off the frames after the end of the aligned track.
                block.resize(window.keep * band_channels);
                if (!filtered.push(std::move(block)))
                    throw failure(job.input + ": stopped");  // the writer failed and says why
            };
            CrossoverStream stream(dsp);
            BlockQueue::Block current;
            BlockQueue::Block next;
            // False for an input without samples. The loop below still runs once then, with no
            // frames and marked as last, so the stream is ended in that case too.
            bool have = decoded.pop(current);
            try {
                for (;;) {
                    stop_if_interrupted();
                    // Read ahead, so that the list with the track's last chunk carries TRACK_ENDS.
                    const bool have_next = have && decoded.pop(next);
                    const std::size_t frames = have ? current.size() / stereo_channels : 0;
                    input_frames += frames;
                    // The last block is known only once the attempt to read another has failed,
                    // which is why the loop runs one block ahead of the crossover.
                    const bool last = !have_next;
                    // Has to come before the push, because that push may already deliver output
                    // past the end. An input of 10000 samples with a largest delay of 50 is cut at
                    // 10050.
                    if (last && !options_.as_player)
                        aligner.set_length(input_frames == 0 ? 0 : input_frames + bank.largest_delay);
                    stream.push(current, rate, last, align);
                    progress_.add(frames, rate);
                    if (last)
                        break;
                    // The finished block goes back as a spare before the one read ahead takes its
                    // place, so its storage is used again.
                    decoded.recycle(std::move(current));
                    current = std::move(next);
                    have = true;
                }
                // An interrupted reader closes its queue as if the input had ended. Without this
                // check the shortened track would be padded and finished like a whole one.
                stop_if_interrupted();
                reading.join();
                // A failed reader also makes pop() return false, which looks like the end of the
                // track to the loop above. Its exception is passed on before the aligner finishes.
                if (reading.error())
                    std::rethrow_exception(reading.error());
                // Fills up whatever is missing from the expected length. For an input with
                // samples, any padding means that the component gave back too little, which is
                // treated as a failure to get its memory.
                const std::uint64_t padded = aligner.finish(write);
                if (padded > 0 && input_frames > 0)
                    throw failure(reader->name() + ": nothing was written: " + bank_memory_message(rate, bank));
                // Only now, since finishing the aligner may still push blocks. The writer works
                // through what is queued and then ends, so the join waits for the last write.
                filtered.close();
                writing.join();
            } catch (...) {
                // The exception caught here is then just the consequence of a refused push. The
                // writer's thread is joined first, because its error may be read only after that.
                if (write_failed) {
                    writing.join();
                    std::rethrow_exception(writing.error());
                }
                throw;
            }
        }
        reading.join();
        writing.join();
        stop_if_interrupted();
        if (reading.error())
            std::rethrow_exception(reading.error());
        // The writer can fail on the last blocks, when the crossover has nothing left to push and
        // so has not noticed. This is where such a failure comes out.
        if (writing.error())
            std::rethrow_exception(writing.error());
        // Committing waits until both threads have ended without an error and no interruption is
        // pending.
        for (auto& writer : writers)
            writer->commit();

        const auto truncated = reader->truncated_from();
        // Standard output may be carrying the audio itself.
        std::FILE* const summary_stream = job.outputs[0] == "-" ? stderr : stdout;
        if (!common_.quiet)
            report(summary(job, *reader, *writers[0], rate, bank, aligner.passed()), summary_stream);
        if (common_.verbose)
            report(details(*reader, rate, bank, std::chrono::steady_clock::now() - started), summary_stream);
        for (std::uint32_t c = 0; c < reader->channels(); ++c) {
            const NonFiniteSamples& found = reader->non_finite()[c];
            if (found.count > 0)
                report("tessivane: warning: " + reader->name() + ": channel " +
                           (mono ? std::string("1") : stereo_channel_names[c]) + " holds " + std::to_string(found.count) +
                           (found.count == 1 ? " damaged sample (NaN, infinity or beyond ±1e18), at "
                                             : " damaged samples (NaN, infinity or beyond ±1e18), the first at ") +
                           position(found.first_frame, rate) +
                           (found.count == 1 ? "; it was crossed over as silence" : "; they were crossed over as silence"),
                       stderr);
        }
        for (auto& writer : writers)
            for (const ChannelOvers& channel : writer->overs()) {
                if (channel.overs > 0)
                    report("tessivane: warning: " + writer->destination() + ": " + channel.channel +
                               (writer->integer_format() ? " clipped in " : " over 0 dBFS in ") +
                               std::to_string(channel.overs) + " samples (peak " + decibels(channel.peak) + ")",
                           stderr);
                if (channel.non_finite > 0)
                    report("tessivane: warning: " + writer->destination() + ": " + channel.channel + ": " +
                               std::to_string(channel.non_finite) + " values were not finite and were written as silence",
                           stderr);
            }
        // The output has been committed with what could be read. The job still counts as failed,
        // so the exit code shows it and, without --keep-going, no further files are begun.
        if (truncated) {
            report("tessivane: " + reader->name() + ": truncated: its header gives " + std::to_string(*truncated) +
                       " samples, only " + std::to_string(reader->frames_read()) + " could be read; the output holds those",
                   stderr);
            return false;
        }
        return true;
    }

    std::string summary(const Job& job, const AudioReader& reader, const AudioWriter& writer, std::uint32_t rate,
                        const BankGeometry& bank, std::uint64_t frames) const
    {
        std::string targets;
        for (const std::string& output : job.outputs)
            targets += (targets.empty() ? "" : ", ") + (output == "-" ? std::string("standard output") : output);
        if (writer.null_sink())
            targets += " (the null device: nothing written)";
        char detail[400];
        // The count is that of the samples written, tail included, not that of the samples read.
        std::snprintf(detail, sizeof detail, "%s, %u Hz, %llu samples (%.3f s), %s",
                      options_.split ? "3 stereo files" : "6 channels LowL LowR MidL MidR HighL HighR", rate,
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
            // Only the first word of the format's name goes into the note; a name without a space
            // is used whole.
            notes += "; tags " + writer.format_name().substr(0, writer.format_name().find(' ')) +
                     " cannot hold, left out: " + names;
        }
        char timing[200];
        // The player's view still holds the full latency of each band. In an aligned output the
        // common part has been cut, so only the delays between the bands are named.
        if (options_.as_player)
            std::snprintf(timing, sizeof timing, "as the player gets it: bands %u / %u / %u samples late",
                          bank.band_latency(0), bank.band_latency(1), bank.band_latency(2));
        else
            std::snprintf(timing, sizeof timing, "aligned to the input, band delays %u / %u / %u samples",
                          bank.delays[0], bank.delays[1], bank.delays[2]);
        return reader.name() + " -> " + targets + ": " + detail + notes + "; " + timing;
    }

    // A FLAC input's tags are its Vorbis comments, which hold the text tags libsndfile maps.
    static std::size_t text_tag_count(const AudioTags& tags)
    {
        // Counts one of the two lists and never their sum, so a tag present in both is not counted
        // twice.
        return tags.comments.empty() ? tags.strings.size() : tags.comments.size();
    }

    // The lines --verbose adds below a file's summary.
    std::string details(const AudioReader& reader, std::uint32_t rate, const BankGeometry& bank, std::chrono::steady_clock::duration taken) const
    {
        char line[400];
        std::snprintf(line, sizeof line, "  input: %s, %u Hz, %llu samples read, %zu text tags\n",
                      reader.channels() == 1 ? "mono" : "stereo", rate,
                      static_cast<unsigned long long>(reader.frames_read()), text_tag_count(reader.tags()));
        std::string text = line;
        std::snprintf(line, sizeof line,
                      "  filters at %u Hz: taps %u / %u / %u, kernel span %u, block %u; the player gets the bands "
                      "%u / %u / %u samples late\n",
                      rate, bank.taps[0], bank.taps[1], bank.taps[2], bank.kernel_span, bank.block_length,
                      bank.band_latency(0), bank.band_latency(1), bank.band_latency(2));
        text += line;
        const double seconds = std::chrono::duration<double>(taken).count();
        // Speed is measured on the samples read: 60 s of audio done in 0.5 s is 120.0 x real time.
        const double audio_seconds = static_cast<double>(reader.frames_read()) / rate;
        std::snprintf(line, sizeof line, "  took %.3f s, %.1f x real time", seconds,
                      seconds > 0.0 ? audio_seconds / seconds : 0.0);
        return text + line;
    }

    const CommonOptions& common_;
    const ProcessOptions& options_;
    const CrossoverSettings& settings_;
    SampleFormat format_;
    const RawFormat& raw_;
    ProgressBar& progress_;
    std::mutex report_mutex_;
};

// Opens every input and checks it and its outputs before any audio is processed: channels,
// rate, a buildable filter bank, outputs that are neither inputs nor anything but regular
// files. Returns the total audio length in seconds. With --keep-going a job that fails a check
// is reported and left out; otherwise the first failure ends the run.
double check_jobs(std::vector<Job>& jobs, const CommonOptions& common, const ProcessOptions& options,
                  SampleFormat format, const RawFormat& raw, const CrossoverSettings& settings, bool& some_failed)
{
    // Collected in a pass of its own before any check, since the output of the first job may be
    // the input of the last. Files are matched by identity and not by path, and standard input has
    // none to record.
    std::map<FileIdentity, std::string> inputs;
    for (const Job& job : jobs)
        if (job.input != "-")
            if (const auto identity = file_identity(job.input))
                inputs.emplace(*identity, job.input);
    double seconds = 0.0;
    std::vector<Job> kept;
    for (Job& job : jobs) {
        try {
            // Unless it is kept below, this reader goes out of scope after the checks, so a long
            // list of inputs does not hold all its files open.
            auto reader = std::make_shared<AudioReader>(job.input, raw);
            require_stereo_or_mono(*reader);
            require_rate(*reader);
            require_buildable(settings, reader->rate(), reader->name());
            const BankGeometry bank = settings.bank(reader->rate());
            const OutputRequest request{options.type, format, reader->natural_format(),
                                        expected_output_frames(reader->frames(), bank, options.as_player)};
            for (const std::string& output : job.outputs) {
                // The channel count has to match what process() will write: two in each of the
                // three files, or six in one.
                choose_output(output, options.split ? 2 : 6, reader->rate(), request);
                if (output == "-" || is_null_device(output))
                    continue;
                // Comes before the test for --force, so that option cannot get past it.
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
            // An input of unknown length adds nothing, so the total can fall short of the real
            // one.
            seconds += static_cast<double>(reader->frames().value_or(0)) / reader->rate();
            // Standard input, a pipe or a FIFO can be read only once: the job keeps this reader.
            if (reader->read_once())
                job.opened = std::move(reader);
            // Jobs are moved to a new list as they pass, which keeps their order and leaves out
            // the ones that failed.
            kept.push_back(std::move(job));
        } catch (const ToolError& error) {
            // An interruption ends the run even with --keep-going; it is not a fault of the one
            // file.
            if (!options.keep_going || interrupted())
                throw;
            std::fprintf(stderr, "tessivane: %s; skipped\n", error.what());
            // Remembered for the exit code, as a job left out here never reaches the processor.
            some_failed = true;
        }
    }
    jobs = std::move(kept);
    return seconds;
}

}  // namespace

std::uint32_t parse_chunk_option(const std::string& text)
{
    // Only plain digits count. std::stoull on its own would also take a leading blank or sign and
    // stop quietly at the first other character, so " 5", "-5" and "4k" are refused first.
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    const std::string range = "a chunk is 1 to " + std::to_string(max_chunk) + " samples (2^20)";
    if (digits == 0 || digits != text.size())
        throw usage_error("--chunk " + text + ": expected a whole number of samples; " + range);
    // Past seven digits it is beyond the range whatever they are.
    const unsigned long long value = digits > 7 ? max_chunk + 1ull : std::stoull(text);
    // Refuses 0 and 1048577 alike; what passes fits 32 bits, so the cast below loses nothing.
    if (value < 1 || value > max_chunk)
        throw usage_error("--chunk " + text + ": " + range);
    return static_cast<std::uint32_t>(value);
}

// The order matters: the plan, the module and its settings, and the checks of all inputs come
// before the output folder is made and processing starts. A run refused by a check therefore
// leaves no new folder behind.
int run_process(const CommonOptions& common, const ProcessOptions& options)
{
    std::vector<Job> jobs = plan_jobs(options);
    const SampleFormat format = options.format.empty() ? SampleFormat::automatic : parse_sample_format(options.format);
    const RawFormat raw = parse_raw_format(options.input_type, options.raw_rate, options.raw_channels,
                                           options.raw_encoding, options.raw_bits, options.raw_endian);

    ComponentModule module(module_path(common));
    const CrossoverSettings settings = read_crossover_settings(load_run_settings(module, common.settings));
    if (common.verbose)
        std::fputs(run_sources(common).c_str(), options.output == "-" ? stderr : stdout);
    bool some_failed = false;
    const double total_seconds = check_jobs(jobs, common, options, format, raw, settings, some_failed);
    // Measuring the high band runs the component, so the warnings are worked out once for each
    // distinct rate and not for each file.
    std::set<std::uint32_t> rates;
    for (const Job& job : jobs)
        if (rates.insert(job.rate).second)
            for (const std::string& warning : crossover_warnings(settings, job.rate, module))
                std::fprintf(stderr, "tessivane: warning: %s\n", warning.c_str());
    if (!options.out_dir.empty())
        make_folder(options.out_dir);

    // More threads than jobs would stand idle: -j 8 with 3 files starts 3. The inner maximum keeps
    // one thread when the checks have left no job at all.
    const unsigned threads = std::min<unsigned>(options.jobs, static_cast<unsigned>(std::max<std::size_t>(jobs.size(), 1)));
    // Declared after the module, so the instances are destroyed before it. They are all created
    // here, before any file is processed.
    std::vector<DspHandle> instances;
    for (unsigned i = 0; i < threads; ++i)
        instances.push_back(module.create_dsp());

    // Starts out false when the checks left a job out, so the run reports failure even if all the
    // remaining jobs succeed.
    std::atomic<bool> all_done{!some_failed};
    std::atomic<bool> stop{false};
    {
        // The block ends the life of the progress bar before the final check for an interruption
        // and the exit code.
        ProgressBar progress(total_seconds, common.quiet);
        Processor processor(common, options, settings, format, raw, progress);
        // j picks the job and t the instance. No two threads share either, so neither needs a
        // lock.
        const auto run_job = [&](std::size_t j, unsigned t) {
            if (!processor.run(jobs[j], *instances[t])) {
                all_done = false;
                if (!options.keep_going)
                    stop = true;  // the files not yet begun are left alone
            }
        };
        if (threads == 1) {
            // One instance plays the files one after the other, as the player plays an album.
            for (std::size_t j = 0; j < jobs.size() && !interrupted() && !stop; ++j)
                run_job(j, 0);
        } else {
            // The increment is atomic, so no index is handed out twice, and a thread that finishes
            // early simply takes the next file. A thread that finds the index past the end, or the
            // stop flag set, leaves its loop; a job already begun is finished.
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
    // An interruption takes precedence over the exit code, even when the jobs that did run were
    // successful.
    stop_if_interrupted();
    return all_done ? 0 : exit_failure_code;
}

}  // namespace tessivane
