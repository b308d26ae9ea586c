// The tables the host calls on the component: the service objects, the service list's
// entries, the component entry and the DSP instance. Same rules as host_tables.h: pure
// virtual slots in the host's fixed order, no virtual destructor, no overloaded virtual.
//
// Every service object begins alike: its table (release, add_ref, query_interface first),
// then `owner`, then `ref_count`.
#ifndef TESSIVANE_ABI_SERVICE_TABLES_H
#define TESSIVANE_ABI_SERVICE_TABLES_H

#include <atomic>
#include <cstdint>

#include "abi/host_tables.h"

// Marks a slot through which the host reaches the crossover's computation. The 32-bit Windows
// host may call in with a stack aligned to 4 bytes only, and SSE2 spills need 16, so there the
// slot realigns its stack on entry; everything it calls then runs aligned.
#if defined(_WIN32) && defined(__i386__)
#define TESSIVANE_HOST_ENTRY __attribute__((force_align_arg_pointer))
#else
#define TESSIVANE_HOST_ENTRY
#endif

namespace tessivane {

class ServiceEntry;

// The three operations every service object starts with.
class ServiceObject {
public:
    // Interlocked decrement; at 0 or below, an object with an owner is handed to the owner's
    // destroy_instance. Returns the new count.
    virtual std::int32_t release() = 0;
    // Interlocked increment; returns the new count.
    virtual std::int32_t add_ref() = 0;
    // The object for the given interface with one more reference, or null.
    virtual void* query_interface(const Guid* kind) = 0;

    ServiceEntry* owner = nullptr;
    std::atomic<std::int32_t> ref_count{1};

protected:
    ~ServiceObject() = default;
};
static_assert(std::atomic<std::int32_t>::is_always_lock_free, "reference counts are interlocked");

// One record of the service list.
class ServiceEntry {
public:
    virtual ServiceObject* create_instance() = 0;
    virtual void destroy_instance(ServiceObject* instance) = 0;

    ServiceEntry* next = nullptr;
    Guid kind{};

protected:
    ~ServiceEntry() = default;
};

// Component information shown by the host.
class ComponentInfoTable : public ServiceObject {
public:
    virtual void file_name(TextReceiver* out) = 0;
    virtual void component_name(TextReceiver* out) = 0;
    virtual void component_version(TextReceiver* out) = 0;
    virtual void about_text(TextReceiver* out) = 0;

protected:
    ~ComponentInfoTable() = default;
};

// The preferences page service. Window handles are opaque here.
class PreferencesPageTable : public ServiceObject {
public:
    virtual void* create_page_window(void* parent_window) = 0;
    virtual const char* display_name() = 0;
    virtual const char* parent_page_name() = 0;

protected:
    ~PreferencesPageTable() = default;
};

// Flags of DspInstance::process_list.
constexpr std::uint32_t TRACK_ENDS = 1;
constexpr std::uint32_t STREAM_ENDS = 2;

// A DSP instance: the host calls the first nine slots; the last three are called only from
// process_list, through the table.
class DspInstance : public ServiceObject {
public:
    virtual Guid* identity_guid(Guid* out) = 0;
    virtual const char* display_name() = 0;
    virtual void process_list(ChunkList* list, void* run_context, std::uint32_t flags) = 0;
    virtual void reset_stream() = 0;
    virtual double latency_seconds() = 0;
    virtual bool wants_track_mark() = 0;
    virtual void finish_track() = 0;
    virtual void finish_playback() = 0;
    virtual bool process_chunk(SampleChunk* chunk) = 0;

protected:
    ~DspInstance() = default;
};

// The root object that the export returns; not reference-counted.
class ComponentEntryTable {
public:
    virtual std::int32_t interface_version() = 0;
    virtual ServiceEntry* first_service() = 0;
    virtual void save_settings(ByteWriter* writer) = 0;
    virtual void load_settings(const void* bytes, std::uint32_t size) = 0;
    virtual void empty_hook() = 0;
    virtual void set_module_file(const char* first, const char* file_name) = 0;
    virtual void set_host_flag(std::uint8_t flag) = 0;

protected:
    ~ComponentEntryTable() = default;
};

// The host's service kinds and the DSP's own identity.
constexpr Guid component_info_kind = {0x10BB3EBD, 0xDDF7, 0x4975,
                                      {0xA3, 0xCC, 0x23, 0x08, 0x48, 0x29, 0x45, 0x3E}};
constexpr Guid dsp_kind = {0x2A42AFEA, 0x940B, 0x455B,
                           {0xAE, 0xFF, 0xCF, 0xDA, 0xCA, 0xF5, 0x2A, 0xFF}};
constexpr Guid preferences_page_kind = {0x7255E8D0, 0x3FCF, 0x4781,
                                        {0xB9, 0x3B, 0xD0, 0x6C, 0xB8, 0x8D, 0xFA, 0xFA}};
constexpr Guid crossover_dsp_identity = {0x4282DE5C, 0x703B, 0x4F42,
                                         {0xA0, 0x60, 0x18, 0x60, 0xCB, 0x02, 0x65, 0x2C}};

// The host interface version the component implements.
constexpr std::int32_t host_interface_version = 35;

// The export's type. cdecl, undecorated.
using GetInterfaceFunction = ComponentEntryTable* (*)(void* first, void* module_instance);

}  // namespace tessivane

#endif
