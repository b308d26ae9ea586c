// A Windows host for the 32-bit DLL: loads it as the player does and calls every operation
// through the raw tables (tests/windows/raw_tables.h), never through the component's own
// declarations, so the slot order, the layouts and the calling convention are proven as
// another compiler's host would see them.
//
// Usage: host_test <foo_tessivane.dll> component <audio output file>
//        host_test <foo_tessivane.dll> page <screenshot.png>
//        host_test <foo_tessivane.dll> protection
// The first runs everything but the page window and records the DSP's audio for the
// comparison with the Linux module; the second opens the page in a fresh process, with the
// settings at their defaults; the third streams damaged samples through the DSP
// (protection_plan.h). Prints one line per check; the exit status is 1 when any check
// failed.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/windows/audio_run.h"
#include "tests/windows/check_log.h"
#include "tests/windows/component_access.h"
#include "tests/windows/protection_run.h"
#include "tests/windows/dsp_run_plan.h"
#include "tests/windows/host_objects.h"
#include "tests/windows/page_checks.h"
#include "tests/windows/raw_tables.h"

namespace tessivane::test_host {

namespace {

const char component_name[] = "tessivaneF3";
const char about_text[] = "3Way tessivane\nfor foobar2000 v0.8.2\nwritten by tavik";
// Bytes of an image with every setting at its default.
constexpr std::size_t default_image_size = 358;

// The entries found by check_entry(). They are filled together or not at all, so run() can test
// one of them for null and rely on the other two.
struct Services {
    void* page_entry = nullptr;
    void* dsp_entry = nullptr;
    void* info_entry = nullptr;
};

// The count is read from the object's memory, not through a call, so looking at it does not change
// it and the field's place in the layout is tested too.
std::int32_t ref_count(void* object) { return field<std::int32_t>(object, object_ref_count_offset); }
void* owner(void* object) { return field<void*>(object, object_owner_offset); }
std::int32_t release(void* object) { return slot<ReleaseFn>(object, object_release)(object); }
std::int32_t add_ref(void* object) { return slot<AddRefFn>(object, object_add_ref)(object); }
void* query(void* object, const GUID& kind) { return slot<QueryInterfaceFn>(object, object_query_interface)(object, &kind); }
void* create(void* service_entry) { return slot<CreateInstanceFn>(service_entry, service_create_instance)(service_entry); }

void* load_entry(HMODULE module, CheckLog& log)
{
    // Through void (*)(), the one function type that converts to any other without a warning.
    auto get_interface = reinterpret_cast<GetInterfaceFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "foobar2000_get_interface")));
    if (!log.check(get_interface != nullptr, "foobar2000_get_interface is exported"))
        return nullptr;
    // The two calls differ in their first argument, null and then a made-up address, so equal
    // results also show that the argument does not select the entry.
    void* first = get_interface(nullptr, module);
    void* second = get_interface(reinterpret_cast<void*>(0x1234), module);
    log.check(first != nullptr && first == second, "two calls of the export return the same entry");
    return first;
}

// Walks the service list by its next pointers and compares each kind with the expected order. If
// the list is too short, too long or in another order, the returned Services stays null
// throughout.
Services check_entry(void* entry, CheckLog& log)
{
    log.check(slot<InterfaceVersionFn>(entry, entry_interface_version)(entry) == 35, "interface_version is 35");
    Services services;
    void* walked[4] = {};
    void* at = slot<FirstServiceFn>(entry, entry_first_service)(entry);
    // Four places for three services: the last must stay null to prove that the list ends. The
    // fixed bound also stops the walk if the list loops back on itself.
    for (void*& item : walked) {
        item = at;
        if (at == nullptr)
            break;
        at = field<void*>(at, service_next_offset);
    }
    const GUID kinds[3] = {preferences_page_kind, dsp_kind, component_info_kind};
    // The null test comes before the kind is read, so a list of two entries makes this false
    // instead of reading through walked[2].
    bool in_order = walked[3] == nullptr;
    for (int i = 0; i < 3; ++i)
        in_order = in_order && walked[i] != nullptr && same_guid(field<GUID>(walked[i], service_kind_offset), kinds[i]);
    log.check(in_order, "the service list runs page, DSP, component information, then ends");
    if (in_order) {
        services.page_entry = walked[0];
        services.dsp_entry = walked[1];
        services.info_entry = walked[2];
    }
    return services;
}

