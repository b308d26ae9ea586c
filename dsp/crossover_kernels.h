// A filter bank's three kernels in the time domain: what the filter design gives and both
// engines are prepared from (the block engine, Crossover, transforms them; the streaming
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
// through 0 … rate/2 with NaN as 0.
//
// Memory: design takes the kernels' memory and the design's scratch (returned before it
// returns); a failed design leaves the kernels as they were. The queries are free.
// Threading: one thread at a time; the kernels may be read from several threads once
// designed.
#ifndef TESSIVANE_DSP_CROSSOVER_KERNELS_H
#define TESSIVANE_DSP_CROSSOVER_KERNELS_H

#include <cstddef>
#include <cstdint>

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
    bool designed() const { return rate_ != 0; }

    std::uint32_t rate() const { return rate_; }
    // The largest tap count plus the largest delay (kernel_span of the parameters).
    std::uint32_t length() const { return length_; }
    // Where every band's filter is centred before its own delay: (largest tap count − 1)/2.
    std::uint32_t common_delay() const { return common_delay_; }
    const CrossoverParameters& parameters() const { return parameters_; }
    // length() values of band `band`'s kernel; null before a design.
    const double* kernel(int band) const { return designed() ? kernels_[band].as<double>() : nullptr; }
    std::size_t memory_bytes() const;

private:
    CrossoverParameters parameters_{};
    std::uint32_t rate_ = 0;
    std::uint32_t length_ = 0;
    std::uint32_t common_delay_ = 0;
    GrowableBuffer kernels_[band_count];
};

}  // namespace tessivane

#endif
