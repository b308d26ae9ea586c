// The command-line host's warnings of settings that work but probably not as meant, at one
// sample rate: the shared rules (settings/crossover_warnings.h). Three ways on the high band as
// measured through the component and on each band's filter as the core designs it; two and
// four ways on the bands as the core designs them, which is how they play.
#ifndef TESSIVANE_CLI_COMMANDS_MEASURED_WARNINGS_H
#define TESSIVANE_CLI_COMMANDS_MEASURED_WARNINGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli/config/crossover_values.h"
#include "cli/host/component_module.h"
#include "cli/pipeline/process_plan.h"
#include "settings/speaker_settings.h"

namespace tessivane {

// One line per warning, without "warning: " in front. `module` holds `settings` already; the
// measurement, when the rule needs one, runs a DSP instance of it on the calling thread.
// Throws a failure ToolError when the instance cannot get the memory for its bank.
std::vector<std::string> crossover_warnings(const CrossoverSettings& settings, std::uint32_t rate,
                                            const ComponentModule& module);

// The same for a speaker of two or four ways (three ways: those of its component settings,
// without a measurement), with the names of settings/speaker_keys.h.
std::vector<std::string> speaker_run_warnings(const SpeakerSettings& speaker, std::uint32_t rate);

// The warnings of a run's speaker at `rate`: three ways measured through the component, as the
// player plays them; two and four ways on the bands as the core designs them.
std::vector<std::string> run_warnings(const ProcessSpeaker& speaker, std::uint32_t rate, const ComponentModule& module);

}  // namespace tessivane

#endif
