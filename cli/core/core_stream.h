// Two or four bands (any band count the core takes) played on the core directly: the block
// engine (dsp/crossover.h) prepared from the speaker's kernels, then its gains and its mono
// band, as the component plays its three bands.
//
// CoreStream takes stereo chunks and hands back what the engine writes for them, 2 × bands
// channels a frame, a band's left then its right, lowest band first; at a track's end the
// engine's drain follows (the withheld input and the filters' ringing) and the stream starts
// afresh, as the component does on TRACK_ENDS. Its output thus has the component's timing:
// sample k of band b belongs to input sample k − common_delay − delay_b, in whole blocks, so a
// TrackAligner (cli/host/crossover_stream.h) that drops common_delay samples and keeps input
// length + largest delay lines it up with the input as it does the component's, band delays
// kept.
//
// The gains (BAND.gain: 0 mutes, a negative gain inverts, ±24 dB at most) and the mono bands
// are applied after the engine, by dsp/band_gains.h; nothing but finite values leaves.
//
// Threading: one object per thread; distinct objects share nothing.
#ifndef TESSIVANE_CLI_CORE_CORE_STREAM_H
#define TESSIVANE_CLI_CORE_CORE_STREAM_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dsp/band_design.h"
#include "dsp/crossover.h"
#include "settings/speaker_settings.h"

namespace tessivane {

class CoreStream {
public:
    // Designs `speaker`'s kernels at `rate` and prepares the engine. Throws a failure ToolError
    // saying why when the bank cannot be built: blocks beyond max_block_length, or no memory.
    CoreStream(const SpeakerSettings& speaker, std::uint32_t rate);
    CoreStream(const CoreStream&) = delete;
    CoreStream& operator=(const CoreStream&) = delete;

    const BankGeometry& bank() const { return bank_; }
    int bands() const { return bank_.bands; }
    int channels() const { return bank_.channels(); }
    std::uint32_t rate() const { return rate_; }

    // Takes `frames` interleaved stereo frames (0 is allowed: an empty track's end) and makes
    // `out` the frames the engine wrote for them, channels() values each, gains and mono
    // applied; with `track_ends`, the drain after them, and the stream then starts afresh.
    void push(const double* stereo, std::size_t frames, bool track_ends, std::vector<double>& out);

    // Forgets the stream (the withheld input and the tails); the bank stays.
    void reset() { engine_.reset(); }

private:
    void finish(double* frames, std::uint64_t count);

    std::uint32_t rate_ = 0;
    BankGeometry bank_;
    std::array<double, most_bands> gains_{};
    std::uint32_t mono_bands_ = 0;
    Crossover engine_;
};

// Each band's response to a unit impulse in both channels, played as one whole track at `rate`
// (band b's is output channel 2b, the band's left), from the stream's first output sample: the
// gain, the common centre delay and the band's own delay included, as the component's are
// measured (cli/host/impulse_response.h). Throws as the constructor does.
std::vector<std::vector<double>> core_band_impulses(const SpeakerSettings& speaker, std::uint32_t rate);

// What the bank of `speaker` is at `rate`, without building it.
BankGeometry speaker_geometry(const SpeakerSettings& speaker, std::uint32_t rate);

// The message for a bank whose blocks are beyond the engine's limit at `rate`.
std::string unbuildable_message(const BankGeometry& bank, std::uint32_t rate);

}  // namespace tessivane

#endif