// Follows one shared object through its reference count: 1 at the start, 3 after two creations, 0
// after three releases, and 1 again at the end. The steps depend on each other, so a call added
// between them must keep the count balanced.
void check_component_info(void* entry, void* info_entry, const std::string& dll_path, CheckLog& log)
{
    void* global_info = field<void*>(info_entry, service_own_part_offset);
    log.check(global_info != nullptr && ref_count(global_info) == 1 && owner(global_info) == nullptr,
              "the information entry holds the one ComponentInfo, count 1, no owner");
    void* first = create(info_entry);
    void* second = create(info_entry);
    log.check(first == global_info && second == global_info, "two create_instance calls return that same object");
    log.check(ref_count(global_info) == 3, "and raise its count from 1 to 3");

    const ReceivedText name = info_text(global_info, info_component_name);
    log.check_text(name.text, component_name, "component_name is \"tessivaneF3\"");
    log.check(name.calls == 1 && name.limit == 0xFFFFFFFFu, "set_text is called once with the limit all ones");
    log.check_text(info_text(global_info, info_component_version).text, "ver 0.45", "component_version is \"ver 0.45\"");
    log.check_text(info_text(global_info, info_about_text).text, about_text, "about_text is the three-line text");
    // Must run before set_module_file below, which gives file_name its text for the rest of the
    // process.
    log.check_text(info_text(global_info, info_file_name).text, "", "file_name is empty before set_module_file");
    slot<SetModuleFileFn>(entry, entry_set_module_file)(entry, "first text", dll_path.c_str());
    log.check_text(info_text(global_info, info_file_name).text, dll_path, "file_name is the second text of set_module_file");

    log.check(query(global_info, component_info_kind) == nullptr && ref_count(global_info) == 3,
              "query_interface with its own kind is null and adds nothing");
    // Separate variables make all three releases happen even if a result is wrong. Inside the &&
    // chain, the first mismatch would skip the others and leave the count too high for the checks
    // that follow. The third release gives up the reference the entry itself started with.
    const int r1 = release(global_info);
    const int r2 = release(global_info);
    const int r3 = release(global_info);
    log.check(r1 == 2 && r2 == 1 && r3 == 0, "release counts down 2, 1, 0");
    log.check_text(info_text(global_info, info_component_name).text, component_name,
                   "at count 0 the object is not destroyed and still answers");
    // Puts the count back where this function found it.
    log.check(add_ref(global_info) == 1, "add_ref brings it back to 1");
}

void check_page_service(void* page_entry, CheckLog& log)
{
    // Here the own part is the page object itself, so its address is computed from the entry. In
    // check_component_info() the same offset holds a pointer, which has to be read.
    void* inside = static_cast<char*>(page_entry) + service_own_part_offset;
    void* page = create(page_entry);
    log.check(page == inside && owner(page) == page_entry, "the page lives inside its entry, which owns it");
    // One reference was there before the call and create_instance added the second, so the two
    // releases below end at 0.
    log.check(ref_count(page) == 2, "create_instance adds a reference to the page (count 2)");
    log.check_text(returned_text(slot<PageTextFn>(page, page_display_name)(page)), component_name, "page display_name is \"tessivaneF3\"");
    log.check_text(returned_text(slot<PageTextFn>(page, page_parent_name)(page)), "DSP Manager", "page parent_page_name is \"DSP Manager\"");
    log.check(query(page, preferences_page_kind) == nullptr, "page query_interface with its own kind is null");
    const int r1 = release(page);
    const int r2 = release(page);
    log.check(r1 == 1 && r2 == 0, "page release counts down 1, 0");
    log.check_text(returned_text(slot<PageTextFn>(page, page_display_name)(page)), component_name, "at count 0 the page still answers");
    log.check(add_ref(page) == 1, "add_ref brings the page back to 1");
}

