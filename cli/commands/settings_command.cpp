// `tessivane settings show | set | reset`: the stored settings image, through the component.
#include <cstdio>

#include "cli/commands/commands.h"
#include "cli/common/atomic_file.h"
#include "cli/common/tool_error.h"
#include "cli/config/assignments.h"
#include "cli/config/crossover_values.h"
#include "cli/config/rate_option.h"
#include "cli/config/speaker_store.h"
#include "cli/host/component_module.h"

namespace tessivane {

namespace {

std::string origin_of(const CommonOptions& common, int ways)
{
    // Two and four ways are kept beside the component's image.
    std::string origin = settings_source(common.settings);
    if (ways != default_ways && common.settings.defaults) {
        origin = "the defaults";
    } else if (ways != default_ways) {
        const std::string beside = speaker_file_path(settings_path(common.settings));
        origin = read_speaker_file(beside) ? beside : beside + " (not stored: the defaults)";
    }
    // What a run with the same -s would apply.
    for (std::size_t i = 0; i < common.settings.sets.size(); ++i)
        origin += std::string(i == 0 ? ", with -s " : ", -s ") + common.settings.sets[i];
    return origin;
}

}  // namespace

int run_settings_show(const CommonOptions& common, const SettingsShowOptions& options)
{
    check_rate_option(options.rate);
    ComponentModule module(module_path(common));
    // The origin line says when the file is missing; no separate note.
    const RunSpeaker run = load_run_speaker(module, common.settings, options.rate, true, true);
    std::fputs(describe_speaker(run, options.rate, origin_of(common, run.speaker.ways)).c_str(), stdout);
    return 0;
}

int run_settings_set(const CommonOptions& common, const std::vector<std::string>& assignments)
{
    if (common.settings.defaults)
        throw usage_error("settings set: --defaults would throw the stored settings away; run 'tessivane settings "
                          "reset' first, or leave out --defaults to change the stored ones");
    if (!common.settings.sets.empty())
        throw usage_error("settings set: give the changes as KEY=VALUE after 'set', not with -s");
    const std::string path = settings_path(common.settings);
    {
        // Usage errors before anything is loaded, against the topology stored now.
        const auto stored = read_speaker_file(speaker_file_path(path));
        check_speaker_assignments(assignments, stored ? stored->ways : default_ways);
    }
    ComponentModule module(module_path(common));
    SettingsOptions with_changes = common.settings;
    with_changes.sets = assignments;
    // Read, change and store as one step: concurrent runs each see the other's changes. The
    // component's image is written only when it changes, the file beside it likewise.
    SettingsLock lock(path);
    const SpeakerChange change = change_stored_speaker(module, with_changes, lock.target());
    if (change.image_changed)
        lock.write(change.run.image.bytes());
    if (change.stored_changed)
        lock.write_beside(speaker_file_suffix, change.stored.bytes());
    if (!common.quiet)
        std::fputs(describe_speaker(change.run, default_rate, "stored in " + path).c_str(), stdout);
    return 0;
}

int run_settings_reset(const CommonOptions& common)
{
    ComponentModule module(module_path(common));
    const std::string path = settings_path(common.settings);
    SettingsLock lock(path);
    lock.write(module.default_image());
    const bool beside = lock.remove_beside(speaker_file_suffix);
    if (!common.quiet) {
        std::printf("%s: every setting back at the component's default\n", path.c_str());
        if (beside)
            std::printf("%s%s: removed: three ways again, the two- and four-way speakers at their defaults, no band "
                        "summed to mono\n",
                        path.c_str(), speaker_file_suffix);
    }
    return 0;
}

}  // namespace tessivane
