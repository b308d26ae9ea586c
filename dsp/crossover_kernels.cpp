/*
 * Turns a filter bank's settings, in either of two forms, into time-domain kernels held in the
 * object's buffers. Both design overloads go the same way: refuse a bad rate or length, grow one
 * buffer per band, have the kernels written, and only then record rate, layout and length. A
 * nonzero rate is what marks the object as designed, so nothing is recorded until the writing has
 * succeeded. Whichever form came in, the other is derived from it, so layout and parameters
 * describe the same three-way bank.
 */
#include "dsp/crossover_kernels.h"

#include "dsp/bank_geometry.h"
#include "dsp/crossover_design.h"
#include "dsp/parameter_limits.h"

namespace tessivane {

namespace {

// The three-way parameters as a layout: edges in the layout's order, which is theirs.
BandLayout three_way_layout(const CrossoverParameters& parameters)
{
    BandLayout layout;
    layout.bands = band_count;
    // three_way_parameters reads these four back by the same positions, so the two orders must
    // change together.
    layout.edges = {parameters.low_edge, parameters.mid_low_edge, parameters.mid_high_edge, parameters.high_edge};
    for (std::size_t b = 0; b < band_count; ++b) {
        layout.taps[b] = parameters.taps[b];
        layout.delays[b] = parameters.delays[b];
    }
    layout.tie = parameters.adjust;
    return layout;
}

CrossoverParameters three_way_parameters(const BandLayout& layout)
{
    CrossoverParameters parameters;
    if (layout.bands != band_count)
        return parameters;
    for (std::size_t b = 0; b < band_count; ++b) {
        parameters.taps[b] = layout.taps[b];
        parameters.delays[b] = layout.delays[b];
    }
    parameters.low_edge = layout.edges[0];
    parameters.mid_low_edge = layout.edges[1];
    parameters.mid_high_edge = layout.edges[2];
    parameters.high_edge = layout.edges[3];
    parameters.adjust = layout.tie;
    return parameters;
}

}  // namespace

bool CrossoverKernels::take_memory(std::uint64_t length, int bands)
{
    // Every growth keeps its contents and the kernels are written only by a design that
    // succeeds, so a failure leaves the old kernels whole.
    for (int b = 0; b < bands; ++b)
        if (!kernels_[b].secure_elements<double>(static_cast<std::size_t>(length)))
            return false;
    return true;
}

void CrossoverKernels::keep(std::uint32_t rate, const BandLayout& layout, std::uint64_t length)
{
    layout_ = layout;
    rate_ = rate;
    length_ = static_cast<std::uint32_t>(length);
    // The division rounds down: a span of 101 gives 50, and a span of 100 gives 49, the lower of
    // its two middle taps.
    common_delay_ = (layout_span(layout) - 1) / 2;
}

bool CrossoverKernels::design(std::uint32_t rate, const CrossoverParameters& parameters)
{
    // With taps 101, 51, 31 and delays 0, 10, 20 this is 101 + 20 = 121, just enough for the most
    // delayed band. It stays 64 bits wide until the limit is checked, and the narrowing casts come
    // after.
    const std::uint64_t length = kernel_span(parameters);
    if (rate == 0 || length > max_kernel_length || !take_memory(length, band_count))
        return false;
    if (!design_kernels(counted_taps(parameters.taps[0]), counted_taps(parameters.taps[1]),
                        counted_taps(parameters.taps[2]), limited_edge(parameters.low_edge, rate),
                        limited_edge(parameters.mid_low_edge, rate), limited_edge(parameters.mid_high_edge, rate),
                        limited_edge(parameters.high_edge, rate), parameters.adjust ? 1 : 0, rate,
                        parameters.delays[0], parameters.delays[1], parameters.delays[2],
                        static_cast<std::uint32_t>(length), kernels_[0].as<double>(), kernels_[1].as<double>(),
                        kernels_[2].as<double>()))
        return false;
    keep(rate, three_way_layout(parameters), length);
    parameters_ = parameters;
    return true;
}

bool CrossoverKernels::design(std::uint32_t rate, const BandLayout& layout)
{
    // Comes first because the band count is the loop bound over kernels_ in take_memory and below.
    if (!valid_band_count(layout.bands))
        return false;
    const std::uint64_t length = layout_length(layout);
    if (rate == 0 || length > max_kernel_length || !take_memory(length, layout.bands))
        return false;
    // Fetched after take_memory, since growth can replace a buffer's block; entries past the last
    // band stay null.
    double* kernels[most_bands] = {};
    for (int b = 0; b < layout.bands; ++b)
        kernels[b] = kernels_[b].as<double>();
    if (!design_band_kernels(layout, rate, length, kernels))
        return false;
    keep(rate, layout, length);
    parameters_ = three_way_parameters(layout);
    return true;
}

std::size_t CrossoverKernels::memory_bytes() const
{
    // Counts capacity, not use: buffers never shrink, so a two-band design after a four-band one
    // still reports all four.
    std::size_t bytes = 0;
    for (const GrowableBuffer& kernel : kernels_)
        bytes += kernel.size();
    return bytes;
}

}  // namespace tessivane
