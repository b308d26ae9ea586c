#include "cli/config/run_options.h"

#include "cli/common/atomic_file.h"
#include "cli/host/component_module.h"

namespace tessivane {

std::string module_path(const CommonOptions& common)
{
    return common.module.empty() ? ComponentModule::default_path() : common.module;
}

std::string run_sources(const CommonOptions& common)
{
    std::string settings;
    if (common.settings.defaults) {
        settings = "the component's defaults";
    } else {
        const std::string path = settings_path(common.settings);
        settings = path_exists(path) ? path : path + " (not stored: the component's defaults)";
    }
    const std::size_t changes = common.settings.sets.size();
    if (changes > 0)
        settings += " with " + std::to_string(changes) + (changes == 1 ? " change" : " changes") + " for this run";
    return "component " + module_path(common) + "; settings " + settings + "\n";
}

}  // namespace tessivane