// Takes the first saved image as the reference for all later comparisons, so it needs settings
// that nothing has changed yet. It ends by loading that image again.
void check_settings(void* entry, CheckLog& log)
{
    // The 358 bytes are 17 records with two 4-byte lengths each (136), their names (142), three
    // 8-byte reals (24) and fourteen 4-byte integers (56).
    const std::vector<unsigned char> defaults = save_image(entry);
    log.check(defaults.size() == default_image_size, "save_settings writes 358 bytes with the defaults (" +
                                                          std::to_string(defaults.size()) + ")");
    // Name length 7, the name, value size 4, then the value 1, with the numbers in little-endian
    // order: 19 bytes.
    const unsigned char adjust_record[] = {7, 0, 0, 0, 'A', 'd', 'j', 'u', 's', 't', 'C', 4, 0, 0, 0, 1, 0, 0, 0};
    log.check(defaults.size() >= sizeof adjust_record &&
                  std::equal(adjust_record, adjust_record + sizeof adjust_record, defaults.begin()),
              "the image begins with the AdjustC record, value 1");

    // One double carries both kinds of value. The integers listed are small enough to be exact in
    // it, so the cast back for the comparison loses nothing.
    struct Default {
        const char* name;
        bool real;
        double value;
    };
    const Default expected[] = {
        {"AdjustC", false, 1},        {"vLevelHigh", true, 0.707945}, {"vLevelMid", true, 0.707945},
        {"vLevelLow", true, 0.707945}, {"DelayHigh", false, 0},        {"DelayMid", false, 0},
        {"DelayLow", false, 0},       {"LevelHigh", false, 6},        {"LevelMid", false, 6},
        {"LevelLow", false, 6},       {"CrossHigh", false, 2000},     {"CrossMidH", false, 2000},
        {"CrossMidL", false, 300},    {"CrossLow", false, 300},       {"NtapHigh", false, 301},
        {"NtapMid", false, 701},      {"NtapLow", false, 901},
    };
    const std::vector<ImageRecord> records = image_records(defaults);
    // Equal counts are required before the loop, which keeps expected[i] within its array.
    bool all_defaults = records.size() == sizeof expected / sizeof expected[0];
    for (std::size_t i = 0; all_defaults && i < records.size(); ++i) {
        const Default& setting = expected[i];
        // The name is compared by position, which proves the order; the value is then looked up by
        // name. A missing record or one of the wrong size gives an empty optional, which equals no
        // value and fails the check.
        all_defaults = records[i].name == setting.name &&
                       (setting.real ? image_real(defaults, setting.name) == setting.value
                                     : image_int(defaults, setting.name) == static_cast<std::int32_t>(setting.value));
    }
    log.check(all_defaults, "its 17 records run AdjustC to NtapLow with the default values");

    slot<EmptyHookFn>(entry, entry_empty_hook)(entry);
    slot<SetHostFlagFn>(entry, entry_set_host_flag)(entry, 1);
    log.check(save_image(entry) == defaults, "empty_hook and set_host_flag change nothing");

    // Replaces one 4-byte value with another, so the edited image must keep the size of the
    // default one.
    load_image(entry, with_int(defaults, "DelayLow", 10));
    const std::vector<unsigned char> edited = save_image(entry);
    log.check(image_int(edited, "DelayLow") == 10 && edited.size() == defaults.size(),
              "an image loaded with DelayLow 10 comes back with DelayLow 10");
    // Also needed by check_dsp(), whose audio plan expects its first track to run with the default
    // settings.
    load_image(entry, defaults);
    log.check(save_image(entry) == defaults, "loading the default image restores every default");
}

void check_dsp(void* entry, void* dsp_entry, const std::string& output_path, CheckLog& log)
{
    void* dsp = create(dsp_entry);
    // Unlike the information object and the page, each DSP creation gives a new object. The second
    // instance exists to be destroyed while the first is in use, showing that they do not share a
    // lifetime.
    void* other = create(dsp_entry);
    if (!log.check(dsp != nullptr && other != nullptr && dsp != other, "two DSP create_instance calls give two instances"))
        return;
    log.check(ref_count(dsp) == 1 && ref_count(other) == 1, "each with count 1");
    log.check(owner(dsp) == dsp_entry && owner(other) == dsp_entry, "each owned by the DSP entry");

    // Zeroed first, so a call that writes nothing cannot pass the comparison by chance.
    GUID identity = {};
    GUID* returned = slot<IdentityGuidFn>(dsp, dsp_identity_guid)(dsp, &identity);
    log.check(returned == &identity && same_guid(identity, dsp_identity),
              "identity_guid writes {4282DE5C-703B-4F42-A060-1860CB02652C} and returns the pointer");
    log.check_text(returned_text(slot<DspNameFn>(dsp, dsp_display_name)(dsp)), component_name, "DSP display_name is \"tessivaneF3\"");
    // Success adds a reference that the caller must give back, hence the release on the next line.
    // The null answers checked after it must leave the count at 1.
    log.check(query(dsp, dsp_kind) == dsp && ref_count(dsp) == 2, "query_interface with the DSP kind returns itself, count 2");
    log.check(release(dsp) == 1, "release takes it back to 1");
    log.check(query(dsp, dsp_identity) == nullptr && query(dsp, component_info_kind) == nullptr && ref_count(dsp) == 1,
              "query_interface with its own identity or another kind is null and adds nothing");
    log.check(!slot<WantsTrackMarkFn>(dsp, dsp_wants_track_mark)(dsp), "wants_track_mark is false");
    slot<ResetStreamFn>(dsp, dsp_reset_stream)(dsp);
    log.check(slot<LatencyFn>(dsp, dsp_latency_seconds)(dsp) == 0.0, "latency_seconds is 0.0 before any stereo chunk");
    log.check(release(other) == 0, "releasing the second instance to 0 destroys it");
    log.check_text(returned_text(slot<DspNameFn>(dsp, dsp_display_name)(dsp)), component_name, "the first instance still answers");

    // Runs after the checks on a fresh instance, because latency_seconds is expected to be 0.0
    // only until stereo audio has been processed.
    const std::vector<double> recorded = run_audio_plan(dsp, entry, log);
    log.check(write_file(output_path, doubles_to_bytes(recorded)),
              "audio output written for the comparison with the Linux module (" + std::to_string(recorded.size()) +
                  " values)");
    // Reaching 0 here also shows that the audio run left no reference behind. The pointer must not
    // be used afterwards.
    log.check(release(dsp) == 0, "releasing the first instance to 0 destroys it");
}

