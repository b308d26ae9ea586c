// Driving a DSP instance the way the player does, and lining its output up with the input.
//
// CrossoverStream hands the instance one stereo chunk per process_list call in an in-memory
// ChunkList, with TRACK_ENDS on the list that holds a track's last chunk, and passes on every
// six-channel chunk the instance leaves in the list, in order.
//
// TrackAligner turns one track's output into the signal a person expects: the instance's
// output sample k of band b belongs to input sample k - common_delay - delay_b, and it delivers
// whole blocks, so the aligner drops the first common_delay samples and keeps
// input length + largest band delay samples. Output sample i then belongs to input sample i
// and the band delays the user set stay in. The core's stream (cli/core/core_stream.h) has the
// same timing for any band count; the aligner takes frames of as many channels as it is told.
//
// Threading: one object per thread, each with its own instance.
#ifndef TESSIVANE_CLI_HOST_CROSSOVER_STREAM_H
#define TESSIVANE_CLI_HOST_CROSSOVER_STREAM_H

#include <cstdint>
#include <functional>
#include <limits>

#include "abi/service_tables.h"
#include "dsp/bands.h"
#include "hostside/memory_chunks.h"

namespace tessivane {


// Receives interleaved band samples (six channels from the component).
using BandSink = std::function<void(const double* interleaved, std::size_t frames)>;
// Receives each six-channel chunk the instance handed back; it may take the chunk's storage.
using ChunkSink = std::function<void(MemoryChunk& chunk)>;

class CrossoverStream {
public:
    explicit CrossoverStream(DspInstance& dsp) : dsp_(dsp) {}

    // Passes `frames` stereo samples at `rate` (may be 0 frames, e.g. an empty track's end)
    // and gives `sink` what comes back. Throws ToolError when the instance hands back anything
    // but six-channel audio at the input's rate.
    void push(const double* stereo, std::size_t frames, std::uint32_t rate, bool track_ends, const BandSink& sink);
    // The same for the stereo samples `stereo` holds, without a copy: the vector becomes the
    // chunk's storage, which the instance refills in place where its capacity allows, and the
    // sink gets each chunk itself. Afterwards `stereo` holds storage for the caller to reuse
    // (its contents are of no meaning; empty where the sink took it).
    void push(std::vector<double>& stereo, std::uint32_t rate, bool track_ends, const ChunkSink& sink);

private:
    void pass_on(std::uint32_t rate, bool track_ends, const ChunkSink& sink);

    DspInstance& dsp_;
    MemoryChunkList list_;
};

class TrackAligner {
public:
    static constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

    // Drops the first `lead` samples, then passes on `length` samples (unlimited: all), of
    // `channels` values each.
    TrackAligner(std::uint64_t lead, std::uint64_t length, int channels = band_channels)
        : lead_(lead), remaining_(length), channels_(static_cast<std::size_t>(channels))
    {
    }

    // Sets how many samples to pass on after the lead, counting those already passed.
    void set_length(std::uint64_t length) { remaining_ = length > passed_ ? length - passed_ : 0; }

    void take(const double* interleaved, std::size_t frames, const BandSink& sink);
    // The part of the next `frames` samples to pass on, counted as passed: the first `skip`
    // are dropped, the `keep` after them go on.
    struct Window {
        std::size_t skip = 0;
        std::size_t keep = 0;
    };
    Window next(std::size_t frames);
    // Completes the track with silence when the instance gave less than `length` after the lead
    // (it gives nothing for an empty track). Returns how many silent samples that took.
    std::uint64_t finish(const BandSink& sink);

    // Samples passed on so far, silence included.
    std::uint64_t passed() const { return passed_; }

private:
    std::uint64_t lead_;
    std::uint64_t remaining_;
    std::uint64_t passed_ = 0;
    std::size_t channels_;
};

}  // namespace tessivane

#endif
