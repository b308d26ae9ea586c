// The block engine: interleaved stereo in, two to four bands of interleaved stereo out.
//
// This is the engine the player's component (three bands) and the command-line host play:
// it convolves whole blocks and withholds the input that does not fill one. The streaming
// engine (dsp/streaming_convolver.h), which the live plug-in plays, takes the same bank's
// kernels in the time domain (dsp/crossover_kernels.h) and gives n frames out for n in, with
// no delay of its own; both share the filter design, the transform and the block passes.
//
// A Crossover holds one filter bank (the kernel spectra of a CrossoverKernels, transformed for
// the block length) and the state of one stream: the input withheld until a block is whole and
// the overlap tails of the band channels. Its band count is the kernels' (bands(), 2 …
// most_bands): two-way low, high; three-way low, mid, high; four-way sub, low, mid, high. It
// knows nothing of hosts, settings, gains or files; every host drives it the same way:
//
//   kernels.design(rate, layout)     the filters in the time domain (crossover_kernels.h), from
//                                    a BandLayout, or three-way from CrossoverParameters
//   prepare(kernels)             transform them and take all memory: the only allocation
//   process(stereo, bands, frames)   any number of stereo frames in, whole blocks out
//   drain(bands)                 the withheld input and the filters' ringing, then reset
//   reset()                      forget the stream; the bank stays
//
// Output. channels() = 2 × bands() interleaved channels per frame, a band's left then its
// right, lowest band first (output_channel(band, channel), dsp/bands.h; three-way LowL, LowR,
// MidL, MidR, HighL, HighR), at unit gain, in whole blocks of block_length() frames at the
// prepared rate. Band b's output frame k is the input convolved with band b's kernel: input
// frame i appears at output frame i + common_delay() + delay_b, counted from the first frame
// after prepare or reset. Frames that do not fill a block are withheld (withheld_frames())
// until more arrive or drain runs. Gains, mutes and polarity are the host's, applied to the
// output through dsp/band_gains.h.
//
// The complement band. With the tie on (kernels.tied()), the complement band c
// (complement(): high in two ways, mid in three and four) has for kernel the unit impulse at
// the common delay minus every other band's frame, each behind its own delay. By linearity
// band c of one block is then the block's input delayed by common_delay() + delay_c, minus
// every other band b's response shifted by delay_c − delay_b: no convolution of its own. Per
// block that is two forward and 2 × (bands − 1) inverse transforms instead of two and
// 2 × bands, and the output differs from the convolved complement kernel only by rounding.
// With the tie off every band is convolved.
//
// Bad input never reaches a driver: an input sample that is NaN, infinite, subnormal or beyond
// ±max_input_magnitude is taken as 0 (dsp/sample_limits.h), and an output value that is not
// finite is written as 0.
//
// Memory: prepare takes everything, sized for the bands prepared; process, drain and reset
// never allocate, lock or make a system call, and take time in proportion to the frames given.
// Only one block of input is ever withheld, so a call may bring any number of frames.
//
// Threading: one thread at a time per object, and no call may overlap another on the same
// object. Distinct objects share nothing and may run on distinct threads at once; prepare of
// one object may run on a worker while another processes on the audio thread.
#ifndef TESSIVANE_DSP_CROSSOVER_H
#define TESSIVANE_DSP_CROSSOVER_H

#include <cstddef>
#include <cstdint>

#include "dsp/bands.h"
#include "dsp/bank_geometry.h"
#include "dsp/crossover_kernels.h"
#include "dsp/crossover_parameters.h"
#include "dsp/growable_buffer.h"

namespace tessivane {

class Crossover {
public:
    Crossover() = default;
    Crossover(const Crossover&) = delete;
    Crossover& operator=(const Crossover&) = delete;

    // Transforms the designed kernels (two to four bands) for the block length of their bank
    // and takes all the memory process and drain need for their band count; the stream starts
    // afresh. The kernels are not kept.
    // False, leaving the object as it was (its old bank, if any, and its stream still usable),
    // when the kernels are not designed, the block length would exceed max_block_length, or
    // the memory cannot be had.
    bool prepare(const CrossoverKernels& kernels);
    bool prepared() const { return rate_ != 0; }