// Everything but the page window: the export, the entry, the three services, the settings
// image and the DSP, whose audio output goes to `output_path`.
void check_component(void* entry, const Services& services, const std::string& dll_path,
                     const std::string& output_path, CheckLog& log)
{
    check_component_info(entry, services.info_entry, dll_path, log);
    check_page_service(services.page_entry, log);
    // Has to come before check_dsp(): the audio plan loads settings_patch() between its two
    // tracks, after which a saved image no longer holds the defaults.
    check_settings(entry, log);
    check_dsp(entry, services.dsp_entry, output_path, log);
}

// Each stage needs the pointers of the one before it, so a failed load, export or service list
// ends the run at once with status 1. Later failures are counted in the log, and the remaining
// checks still run.
int run(const std::string& dll_argument, const std::string& mode, const std::string& output_argument)
{
    CheckLog log;
    const std::string dll_path = windows_path(dll_argument);
    // With this flag Windows looks for the DLL's own dependencies in the DLL's directory instead
    // of the test program's, which is how utf8api.dll beside it is found. The flag calls for a
    // full path. The module stays loaded until the process ends, so the entry and service pointers
    // remain valid.
    HMODULE module = LoadLibraryExA(dll_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!log.check(module != nullptr, "LoadLibrary " + dll_path + " with utf8api.dll beside it"))
        return 1;
    void* entry = load_entry(module, log);
    if (entry == nullptr)
        return 1;
    const Services services = check_entry(entry, log);
    if (services.info_entry == nullptr)
        return 1;
    if (mode == "protection") {
        run_protection_plan(services.dsp_entry, entry, log);
    } else if (mode == "component") {
        // Removes an earlier recording first, so a run that stops before writing cannot leave old
        // audio to be compared as if it were new. The result is ignored because there may be no
        // such file.
        DeleteFileA(windows_path(output_argument).c_str());
        check_component(entry, services, dll_path, windows_path(output_argument), log);
    } else {
        // main() lets just three modes through, so this branch is the page mode. The reference
        // that create() adds is given back after the checks.
        void* page = create(services.page_entry);
        check_page(entry, page, windows_path(output_argument), log);
        release(page);
    }
    // Placed after the mode's work so that it covers the host objects used anywhere in this
    // process.
    log.check(unexpected_slot_calls() == 0, "no host slot marked not called was called");
    std::printf("%d check(s) failed\n", log.failures());
    return log.failures() == 0 ? 0 : 1;
}

}  // namespace

}  // namespace tessivane::test_host

int main(int argc, char** argv)
{
    const std::string mode = argc >= 3 ? argv[2] : "";
    // The argument count belongs to the mode: "component" without an output file is refused, and
    // so is "protection" with one. Status 2 keeps a wrong command line apart from a failed check,
    // which gives 1.
    if (!(argc == 4 && (mode == "component" || mode == "page")) && !(argc == 3 && mode == "protection")) {
        std::fprintf(stderr, "usage: %s <foo_tessivane.dll> component <audio output file>\n"
                             "       %s <foo_tessivane.dll> page <screenshot.png>\n"
                             "       %s <foo_tessivane.dll> protection\n", argv[0], argv[0], argv[0]);
        return 2;
    }
    return tessivane::test_host::run(argv[1], mode, argc == 4 ? argv[3] : "");
}
