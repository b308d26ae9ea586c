// The command-line host's refusal of a --rate outside the one range of rates
// (settings/sample_rates.h).
#ifndef TESSIVANE_CLI_CONFIG_RATE_OPTION_H
#define TESSIVANE_CLI_CONFIG_RATE_OPTION_H

#include <cstdint>
#include <string>

#include "cli/common/tool_error.h"
#include "settings/sample_rates.h"

namespace tessivane {

// Throws a usage ToolError for an option's rate outside the range.
inline void check_rate_option(std::uint32_t rate)
{
    if (!rate_in_range(rate))
        throw usage_error("--rate " + std::to_string(rate) + ": a sample rate from " + rate_range_text());
}

}  // namespace tessivane

#endif
