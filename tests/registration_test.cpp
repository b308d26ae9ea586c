// What the host finds in the module: the component entry, the service list, the component
// information, the preferences page and the DSP factory, with their reference counting.
#include "component/registration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "component/crossover_dsp.h"
#include "dsp/memory.h"
#include "recording_host.h"
#include "component/settings.h"
#include "table_slots.h"
#include "hostside/memory_chunks.h"
#include "tests/settings_fixture.h"

using namespace tessivane;
using tessivane::testing::find_service;
using tessivane::testing::guid_bytes;
using tessivane::testing::guid_bytes_from_text;
using tessivane::testing::RecordingByteWriter;
using tessivane::testing::RecordingTextReceiver;

namespace {

// Written out here rather than taken from the component, so a change to a single character of the
// component's text fails the comparison.
const char about_text[] = "3Way tessivane\nfor foobar2000 v0.8.2\nwritten by tavik";

// The one test that sees the module as the host first does: no handle, no file name yet.
// Everything later in this file may have changed both.
TEST(Registration, EntryRecordsTheLaterHandleAndFileNameFromNothing)
{
    // True only until get_component_entry and set_module_file have run in this process, so this
    // test has to stay ahead of the others that call them.
    EXPECT_EQ(module_handle(), nullptr);
    EXPECT_STREQ(module_file_name(), "");
    ServiceObject* info = find_service(component_info_kind)->create_instance();
    auto* info_table = static_cast<ComponentInfoTable*>(info);
    RecordingTextReceiver before;
    info_table->file_name(&before);
    // One empty text is expected: without a file name the receiver is still called once.
    EXPECT_EQ(before.texts, std::vector<std::string>{""});

    int first_handle = 0;
    int second_handle = 0;
    ComponentEntryTable* first = get_component_entry(&first_handle);
    // A second call returns the same entry but replaces the handle, which is why the check below
    // expects the address of second_handle.
    ComponentEntryTable* second = get_component_entry(&second_handle);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, component_entry());
    EXPECT_EQ(module_handle(), &second_handle);

    char file_name[] = "C:\\foobar2000\\components\\foo_tessivane.dll";
    first->set_module_file("first text", "earlier.dll");
    // The later name replaces "earlier.dll", and the first argument doesn't show up in what the
    // receiver gets.
    first->set_module_file("first text", file_name);
    // Overwrites the caller's buffer after the call. The old path arriving below proves that the
    // component kept its own copy. The new text is shorter than the path, so it fits the array.
    std::strcpy(file_name, "changed afterwards");
    RecordingTextReceiver after;
    info_table->file_name(&after);
    EXPECT_EQ(after.texts, std::vector<std::string>{"C:\\foobar2000\\components\\foo_tessivane.dll"});
    EXPECT_EQ(after.limits, std::vector<std::uint32_t>{unlimited_text});
    info->release();
}

TEST(Registration, InterfaceVersionIs35)
{
    EXPECT_EQ(component_entry()->interface_version(), 35);
}

TEST(Registration, ServiceListRunsPageDspInformationThenEnds)
{
    const char* kinds[] = {"{7255E8D0-3FCF-4781-B93B-D06CB88DFAFA}", "{2A42AFEA-940B-455B-AEFF-CFDACAF52AFF}",
                           "{10BB3EBD-DDF7-4975-A3CC-23084829453E}"};
    ServiceEntry* entry = component_entry()->first_service();
    for (const char* kind : kinds) {
        // Stops the test when the list is too short, before the entry is dereferenced. The null
        // check after the loop catches a list that is too long.
        ASSERT_NE(entry, nullptr) << kind;
        EXPECT_EQ(guid_bytes(entry->kind), guid_bytes_from_text(kind));
        entry = entry->next;
    }
    EXPECT_EQ(entry, nullptr);
}

