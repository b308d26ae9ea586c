// The one range of sample rates every command takes: from 1000 Hz, below which no audio
// crossover makes sense, to 768000 Hz, the highest rate at which the filter bank still fits
// its largest block (2^21 samples) at the largest settings.
#ifndef TESSIVANE_TOOLS_SAMPLE_RATES_H
#define TESSIVANE_TOOLS_SAMPLE_RATES_H

#include <cstdint>
#include <string>

#include "tools/tool_error.h"

namespace tessivane {

constexpr std::uint32_t lowest_rate = 1000;
constexpr std::uint32_t highest_rate = 768000;

inline bool rate_in_range(std::uint32_t rate) { return rate >= lowest_rate && rate <= highest_rate; }

inline std::string rate_range_text() { return "1000 to 768000 Hz"; }

// Throws a usage ToolError for an option's rate outside the range.
inline void check_rate_option(std::uint32_t rate)
{
    if (!rate_in_range(rate))
        throw usage_error("--rate " + std::to_string(rate) + ": a sample rate from " + rate_range_text());
}

}  // namespace tessivane

#endif
