// `tessivane process`, its checks and its reports: what an input must be for the crossover,
// the line that sums up each file, the lines --verbose adds, and the warnings about damaged
// input samples and overs in the outputs.
#ifndef TESSIVANE_CLI_PIPELINE_PROCESS_REPORTS_H
#define TESSIVANE_CLI_PIPELINE_PROCESS_REPORTS_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/audio/audio_files.h"
#include "cli/audio/audio_writer.h"
#include "cli/config/crossover_values.h"
#include "cli/config/run_options.h"
#include "cli/pipeline/process_options.h"
#include "cli/pipeline/process_plan.h"

namespace tessivane {

// Each throws a failure naming the input: not stereo or mono; a rate the crossover does not take.
void require_stereo_or_mono(const AudioReader& reader);
void require_rate(const AudioReader& reader);
// Refuses settings whose filter bank the component (three ways) or the core cannot build at
// `rate`.
void require_buildable(const ProcessSpeaker& speaker, std::uint32_t rate, const std::string& name);

// The line that sums up one file: where it went, its channels, length and format, and the
// bands' timing; `frames` is the outputs' length. Two and four ways also name the topology and
// that the core played it.
std::string process_summary(const ProcessOptions& options, const std::vector<std::string>& outputs,
                            const AudioReader& reader, const AudioWriter& writer, std::uint32_t rate,
                            const ProcessSpeaker& speaker, const BankGeometry& bank, std::uint64_t frames);

// The lines --verbose adds below a file's summary.
std::string process_details(const AudioReader& reader, std::uint32_t rate, const ProcessSpeaker& speaker,
                            const BankGeometry& bank, std::chrono::steady_clock::duration taken);

// One warning per input channel that held damaged samples, crossed over as silence.
std::vector<std::string> damage_warnings(const AudioReader& reader, std::uint32_t rate);
// The warnings of one output: overs (or clipping) and non-finite values, per channel.
std::vector<std::string> over_warnings(const AudioWriter& writer);

}  // namespace tessivane

#endif