    // Frames that process(…, frames) writes: whole blocks of what is withheld plus frames.
    std::uint64_t output_frames(std::uint64_t frames) const;
    // Takes `frames` interleaved stereo frames from `stereo` and writes output_frames(frames)
    // frames of channels() values to `bands` (room for that many frames × channels() values,
    // not overlapping `stereo`), at unit gain. Returns the frames written. Nothing is taken, and
    // 0 returned, when not prepared. With `bands` null the stream moves on exactly as it would
    // have and nothing is written: a host whose output room cannot be had stays in time.
    std::uint64_t process(const double* stereo, double* bands, std::uint64_t frames);

    // Frames that drain writes: the withheld frames plus the filters' ringing (kernel span − 1)
    // in whole blocks; 0 when nothing was taken in since prepare or reset.
    std::uint64_t drain_frames() const;
    // Writes drain_frames() frames to `bands` (the withheld input followed by silence, through
    // the filters), then resets. Returns the frames written; `bands` may be null as for
    // process.
    std::uint64_t drain(double* bands);

    // Forgets the withheld input and the tails; the bank stays.
    void reset();

    std::uint32_t rate() const { return rate_; }
    std::uint32_t block_length() const { return block_length_; }
    std::uint32_t withheld_frames() const { return withheld_; }
    std::uint32_t common_delay() const { return common_delay_; }
    std::uint32_t kernel_span() const { return kernel_span_; }
    // The bank as designed, for any band count (taps, delays, edges as given, not as limited;
    // the tie): the kernels' layout().
    const BandLayout& layout() const { return layout_; }
    // The three-way parameters of the bank, as given to the kernels' design (edges as given,
    // not as limited); for two or four bands the defaults (read layout()).
    const CrossoverParameters& parameters() const { return parameters_; }
    // Bands and output channels (two a band) of the bank prepared; 0 when not prepared.
    int bands() const { return bands_; }
    int channels() const { return channels_; }
    // The band formed as the complement of the others rather than convolved (the kernels'
    // complement(): with the tie on, high in two ways, mid in three and four); -1 for none.
    int complement() const { return complement_; }
    // The three-way name of the same: whether a complement band is formed.
    bool complementary_mid() const { return complement_ >= 0; }
    // Band `band`'s kernel spectrum: 2 × block_length values as real_dft_scrambled leaves them
    // (value scrambled_position(2 × block_length, i) is value i of real_dft's packing),
    // unscaled, the band's delay built in. Null when not prepared, for a band the bank does not
    // have, and for the complement band (it has no spectrum of its own).
    const double* spectrum(int band) const;
    // The bytes of memory the object holds.
    std::size_t memory_bytes() const;

private:
    // One block of interleaved stereo through the bank into `frames` (null: tails only).
    void convolve_block(const double* stereo, double* frames);

    CrossoverParameters parameters_{};
    BandLayout layout_{};
    std::uint32_t rate_ = 0;
    std::uint32_t block_length_ = 0;
    std::uint32_t fft_length_ = 0;
    std::uint32_t kernel_span_ = 0;
    std::uint32_t common_delay_ = 0;
    int bands_ = 0;
    int channels_ = 0;
    int complement_ = -1;
    std::uint32_t withheld_ = 0;
    bool audio_since_reset_ = false;

    // Every array of the bank and the stream in one block, sized for the bands prepared, each
    // starting on a cache line of its own and one line further on in the page than the one
    // before: allocated one by one, arrays of a whole number of pages fall on the same offsets
    // in their pages, and the passes that stream through several of them at once stall on the
    // aliasing (4K aliasing). Offsets in values from the block's first cache line:
    //   spectra      the kernel spectra, fft_length values each in real_dft packing (none for
    //                the complement band);
    //   transforms   one block of each channel in the transform, whose spectrum then gives way
    //                to the channel's product of the lowest band, fft_length values each;
    //   products     the other 2 × (bands − 1) products (the complement's formed in the time
    //                domain), fft_length values each;
    //   tails        per band channel, the part of the last block's response that reaches past
    //                the frames written, block_length values each;
    //   withheld     the withheld interleaved stereo input: one block.
    // Only the first bands() or channels() entries of the offsets are used.
    double* array(std::size_t offset) const { return base_ + offset; }
    GrowableBuffer arena_;
    double* base_ = nullptr;
    std::size_t spectrum_at_[most_bands] = {};
    std::size_t transform_at_[stereo_channels] = {};
    std::size_t product_at_[most_band_channels - stereo_channels] = {};
    std::size_t tail_at_[most_band_channels] = {};
    std::size_t withheld_at_ = 0;
    // The transform's work areas.
    GrowableBuffer index_area_;
    GrowableBuffer trig_table_;
};

}  // namespace tessivane

#endif
