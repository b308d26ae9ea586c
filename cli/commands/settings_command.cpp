// `tessivane settings show | set | reset`: the stored settings image, through the component.
#include <cstdio>

#include "cli/commands/commands.h"
#include "cli/common/atomic_file.h"
#include "cli/common/tool_error.h"
#include "cli/config/assignments.h"
#include "cli/config/crossover_values.h"
#include "cli/config/rate_option.h"
#include "cli/host/component_module.h"

namespace tessivane {

namespace {

std::string origin_of(const CommonOptions& common)
{
    std::string origin = settings_source(common.settings);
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
    const SettingsImage image = load_run_settings(module, common.settings, true, "", options.rate);
    std::fputs(describe_settings(read_crossover_settings(image), options.rate, origin_of(common)).c_str(), stdout);
    return 0;
}

int run_settings_set(const CommonOptions& common, const std::vector<std::string>& assignments)
{
    if (common.settings.defaults)
        throw usage_error("settings set: --defaults would throw the stored settings away; run 'tessivane settings "
                          "reset' first, or leave out --defaults to change the stored ones");
    if (!common.settings.sets.empty())
        throw usage_error("settings set: give the changes as KEY=VALUE after 'set', not with -s");
    SettingsImage scratch;
    apply_assignments(assignments, scratch);  // usage errors before anything is loaded
    ComponentModule module(module_path(common));
    SettingsOptions with_changes = common.settings;
    with_changes.sets = assignments;
    const std::string path = settings_path(common.settings);
    // Read, change and store as one step: concurrent runs each see the other's changes.
    SettingsLock lock(path);
    const SettingsImage image = load_run_settings(module, with_changes, true, lock.target());
    lock.write(image.bytes());
    if (!common.quiet)
        std::fputs(describe_settings(read_crossover_settings(image), default_rate, "stored in " + path).c_str(), stdout);
    return 0;
}

int run_settings_reset(const CommonOptions& common)
{
    ComponentModule module(module_path(common));
    const std::string path = settings_path(common.settings);
    SettingsLock lock(path);
    lock.write(module.default_image());
    if (!common.quiet)
        std::printf("%s: every setting back at the component's default\n", path.c_str());
    return 0;
}

}  // namespace tessivane
