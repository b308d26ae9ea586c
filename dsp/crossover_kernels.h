// A filter bank's kernels in the time domain, two to four bands (three for the player's
// component): what the filter design gives and both engines are prepared from (the block engine, Crossover, transforms them; the streaming
// engine, StreamingConvolver, partition by partition). The engines depend on this, never the
// other way.
//
// Band b's kernel is length() values: delays[b] zeros, then the band's frame of the largest
// tap count (its filter centred at common_delay() of the frame, the complementary mid as the
// design makes it), then zeros to the end. So input frame i reaches band b's output at frame
// i + common_delay() + delays[b]. Gains are not in the kernels: each engine's caller applies
// them at the output.
//
// Parameters are read through dsp/parameter_limits.h: a tap count of 0 as 1, each edge
// through 0 … rate/2 with NaN as 0. A three-way bank is designed from CrossoverParameters (the
// component's bank, dsp/crossover_design.h) or from a BandLayout of three bands, bit for bit
// alike; two and four bands from a BandLayout (dsp/band_design.h). Either way layout() says
// what was designed, and with the tie on the complement band (complement()) is the unit
// impulse less the others, so an engine may form it rather than convolve it.
//
// Memory: design takes the kernels' memory and the design's scratch (returned before it
// returns); a failed design leaves the kernels as they were. The queries are free.
// Threading: one thread at a time; the kernels may be read from several threads once
// designed.
#ifndef TESSIVANE_DSP_CROSSOVER_KERNELS_H
#define TESSIVANE_DSP_CROSSOVER_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "dsp/band_design.h"
#include "dsp/bands.h"
#include "dsp/bank_geometry.h"
#include "dsp/crossover_parameters.h"
#include "dsp/growable_buffer.h"

namespace tessivane {

class CrossoverKernels {
public:
    CrossoverKernels() = default;
    CrossoverKernels(const CrossoverKernels&) = delete;
    CrossoverKernels& operator=(const CrossoverKernels&) = delete;

    // False, leaving the kernels as they were, when rate is 0, the kernel length exceeds
    // max_kernel_length, or the memory cannot be had.
    bool design(std::uint32_t rate, const CrossoverParameters& parameters);
    // The same for a layout of two to four bands; also false for a band count outside 2 … 4.
    bool design(std::uint32_t rate, const BandLayout& layout);
    bool designed() const { return rate_ != 0; }

    std::uint32_t rate() const { return rate_; }
    // The largest tap count plus the largest delay (kernel_span of the parameters).
    std::uint32_t length() const { return length_; }
    // Where every band's filter is centred before its own delay: (largest tap count − 1)/2.
    std::uint32_t common_delay() const { return common_delay_; }
    // The bank as designed, for any band count: taps, delays, edges as given, the tie.
    const BandLayout& layout() const { return layout_; }
    int bands() const { return layout_.bands; }
    // Band channels of the output: two per band.
    int channels() const { return stereo_channels * layout_.bands; }
    std::uint32_t delay(int band) const { return layout_.delays[static_cast<std::size_t>(band)]; }
    bool tied() const { return layout_.tie; }
    // The band that is the complement of the others when tied (complement_band), else -1.
    int complement() const { return layout_.tie ? complement_band(layout_.bands) : -1; }
    // The three-way parameters designed from; for a bank designed from a layout of three bands
    // the same values, of two or four bands the defaults (read layout() instead).
    const CrossoverParameters& parameters() const { return parameters_; }
    // length() values of band `band`'s kernel (band < bands()); null before a design.
    const double* kernel(int band) const { return designed() ? kernels_[band].as<double>() : nullptr; }
    std::size_t memory_bytes() const;

private:
    bool take_memory(std::uint64_t length, int bands);
    void keep(std::uint32_t rate, const BandLayout& layout, std::uint64_t length);

    CrossoverParameters parameters_{};
    BandLayout layout_{};
    std::uint32_t rate_ = 0;
    std::uint32_t length_ = 0;
    std::uint32_t common_delay_ = 0;
    GrowableBuffer kernels_[most_bands];
};

}  // namespace tessivane

#endif
