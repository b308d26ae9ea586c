/*
 * Finds the component's shared object on disk, opens it and turns its C-style service list into
 * C++ objects. The constructor must get a library handle, the export and the entry, in that order,
 * before other methods can work, because they all go through entry_. DSP creation and the
 * component's description both start with a lookup by kind and turn a null at any step into a
 * ToolError. Settings travel as plain bytes between the entry and the caller.
 */
#include "cli/host/component_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "cli/common/tool_error.h"
#include "hostside/memory_chunks.h"

namespace tessivane {

namespace {

const char module_file_name[] = "foo_tessivane.so";
const char export_name[] = "foobar2000_get_interface";

// The text receiver the component writes its information into.
class StringReceiver final : public TextReceiver {
public:
    void unused_slot_0() override {}
    void unused_slot_1() override {}
    void set_text(const char* text, std::uint32_t limit) override
    {
        // Each call replaces the earlier text, so one receiver can serve several queries in a row.
        text_.clear();
        // Copying ends at the limit or at the terminator, whichever comes first; a null text
        // leaves the string empty.
        for (std::uint32_t i = 0; text != nullptr && i < limit && text[i] != '\0'; ++i)
            text_ += text[i];
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

std::string executable_folder()
{
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // readlink writes no terminator, so the path is built from the returned length. On failure the
    // current folder stands in.
    if (length <= 0)
        return ".";
    const std::string path(buffer.data(), static_cast<std::size_t>(length));
    const std::size_t slash = path.find_last_of('/');
    // A program directly under the root gives an empty folder, and default_path then still forms
    // "/foo_tessivane.so".
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace


DspHandle::~DspHandle()
{
    // Null only in a handle that was moved from. Destroy handles before their ComponentModule, as
    // release() runs code inside the loaded library.
    if (instance_ != nullptr)
        instance_->release();
}

std::string ComponentModule::default_path() { return executable_folder() + "/" + module_file_name; }

ComponentModule::ComponentModule(const std::string& path) : path_(path)
{
    // dlopen searches the library path for a name without a slash; a file name means a file.
    const std::string open_path = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved symbol fail here and not in a later call; RTLD_LOCAL keeps the
    // module's symbols out of other libraries' lookups.
    handle_ = ::dlopen(open_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // dlerror clears its message when read, so it is called once and kept.
        const char* cause = ::dlerror();
        throw failure(path + ": cannot load the component: " + (cause != nullptr ? cause : "unknown error") +
                      (path == default_path() ? " (build it, or name it with --module)" : ""));
    }
    void* symbol = ::dlsym(handle_, export_name);
    // The destructor does not run when a constructor throws, so these failure paths close the
    // library themselves.
    if (symbol == nullptr) {
        ::dlclose(handle_);
        throw failure(path + ": not a player component (no " + export_name + ")");
    }
    auto get_interface = reinterpret_cast<GetInterfaceFunction>(symbol);
    entry_ = get_interface(nullptr, handle_);
    if (entry_ == nullptr) {
        ::dlclose(handle_);
        throw failure(path + ": the component returned no entry");
    }
    entry_->set_module_file("", path.c_str());
    // Needs entry_, through which save_settings works.
    default_image_ = save_settings();
}

ComponentModule::~ComponentModule()
{
    if (handle_ != nullptr)
        ::dlclose(handle_);
}

ServiceEntry* ComponentModule::find_service(const Guid& kind) const
{
    for (ServiceEntry* service = entry_->first_service(); service != nullptr; service = service->next)
        if (same_guid(service->kind, kind))
            return service;
    return nullptr;
}

DspHandle ComponentModule::create_dsp() const
{
    ServiceEntry* service = find_service(dsp_kind);
    if (service == nullptr)
        throw failure(path_ + ": the component offers no DSP");
    ServiceObject* object = service->create_instance();
    if (object == nullptr)
        throw failure(path_ + ": the component could not make a DSP instance (out of memory)");
    // Ask for the DSP interface as the player does, then drop the factory's own reference.
    void* dsp = object->query_interface(&dsp_kind);
    // Released before the null check, so the failure path drops this reference too.
    object->release();
    if (dsp == nullptr)
        throw failure(path_ + ": the DSP service does not answer for the DSP interface");
    return DspHandle(static_cast<DspInstance*>(dsp));
}

ComponentDescription ComponentModule::describe() const
{
    ServiceEntry* service = find_service(component_info_kind);
    if (service == nullptr)
        throw failure(path_ + ": the component offers no component information");
    // The cast rests on the kind lookup alone; no interface query is made here.
    auto* info = static_cast<ComponentInfoTable*>(service->create_instance());
    if (info == nullptr)
        throw failure(path_ + ": the component information could not be had");
    ComponentDescription description;
    StringReceiver receiver;
    info->file_name(&receiver);
    description.file_name = receiver.text();
    info->component_name(&receiver);
    description.name = receiver.text();
    info->component_version(&receiver);
    description.version = receiver.text();
    info->about_text(&receiver);
    description.about = receiver.text();
    info->release();
    return description;
}

Bytes ComponentModule::save_settings() const
{
    MemoryByteWriter writer;
    entry_->save_settings(&writer);
    return writer.bytes;
}

void ComponentModule::load_settings(const Bytes& image) const
{
    // An empty image goes over as a null pointer with size 0.
    entry_->load_settings(image.empty() ? nullptr : image.data(), static_cast<std::uint32_t>(image.size()));
}

}  // namespace tessivane
