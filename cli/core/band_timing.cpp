/*
 * Fills a BandTiming either by copying a finished BankGeometry or by working out span, centre and
 * block length from a BandLayout.
 */
#include "cli/core/band_timing.h"

#include <algorithm>
#include <limits>

namespace tessivane {

namespace {

// A plain cast would wrap: a block of 2^32 would become 0 and pass buildable().
std::uint32_t held_in_32_bits(std::uint64_t value)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

BandTiming band_timing(const BankGeometry& bank)
{
    BandTiming timing;
    timing.bands = band_count;
    for (int b = 0; b < band_count; ++b) {
        timing.taps[static_cast<std::size_t>(b)] = bank.taps[static_cast<std::size_t>(b)];
        timing.delays[static_cast<std::size_t>(b)] = bank.delays[static_cast<std::size_t>(b)];
    }
    timing.largest_delay = bank.largest_delay;
    timing.kernel_span = bank.kernel_span;
    timing.common_delay = bank.common_delay;
    timing.block_length = bank.block_length;
    return timing;
}

BandTiming band_timing(const BandLayout& layout)
{
    BandTiming timing;
    timing.bands = layout.bands;
    for (int b = 0; b < layout.bands && b < most_bands; ++b) {
        const auto at = static_cast<std::size_t>(b);
        timing.taps[at] = std::max<std::uint32_t>(layout.taps[at], 1);
        timing.delays[at] = layout.delays[at];
        timing.largest_delay = std::max(timing.largest_delay, layout.delays[at]);
    }
    const std::uint64_t span = layout_length(layout);
    // A span of 5000 gives 8192, while 4096 stays 4096. The count is 64 bits wide because a span
    // above 2^31 needs a block of 2^32, which in 32 bits would shift to 0 and never end the loop.
    std::uint64_t block = 1;
    while (block < span)
        block <<= 1;
    timing.kernel_span = held_in_32_bits(span);
    // A span of 1023 taps has its centre at 511.
    timing.common_delay = (layout_span(layout) - 1) / 2;
    timing.block_length = held_in_32_bits(block);
    return timing;
}

}  // namespace tessivane
