/*
 * Runs stereo audio through a DSP instance and cuts the result to a track's length. Both push
 * overloads fill the one reused list, and pass_on lets the instance rewrite it, then checks each
 * chunk before the sink sees it. The aligner keeps only running counts, so blocks must reach it in
 * order, with finish after the last one.
 */
#include "cli/host/crossover_stream.h"

#include <algorithm>
#include <vector>

#include "cli/common/tool_error.h"

namespace tessivane {

void CrossoverStream::push(const double* stereo, std::size_t frames, std::uint32_t rate, bool track_ends,
                           const BandSink& sink)
{
    // A push that threw leaves its chunks behind, so the list is emptied here as well as at the
    // end.
    list_.clear();
    // Without frames the list stays empty, but the instance is still called and can deliver its
    // tail at a track's end.
    if (frames > 0)
        list_.add(std::vector<double>(stereo, stereo + frames * stereo_channels), stereo_channels, rate);
    pass_on(rate, track_ends, [&sink](MemoryChunk& chunk) { sink(chunk.value_pointer(), chunk.sample_total()); });
    list_.clear();
}

void CrossoverStream::push(std::vector<double>& stereo, std::uint32_t rate, bool track_ends, const ChunkSink& sink)
{
    list_.clear();
    if (!stereo.empty())
        list_.add(std::move(stereo), stereo_channels, rate);
    pass_on(rate, track_ends, sink);
    // The first chunk's storage goes back to the caller for the next push.
    stereo = list_.item_count() > 0 ? list_.chunk(0).take_values() : std::vector<double>();
    list_.clear();
}

void CrossoverStream::pass_on(std::uint32_t rate, bool track_ends, const ChunkSink& sink)
{
    dsp_.process_list(&list_, nullptr, track_ends ? TRACK_ENDS : 0);
    for (std::uint32_t i = 0; i < list_.item_count(); ++i) {
        MemoryChunk& chunk = list_.chunk(i);
        if (chunk.channel_count() != band_channels || chunk.rate() != rate)
            throw failure("the component handed back " + std::to_string(chunk.channel_count()) + "-channel audio at " +
                          std::to_string(chunk.rate()) + " Hz for stereo at " + std::to_string(rate) +
                          " Hz instead of the six band channels: the module is not a working tessivaneF3 component");
        // Widened before multiplying, so a huge sample count cannot wrap around and pass.
        if (std::size_t(chunk.sample_total()) * band_channels > chunk.value_capacity())
            throw failure("the component handed back a chunk that claims more samples than it holds");
        sink(chunk);
    }
}

// With a lead of 100 and a length of 1000, a first block of 256 gives skip 100 and keep 156,
// leaving 844 to pass on.
TrackAligner::Window TrackAligner::next(std::size_t frames)
{
    Window window;
    window.skip = static_cast<std::size_t>(std::min<std::uint64_t>(lead_, frames));
    lead_ -= window.skip;
    window.keep = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, frames - window.skip));
    // The unlimited value is a marker and must not be counted down.
    if (remaining_ != unlimited)
        remaining_ -= window.keep;
    passed_ += window.keep;
    return window;
}

void TrackAligner::take(const double* interleaved, std::size_t frames, const BandSink& sink)
{
    const Window window = next(frames);
    if (window.keep > 0)
        sink(interleaved + window.skip * channels_, window.keep);
}

std::uint64_t TrackAligner::finish(const BandSink& sink)
{
    const std::uint64_t before = passed_;
    if (remaining_ != unlimited && remaining_ > 0) {
        // One buffer of at most 4096 frames is reused: 10000 missing frames go out as 4096, 4096
        // and 1808.
        const std::vector<double> silence(static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, 4096)) *
                                          channels_);
        while (remaining_ > 0) {
            const std::size_t frames = static_cast<std::size_t>(
                std::min<std::uint64_t>(remaining_, silence.size() / channels_));
            sink(silence.data(), frames);
            remaining_ -= frames;
            passed_ += frames;
        }
    }
    return passed_ - before;
}

}  // namespace tessivane
