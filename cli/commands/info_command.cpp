// `tessivane info`: what the component says about itself, and which module that is.
#include <cstdio>

#include "cli/commands/commands.h"
#include "cli/common/atomic_file.h"
#include "cli/host/component_module.h"

namespace tessivane {

namespace {

// A kind that matches none of the three known ones still gets a name, so run_info can list
// services this tool doesn't know.
const char* kind_name(const Guid& kind)
{
    if (same_guid(kind, dsp_kind))
        return "DSP";
    if (same_guid(kind, component_info_kind))
        return "component information";
    if (same_guid(kind, preferences_page_kind))
        return "preferences page";
    return "unknown kind";
}

}  // namespace

int run_info(const CommonOptions& common)
{
    ComponentModule module(module_path(common));
    const ComponentDescription description = module.describe();
    std::printf("name:      %s\n", description.name.c_str());
    std::printf("version:   %s\n", description.version.c_str());
    std::printf("file:      %s\n", description.file_name.c_str());
    std::printf("interface: %d\n", module.entry().interface_version());
    std::string services;
    // The services form a linked list that ends at a null next pointer. The separator goes before
    // an entry only when the string already has text, so a single service prints without a comma.
    for (ServiceEntry* service = module.entry().first_service(); service != nullptr; service = service->next)
        services += (services.empty() ? "" : ", ") + std::string(kind_name(service->kind));
    std::printf("services:  %s\n", services.c_str());
    std::printf("about:\n");
    std::string line;
    // The appended newline flushes the last line, since a line is printed only when its newline is
    // met: "a\nb" prints both "  a" and "  b".
    for (const char c : description.about + "\n") {
        if (c == '\n') {
            std::printf("  %s\n", line.c_str());
            line.clear();
        } else {
            line += c;
        }
    }
    return 0;
}

}  // namespace tessivane
