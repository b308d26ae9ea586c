// `tessivane settings show | set | reset`: the stored settings image, through the component.
#include <cstdio>

#include "tools/atomic_file.h"
#include "tools/commands.h"
#include "tools/component_module.h"
#include "tools/crossover_settings.h"
#include "tools/setting_assignments.h"
#include "tools/tool_error.h"

namespace tessivane {

namespace {

// Names where the shown values come from. The path stands alone only when a file is there;
// otherwise the text adds that the defaults are used, which matches the fallback in
// load_run_settings.
std::string origin_of(const CommonOptions& common)
{
    if (common.settings.defaults)
        return "the component's defaults";
    const std::string path = settings_path(common.settings);
    return path_exists(path) ? path : path + ", not yet stored: the component's defaults";
}

}  // namespace

int run_settings_show(const CommonOptions& common, const SettingsShowOptions& options)
{
    // The rate is checked first, so a bad one ends the command before the component is loaded.
    // Both 1000 and 768000 pass.
    if (options.rate < 1000 || options.rate > 768000)
        throw usage_error("--rate " + std::to_string(options.rate) + ": a sample rate from 1000 to 768000 Hz");
    ComponentModule module(module_path(common));
    const SettingsImage image = load_run_settings(module, common.settings);
    std::fputs(describe_settings(read_crossover_settings(image), options.rate, origin_of(common)).c_str(), stdout);
    return 0;
}

int run_settings_set(const CommonOptions& common, const std::vector<std::string>& assignments)
{
    // This image is filled and dropped; load_run_settings applies the same assignments again to
    // the real one.
    SettingsImage scratch;
    apply_assignments(assignments, scratch);  // usage errors before anything is loaded
    ComponentModule module(module_path(common));
    SettingsOptions with_changes = common.settings;
    // Joins the assignments to any already in the common options, so both end up in the stored
    // file.
    with_changes.sets.insert(with_changes.sets.end(), assignments.begin(), assignments.end());
    const SettingsImage image = load_run_settings(module, with_changes);
    const std::string path = settings_path(common.settings);
    write_settings_file(path, image.bytes());
    if (!common.quiet)
        std::fputs(describe_settings(read_crossover_settings(image), 48000, "stored in " + path).c_str(), stdout);
    return 0;
}

// The stored file is not read here, so a damaged one, which stops a command that reads it, can
// still be replaced.
int run_settings_reset(const CommonOptions& common)
{
    ComponentModule module(module_path(common));
    const std::string path = settings_path(common.settings);
    write_settings_file(path, module.default_image());
    if (!common.quiet)
        std::printf("%s: every setting back at the component's default\n", path.c_str());
    return 0;
}

}  // namespace tessivane
