#include "dsp/crossover_kernels.h"

#include "dsp/bank_geometry.h"
#include "dsp/crossover_design.h"
#include "dsp/parameter_limits.h"

namespace tessivane {

bool CrossoverKernels::design(std::uint32_t rate, const CrossoverParameters& parameters)
{
    const std::uint64_t length = kernel_span(parameters);
    if (rate == 0 || length > max_kernel_length)
        return false;
    // Every growth keeps its contents and the kernels are written only by a design that
    // succeeds, so a failure leaves the old kernels whole.
    bool ok = true;
    for (GrowableBuffer& kernel : kernels_)
        ok = ok && kernel.secure_elements<double>(length);
    ok = ok && design_kernels(counted_taps(parameters.taps[0]), counted_taps(parameters.taps[1]),
                              counted_taps(parameters.taps[2]), limited_edge(parameters.low_edge, rate),
                              limited_edge(parameters.mid_low_edge, rate), limited_edge(parameters.mid_high_edge, rate),
                              limited_edge(parameters.high_edge, rate), parameters.adjust ? 1 : 0, rate,
                              parameters.delays[0], parameters.delays[1], parameters.delays[2],
                              static_cast<std::uint32_t>(length), kernels_[0].as<double>(), kernels_[1].as<double>(),
                              kernels_[2].as<double>());
    if (!ok)
        return false;
    parameters_ = parameters;
    rate_ = rate;
    length_ = static_cast<std::uint32_t>(length);
    common_delay_ = common_delay_for(parameters);
    return true;
}

std::size_t CrossoverKernels::memory_bytes() const
{
    std::size_t bytes = 0;
    for (const GrowableBuffer& kernel : kernels_)
        bytes += kernel.size();
    return bytes;
}

}  // namespace tessivane
