// The component's tables as a host built by another compiler sees them: an object is a
// pointer to an array of function pointers, each called with __thiscall (the object in ECX,
// the arguments on the stack, popped by the callee). Nothing here comes from the component's
// own headers; the slot numbers and signatures are the host's published order, so calling
// through them proves the DLL's tables against that order.
#ifndef TESSIVANE_TESTS_WINDOWS_RAW_TABLES_H
#define TESSIVANE_TESTS_WINDOWS_RAW_TABLES_H

#include <windows.h>

#include <cstdint>

namespace tessivane::test_host {

// The export: cdecl, two pointer-sized arguments.
typedef void* (__cdecl* GetInterfaceFn)(void* first, void* module_instance);

// The slot `index` of `object`'s table, as a function of type Fn.
template <typename Fn>
Fn slot(const void* object, int index)
{
    void** vtable = *(void** const*)object;
    return reinterpret_cast<Fn>(vtable[index]);
}

// Data fields at a byte offset from an object's start (its table pointer).
template <typename T>
T field(const void* object, int offset)
{
    T value;
    CopyMemory(&value, static_cast<const char*>(object) + offset, sizeof value);
    return value;
}

// ComponentEntry.
enum ComponentEntrySlot {
    entry_interface_version,
    entry_first_service,
    entry_save_settings,
    entry_load_settings,
    entry_empty_hook,
    entry_set_module_file,
    entry_set_host_flag,
};
typedef int32_t (__thiscall* InterfaceVersionFn)(void* self);
typedef void* (__thiscall* FirstServiceFn)(void* self);
typedef void (__thiscall* SaveSettingsFn)(void* self, void* writer);
typedef void (__thiscall* LoadSettingsFn)(void* self, const void* bytes, uint32_t size);
typedef void (__thiscall* EmptyHookFn)(void* self);
typedef void (__thiscall* SetModuleFileFn)(void* self, const char* first, const char* file_name);
typedef void (__thiscall* SetHostFlagFn)(void* self, uint8_t flag);

// ServiceEntry: table, next, 16-byte kind, then the entry's own part.
enum ServiceEntrySlot { service_create_instance, service_destroy_instance };
constexpr int service_next_offset = 4;
constexpr int service_kind_offset = 8;
constexpr int service_own_part_offset = 24;
typedef void* (__thiscall* CreateInstanceFn)(void* self);
typedef void (__thiscall* DestroyInstanceFn)(void* self, void* instance);

// Every service object: table, owner, reference count.
enum ServiceObjectSlot { object_release, object_add_ref, object_query_interface };
constexpr int object_owner_offset = 4;
constexpr int object_ref_count_offset = 8;
typedef int32_t (__thiscall* ReleaseFn)(void* self);
typedef int32_t (__thiscall* AddRefFn)(void* self);
typedef void* (__thiscall* QueryInterfaceFn)(void* self, const GUID* kind);

// ComponentInfo, after the three shared slots; each writes one text to a TextReceiver.
enum ComponentInfoSlot { info_file_name = 3, info_component_name, info_component_version, info_about_text };
typedef void (__thiscall* InfoTextFn)(void* self, void* receiver);

// PreferencesPage, after the three shared slots.
enum PageSlot { page_create_window = 3, page_display_name, page_parent_name };
typedef HWND (__thiscall* CreatePageWindowFn)(void* self, HWND parent);
typedef const char* (__thiscall* PageTextFn)(void* self);

// The DSP instance: the nine slots a host calls.
enum DspSlot {
    dsp_identity_guid = 3,
    dsp_display_name,
    dsp_process_list,
    dsp_reset_stream,
    dsp_latency_seconds,
    dsp_wants_track_mark,
};
typedef GUID* (__thiscall* IdentityGuidFn)(void* self, GUID* out);
typedef const char* (__thiscall* DspNameFn)(void* self);
typedef void (__thiscall* ProcessListFn)(void* self, void* list, void* run_context, uint32_t flags);
typedef void (__thiscall* ResetStreamFn)(void* self);
typedef double (__thiscall* LatencyFn)(void* self);
typedef bool (__thiscall* WantsTrackMarkFn)(void* self);

// The host's service kinds and the DSP's own identity.
constexpr GUID component_info_kind = {0x10BB3EBD, 0xDDF7, 0x4975, {0xA3, 0xCC, 0x23, 0x08, 0x48, 0x29, 0x45, 0x3E}};
constexpr GUID dsp_kind = {0x2A42AFEA, 0x940B, 0x455B, {0xAE, 0xFF, 0xCF, 0xDA, 0xCA, 0xF5, 0x2A, 0xFF}};
constexpr GUID preferences_page_kind = {0x7255E8D0, 0x3FCF, 0x4781, {0xB9, 0x3B, 0xD0, 0x6C, 0xB8, 0x8D, 0xFA, 0xFA}};
constexpr GUID dsp_identity = {0x4282DE5C, 0x703B, 0x4F42, {0xA0, 0x60, 0x18, 0x60, 0xCB, 0x02, 0x65, 0x2C}};

inline bool same_guid(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace tessivane::test_host

#endif
