// `tessivane process`, its plan: which output files each input becomes, and how long they get.
#ifndef TESSIVANE_CLI_PIPELINE_PROCESS_PLAN_H
#define TESSIVANE_CLI_PIPELINE_PROCESS_PLAN_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/audio/audio_files.h"
#include "cli/config/crossover_values.h"
#include "cli/config/run_options.h"
#include "dsp/band_design.h"
#include "cli/pipeline/process_options.h"
#include "settings/speaker_settings.h"

namespace tessivane {

// What a run plays: the speaker, and for three ways the component's values it plays them with.
// Three ways play through the component; two and four ways on the core (cli/core/).
struct ProcessSpeaker {
    SpeakerSettings speaker;
    CrossoverSettings settings;  // the component's seventeen values; for three ways only

    bool on_core() const { return speaker.ways != band_count; }
    int bands() const { return on_core() ? speaker.ways : band_count; }
    int channels() const { return stereo_channels * bands(); }
    // The bank's shape at `rate`, as the engine that plays it builds it.
    BankGeometry bank(std::uint32_t rate) const;
    // "two-way", "three-way" or "four-way".
    std::string topology() const;
};

// The speaker of a run at `rate`, as load_run_speaker loads it (cli/config/speaker_store.h),
// and the component's values beside it.
ProcessSpeaker load_process_speaker(const ComponentModule& module, const SettingsOptions& options, std::uint32_t rate,
                                    bool say_notes = true);

// The channels of a band file of `bands` bands (three: LowL, LowR, MidL, MidR, HighL, HighR)
// and of each stereo file of --split.
std::vector<std::string> band_channel_names(int bands);
inline const std::vector<std::string> stereo_channel_names = {"L", "R"};

// One input and the file (or, with --split, one file a band) it becomes.
struct Job {
    std::string input;
    std::vector<std::string> outputs;
    std::shared_ptr<AudioReader> opened;  // an input that can be read only once, opened by the checks
    std::uint32_t rate = 0;
    // With -d and neither --ext nor -t: the outputs' stem in the folder, their type the
    // input's, which may yet turn out unable to hold them (see fall_back_to_wav).
    std::string kept_type_stem;
};

// The jobs the options ask for, each input with its outputs: with --split one a band, named
// after it (base.low.ext, base.mid.ext, base.high.ext for three bands; base.sub.ext … for four),
// else the base, which is -o or the input's name in -d's folder
// (with --ext or -t as its type, else the input's: see fall_back_to_wav).
// Throws a usage ToolError for options that do not fit together (-o and -d, -o with several
// inputs, --split to standard output or the null device, no job thread, standard input twice,
// a KEY=VALUE among the inputs) and for two inputs with the same output.
std::vector<Job> plan_jobs(const ProcessOptions& options, int bands = band_count);

// With -d and no type named, each output keeps its input's type (FLAC stays FLAC) where that
// is one AudioWriter knows; else it is WAV. When the checks find that the input's type cannot
// hold the output after all (six channels in MP3, a float format in FLAC), this makes the
// job's outputs WAV and returns true; false for a job whose type was named.
bool fall_back_to_wav(Job& job, const ProcessOptions& options, int bands = band_count);

// What the aligned output's length will be, where the input's is known.
std::optional<std::uint64_t> expected_output_frames(const std::optional<std::uint64_t>& input_frames,
                                                    const BankGeometry& bank, bool as_player);

}  // namespace tessivane

#endif
