// The component's shared module, loaded and used the way the player uses its DLL.
//
// The module is opened with dlopen and reached only through its export
// foobar2000_get_interface: the component entry, the service list (chosen by kind), the
// services' tables. Its settings are the module's globals, so one process loads the module
// once; they travel only through the entry's load_settings and save_settings.
//
// Threading: load, settings and information calls on one thread, before or after the DSP
// instances run. Each DSP instance is then driven by one thread at a time; distinct instances
// may run on distinct threads at once.
#ifndef TESSIVANE_CLI_HOST_COMPONENT_MODULE_H
#define TESSIVANE_CLI_HOST_COMPONENT_MODULE_H

#include <string>

#include "abi/service_tables.h"
#include "cli/common/bytes.h"

namespace tessivane {

// One reference to a DSP instance; released with the handle.
class DspHandle {
public:
    explicit DspHandle(DspInstance* instance) : instance_(instance) {}
    ~DspHandle();
    DspHandle(DspHandle&& other) noexcept : instance_(other.instance_) { other.instance_ = nullptr; }
    DspHandle& operator=(DspHandle&&) = delete;
    DspHandle(const DspHandle&) = delete;
    DspHandle& operator=(const DspHandle&) = delete;

    DspInstance& operator*() const { return *instance_; }
    DspInstance* operator->() const { return instance_; }

private:
    DspInstance* instance_;
};

// What the component says about itself through its ComponentInfo service.
struct ComponentDescription {
    std::string file_name;
    std::string name;
    std::string version;
    std::string about;
};

class ComponentModule {
public:
    // foo_tessivane.so in the folder of the running executable.
    static std::string default_path();

    // Loads the module, calls the export, tells the component its file name and keeps the
    // image it saves before any settings are loaded (its defaults). Throws ToolError naming
    // the path when the module cannot be loaded or is not the component.
    explicit ComponentModule(const std::string& path);
    ~ComponentModule();
    ComponentModule(const ComponentModule&) = delete;
    ComponentModule& operator=(const ComponentModule&) = delete;

    const std::string& path() const { return path_; }
    ComponentEntryTable& entry() const { return *entry_; }

    // The first entry of the service list with this kind, or null.
    ServiceEntry* find_service(const Guid& kind) const;

    // A new DSP instance from the DSP entry; throws ToolError when there is none.
    DspHandle create_dsp() const;

    ComponentDescription describe() const;

    // The image the component saved right after loading: all seventeen at their defaults.
    const Bytes& default_image() const { return default_image_; }

    // The component's settings, through the entry.
    Bytes save_settings() const;
    void load_settings(const Bytes& image) const;

private:
    std::string path_;
    void* handle_ = nullptr;
    ComponentEntryTable* entry_ = nullptr;
    Bytes default_image_;
};

}  // namespace tessivane

#endif
