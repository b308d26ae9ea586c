// The DSP instance: stereo chunks in, six band channels out.
//
// The host drives an instance with one ChunkList at a time through process_list on its
// playback thread, never from two threads at once. add_ref and release are interlocked and
// may run on any thread. The settings are read without locks: the gains while each output is
// written, everything else only when a filter bank is built (the first stereo chunk, and every
// change of sample rate).
//
// Output: channels LowL, LowR, MidL, MidR, HighL, HighR, in whole blocks of block_length
// samples at the input's rate. Band b's output sample i is the input convolved with band b's
// kernel, which carries the common delay span_centre plus the band's own delay; samples that
// do not fill a block are withheld (reported by latency_seconds) until more arrive or the
// track ends.
//
// When memory cannot be had, nothing is written through the failed growth: the stereo chunk
// is removed from the list (dropped, never passed on unfiltered), the stream state is reset,
// and the next stereo chunk tries again.
#ifndef TESSIVANE_ENGINE_CROSSOVER_DSP_H
#define TESSIVANE_ENGINE_CROSSOVER_DSP_H

#include <cstdint>

#include "engine/growable_buffer.h"
#include "host/service_tables.h"

namespace tessivane {

constexpr int band_count = 3;
constexpr int output_channel_count = 6;  // LowL, LowR, MidL, MidR, HighL, HighR

// The name shared by the component, its page and its DSP.
extern const char component_display_name[];  // "tessivaneF3"

// Where the filter bank reads its settings through limits (at 44100 Hz, before scaling).
constexpr std::int32_t min_taps_setting = 1;
constexpr std::int32_t max_taps_setting = 65535;
constexpr std::int32_t max_delay_setting = 44100;
// The largest block length a bank may have. At the setting limits it is reached at about
// 768000 Hz; a faster rate (or a build that would need more) counts as memory that cannot be
// had.
constexpr std::uint32_t max_block_length = std::uint32_t(1) << 21;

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
    // Builds the filter bank for `rate`. False when memory could not be had: sample_rate is
    // then 0, so the next stereo chunk tries again.
    bool rescale_for_rate(std::uint32_t rate);
    bool setup_filter_bank();

    // Run context, meaningful only while process_list runs.
    ChunkList* attached_list = nullptr;
    std::uint32_t list_position = 0;
    void* run_context = nullptr;

    // Filter bank: the three kernel spectra, fft_length values each in real_dft packing.
    GrowableBuffer spectrum_buffers[band_count];
    double* low_spectrum = nullptr;
    double* mid_spectrum = nullptr;
    double* high_spectrum = nullptr;

    // Working arrays: the withheld (and, after output, the just convolved) interleaved stereo
    // input; one block of each channel in the transform, whose spectrum then gives way to the
    // channel's low-band product (LowL, LowR); the other four products of spectra (MidL, MidR,
    // HighL, HighR). fft_length values each; the products are transformed back in place. The
    // output is written straight into the chunk.
    GrowableBuffer backlog_buffer;
    double* backlog = nullptr;
    GrowableBuffer transform_left;
    GrowableBuffer transform_right;
    GrowableBuffer band_products[output_channel_count - 2];
    // Per output channel, the part of the last block's response that reaches past the samples
    // output: fft_length values, of which only the first block_length are ever non-zero.
    GrowableBuffer band_tail_buffers[output_channel_count];
    double* band_tails[output_channel_count] = {};

    // Counters and parameters.
    std::uint32_t fft_length = 0;
    std::uint32_t block_length = 0;
    std::uint32_t block_count = 0;
    std::uint32_t withheld_count = 0;
    std::uint32_t kernel_span = 0;
    std::uint32_t low_taps = 0;
    std::uint32_t mid_taps = 0;
    std::uint32_t high_taps = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t processed_count = 0;
    std::uint32_t backlog_needed = 0;
    std::uint32_t backlog_capacity = 0;
    std::uint32_t carry_count = 0;
    std::uint32_t low_delay = 0;
    std::uint32_t mid_delay = 0;
    std::uint32_t high_delay = 0;
    double crossover_low = 0.0;
    double crossover_mid_low = 0.0;
    double crossover_mid_high = 0.0;
    double crossover_high = 0.0;

    // Transform work areas.
    std::uint32_t index_area_length = 0;
    std::uint32_t trig_table_length = 0;
    GrowableBuffer index_area_buffer;
    std::int32_t* index_area = nullptr;
    GrowableBuffer trig_table_buffer;
    double* trig_table = nullptr;

    // Whether stereo audio has been taken in since the last reset: a track end then has
    // filtered output still to deliver, even with nothing withheld.
    bool audio_since_reset = false;
};

// Which band channel (0 … 5) holds band `band` of stereo channel `channel` (0 left, 1 right).
constexpr int output_channel(int band, int channel) { return 2 * band + channel; }

}  // namespace tessivane

#endif
