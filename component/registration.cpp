/*
 * Builds the list of services at module load and gives the host the entry object through which it
 * reaches that list, the settings and the module file name. Each service entry links itself into
 * the list from its constructor. The component information and the page are single static objects
 * handed out again on every request, while each request for a DSP allocates a new one that must
 * come back to its own entry to be freed.
 */
#include "component/registration.h"

#include <atomic>
#include <cstring>
#include <new>

#include "component/crossover_dsp.h"
#include "dsp/memory.h"
#include "component/settings.h"
#include "component/page/page_window.h"

namespace tessivane {

const char component_version_text[] = "ver 0.45";
const char component_about_text[] = "3Way tessivane\nfor foobar2000 v0.8.2\nwritten by tavik";

namespace {

const char dsp_manager_page_name[] = "DSP Manager";

// Written by get_component_entry and read when the page window is made.
std::atomic<void*> recorded_module_handle{nullptr};

// The module file name; replaced whole, so a reader never sees a freed copy being swapped.
class ModuleFileName {
public:
    ModuleFileName() = default;
    ModuleFileName(const ModuleFileName&) = delete;
    ModuleFileName& operator=(const ModuleFileName&) = delete;
    ~ModuleFileName() { release_memory(text_); }

    // The pointer belongs to this holder and ends with the next successful set(), so a caller that
    // needs the text longer must copy it.
    const char* get() const { return text_ != nullptr ? text_ : ""; }

