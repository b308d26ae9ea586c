/*
 * Collects the warnings that apply to one sample rate as plain lines of text. On the three-way
 * path the high band is measured through the component only if the rules call for it, and its
 * samples then go to them; the speaker path passes no samples at all. run_warnings chooses between
 * the two by on_core().
 */
#include "cli/commands/measured_warnings.h"

#include "cli/common/tool_error.h"
#include "cli/host/impulse_response.h"
#include "settings/crossover_warnings.h"

namespace tessivane {

std::vector<std::string> crossover_warnings(const CrossoverSettings& settings, std::uint32_t rate,
                                            const ComponentModule& module)
{
    const BankSettings bank = settings.bank_settings();
    std::vector<double> high_band;
    // When this is false, high_band stays empty, so the rules below get a length of 0 and no DSP
    // instance is started.
    if (high_band_checked(bank, rate)) {
        try {
            high_band = std::move(measure_band_impulses(module, rate).bands[2]);
        } catch (const ToolError&) {
            // An instance gives nothing back when it cannot get its memory.
            throw failure(bank_memory_message(rate, settings.bank(rate)));
        }
    }
    std::vector<std::string> lines;
    // The five arguments select the shared rules' overload, so this function does not call itself.
    // Its lines come before those on the bands' reach.
    for (CrossoverWarning& warning :
         tessivane::crossover_warnings(bank, rate, high_band.data(), high_band.size(), SettingNames::command_line))
        lines.push_back(std::move(warning.text));
    // The bands' edges are read from their filters as the core designs them, at unit gain.
    for (CrossoverWarning& warning : band_reach_warnings(bank, rate, nullptr, 0, SettingNames::command_line))
        lines.push_back(std::move(warning.text));
    return lines;
}

std::vector<std::string> speaker_run_warnings(const SpeakerSettings& speaker, std::uint32_t rate)
{
    std::vector<std::string> lines;
    for (CrossoverWarning& warning : speaker_warnings(speaker, rate, nullptr, 0, SettingNames::command_line))
        lines.push_back(std::move(warning.text));
    return lines;
}

std::vector<std::string> run_warnings(const ProcessSpeaker& speaker, std::uint32_t rate, const ComponentModule& module)
{
    return speaker.on_core() ? speaker_run_warnings(speaker.speaker, rate)
                             : crossover_warnings(speaker.settings, rate, module);
}

}  // namespace tessivane
