// The DSP instance: the player's table over the crossover, stereo chunks in, six band channels
// out.
//
// The host drives an instance with one ChunkList at a time through process_list on its
// playback thread, never from two threads at once. add_ref and release are interlocked and
// may run on any thread. The settings are read without locks: the gains for each stereo
// chunk, everything else only when a filter bank is built (the first stereo chunk, and every
// change of sample rate).
//
// Output: channels LowL, LowR, MidL, MidR, HighL, HighR, in whole blocks of the bank's block
// length at the input's rate, as the crossover gives them (dsp/crossover.h): band b's output
// sample i is the input convolved with band b's kernel, which carries the common delay plus
// the band's own delay, times the band's gain (dsp/band_gains.h); samples that do not fill a
// block are withheld (reported by latency_seconds) until more arrive or the track ends.
//
// When memory cannot be had, nothing is written through the failed growth: the stereo chunk
// is removed from the list (dropped, never passed on unfiltered), the stream state is reset,
// and the next stereo chunk tries again.
#ifndef TESSIVANE_COMPONENT_CROSSOVER_DSP_H
#define TESSIVANE_COMPONENT_CROSSOVER_DSP_H

#include <cstdint>

#include "abi/service_tables.h"
#include "dsp/crossover.h"
#include "dsp/growable_buffer.h"

namespace tessivane {

// The name shared by the component, its page and its DSP.
extern const char component_display_name[];  // "tessivaneF3"

class CrossoverDsp : public DspInstance {
public:
    CrossoverDsp();
    ~CrossoverDsp();
    CrossoverDsp(const CrossoverDsp&) = delete;
    CrossoverDsp& operator=(const CrossoverDsp&) = delete;

    // The table, in the host's slot order.
    std::int32_t release() override;
    std::int32_t add_ref() override;
    void* query_interface(const Guid* kind) override;
    Guid* identity_guid(Guid* out) override;
    const char* display_name() override;
    void process_list(ChunkList* list, void* run_context, std::uint32_t flags) override;
    void reset_stream() override;
    double latency_seconds() override;
    bool wants_track_mark() override;
    void finish_track() override;
    void finish_playback() override;
    bool process_chunk(SampleChunk* chunk) override;

    // Clears withheld audio and the overlap tails; the filter bank and memory stay.
    void reset_state();
    // True for a chunk with no channels, no rate or no samples, asked in that order.
    bool is_unusable_chunk(SampleChunk* chunk);
    // Inserts a new chunk into the attached list at list_position and advances it; null with
    // no list attached.
    SampleChunk* insert_chunk(std::uint32_t value_hint);
    // Builds the filter bank for `rate` from the settings. False when the rate or the memory
    // cannot be served: sample_rate is then 0, so the next stereo chunk tries again.
    bool rescale_for_rate(std::uint32_t rate);

    // The rate of the bank in use; 0 before the first stereo chunk and after a failed build.
    std::uint32_t sample_rate() const { return sample_rate_; }
    // The crossover, for its bank's queries (block length, delays, withheld frames).
    const Crossover& crossover() const { return crossover_; }
    // The bytes of memory the instance holds: its crossover's and its copy of the input.
    std::size_t memory_bytes() const { return crossover_.memory_bytes() + input_.size(); }

    // Run context, meaningful only while process_list runs.
    ChunkList* attached_list = nullptr;
    std::uint32_t list_position = 0;
    void* run_context = nullptr;

private:
    Crossover crossover_;
    std::uint32_t sample_rate_ = 0;
    // A copy of the stereo chunk being processed: its values give way to the six channels.
    GrowableBuffer input_;
};

}  // namespace tessivane

#endif
