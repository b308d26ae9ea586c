/*
 * Secures room in a host chunk before writing values, and sets the format fields last.
 */
#include "abi/host_tables.h"

#include <cstring>

namespace tessivane {


bool fill(SampleChunk& chunk, const double* source, std::uint32_t samples,
          std::uint32_t channels, std::uint32_t rate)
{
    // Widened before multiplying: 65536 samples of 65536 channels would wrap to 0 in 32 bits and
    // pass as an empty block.
    const std::uint64_t wanted = std::uint64_t(samples) * channels;
    double* values = nullptr;
    if (wanted <= 0xFFFFFFFFu) {
        const auto count = static_cast<std::uint32_t>(wanted);
        values = chunk.value_capacity() < count ? chunk.reserve_values(count)
                                                : chunk.value_pointer();
        if (values == nullptr && count == 0)
            values = chunk.value_pointer();
    }
    // With zero values wanted, a null pointer is no failure and the format is still set.
    if (values == nullptr && wanted != 0) {
        chunk.set_sample_total(0);
        chunk.set_rate(0);
        chunk.set_channel_count(0);
        return false;
    }
    if (wanted != 0) {
        // The source must not lie inside this chunk, since reserve_values may have moved its data.
        if (source != nullptr)
            std::memcpy(values, source, std::size_t(wanted) * sizeof(double));
        else
            for (std::uint64_t i = 0; i < wanted; ++i)
                values[i] = 0.0;
    }
    chunk.set_sample_total(samples);
    chunk.set_channel_count(channels);
    chunk.set_rate(rate);
    return true;
}

}  // namespace tessivane
