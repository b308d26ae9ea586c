/*
 * Words the line that tells the user which component and which settings a run uses, following the
 * same fallbacks to defaults as the options.
 */
#include "cli/config/run_options.h"

#include "cli/common/atomic_file.h"
#include "cli/host/component_module.h"

namespace tessivane {

std::string module_path(const CommonOptions& common)
{
    return common.module.empty() ? ComponentModule::default_path() : common.module;
}

std::string settings_source(const SettingsOptions& settings)
{
    // Tested first, so the settings path is neither worked out nor looked up when defaults are
    // asked for.
    if (settings.defaults)
        return "the component's defaults";
    const std::string path = settings_path(settings);
    return path_exists(path) ? path : path + " (not stored: the component's defaults)";
}

std::string run_sources(const CommonOptions& common)
{
    std::string settings = settings_source(common.settings);
    const std::size_t changes = common.settings.sets.size();
    // Without assignments the source stands alone; one adds "with 1 change".
    if (changes > 0)
        settings += " with " + std::to_string(changes) + (changes == 1 ? " change" : " changes") + " for this run";
    return "component " + module_path(common) + "; settings " + settings + "\n";
}

}  // namespace tessivane
