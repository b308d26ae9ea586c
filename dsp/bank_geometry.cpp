/*
 * Derives a three-way bank's span, block length and common delay from its taps and delays, working
 * in 64 bits until the figures are stored.
 */
#include "dsp/bank_geometry.h"

#include <algorithm>

#include "dsp/parameter_limits.h"

namespace tessivane {

namespace {

std::uint32_t largest_delay(const CrossoverParameters& parameters)
{
    return *std::max_element(parameters.delays.begin(), parameters.delays.end());
}

}  // namespace

std::uint32_t held_in_32_bits(std::uint64_t samples)
{
    // Saturating matters: a block length of 2^32 cut to 32 bits would become 0 and pass
    // buildable().
    return samples <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(samples) : 0xFFFFFFFFu;
}

std::uint32_t largest_taps(const std::array<std::uint32_t, band_count>& taps)
{
    std::uint32_t largest = 1;
    for (std::uint32_t count : taps)
        largest = std::max(largest, counted_taps(count));
    return largest;
}

std::uint64_t kernel_span(const CrossoverParameters& parameters)
{
    return std::uint64_t(largest_taps(parameters.taps)) + largest_delay(parameters);
}

std::uint64_t block_length_for(const CrossoverParameters& parameters)
{
    const std::uint64_t span = kernel_span(parameters);
    std::uint64_t length = 1;
    // A largest tap count of 101 with a largest delay of 28 spans 129 samples, so the block is
    // 256; a span of 128 would give exactly 128.
    while (length < span)
        length <<= 1;
    return length;
}

std::uint32_t common_delay_for(const CrossoverParameters& parameters)
{
    return centre_tap(largest_taps(parameters.taps));
}

BankGeometry bank_geometry(const CrossoverParameters& parameters)
{
    BankGeometry bank;
    bank.bands = band_count;
    for (std::size_t b = 0; b < band_count; ++b) {
        // Kept as given, so a count of 0 stays 0 here although the span counts it as 1.
        bank.taps[b] = parameters.taps[b];
        bank.delays[b] = parameters.delays[b];
    }
    bank.largest_delay = largest_delay(parameters);
    bank.kernel_span = held_in_32_bits(kernel_span(parameters));
    bank.common_delay = common_delay_for(parameters);
    bank.block_length = held_in_32_bits(block_length_for(parameters));
    return bank;
}

}  // namespace tessivane
