// Settings that work but probably not as meant, at one sample rate: a crossover edge at or
// above half the rate (the bands beyond it hold nothing), and a high band whose taps are too
// few to keep bass out of the tweeter (less than 60 dB down one octave below its edge, as
// measured through the component).
#ifndef TESSIVANE_TOOLS_CROSSOVER_WARNINGS_H
#define TESSIVANE_TOOLS_CROSSOVER_WARNINGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/component_module.h"
#include "tools/crossover_settings.h"

namespace tessivane {

// The attenuation one octave below the high band's edge that keeps bass out of a tweeter.
constexpr double tweeter_protection_db = 60.0;

// One line per warning, without "warning: " in front. `module` holds `settings` already; the
// measurement runs a DSP instance of it on the calling thread.
std::vector<std::string> crossover_warnings(const CrossoverSettings& settings, std::uint32_t rate,
                                            const ComponentModule& module);

}  // namespace tessivane

#endif
