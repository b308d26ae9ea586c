// The seventeen settings, their list, the settings image and its reader on damaged input.
#include "component/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "dsp/memory.h"
#include "recording_host.h"
#include "table_slots.h"
#include "hostside/memory_chunks.h"
#include "tests/settings_fixture.h"

using namespace tessivane;
using tessivane::testing::call_slot;
using tessivane::testing::RecordingByteWriter;

namespace {

using Bytes = std::vector<unsigned char>;

// The settings in list order (the reverse of their construction), with their defaults.
struct KnownSetting {
    // The name as stored in the image, compared byte for byte and case-sensitively.
    const char* key;
    // Exactly one of the two pointers is set in each row. The helpers test this one to tell an
    // integer setting from a real one.
    IntSetting* int_setting;
    RealSetting* real_setting;
    // A double holds any 32-bit integer exactly, so one field serves both kinds.
    double default_value;
};

// The row order is part of what is tested: the list walk, the expected image, the watchers and the
// table of changed values all go by the index here.
const KnownSetting known_settings[] = {
    {"AdjustC", &AdjustC, nullptr, 1},
    {"vLevelHigh", nullptr, &vLevelHigh, 0.707945},
    {"vLevelMid", nullptr, &vLevelMid, 0.707945},
    {"vLevelLow", nullptr, &vLevelLow, 0.707945},
    {"DelayHigh", &DelayHigh, nullptr, 0},
    {"DelayMid", &DelayMid, nullptr, 0},
    {"DelayLow", &DelayLow, nullptr, 0},
    {"LevelHigh", &LevelHigh, nullptr, 6},
    {"LevelMid", &LevelMid, nullptr, 6},
    {"LevelLow", &LevelLow, nullptr, 6},
    {"CrossHigh", &CrossHigh, nullptr, 2000},
    {"CrossMidH", &CrossMidH, nullptr, 2000},
    {"CrossMidL", &CrossMidL, nullptr, 300},
    {"CrossLow", &CrossLow, nullptr, 300},
    {"NtapHigh", &NtapHigh, nullptr, 301},
    {"NtapMid", &NtapMid, nullptr, 701},
    {"NtapLow", &NtapLow, nullptr, 901},
};
constexpr std::size_t setting_total = sizeof known_settings / sizeof known_settings[0];

// Gives either kind as the shared base, so list nodes can be compared by address. Two returns are
// used because the two pointer types don't convert to each other in a conditional expression.
const Setting* setting_of(const KnownSetting& known)
{
    if (known.int_setting != nullptr)
        return known.int_setting;
    return known.real_setting;
}

// Reads the current value as a double, exact for both kinds, so tests can compare settings without
// asking for their type.
double value_of(const KnownSetting& known)
{
    return known.int_setting != nullptr ? double(known.int_setting->value.load())
                                         : known.real_setting->value.load();
}

// Matches the whole key, since the std::string operand makes == compare characters. A prefix or a
// key in other case gives null.
const KnownSetting* known_by_key(const std::string& key)
{
    for (const KnownSetting& known : known_settings)
        if (key == known.key)
            return &known;
    return nullptr;
}

// The image, built here byte by byte from the format rather than by the code under test.
Bytes u32_bytes(std::uint32_t value)
{
    // Shifting fixes little-endian order whatever the machine's own order: 0x04030201 becomes 01
    // 02 03 04.
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

// The cast keeps the two's complement bits, so -2 becomes FE FF FF FF.
Bytes int_bytes(std::int32_t value) { return u32_bytes(static_cast<std::uint32_t>(value)); }

Bytes real_bytes(double value)
{
    std::uint64_t bits;
    // Takes the bits without converting the value. For 1.0 they are 0x3FF0000000000000, which the
    // loop writes as six zero bytes, F0 and 3F.
    std::memcpy(&bits, &value, sizeof bits);
    Bytes bytes;
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    return bytes;
}

// Uses the string's length, not a terminator, so a NUL inside a name is kept, as the case of a cut
// name needs.
Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Takes the left side by value and appends to that copy, so images can be chained from shared
// records without altering them.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Two length-prefixed parts, with no terminator counted in the name. For "NtapLow" and an integer
// this is 4 + 7 + 4 + 4 = 19 bytes.
Bytes record(const std::string& name, const Bytes& data)
{
    return u32_bytes(static_cast<std::uint32_t>(name.size())) + text_bytes(name) +
           u32_bytes(static_cast<std::uint32_t>(data.size())) + data;
}

Bytes record_of(const KnownSetting& known, double value)
{
    // The kind decides between 4 and 8 data bytes. The conversion to an integer loses nothing for
    // the defaults, which are whole numbers.
    return record(known.key, known.int_setting != nullptr ? int_bytes(static_cast<std::int32_t>(value))
                                                          : real_bytes(value));
}

// The defaults image from the `skip`-th setting of the list on.
Bytes defaults_image(std::size_t skip = 0)
{
    Bytes image;
    // A skip of 1 starts at vLevelHigh; a skip of 17 leaves an empty image.
    for (std::size_t i = skip; i < setting_total; ++i)
        image = image + record_of(known_settings[i], known_settings[i].default_value);
    return image;
}

Bytes saved_image()
{
    MemoryByteWriter writer;
    save_all_settings(&writer);
    return writer.bytes;
}

void load(const Bytes& image) { load_all_settings(image.data(), static_cast<std::uint32_t>(image.size())); }

// What the observers saw: which observer, the name passed, the setting and its value then.
struct Notification {
    std::string observer;
    std::string name;
    const Setting* setting;
    // Captured during the call, so two records of one key are seen as two values, not twice the
    // last one.
    double value;
};
// The observers outlive each test, so they reach the running test's log through this pointer. It
// is null between tests.
std::vector<Notification>* notification_log = nullptr;

class LoggingObserver final : public SettingObserver {
public:
    LoggingObserver() = default;
    explicit LoggingObserver(const char* label) : label_(label) {}

    void setting_changed(const char* name, Setting* setting) override
    {
        // Changes made while no test is listening are dropped.
        if (notification_log == nullptr)
            return;
        const KnownSetting* known = known_by_key(name);
        // An unknown name is logged with NAN, which equals nothing, so a comparison with an
        // expected value fails.
        notification_log->push_back({label_, name, setting, known != nullptr ? value_of(*known) : NAN});
    }

private:
    // The label that watched() filters on; the two extra observers have other labels.
    const char* label_ = "watch";
};

// One watching observer per setting, attached for the life of the process (a setting has no
// way to detach one); LevelMid has two more after its own, to show the order of the calls.
LoggingObserver watchers[setting_total];
LoggingObserver second_observer("second");
LoggingObserver third_observer("third");

// The image of the settings as the component constructed them, taken before any test stores.
Bytes constructed_image;

// Each test starts from the defaults with an empty log. The observers are attached once for the
// process and kept, and only the log pointer changes from test to test.
class Settings : public SettingsFixture {
protected:
    static void SetUpTestSuite()
    {
        // The suites derived from this fixture run SetUpTestSuite again. Without the flag each
        // would attach the observers once more, and a single change would be logged several times.
        static bool attached = false;
        if (attached)
            return;
        attached = true;
        // Runs before the first SetUp of this fixture, so the image shows the values from
        // construction and not those that store_default_settings puts in.
        constructed_image = saved_image();
        // setting_of returns a const pointer, but the settings themselves aren't const, so casting
        // it away to attach is allowed.
        for (std::size_t i = 0; i < setting_total; ++i)
            const_cast<Setting*>(setting_of(known_settings[i]))->attach_observer(&watchers[i]);
        // Attached after LevelMid's own watcher from the loop, which fixes the expected order as
        // watch, second, third.
        LevelMid.attach_observer(&second_observer);
        LevelMid.attach_observer(&third_observer);
    }

    void SetUp() override
    {
        // Defaults are stored before the log is connected, so the fixture's own stores can't
        // appear among a test's notifications.
        SettingsFixture::SetUp();
        notification_log = &notifications;
    }

    void TearDown() override
    {
        notification_log = nullptr;
        // Also covers a test that stopped early with its hook still set. The log is cut off first,
        // so restoring the defaults goes unrecorded.
        set_allocation_hook(nullptr);
        SettingsFixture::TearDown();
    }

    // The (key, value) pairs that the per-setting observers were told, in order.
    std::vector<std::pair<std::string, double>> watched() const
    {
        std::vector<std::pair<std::string, double>> seen;
        for (const Notification& n : notifications)
            if (n.observer == "watch")
                seen.emplace_back(n.name, n.value);
        return seen;
    }

    // Every setting holds its default except the last value given for a key in `changes`.
    void expect_values(const std::vector<std::pair<std::string, double>>& changes) const
    {
        for (const KnownSetting& known : known_settings) {
            double expected = known.default_value;
            // Goes on past a match, so with NtapLow given as 1 and then 2 the expected value is 2.
            for (const auto& change : changes)
                if (change.first == known.key)
                    expected = change.second;
            EXPECT_EQ(value_of(known), expected) << known.key;
        }
    }

    // A new fixture object is made for each test, so this starts empty.
    std::vector<Notification> notifications;
};

TEST_F(Settings, ListRunsFromAdjustCBackToNtapLowAndHoldsNothingElse)
{
    // Follows next() and the table side by side. The check inside stops before a null is
    // dereferenced, and the one after the loop rules out an eighteenth setting.
    const Setting* setting = first_setting();
    for (const KnownSetting& known : known_settings) {
        ASSERT_NE(setting, nullptr) << known.key;
        EXPECT_EQ(setting, setting_of(known)) << known.key;
        EXPECT_STREQ(setting->name(), known.key);
        setting = setting->next();
    }
    EXPECT_EQ(setting, nullptr);
}

TEST_F(Settings, DefaultsImageIsTheSeventeenRecordsByteForByte)
{
    EXPECT_EQ(constructed_image, defaults_image()) << "the settings as the component constructed them";
    const Bytes image = saved_image();
    // A hard stop, because the slices below index into the image as far as byte 95.
    ASSERT_EQ(image.size(), 358u);
    EXPECT_EQ(image, defaults_image()) << "the settings as the fixture stored them";

    const Bytes adjust_record = {0x07, 0x00, 0x00, 0x00, 'A', 'd', 'j', 'u', 's', 't', 'C',
                                 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    // AdjustC comes first and takes 4 + 7 + 4 + 4 = 19 bytes.
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 19), adjust_record);

    // vLevelLow follows AdjustC (19 bytes), vLevelHigh (26) and vLevelMid (25).
    const std::size_t low_gain_at = 19 + 26 + 25;
    const Bytes low_gain_record = Bytes{0x09, 0x00, 0x00, 0x00, 'v', 'L', 'e', 'v', 'e', 'l', 'L', 'o', 'w',
                                        0x08, 0x00, 0x00, 0x00} +
                                  real_bytes(0.707945);
    // 4 + 9 + 4 + 8 bytes. The record begins at offset 70, the sum of the three records before it.
    ASSERT_EQ(low_gain_record.size(), 25u);
    EXPECT_EQ(Bytes(image.begin() + low_gain_at, image.begin() + low_gain_at + 25), low_gain_record);
}

TEST_F(Settings, SaveWritesEachRecordInFourWrites)
{
    RecordingByteWriter writer;
    save_all_settings(&writer);
    // Name length, name, data length and data are separate writes, so seventeen settings give 68
    // calls.
    ASSERT_EQ(writer.calls.size(), 4 * setting_total);
    for (std::size_t i = 0; i < setting_total; ++i) {
        const KnownSetting& known = known_settings[i];
        const std::uint64_t data_length = known.int_setting != nullptr ? 4 : 8;
        // For AdjustC this is write(4), write(7), write(4), write(4); only the name and the data
        // length vary.
        const std::vector<std::string> expected = {"write(4)", "write(" + std::to_string(std::strlen(known.key)) + ")",
                                                   "write(4)", "write(" + std::to_string(data_length) + ")"};
        EXPECT_EQ(std::vector<std::string>(writer.calls.begin() + 4 * i, writer.calls.begin() + 4 * i + 4), expected)
            << known.key;
    }
}

TEST_F(Settings, ChangedValuesSurviveSaveAndLoad)
{
    // Listed in table order and chosen for edges: negative zero, a tiny real, and both ends of the
    // 32-bit range. The lowest is written as -2147483647 - 1 because 2147483648 doesn't fit an
    // int.
    const double changed[setting_total] = {0, 1.0, -0.0, 1e-300, -7, 44100, 123456, 0, 40, 2147483647,
                                           -2147483647 - 1, 19000, 1, 0, 65535, 3, 1};
    for (std::size_t i = 0; i < setting_total; ++i) {
        if (known_settings[i].int_setting != nullptr)
            known_settings[i].int_setting->value.store(static_cast<std::int32_t>(changed[i]));
        else
            known_settings[i].real_setting->value.store(changed[i]);
    }
    const Bytes image = saved_image();
    // Puts the defaults back, so the changed values can only come from the image.
    store_default_settings();
    load(image);
    for (std::size_t i = 0; i < setting_total; ++i)
        EXPECT_EQ(value_of(known_settings[i]), changed[i]) << known_settings[i].key;
    // -0.0 == 0.0 is true, so the comparison above can't see a lost sign.
    EXPECT_TRUE(std::signbit(vLevelMid.value.load()));
    EXPECT_EQ(saved_image(), image);
}

// Refuses the first `refusals_left` allocations, then lets everything through.
int refusals_left = 0;
// Used as the allocation hook: false refuses, true allows. The counter falls only on a refusal.
bool refuse_first_allocations(std::size_t)
{
    if (refusals_left > 0) {
        --refusals_left;
        return false;
    }
    return true;
}

TEST_F(Settings, SaveLeavesOutTheRecordsWhoseBytesCouldNotBeCollected)
{
    // The scratch writer's first growth happens for the first setting and is retried for each
    // following one until it succeeds; after that its block serves every setting.
    for (int refusals : {0, 1, 2, 16, 17, 40}) {
        // Set anew each round, since a count above the number of attempts is not used up: 40
        // refusals meet only seventeen settings.
        refusals_left = refusals;
        set_allocation_hook(refuse_first_allocations);
        const Bytes image = saved_image();
        set_allocation_hook(nullptr);
        // Two refusals drop AdjustC and vLevelHigh, sixteen leave only NtapLow, and seventeen or
        // more leave nothing.
        const std::size_t omitted = std::min<std::size_t>(std::size_t(refusals), setting_total);
        EXPECT_EQ(image, defaults_image(omitted)) << refusals << " refused";
    }
}

TEST_F(Settings, ImageOfFourBytesOrLessChangesNothing)
{
    // A complete, valid record of 19 bytes, so a size of 0 to 4 is the only reason for it to be
    // ignored.
    const Bytes image = record("NtapLow", int_bytes(1001));
    for (std::uint32_t size = 0; size <= 4; ++size) {
        load_all_settings(image.data(), size);
        expect_values({});
    }
    // A null pointer is accepted when the size is zero.
    load_all_settings(nullptr, 0);
    expect_values({});
    // Values alone wouldn't show a default being stored again; the empty log rules that out too.
    EXPECT_TRUE(watched().empty());
}

struct DamagedImageCase {
    const char* behaviour;
    Bytes image;
    // What the setting observers are told, in order; every other setting keeps its default.
    std::vector<std::pair<std::string, double>> taken;
};

// GoogleTest finds this by argument-dependent lookup and prints the sentence for a failing case
// instead of raw bytes.
void PrintTo(const DamagedImageCase& c, std::ostream* out) { *out << c.behaviour; }

// Settings already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DamagedImage : public Settings, public ::testing::WithParamInterface<DamagedImageCase> {};

TEST_P(DamagedImage, TakesTheRecordsBeforeTheFirstThatDoesNotFit)
{
    const DamagedImageCase& c = GetParam();
    load(c.image);
    // Checks which records were applied and in what order; the line below checks that the other
    // settings kept their defaults.
    EXPECT_EQ(watched(), c.taken) << c.behaviour;
    expect_values(c.taken);
}

// Placed before the damage to show that earlier records stay applied. NtapMid's record usually
// comes after it, to show whether reading went on. Both must be defined above the array, which
// copies them when it is initialised.
const Bytes low_taps_1001 = record("NtapLow", int_bytes(1001));
const Bytes mid_taps_555 = record("NtapMid", int_bytes(555));

// A length that runs past the remaining bytes ends the load, since the next record can't be found.
// In the first case 20 is claimed with 19 bytes left. A record that fits but has an unknown key or
// the wrong data size is stepped over by its lengths, and reading continues. Four or fewer bytes
// at the end are ignored.
const DamagedImageCase damaged_images[] = {
    {"a name length one beyond the rest stops the load",
     low_taps_1001 + u32_bytes(std::uint32_t(mid_taps_555.size()) + 1) + mid_taps_555,
     {{"NtapLow", 1001}}},
    {"a name length with all bits set stops the load",
     low_taps_1001 + u32_bytes(0xFFFFFFFFu) + mid_taps_555,
     {{"NtapLow", 1001}}},
    {"a name that fills the rest leaves no data length and stops the load",
     low_taps_1001 + u32_bytes(7) + text_bytes("NtapMid"),
     {{"NtapLow", 1001}}},
    {"a record cut inside its data length stops the load",
     low_taps_1001 + u32_bytes(7) + text_bytes("NtapMid") + Bytes{0x04, 0x00},
     {{"NtapLow", 1001}}},
    {"a data length beyond the rest stops the load, earlier records stay",
     low_taps_1001 + record("CrossLow", int_bytes(250)) + u32_bytes(7) + text_bytes("NtapMid") + u32_bytes(4) +
         Bytes{0x01, 0x02, 0x03},
     {{"NtapLow", 1001}, {"CrossLow", 250}}},
    {"a data length with all bits set stops the load",
     low_taps_1001 + u32_bytes(7) + text_bytes("NtapMid") + u32_bytes(0xFFFFFFFFu) + int_bytes(5) +
         record("NtapHigh", int_bytes(5)),
     {{"NtapLow", 1001}}},
    {"an integer record with eight data bytes is ignored and the next one read",
     record("NtapLow", real_bytes(3.0)) + mid_taps_555,
     {{"NtapMid", 555}}},
    {"a real record with four data bytes is ignored and the next one read",
     record("vLevelLow", int_bytes(1)) + record("vLevelMid", real_bytes(0.5)),
     {{"vLevelMid", 0.5}}},
    {"a record with no data bytes is ignored and the next one read",
     record("NtapLow", {}) + record("NtapHigh", int_bytes(77)),
     {{"NtapHigh", 77}}},
    {"two records of one key are both applied, the later wins",
     record("NtapLow", int_bytes(1)) + record("NtapLow", int_bytes(2)),
     {{"NtapLow", 1}, {"NtapLow", 2}}},
    {"a NUL inside the name ends it",
     record(std::string("NtapLow\0xyz", 11), int_bytes(1001)) + mid_taps_555,
     {{"NtapLow", 1001}, {"NtapMid", 555}}},
    {"an unknown key is skipped and the next record read",
     record("Bogus", int_bytes(9)) + mid_taps_555,
     {{"NtapMid", 555}}},
    {"a key's prefix is an unknown key", record("NtapLo", int_bytes(9)) + mid_taps_555, {{"NtapMid", 555}}},
    {"a key with more bytes is an unknown key", record("NtapLowX", int_bytes(9)) + mid_taps_555, {{"NtapMid", 555}}},
    {"keys are compared case-sensitively", record("ntaplow", int_bytes(9)) + mid_taps_555, {{"NtapMid", 555}}},
    {"an empty name is an unknown key", record("", int_bytes(9)) + mid_taps_555, {{"NtapMid", 555}}},
    {"one trailing byte is ignored", low_taps_1001 + Bytes{0x07}, {{"NtapLow", 1001}}},
    {"two trailing bytes are ignored", low_taps_1001 + Bytes{0x07, 0x00}, {{"NtapLow", 1001}}},
    {"three trailing bytes are ignored", low_taps_1001 + Bytes{0x07, 0x00, 0x00}, {{"NtapLow", 1001}}},
    {"four trailing bytes are ignored", low_taps_1001 + Bytes{0x07, 0x00, 0x00, 0x00}, {{"NtapLow", 1001}}},
    {"five trailing bytes are a record that does not fit", low_taps_1001 + Bytes{0x01, 0x00, 0x00, 0x00, 'N'},
     {{"NtapLow", 1001}}},
    {"the records need not follow the list's order",
     record("vLevelLow", real_bytes(1.0)) + record("LevelLow", int_bytes(10)) + record("AdjustC", int_bytes(0)),
     {{"vLevelLow", 1.0}, {"LevelLow", 10}, {"AdjustC", 0}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DamagedImage, ::testing::ValuesIn(damaged_images));

struct ValueLoadCase {
    Setting* setting;
    Bytes bytes;
    bool taken;
    // For a refused load this is the default that must remain.
    double value;  // the value afterwards
};

void PrintTo(const ValueLoadCase& c, std::ostream* out) { *out << c.setting->name() << " with " << c.bytes.size() << " bytes"; }

class ValueLoad : public Settings, public ::testing::WithParamInterface<ValueLoadCase> {};

TEST_P(ValueLoad, TakesOnlyTheKindsSizeAndNotifiesWhenTaken)
{
    const ValueLoadCase& c = GetParam();
    // Calls the setting directly, without name or lengths around the data, so the size rule is
    // tested apart from the image reader.
    c.setting->load_value(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()));
    const KnownSetting* known = known_by_key(c.setting->name());
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(value_of(*known), c.value) << c.bytes.size() << " bytes";
    // A refused load must be silent as well as without effect; an accepted one notifies the
    // watcher once.
    EXPECT_EQ(watched().size(), c.taken ? 1u : 0u);
}

// Sizes on both sides of the right one are refused, as is the other kind's size. The integer 01 02
// 03 04 shows the byte order, and a last byte of 80 sets the sign bit, giving the lowest 32-bit
// value.
const ValueLoadCase value_loads[] = {
    {&NtapLow, {}, false, 901},
    {&NtapLow, {0x05}, false, 901},
    {&NtapLow, {0x05, 0x00, 0x00}, false, 901},
    {&NtapLow, {0x05, 0x00, 0x00, 0x00, 0x00}, false, 901},
    {&NtapLow, real_bytes(5.0), false, 901},
    {&NtapLow, {0x01, 0x02, 0x03, 0x04}, true, 0x04030201},
    {&DelayLow, {0xFF, 0xFF, 0xFF, 0xFF}, true, -1},
    {&DelayLow, {0x00, 0x00, 0x00, 0x80}, true, -2147483647.0 - 1},
    {&vLevelLow, {}, false, 0.707945},
    {&vLevelLow, int_bytes(1), false, 0.707945},
    {&vLevelLow, Bytes(7, 0), false, 0.707945},
    {&vLevelLow, real_bytes(0.25) + Bytes{0}, false, 0.707945},
    {&vLevelLow, real_bytes(0.25) + real_bytes(0.5), false, 0.707945},
    {&vLevelLow, real_bytes(0.25), true, 0.25},
    {&vLevelHigh, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}, true, 1.0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ValueLoad, ::testing::ValuesIn(value_loads));

TEST_F(Settings, SaveValueWritesTheValueLittleEndianInOneWrite)
{
    RecordingByteWriter int_writer;
    DelayMid.value.store(-2);
    // Writes only the data. The name and the two lengths around it are added when all settings are
    // saved.
    EXPECT_TRUE(DelayMid.save_value(&int_writer));
    EXPECT_EQ(int_writer.calls, std::vector<std::string>{"write(4)"});
    EXPECT_EQ(int_writer.written, (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));

    RecordingByteWriter real_writer;
    vLevelMid.value.store(1.0);
    EXPECT_TRUE(vLevelMid.save_value(&real_writer));
    // One write of 8 bytes, so a receiver never gets a real in parts.
    EXPECT_EQ(real_writer.calls, std::vector<std::string>{"write(8)"});
    EXPECT_EQ(real_writer.written, (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}));
}

TEST_F(Settings, SettingTableHoldsSaveValueThenLoadValue)
{
    // Both casts are needed because a braced list in a range-for must have one element type.
    for (Setting* setting : {static_cast<Setting*>(&CrossMidL), static_cast<Setting*>(&vLevelLow)}) {
        const bool real = setting == &vLevelLow;
        RecordingByteWriter writer;
        // Calls by position in the virtual table rather than by name. A virtual function declared
        // ahead of save_value would shift the slots and fail here.
        EXPECT_TRUE(call_slot<bool(ByteWriter*)>(setting, 0, &writer));
        EXPECT_EQ(writer.written.size(), real ? 8u : 4u);

        const Bytes bytes = real ? real_bytes(0.5) : int_bytes(450);
        call_slot<void(const void*, std::uint32_t)>(setting, 1, bytes.data(), std::uint32_t(bytes.size()));
        // The new value differs from the default in both cases, 450 against 300 and 0.5 against
        // 0.707945, so an ineffective call is noticed.
        EXPECT_EQ(value_of(*known_by_key(setting->name())), real ? 0.5 : 450);
    }
}

TEST_F(Settings, NotifyChangedTellsEachObserverInOrderWithTheName)
{
    // Called without storing anything first: observers are told on request, not because the value
    // differs.
    LevelMid.notify_changed();
    ASSERT_EQ(notifications.size(), 3u);
    const char* order[] = {"watch", "second", "third"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(notifications[i].observer, order[i]);
        EXPECT_EQ(notifications[i].name, "LevelMid");
        EXPECT_EQ(notifications[i].setting, &LevelMid);
    }
}

TEST_F(Settings, AnImageSetsPositionAndGainEachOnItsOwn)
{
    // By level_to_gain, position 10 would mean a gain of about 0.562, and a gain of 1.0 would mean
    // position 0. The image's pair is kept as it stands, so neither value is recomputed from the
    // other.
    load(record("LevelLow", int_bytes(10)) + record("vLevelLow", real_bytes(1.0)));
    EXPECT_EQ(LevelLow.value.load(), 10);
    EXPECT_EQ(vLevelLow.value.load(), 1.0);
}

TEST(LevelToGain, IsTenToTheMinusPositionTimesAQuarterTenth)
{
    // The exponent position × -0.025 is rounded once (half an ulp), which 10^x turns into a
    // relative error of ln(10)·|x|·eps/2; the power adds at most about one ulp. Four ulps hold
    // for the positions of the slider (|x| <= 1) with room to spare.
    const double eps = std::numeric_limits<double>::epsilon();
    struct Case {
        std::int32_t position;
        // Held as long double so that, where that type is wider, the expected value adds little
        // rounding of its own.
        long double gain;
    };
    // Each step multiplies by 10^-0.025: position 40 gives 10^-1 = 0.1, position 20 gives 10^-0.5,
    // and a negative position amplifies, with -40 giving 10.
    const Case cases[] = {{0, 1.0L},  {40, 0.1L}, {6, std::pow(10.0L, -0.15L)},
                          {1, std::pow(10.0L, -0.025L)}, {20, std::pow(10.0L, -0.5L)}, {-40, 10.0L}};
    for (const Case& c : cases)
        EXPECT_NEAR(level_to_gain(c.position), static_cast<double>(c.gain), 4 * eps * static_cast<double>(c.gain))
            << "position " << c.position;
    // These two must be exact, with no tolerance: full level leaves samples unchanged, and
    // position 40 is the double nearest 0.1.
    EXPECT_EQ(level_to_gain(0), 1.0);
    EXPECT_EQ(level_to_gain(40), 0.1);
    // The default gain is the computed factor cut to six decimals (10^-0.15 = 0.7079457...), not
    // the factor itself.
    EXPECT_NE(level_to_gain(6), default_gain);
    // The cut removes about 0.0000008, just under this bound, so the default gain still belongs to
    // position 6.
    EXPECT_NEAR(level_to_gain(6), default_gain, 1e-6);
}

}  // namespace