TEST(Registration, ComponentInformationSendsItsTextsWithoutLimit)
{
    auto* info = static_cast<ComponentInfoTable*>(find_service(component_info_kind)->create_instance());
    struct Case {
        // A pointer to member lets the three text operations share one loop body, and the call
        // through it still dispatches virtually.
        void (ComponentInfoTable::*operation)(TextReceiver*);
        const char* text;
    };
    const Case cases[] = {
        {&ComponentInfoTable::component_name, "tessivaneF3"},
        {&ComponentInfoTable::component_version, "ver 0.45"},
        {&ComponentInfoTable::about_text, about_text},
    };
    for (const Case& c : cases) {
        // A fresh receiver for each case, so the vectors must hold exactly one text and one limit.
        RecordingTextReceiver receiver;
        (info->*c.operation)(&receiver);
        EXPECT_EQ(receiver.texts, std::vector<std::string>{c.text});
        EXPECT_EQ(receiver.limits, std::vector<std::uint32_t>{0xFFFFFFFFu});
    }
    // The about text is three lines with no line feed at the end.
    EXPECT_EQ(std::string(about_text).back(), 'k');
    info->release();
}

TEST(Registration, ComponentPageAndDspShareOneNameText)
{
    auto* info = static_cast<ComponentInfoTable*>(find_service(component_info_kind)->create_instance());
    auto* page = static_cast<PreferencesPageTable*>(find_service(preferences_page_kind)->create_instance());
    auto* dsp = static_cast<DspInstance*>(find_service(dsp_kind)->create_instance());
    RecordingTextReceiver receiver;
    info->component_name(&receiver);
    ASSERT_EQ(receiver.pointers.size(), 1u);
    // Compares addresses, not characters: two equal copies of the name would fail. The next check
    // links the page to the DSP, so all three share one text.
    EXPECT_EQ(receiver.pointers[0], page->display_name());
    EXPECT_EQ(page->display_name(), dsp->display_name());
    EXPECT_STREQ(page->parent_page_name(), "DSP Manager");
    dsp->release();
    // Releasing the page and the information matters beyond this test, because their objects
    // persist and StaticService expects to find their counts at 1.
    page->release();
    info->release();
}

// The parameter points to the kind of a service whose single object outlives its references. Each
// test runs once for the information and once for the page, and must leave the count as it found
// it.
class StaticService : public ::testing::TestWithParam<const Guid*> {};

TEST_P(StaticService, CreateAddsAReferenceAndReleaseToZeroDestroysNothing)
{
    ServiceEntry* entry = find_service(*GetParam());
    ASSERT_NE(entry, nullptr);
    ServiceObject* first = entry->create_instance();
    ServiceObject* second = entry->create_instance();
    EXPECT_EQ(first, second);
    // The count starts at 1, and two create_instance calls bring it to 3. An unbalanced reference
    // left by an earlier test would show here.
    EXPECT_EQ(first->ref_count.load(), 3) << "one reference nobody owns, and the two just made";

    EXPECT_EQ(first->release(), 2);
    EXPECT_EQ(first->release(), 1);
    EXPECT_EQ(first->release(), 0);
    // One release more than there were references: the count is signed and simply goes on to -1.
    EXPECT_EQ(first->release(), -1);
    // Still the same object, still answering.
    EXPECT_EQ(entry->create_instance(), first);
    // Creating raised the count from -1 to 0, the null query leaves it there, and add_ref below
    // restores the 1 that the test started with.
    EXPECT_EQ(first->ref_count.load(), 0);
    EXPECT_EQ(first->query_interface(GetParam()), nullptr);
    EXPECT_EQ(first->add_ref(), 1);
    EXPECT_EQ(first->ref_count.load(), 1);
}

TEST_P(StaticService, QueryAnswersNullForEveryKindItsOwnIncluded)
{
    ServiceObject* object = find_service(*GetParam())->create_instance();
    // Read after create_instance, so it includes this test's own reference. An equal count after
    // the queries shows that none of them took one.
    const std::int32_t count = object->ref_count.load();
    for (const Guid* kind : {&component_info_kind, &preferences_page_kind, &dsp_kind, &crossover_dsp_identity})
        EXPECT_EQ(object->query_interface(kind), nullptr);
    EXPECT_EQ(object->ref_count.load(), count);
    object->release();
}

INSTANTIATE_TEST_SUITE_P(InformationAndPage, StaticService,
                         ::testing::Values(&component_info_kind, &preferences_page_kind));