    // Keeps the earlier copy when the new one cannot be allocated.
    void set(const char* text)
    {
        if (text == nullptr)
            text = "";
        // Counts the terminator, so even an empty text takes a one-byte allocation.
        const std::size_t length = std::strlen(text) + 1;
        auto* copy = static_cast<char*>(allocate(length));
        if (copy == nullptr)
            return;
        // The copy is made before the old text is released, so `text` may be the very pointer that
        // get() returned.
        std::memcpy(copy, text, length);
        release_memory(text_);
        text_ = copy;
    }

private:
    char* text_ = nullptr;
};

// The service list, built at load: each entry goes to the front.
ServiceEntry* service_list_head = nullptr;

// Keeps only the pointer, so an entry must live as long as the list is used. Pushing the same
// entry twice would close the list into a loop.
void push_service(ServiceEntry* entry)
{
    entry->next = service_list_head;
    service_list_head = entry;
}

// Reference counting of a single static service object: a count of 0 destroys nothing.
template <typename Table>
class StaticService : public Table {
public:
    std::int32_t release() override
    {
        // fetch_sub returns the count before the subtraction. The result is kept in a local
        // because destroy_instance may free the object, after which ref_count must not be read.
        const std::int32_t count = this->ref_count.fetch_sub(1) - 1;
        if (count <= 0 && this->owner != nullptr)
            this->owner->destroy_instance(this);
        return count;
    }
    std::int32_t add_ref() override { return this->ref_count.fetch_add(1) + 1; }
    void* query_interface(const Guid*) override { return nullptr; }
};

// A null receiver is ignored and a null text is sent as "".
void send_text(TextReceiver* out, const char* text)
{
    if (out != nullptr)
        out->set_text(text != nullptr ? text : "", unlimited_text);
}

// Keeps the three text pointers without copying, so they must point to lasting strings. The file
// name is instead fetched on every call and follows the latest set_module_file.
class ComponentInfo final : public StaticService<ComponentInfoTable> {
public:
    ComponentInfo(const char* name, const char* version, const char* about)
        : name_(name), version_(version), about_(about)
    {
    }
    void file_name(TextReceiver* out) override { send_text(out, module_file_name()); }
    void component_name(TextReceiver* out) override { send_text(out, name_); }
    void component_version(TextReceiver* out) override { send_text(out, version_); }
    void about_text(TextReceiver* out) override { send_text(out, about_); }

private:
    const char* name_;
    const char* version_;
    const char* about_;
};

class PreferencesPage final : public StaticService<PreferencesPageTable> {
public:
    // The qualified name is needed: a plain create_page_window would find this member and call
    // itself without end.
    void* create_page_window(void* parent_window) override { return tessivane::create_page_window(parent_window); }
    const char* display_name() override { return component_display_name; }
    const char* parent_page_name() override { return dsp_manager_page_name; }
};

class ComponentInfoEntry final : public ServiceEntry {
public:
    explicit ComponentInfoEntry(ComponentInfo* info) : info_(info)
    {
        kind = component_info_kind;
        push_service(this);
    }
    ServiceObject* create_instance() override
    {
        // Everyone shares the one static object, so each request only adds a reference for the
        // caller to release.
        info_->add_ref();
        return info_;
    }
    void destroy_instance(ServiceObject*) override {}

private:
    ComponentInfo* info_;
};

class DspEntry final : public ServiceEntry {
public:
    DspEntry()
    {
        kind = dsp_kind;
        push_service(this);
    }
    ServiceObject* create_instance() override
    {
        // The object is built by placement new in memory from `allocate`, so plain `delete` must
        // not be used on it; destroy_instance undoes the two steps separately.
        void* memory = allocate(sizeof(CrossoverDsp));
        if (memory == nullptr)
            return nullptr;
        auto* instance = new (memory) CrossoverDsp();
        // Records which entry has to take the instance back.
        instance->owner = this;
        return instance;
    }
    void destroy_instance(ServiceObject* instance) override
    {
        if (instance == nullptr)
            return;
        // The cast is unchecked: only instances made by this entry may be passed in.
        auto* dsp = static_cast<CrossoverDsp*>(instance);
        // The qualified call runs exactly this destructor without virtual dispatch; the memory is
        // released only afterwards.
        dsp->CrossoverDsp::~CrossoverDsp();
        release_memory(dsp);
    }
};

class PageEntry final : public ServiceEntry {
public:
    PageEntry()
    {
        kind = preferences_page_kind;
        // The page is a member of this entry, so although its last release calls destroy_instance
        // here, that function is empty and the page stays usable.
        page_.owner = this;
        push_service(this);
    }
    ServiceObject* create_instance() override
    {
        page_.add_ref();
        return &page_;
    }
    void destroy_instance(ServiceObject*) override {}

private:
    PreferencesPage page_;
};

class ComponentEntry final : public ComponentEntryTable {
public:
    std::int32_t interface_version() override { return host_interface_version; }
    ServiceEntry* first_service() override { return service_list_head; }
    void save_settings(ByteWriter* writer) override
    {
        if (writer != nullptr)
            save_all_settings(writer);
    }
    void load_settings(const void* bytes, std::uint32_t size) override { load_all_settings(bytes, size); }
    void empty_hook() override {}
    void set_module_file(const char*, const char* file_name) override;
    void set_host_flag(std::uint8_t) override {}
};

// Static initialisation in this order: the file name holder, the component information, then
// the three entries (so the list runs page, DSP, component information). The settings are
// constructed in their own unit; nothing here reads them at load.
ModuleFileName file_name_copy;
ComponentInfo component_information(component_display_name, component_version_text, component_about_text);
ComponentInfoEntry component_info_entry(&component_information);
DspEntry dsp_entry;
PageEntry page_entry;
ComponentEntry the_component_entry;

// Defined down here because it needs file_name_copy, which is declared after the class. The first
// argument is ignored.
void ComponentEntry::set_module_file(const char*, const char* file_name) { file_name_copy.set(file_name); }

}  // namespace

ComponentEntryTable* get_component_entry(void* module_instance)
{
    recorded_module_handle.store(module_instance);
    return &the_component_entry;
}

ComponentEntryTable* component_entry() { return &the_component_entry; }

void* module_handle() { return recorded_module_handle.load(); }

const char* module_file_name() { return file_name_copy.get(); }

}  // namespace tessivane
