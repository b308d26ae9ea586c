// The tables that cross the host boundary, slot by slot: every operation is called through its
// slot number and the test checks which operation answered, so that a reordered declaration
// fails here. The host's tables are checked with recording implementations, the component's
// with its real objects. Also the GUID layout and the component's fill on top of a chunk.
#include "abi/host_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "component/crossover_dsp.h"
#include "dsp/memory.h"
#include "component/registration.h"
#include "abi/service_tables.h"
#include "recording_host.h"
#include "component/settings.h"
#include "table_slots.h"
#include "hostside/memory_chunks.h"
#include "tests/settings_fixture.h"

using namespace tessivane;
using tessivane::testing::call_slot;
using tessivane::testing::CallLog;
using tessivane::testing::find_service;
using tessivane::testing::guid_bytes;
using tessivane::testing::guid_bytes_from_text;
using tessivane::testing::offset_in;
using tessivane::testing::RecordingByteWriter;
using tessivane::testing::RecordingChunk;
using tessivane::testing::RecordingList;
using tessivane::testing::RecordingTextReceiver;

namespace {

// Objects here start with their table pointer, so the first field after it sits at one pointer and
// the second at two: 8 and 16 where a pointer has eight bytes.
constexpr std::size_t pointer_size = sizeof(void*);

// --- GUIDs ---

TEST(Guid, HasTheWindowsLayoutInSixteenBytes)
{
    // The fields take 4 + 2 + 2 + 8 bytes, so a total of 16 leaves no room for padding. The
    // offsets below also catch two fields that have changed places, which the size alone would
    // not.
    EXPECT_EQ(sizeof(Guid), 16u);
    EXPECT_EQ(offsetof(Guid, data1), 0u);
    EXPECT_EQ(offsetof(Guid, data2), 4u);
    EXPECT_EQ(offsetof(Guid, data3), 6u);
    EXPECT_EQ(offsetof(Guid, data4), 8u);
}

TEST(Guid, TheFourKindsHoldTheirPublishedBytes)
{
    // The GUID is held by reference, so the test reads the constant itself. It is compared as raw
    // bytes with bytes built from the text, which also catches a wrong byte order within a field.
    struct Case {
        const char* text;
        const Guid& guid;
    };
    const Case cases[] = {
        {"{10BB3EBD-DDF7-4975-A3CC-23084829453E}", component_info_kind},
        {"{2A42AFEA-940B-455B-AEFF-CFDACAF52AFF}", dsp_kind},
        {"{7255E8D0-3FCF-4781-B93B-D06CB88DFAFA}", preferences_page_kind},
        {"{4282DE5C-703B-4F42-A060-1860CB02652C}", crossover_dsp_identity},
    };
    for (const Case& c : cases)
        EXPECT_EQ(guid_bytes(c.guid), guid_bytes_from_text(c.text)) << c.text;
    // The first field is stored little-endian: its lowest byte comes first.
    EXPECT_EQ(guid_bytes(dsp_kind).substr(0, 4), std::string("\xEA\xAF\x42\x2A", 4));
}

TEST(Guid, SameGuidComparesAllSixteenBytes)
{
    EXPECT_TRUE(same_guid(dsp_kind, dsp_kind));
    // One bit is flipped in each byte in turn, so a comparison that skips a field, or part of one,
    // fails at that byte's number. Both argument orders are tried.
    for (std::size_t byte = 0; byte < sizeof(Guid); ++byte) {
        // A fresh copy in every round keeps the difference to a single byte.
        Guid changed = dsp_kind;
        reinterpret_cast<unsigned char*>(&changed)[byte] ^= 0x01;
        EXPECT_FALSE(same_guid(dsp_kind, changed)) << "byte " << byte;
        EXPECT_FALSE(same_guid(changed, dsp_kind)) << "byte " << byte;
    }
}

// --- The host's tables, through recording implementations ---

// One slot of a table: how to call it, and which operation the log must show.
template <typename Object>
struct SlotCase {
    // Handed on to the callable, so the number stands only once in a row.
    std::size_t slot;
    // The complete log entry, arguments included, as in "reserve_values(40)": a slot that reaches
    // the right operation with a garbled argument fails too.
    std::string answered_by;
    // Names the signature for its slot. The slot is a run-time number, so the compiler cannot
    // check the two against each other; a changed operation needs its row changed by hand.
    std::function<void(Object& object, std::size_t slot)> call_and_check;
};

// Runs the rows in their listed order on one object, so whatever a row changes is there for the
// rows after it. The order of a table's rows is therefore part of its test.
template <typename Object>
void check_slots(Object& object, const std::vector<SlotCase<Object>>& cases)
{
    for (const SlotCase<Object>& c : cases) {
        object.calls.clear();
        c.call_and_check(object, c.slot);
        // Compares with a log of exactly one entry: a slot that answers with a second operation as
        // well, or with none, fails like one that answers with the wrong one.
        EXPECT_EQ(object.calls, CallLog{c.answered_by}) << "slot " << c.slot;
    }
}

TEST(SampleChunkTable, EachSlotAnswersWithItsOperation)
{
    // Three channels of 7 samples give the 21 values that slot 2 must report.
    RecordingChunk chunk(3, 44100, 7);
    // Taken before any row runs and good only until slot 3 grows the storage from 21 to 40 values,
    // which may move it. The row for slot 1 must stay ahead of that one.
    double* const values = chunk.storage.data();
    const std::vector<SlotCase<RecordingChunk>> cases = {
        {0, "unused_slot_0", [](RecordingChunk& c, std::size_t s) { call_slot<void()>(&c, s); }},
        {1, "value_pointer",
         [values](RecordingChunk& c, std::size_t s) { EXPECT_EQ(call_slot<double*()>(&c, s), values); }},
        {2, "value_capacity",
         [](RecordingChunk& c, std::size_t s) { EXPECT_EQ(call_slot<std::uint32_t()>(&c, s), 21u); }},
        {3, "reserve_values(40)",
         [](RecordingChunk& c, std::size_t s) {
             // Compared with the storage as it is after the call, since the pointer returned must
             // be the new one and not the one from before the growth.
             double* moved = call_slot<double*(std::uint32_t)>(&c, s, 40u);
             EXPECT_EQ(moved, c.storage.data());
             EXPECT_EQ(c.storage.size(), 40u);
         }},
        {4, "rate", [](RecordingChunk& c, std::size_t s) { EXPECT_EQ(call_slot<std::uint32_t()>(&c, s), 44100u); }},
        {5, "set_rate(96000)",
         [](RecordingChunk& c, std::size_t s) { call_slot<void(std::uint32_t)>(&c, s, 96000u); }},
        {6, "channel_count",
         [](RecordingChunk& c, std::size_t s) { EXPECT_EQ(call_slot<std::uint32_t()>(&c, s), 3u); }},
        {7, "set_channel_count(6)",
         [](RecordingChunk& c, std::size_t s) { call_slot<void(std::uint32_t)>(&c, s, 6u); }},
        {8, "sample_total", [](RecordingChunk& c, std::size_t s) { EXPECT_EQ(call_slot<std::uint32_t()>(&c, s), 7u); }},
        {9, "set_sample_total(5)",
         [](RecordingChunk& c, std::size_t s) { call_slot<void(std::uint32_t)>(&c, s, 5u); }},
    };
    check_slots(chunk, cases);
    // The setters return nothing, so what they stored is read here. Each getter's row runs before
    // its setter's and so still sees the starting value, as slot 4 sees 44100 before slot 5 stores
    // 96000.
    EXPECT_EQ(chunk.rate_, 96000u);
    EXPECT_EQ(chunk.channels_, 6u);
    EXPECT_EQ(chunk.samples_, 5u);
}

TEST(ChunkListTable, EachSlotAnswersWithItsOperation)
{
    RecordingChunk first;
    RecordingChunk second;
    RecordingList list;
    list.items = {&first, &second};
    // The rows build on each other: two items are counted, item 1 is the second chunk, removing
    // item 0 leaves that chunk alone, and the insertion at 1 then lands at the end and makes two
    // again.
    const std::vector<SlotCase<RecordingList>> cases = {
        {0, "item_count", [](RecordingList& l, std::size_t s) { EXPECT_EQ(call_slot<std::uint32_t()>(&l, s), 2u); }},
        {1, "item_at(1)",
         [&second](RecordingList& l, std::size_t s) {
             EXPECT_EQ(call_slot<SampleChunk*(std::uint32_t)>(&l, s, 1u), &second);
         }},
        {2, "remove_at(0)",
         [&second](RecordingList& l, std::size_t s) {
             call_slot<void(std::uint32_t)>(&l, s, 0u);
             EXPECT_EQ(l.items, std::vector<SampleChunk*>{&second});
         }},
        {3, "unused_slot_3", [](RecordingList& l, std::size_t s) { call_slot<void()>(&l, s); }},
        {4, "insert_new_at(1,12)",
         [](RecordingList& l, std::size_t s) {
             SampleChunk* made = call_slot<SampleChunk*(std::uint32_t, std::uint32_t)>(&l, s, 1u, 12u);
             // Guards the index below. A failed ASSERT leaves only this lambda, so the log check
             // in check_slots still runs.
             ASSERT_EQ(l.items.size(), 2u);
             EXPECT_EQ(l.items[1], made);
         }},
    };
    check_slots(list, cases);
}

TEST(TextReceiverTable, EachSlotAnswersWithItsOperation)
{
    RecordingTextReceiver receiver;
    const std::vector<SlotCase<RecordingTextReceiver>> cases = {
        {0, "unused_slot_0", [](RecordingTextReceiver& r, std::size_t s) { call_slot<void()>(&r, s); }},
        {1, "unused_slot_1", [](RecordingTextReceiver& r, std::size_t s) { call_slot<void()>(&r, s); }},
        {2, "set_text(4294967295)",
         [](RecordingTextReceiver& r, std::size_t s) {
             // The length argument is the "no limit" constant, which the log shows as 4294967295;
             // the receiver must still end up with just the four characters.
             call_slot<void(const char*, std::uint32_t)>(&r, s, "text", unlimited_text);
             EXPECT_EQ(r.texts.back(), "text");
         }},
    };
    check_slots(receiver, cases);
    // Ties the constant to the number spelled out in the expected log entry: 2^32 - 1.
    EXPECT_EQ(unlimited_text, std::numeric_limits<std::uint32_t>::max());
}

TEST(ByteWriterTable, TheFirstSlotIsWrite)
{
    RecordingByteWriter writer;
    const unsigned char bytes[3] = {1, 2, 3};
    call_slot<void(const void*, std::uint32_t)>(&writer, 0, bytes, 3u);
    EXPECT_EQ(writer.calls, CallLog{"write(3)"});
    EXPECT_EQ(writer.written, (std::vector<unsigned char>{1, 2, 3}));
}

// --- fill ---

struct FillCase {
    const char* behaviour;
    // The number of values the chunk has room for before the call.
    std::uint32_t capacity;
    // Makes the chunk turn down a request for more room.
    bool refuse_reserve;
    std::uint32_t samples;
    std::uint32_t channels;
    std::uint32_t rate;
    // Passes a null pointer as the source, which asks for zeros and is not an error.
    bool null_source;
    bool result;
    // The chunk's reserve and setter calls, in order (the reads are not listed).
    CallLog changes;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside FillCase. Without
// it a failure would show the struct's raw bytes in place of the sentence.
void PrintTo(const FillCase& c, std::ostream* out) { *out << c.behaviour; }

class Fill : public ::testing::TestWithParam<FillCase> {};

TEST_P(Fill, SecuresRoomCopiesAndSetsCountChannelsRate)
{
    const FillCase& c = GetParam();
    // Differs from every value fill may write, since the source values start at 0.5 and rise and a
    // null source gives 0. A place still holding it was not written.
    constexpr double untouched = -1234.5;
    RecordingChunk chunk;
    chunk.storage.assign(c.capacity, untouched);
    chunk.rate_ = chunk.channels_ = chunk.samples_ = 1;
    chunk.refuse_reserve = c.refuse_reserve;
    // Widened before the multiplication: 0x80000000 samples of 2 channels make 2^32, which 32-bit
    // arithmetic would wrap to 0.
    const std::size_t count = std::size_t(c.samples) * c.channels;
    std::vector<double> source;
    // Leaves the source empty for a null row, and keeps a row with a huge count from allocating
    // that many values.
    if (!c.null_source && count < 1000)
        for (std::size_t i = 0; i < count; ++i)
            source.push_back(0.5 + double(i));

    // In the row without samples the vector is empty, so its data() may itself be null. There is
    // nothing to copy or zero then, and the expected result is the same either way.
    const bool result = fill(chunk, c.null_source ? nullptr : source.data(), c.samples, c.channels, c.rate);

    EXPECT_EQ(result, c.result);
    // Only entries beginning with "set_" or "reserve_values" are kept (rfind at position 0 is a
    // prefix test), so fill may read the chunk as often as it likes, but the order of its changes
    // is fixed.
    CallLog changes;
    for (const std::string& entry : chunk.calls)
        if (entry.rfind("set_", 0) == 0 || entry.rfind("reserve_values", 0) == 0)
            changes.push_back(entry);
    EXPECT_EQ(changes, c.changes);
    if (c.result) {
        // Stops before the loop below would read past the storage if the room was never secured.
        ASSERT_GE(chunk.storage.size(), count);
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(chunk.storage[i], c.null_source ? 0.0 : source[i]) << "value " << i;
        // In the row with room for 100 values only the first 6 are written; the other 94 must keep
        // their marker.
        for (std::size_t i = count; i < chunk.storage.size(); ++i)
            EXPECT_EQ(chunk.storage[i], untouched) << "value " << i << " beyond the filled ones";
    } else {
        // After a failure neither the contents nor the size of the storage may have changed; only
        // the counts and the rate are set to zero.
        EXPECT_EQ(chunk.storage, std::vector<double>(c.capacity, untouched));
    }
}

// Three samples of 2 channels need 6 values: room for 6 is enough, while 5 leads to a reserve. On
// success the order is count, channels, rate, but after a failure it is count, rate, channels. A
// count of 2^32 is one more than a 32-bit request can hold, so that row expects failure without
// any reserve call.
const FillCase fill_cases[] = {
    {"copies into the room there is",
     6, false, 3, 2, 48000, false, true,
     {"set_sample_total(3)", "set_channel_count(2)", "set_rate(48000)"}},
    {"uses a larger room as it is",
     100, false, 3, 2, 48000, false, true,
     {"set_sample_total(3)", "set_channel_count(2)", "set_rate(48000)"}},
    {"reserves when the room is smaller",
     5, false, 3, 2, 48000, false, true,
     {"reserve_values(6)", "set_sample_total(3)", "set_channel_count(2)", "set_rate(48000)"}},
    {"writes zeros for a null source",
     12, false, 2, 6, 44100, true, true,
     {"set_sample_total(2)", "set_channel_count(6)", "set_rate(44100)"}},
    {"writes zeros for a null source into reserved room",
     0, false, 2, 6, 44100, true, true,
     {"reserve_values(12)", "set_sample_total(2)", "set_channel_count(6)", "set_rate(44100)"}},
    {"a refused reserve empties the chunk: sample count, rate, channels",
     2, true, 3, 2, 48000, false, false,
     {"reserve_values(6)", "set_sample_total(0)", "set_rate(0)", "set_channel_count(0)"}},
    {"a refused reserve for a null source empties the chunk",
     0, true, 4, 1, 48000, true, false,
     {"reserve_values(4)", "set_sample_total(0)", "set_rate(0)", "set_channel_count(0)"}},
    {"zero samples need no room",
     0, false, 0, 2, 44100, false, true,
     {"set_sample_total(0)", "set_channel_count(2)", "set_rate(44100)"}},
    {"a value count beyond 32 bits cannot be had",
     0, false, 0x80000000u, 2, 44100, true, false,
     {"set_sample_total(0)", "set_rate(0)", "set_channel_count(0)"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Fill, ::testing::ValuesIn(fill_cases));

// --- The component's tables, through its real objects ---

// The module file name touched here is put back by this fixture, the settings by its base.
class ComponentTables : public SettingsFixture {
protected:
    // Runs even when an ASSERT has ended the test early, so a changed file name does not reach
    // later tests. The base's TearDown must be called by hand because this one replaces it.
    void TearDown() override
    {
        component_entry()->set_module_file("", "");
        SettingsFixture::TearDown();
    }
};

TEST_F(ComponentTables, ComponentEntrySlotsInOrder)
{
    ComponentEntryTable* entry = get_component_entry(nullptr);
    EXPECT_EQ(call_slot<std::int32_t()>(entry, 0), 35);

    auto* head = call_slot<ServiceEntry*()>(entry, 1);
    ASSERT_NE(head, nullptr);
    EXPECT_TRUE(same_guid(head->kind, preferences_page_kind));

    RecordingByteWriter writer;
    call_slot<void(ByteWriter*)>(entry, 2, &writer);
    EXPECT_EQ(writer.written.size(), 358u);

    // One stored setting, lengths and value little-endian: a name length of 7, the seven
    // characters "NtapLow", a value length of 4, then 0x000003E9, which is 1001. That makes 4 + 7
    // + 4 + 4 = 19 bytes.
    const unsigned char image[] = {7, 0, 0, 0, 'N', 't', 'a', 'p', 'L', 'o', 'w', 4, 0, 0, 0, 0xE9, 0x03, 0, 0};
    call_slot<void(const void*, std::uint32_t)>(entry, 3, image, std::uint32_t(sizeof image));
    EXPECT_EQ(NtapLow.value.load(), 1001);

    // The two slots without an effect of their own must leave everything as it was.
    call_slot<void()>(entry, 4);
    // Only the second string is kept, as the module's file name.
    call_slot<void(const char*, const char*)>(entry, 5, "ignored", "C:\\player\\foo_tessivane.dll");
    EXPECT_STREQ(module_file_name(), "C:\\player\\foo_tessivane.dll");
    call_slot<void(std::uint8_t)>(entry, 6, std::uint8_t{1});
    // Both values are checked after slot 6, because slot 5 has changed one of them since slot 4
    // was called.
    EXPECT_EQ(NtapLow.value.load(), 1001);
    EXPECT_STREQ(module_file_name(), "C:\\player\\foo_tessivane.dll");
}

TEST_F(ComponentTables, ServiceEntriesHoldTheirTableNextAndKindInOrder)
{
    const Guid kinds[] = {preferences_page_kind, dsp_kind, component_info_kind};
    // The order of the chain is checked along with the layout: each entry must be of the kind
    // expected at its place.
    ServiceEntry* entry = component_entry()->first_service();
    for (const Guid& kind : kinds) {
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(offset_in(entry, &entry->next), std::ptrdiff_t(pointer_size));
        EXPECT_EQ(offset_in(entry, &entry->kind), std::ptrdiff_t(2 * pointer_size));
        EXPECT_TRUE(same_guid(entry->kind, kind));
        entry = entry->next;
    }
}

// Counts the allocations made while it is set.
std::size_t allocations_seen = 0;
// Returning true lets the allocation go ahead; the hook only counts.
bool count_allocation(std::size_t)
{
    ++allocations_seen;
    return true;
}

TEST_F(ComponentTables, ServiceEntrySlotsAreCreateThenDestroy)
{
    for (const Guid* kind : {&component_info_kind, &preferences_page_kind}) {
        ServiceEntry* entry = find_service(*kind);
        ASSERT_NE(entry, nullptr);
        auto* object = call_slot<ServiceObject*()>(entry, 0);
        ASSERT_NE(object, nullptr);
        // Creating may raise the count of an object that lives on, so the count is read after the
        // call and compared with itself, not with a fixed number. The release below gives back
        // what creating took.
        const std::int32_t raised = object->ref_count.load();
        call_slot<void(ServiceObject*)>(entry, 1, object);
        EXPECT_EQ(object->ref_count.load(), raised) << "destroy_instance of a static service does nothing";
        object->release();
    }

    ServiceEntry* dsp_entry = find_service(dsp_kind);
    ASSERT_NE(dsp_entry, nullptr);
    allocations_seen = 0;
    // The hook is set around the slot call alone, so allocations by the test framework are not
    // counted.
    set_allocation_hook(count_allocation);
    auto* dsp = call_slot<ServiceObject*()>(dsp_entry, 0);
    set_allocation_hook(nullptr);
    ASSERT_NE(dsp, nullptr);
    EXPECT_EQ(allocations_seen, 1u);
    // Unlike the two static services, the DSP is made anew: one allocation, one reference, and an
    // owner that points back to the entry that made it.
    EXPECT_EQ(dsp->ref_count.load(), 1);
    EXPECT_EQ(dsp->owner, dsp_entry);
    // Destroying makes nothing new (a leak checker sees it if the slot made another instance).
    allocations_seen = 0;
    set_allocation_hook(count_allocation);
    // This ends the instance's life in place of a release, so dsp must not be used after it.
    call_slot<void(ServiceObject*)>(dsp_entry, 1, dsp);
    set_allocation_hook(nullptr);
    EXPECT_EQ(allocations_seen, 0u);
}

TEST_F(ComponentTables, ServiceObjectsBeginWithReleaseAddRefQueryThenOwnerAndCount)
{
    ServiceObject* objects[] = {find_service(component_info_kind)->create_instance(),
                                find_service(preferences_page_kind)->create_instance(),
                                find_service(dsp_kind)->create_instance()};
    for (ServiceObject* object : objects) {
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(offset_in(object, &object->owner), std::ptrdiff_t(pointer_size));
        EXPECT_EQ(offset_in(object, &object->ref_count), std::ptrdiff_t(2 * pointer_size));
        // The starting count is read from each object, since the static ones may already be held
        // elsewhere.
        const std::int32_t start = object->ref_count.load();
        // The reference is added before one is released: the DSP starts with a single reference,
        // and releasing first would destroy it. Both the returned number and the stored count are
        // checked.
        EXPECT_EQ(call_slot<std::int32_t()>(object, 1), start + 1);
        EXPECT_EQ(object->ref_count.load(), start + 1);
        EXPECT_EQ(call_slot<std::int32_t()>(object, 0), start);
        EXPECT_EQ(object->ref_count.load(), start);
        // Even the component info object answers null for its own kind, and an unanswered query
        // must not add a reference.
        EXPECT_EQ(call_slot<void*(const Guid*)>(object, 2, &component_info_kind), nullptr);
        EXPECT_EQ(object->ref_count.load(), start);
    }
    // Only the DSP answers a query, for its kind.
    EXPECT_EQ(call_slot<void*(const Guid*)>(objects[2], 2, &dsp_kind), objects[2]);
    // An answered query hands its caller a reference, 1 becoming 2, so it takes the release below
    // as well as the one in the loop.
    EXPECT_EQ(objects[2]->ref_count.load(), 2);
    objects[2]->release();
    for (ServiceObject* object : objects)
        object->release();
}

TEST_F(ComponentTables, ComponentInfoSlotsAfterTheSharedThree)
{
    ServiceObject* info = find_service(component_info_kind)->create_instance();
    component_entry()->set_module_file("", "foo_tessivane.so");
    struct Case {
        std::size_t slot;
        const char* text;
    };
    const Case cases[] = {
        {3, "foo_tessivane.so"},
        {4, "tessivaneF3"},
        {5, "ver 0.45"},
        {6, "3Way tessivane\nfor foobar2000 v0.8.2\nwritten by tavik"},
    };
    for (const Case& c : cases) {
        // A new receiver for each slot, so its log and texts hold that slot's answer alone.
        RecordingTextReceiver receiver;
        call_slot<void(TextReceiver*)>(info, c.slot, &receiver);
        EXPECT_EQ(receiver.calls, CallLog{"set_text(4294967295)"}) << "slot " << c.slot;
        EXPECT_EQ(receiver.texts, std::vector<std::string>{c.text}) << "slot " << c.slot;
    }
    info->release();
}

TEST_F(ComponentTables, PreferencesPageSlotsAfterTheSharedThree)
{
    ServiceObject* page = find_service(preferences_page_kind)->create_instance();
    // Without a window system there is no page window.
    int parent = 0;
    EXPECT_EQ(call_slot<void*(void*)>(page, 3, &parent), nullptr);
    EXPECT_STREQ(call_slot<const char*()>(page, 4), "tessivaneF3");
    EXPECT_STREQ(call_slot<const char*()>(page, 5), "DSP Manager");
    page->release();
}

TEST_F(ComponentTables, DspInstanceSlotsInTheHostsOrder)
{
    // The cast gives access to the attached list and the crossover, which the slots do not expose.
    auto* dsp = static_cast<CrossoverDsp*>(find_service(dsp_kind)->create_instance());
    ASSERT_NE(dsp, nullptr);

    Guid identity{};
    // The GUID is written through the pointer passed in, and the same pointer comes back.
    EXPECT_EQ(call_slot<Guid*(Guid*)>(dsp, 3, &identity), &identity);
    EXPECT_EQ(guid_bytes(identity), guid_bytes_from_text("{4282DE5C-703B-4F42-A060-1860CB02652C}"));

    EXPECT_STREQ(call_slot<const char*()>(dsp, 4), "tessivaneF3");

    // A stereo chunk without samples and a mono chunk go in. The empty one is removed and the mono
    // one stays in the list.
    MemoryChunkList list;
    list.add({}, 2, 44100);
    list.add({0.25, -0.5}, 1, 44100);
    int context = 0;
    call_slot<void(ChunkList*, void*, std::uint32_t)>(dsp, 5, &list, &context, 0u);
    ASSERT_EQ(list.item_count(), 1u);
    EXPECT_EQ(list.chunk(0).channel_count(), 1u);

    // A short stereo chunk is taken in and withheld: the chunk leaves the list.
    auto feed_short_chunk = [dsp] {
        MemoryChunk chunk(std::vector<double>(20, 0.125), 2, 44100);
        EXPECT_FALSE(call_slot<bool(SampleChunk*)>(dsp, 11, &chunk));
    };
    feed_short_chunk();
    EXPECT_EQ(dsp->sample_rate(), 44100u);
    // Twenty values in 2 channels are 10 frames. Exactly 10 also shows that the mono chunk above
    // was not taken in.
    EXPECT_EQ(dsp->crossover().withheld_frames(), 10u);
    // 10 / 44100 s, about 0.23 ms. An exact comparison works if the slot does this same division.
    EXPECT_EQ(call_slot<double()>(dsp, 7), 10.0 / 44100.0);
    EXPECT_FALSE(call_slot<bool()>(dsp, 8));
    EXPECT_EQ(dsp->crossover().withheld_frames(), 10u);

    // finish_track drains into the attached list; finish_playback and reset_stream discard.
    MemoryChunkList drained;
    // The list and position are set by hand because slots 9 and 10 are called here outside a pass
    // over a list.
    dsp->attached_list = &drained;
    dsp->list_position = 0;
    call_slot<void()>(dsp, 9);
    EXPECT_EQ(drained.item_count(), 1u);
    EXPECT_EQ(dsp->crossover().withheld_frames(), 0u);

    // Frames are withheld again so that slot 10 has something to discard; with the list still
    // attached and emptied, an item count of 0 proves they were dropped and not drained.
    feed_short_chunk();
    drained.clear();
    dsp->list_position = 0;
    call_slot<void()>(dsp, 10);
    EXPECT_EQ(drained.item_count(), 0u);
    EXPECT_EQ(dsp->crossover().withheld_frames(), 0u);
    dsp->attached_list = nullptr;

    // Fed once more, so that the zero after slot 6 is the slot's doing and not left from slot 10.
    feed_short_chunk();
    call_slot<void()>(dsp, 6);
    EXPECT_EQ(dsp->crossover().withheld_frames(), 0u);
    EXPECT_EQ(dsp->latency_seconds(), 0.0);

    // The create call's reference was the only one, so the count reaches 0 and dsp is gone after
    // this.
    EXPECT_EQ(dsp->release(), 0);
}

}  // namespace
