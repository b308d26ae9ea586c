// The crossover's response drawn with PLplot (Debian's libplplot, cairo devices): magnitude of
// every band and their sum over the whole range, the same around 0 dB in detail, and the
// group delay, all against log frequency from 10 Hz to half the rate. PNG or SVG by the
// destination's extension, written atomically.
//
// Threading: PLplot keeps global state; main thread only.
#ifndef TESSIVANE_CLI_COMMANDS_RESPONSE_PLOT_H
#define TESSIVANE_CLI_COMMANDS_RESPONSE_PLOT_H

#include <cstdint>
#include <string>

#include "cli/common/atomic_file.h"
#include "cli/host/impulse_response.h"

namespace tessivane {

// Throws a usage ToolError for an extension other than .png or .svg, a failure when PLplot
// lacks the device or the file cannot be written.
void plot_response(const FrequencyCurves& curves, std::uint32_t rate, const std::string& title,
                   const std::string& destination, Existing existing);

// The check that plot_response makes of the destination's extension, on its own.
void check_plot_destination(const std::string& destination);

}  // namespace tessivane

#endif