TEST(Registration, ComponentInformationHasNoOwnerAndThePageBelongsToItsEntry)
{
    ServiceObject* info = find_service(component_info_kind)->create_instance();
    ServiceObject* page = find_service(preferences_page_kind)->create_instance();
    EXPECT_EQ(info->owner, nullptr);
    // The page points back to the list entry that made it, compared here by address.
    EXPECT_EQ(page->owner, find_service(preferences_page_kind));
    info->release();
    page->release();
}

TEST(Registration, DspFactoryMakesADistinctInstanceEachCall)
{
    ServiceEntry* factory = find_service(dsp_kind);
    ASSERT_NE(factory, nullptr);
    ServiceObject* first = factory->create_instance();
    ServiceObject* second = factory->create_instance();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // Unlike the information and the page, a new DSP starts with only the caller's reference, so a
    // single release ends it.
    EXPECT_EQ(first->ref_count.load(), 1);
    EXPECT_EQ(second->ref_count.load(), 1);
    EXPECT_EQ(first->owner, factory);
    EXPECT_EQ(second->owner, factory);

    // `first` must not be used after this, since its last reference is gone.
    EXPECT_EQ(first->release(), 0);
    // The other instance is untouched and still works.
    auto* survivor = static_cast<CrossoverDsp*>(second);
    EXPECT_EQ(survivor->ref_count.load(), 1);
    MemoryChunkList list;
    list.add({0.5, -0.5, 0.25}, 1, 44100);
    // Twenty values over two channels are ten samples per channel. At 44100 Hz that is the latency
    // of 10/44100 seconds expected below, while one of the two chunks remains in the list.
    list.add(std::vector<double>(20, 0.25), 2, 44100);
    survivor->process_list(&list, nullptr, 0);
    EXPECT_EQ(list.item_count(), 1u);
    EXPECT_EQ(survivor->latency_seconds(), 10.0 / 44100.0);
    EXPECT_EQ(survivor->release(), 0);
}

// Returning false refuses the allocation, whatever its size.
bool refuse_every_allocation(std::size_t) { return false; }

TEST(Registration, DspFactoryAnswersNullWithoutMemory)
{
    set_allocation_hook(refuse_every_allocation);
    ServiceObject* made = find_service(dsp_kind)->create_instance();
    // Removed straight after the one call under test, so the checks and later tests run with
    // allocation restored.
    set_allocation_hook(nullptr);
    EXPECT_EQ(made, nullptr);
}

TEST(Registration, DestroyingNothingIsHarmless)
{
    // Passes by returning: a null instance must be accepted without a crash.
    find_service(dsp_kind)->destroy_instance(nullptr);
}

class SettingsThroughEntry : public SettingsFixture {};

TEST_F(SettingsThroughEntry, SaveAndLoadRunOnTheSettingsImage)
{
    MemoryByteWriter direct;
    save_all_settings(&direct);
    RecordingByteWriter through_entry;
    component_entry()->save_settings(&through_entry);
    EXPECT_EQ(through_entry.written, direct.bytes);
    // Seventeen records: 136 bytes of lengths (two of 4 bytes each), 142 bytes of names, and 80 of
    // data from fourteen integers and three reals.
    EXPECT_EQ(through_entry.written.size(), 358u);

    // A single record: name length 9, "CrossMidH", data length 4, then B8 0B 00 00, which read
    // little-endian is 0x0BB8, or 3000. The default is 2000, so the check can't pass without the
    // load.
    const unsigned char image[] = {9, 0, 0, 0, 'C', 'r', 'o', 's', 's', 'M', 'i', 'd', 'H', 4, 0, 0, 0, 0xB8, 0x0B, 0, 0};
    component_entry()->load_settings(image, sizeof image);
    EXPECT_EQ(CrossMidH.value.load(), 3000);
}

TEST(Registration, HooksWithoutAnEffectChangeNothing)
{
    MemoryByteWriter before;
    save_all_settings(&before);
    // A copy of the text, not the pointer, so a name changed in place would still be noticed at
    // the end.
    const std::string file_name = module_file_name();
    component_entry()->empty_hook();
    component_entry()->set_host_flag(1);
    // Both flag values are tried, so neither setting nor clearing it may reach the saved bytes.
    component_entry()->set_host_flag(0);
    MemoryByteWriter after;
    save_all_settings(&after);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(module_file_name(), file_name);
}

}  // namespace
