// The three-way crossover: interleaved stereo in, six interleaved band channels out.
//
// This is the block engine, the one the player's component and the command-line host play:
// it convolves whole blocks and withholds the input that does not fill one. The streaming
// engine (dsp/streaming_convolver.h), which the live plug-in plays, takes the same bank's
// kernels in the time domain (dsp/crossover_kernels.h) and gives n frames out for n in, with
// no delay of its own; both share the filter design, the transform and the block passes.
//
// A Crossover holds one filter bank (three kernel spectra, designed for a sample rate from
// CrossoverParameters) and the state of one stream: the input withheld until a block is whole
// and the overlap tails of the six band channels. It knows nothing of hosts, settings or
// files; every host (the player's component, the LV2 plug-in, the command-line host through
// the component) drives it the same way:
//
//   prepare(rate, parameters)   design the bank and take all memory: the only allocation
//   process(...)                any number of stereo frames in, whole blocks out
//   drain(...)                  the withheld input and the filters' ringing, then reset
//   reset()                     forget the stream; the bank stays
//
// Output. Channels LowL, LowR, MidL, MidR, HighL, HighR (output_channel(band, channel)), in
// whole blocks of block_length() frames at the prepared rate. Band b's output frame k is the
// input convolved with band b's kernel: input frame i appears at output frame
// i + common_delay() + delays[b], counted from the first frame after prepare or reset. Frames
// that do not fill a block are withheld (withheld_frames()) until more arrive or drain runs.
// Each band is multiplied by its gain as it is written.
//
// Bad input never reaches a driver: an input sample that is NaN, infinite, subnormal or beyond
// ±max_input_magnitude is taken as 0 (dsp/sample_limits.h), a gain that is not finite as 0
// and one beyond ±max_gain as ±max_gain, and an output value that is not finite is written
// as 0. Parameters are read through limits (see CrossoverParameters).
//
// Memory: prepare takes everything (the filter design's scratch is returned before prepare
// returns); process, drain and reset never allocate, lock or make a system call, and take
// time in proportion to the frames given. Only one block of input is ever withheld, so a call
// may bring any number of frames.
//
// Threading: one thread at a time per object, and no call may overlap another on the same
// object. Distinct objects share nothing and may run on distinct threads at once; prepare of
// one object may run on a worker while another processes on the audio thread.
#ifndef TESSIVANE_DSP_CROSSOVER_H
#define TESSIVANE_DSP_CROSSOVER_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/bands.h"
#include "dsp/bank_geometry.h"
#include "dsp/crossover_parameters.h"
#include "dsp/growable_buffer.h"
#include "dsp/sample_limits.h"

namespace tessivane {

class Crossover {
public:
    Crossover() = default;
    Crossover(const Crossover&) = delete;
    Crossover& operator=(const Crossover&) = delete;

    // Designs the bank for `rate` (Hz) and takes all the memory process and drain need; the
    // stream starts afresh. False, leaving the object as it was (its old bank, if any, and
    // its stream still usable), when rate is 0, the block length would exceed
    // max_block_length, or the memory cannot be had.
    bool prepare(std::uint32_t rate, const CrossoverParameters& parameters);
    bool prepared() const { return rate_ != 0; }

    // Frames that process(…, frames, …) writes: whole blocks of what is withheld plus frames.
    std::uint64_t output_frames(std::uint64_t frames) const;
    // Takes `frames` interleaved stereo frames from `stereo` and writes output_frames(frames)
    // six-channel frames to `bands` (room for that many frames × 6 values, not overlapping
    // `stereo`), each band times its gain (band order low, mid, high). Returns the frames
    // convolved. Nothing is taken, and 0 returned, when not prepared. With `bands` null the
    // stream moves on exactly as it would have and nothing is written: a host whose output
    // room cannot be had stays in time.
    std::uint64_t process(const double* stereo, std::uint64_t frames, double* bands,
                          const double gains[band_count]);

    // Frames that drain writes: the withheld frames plus the filters' ringing (kernel span − 1)
    // in whole blocks; 0 when nothing was taken in since prepare or reset.
    std::uint64_t drain_frames() const;
    // Writes drain_frames() frames to `bands` (the withheld input followed by silence, through
    // the filters), then resets. Returns the frames convolved; `bands` may be null as for
    // process.
    std::uint64_t drain(double* bands, const double gains[band_count]);

    // Forgets the withheld input and the tails; the bank stays.
    void reset();

    std::uint32_t rate() const { return rate_; }
    std::uint32_t block_length() const { return block_length_; }
    std::uint32_t withheld_frames() const { return withheld_; }
    std::uint32_t common_delay() const { return common_delay_; }
    std::uint32_t kernel_span() const { return kernel_span_; }
    // The parameters of the bank, as given to prepare (edges as given, not as limited).
    const CrossoverParameters& parameters() const { return parameters_; }
    // Band `band`'s kernel spectrum: 2 × block_length values in real_dft's packing, unscaled,
    // the band's delay built in. Null when not prepared.
    const double* spectrum(int band) const { return prepared() ? spectra_[band].as<double>() : nullptr; }
    // The bytes of memory the object holds.
    std::size_t memory_bytes() const;

private:
    // One block of interleaved stereo through the bank into `frames` (null: tails only).
    void convolve_block(const double* stereo, double* frames, const double gains[band_count]);

    CrossoverParameters parameters_{};
    std::uint32_t rate_ = 0;
    std::uint32_t block_length_ = 0;
    std::uint32_t fft_length_ = 0;
    std::uint32_t kernel_span_ = 0;
    std::uint32_t common_delay_ = 0;
    std::uint32_t withheld_ = 0;
    bool audio_since_reset_ = false;

    // The three kernel spectra, fft_length values each in real_dft packing.
    GrowableBuffer spectra_[band_count];
    // The withheld interleaved stereo input: one block.
    GrowableBuffer withheld_input_;
    // One block of each channel in the transform, whose spectrum then gives way to the
    // channel's low-band product; the other four products. fft_length values each.
    GrowableBuffer transforms_[stereo_channels];
    GrowableBuffer products_[band_channels - stereo_channels];
    // Per band channel, the part of the last block's response that reaches past the frames
    // written: block_length values.
    GrowableBuffer tails_[band_channels];
    // The transform's work areas.
    GrowableBuffer index_area_;
    GrowableBuffer trig_table_;
};

}  // namespace tessivane

#endif
