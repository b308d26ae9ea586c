// The settings record as both hosts write and read it: the component's save and the
// command-line host's image give the same bytes for the defaults and for changed values, byte
// for byte as written out by hand below, and both read a name as far as its first NUL.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "component/settings.h"
#include "recording_host.h"
#include "tests/settings_fixture.h"
#include "cli/config/stored_image.h"

using namespace tessivane;
using tessivane::testing::RecordingByteWriter;

namespace {

// A record laid out by hand: name length, name, data length, data, all little-endian.
void append_u32(Bytes& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void append_record(Bytes& out, const std::string& name, const Bytes& data)
{
    append_u32(out, static_cast<std::uint32_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    append_u32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

Bytes int_data(std::int32_t value)
{
    Bytes out;
    append_u32(out, static_cast<std::uint32_t>(value));
    return out;
}

Bytes real_data(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Bytes out;
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    return out;
}

// The seventeen values, in the order the component writes them (AdjustC first).
struct Values {
    const char* name;
    std::int32_t adjust;
    double gains[3];    // vLevelHigh, vLevelMid, vLevelLow
    std::int32_t ints[13];  // DelayHigh … NtapLow
};

const char* const written_order[] = {"AdjustC",  "vLevelHigh", "vLevelMid", "vLevelLow", "DelayHigh", "DelayMid",
                                     "DelayLow", "LevelHigh",  "LevelMid",  "LevelLow",  "CrossHigh", "CrossMidH",
                                     "CrossMidL", "CrossLow",  "NtapHigh",  "NtapMid",   "NtapLow"};

Bytes image_of(const Values& v)
{
    Bytes out;
    append_record(out, written_order[0], int_data(v.adjust));
    for (int i = 0; i < 3; ++i)
        append_record(out, written_order[1 + i], real_data(v.gains[i]));
    for (int i = 0; i < 13; ++i)
        append_record(out, written_order[4 + i], int_data(v.ints[i]));
    return out;
}

const Values defaults = {
    "Defaults", 1, {0.707945, 0.707945, 0.707945}, {0, 0, 0, 6, 6, 6, 2000, 2000, 300, 300, 301, 701, 901}};
const Values changed = {"Changed", 0,
                        {-15.848931924611133, 0.0, 1.5},
                        {44100, 12, 5, 40, 0, 15, 7000, 6000, 120, 100, 65535, 3, 1200}};

void store(const Values& v)
{
    AdjustC.value.store(v.adjust);
    RealSetting* const gains[] = {&vLevelHigh, &vLevelMid, &vLevelLow};
    for (int i = 0; i < 3; ++i)
        gains[i]->value.store(v.gains[i]);
    IntSetting* const ints[] = {&DelayHigh, &DelayMid, &DelayLow,  &LevelHigh, &LevelMid, &LevelLow, &CrossHigh,
                                &CrossMidH, &CrossMidL, &CrossLow, &NtapHigh,  &NtapMid,  &NtapLow};
    for (int i = 0; i < 13; ++i)
        ints[i]->value.store(v.ints[i]);
}

Bytes component_image()
{
    RecordingByteWriter writer;
    save_all_settings(&writer);
    return writer.written;
}

class SettingsRecord : public SettingsFixtureWithParam<const Values*> {};

}  // namespace

TEST_P(SettingsRecord, BothHostsWriteTheSameBytesAsByHand)
{
    const Values& values = *GetParam();
    const Bytes expected = image_of(values);
    store(values);
    EXPECT_EQ(component_image(), expected) << "the component's save";

    std::string damage;
    const auto image = SettingsImage::parse_stored(expected, damage);
    ASSERT_TRUE(image.has_value()) << damage;
    EXPECT_EQ(image->bytes(), expected) << "the command-line host's image written back";

    // The command-line host building the image by key from an empty one gives the same record.
    SettingsImage built;
    for (const char* key : written_order) {
        if (key[0] == 'v')
            built.set_real(key, *image->real(key));
        else
            built.set_integer(key, *image->integer(key));
    }
    EXPECT_EQ(built.bytes(), expected);
}

INSTANTIATE_TEST_SUITE_P(Values, SettingsRecord, ::testing::Values(&defaults, &changed),
                         [](const ::testing::TestParamInfo<const Values*>& info) { return info.param->name; });

// A stored name is read up to its first NUL by both: "NtapLow\0junk" is NtapLow's record.
TEST(SettingsRecordNames, BothHostsCutANameAtItsFirstNul)
{
    Bytes image;
    append_record(image, std::string("NtapLow\0junk", 12), int_data(11));
    append_record(image, std::string("CrossLow\0", 9), int_data(450));

    store_default_settings();
    load_all_settings(image.data(), static_cast<std::uint32_t>(image.size()));
    EXPECT_EQ(NtapLow.value.load(), 11);
    EXPECT_EQ(CrossLow.value.load(), 450);
    store_default_settings();

    std::string damage;
    const auto parsed = SettingsImage::parse(image, damage);
    ASSERT_TRUE(parsed.has_value()) << damage;
    EXPECT_EQ(parsed->integer("NtapLow"), 11);
    EXPECT_EQ(parsed->integer("CrossLow"), 450);
    // Written back with the names as keys.
    Bytes expected;
    append_record(expected, "NtapLow", int_data(11));
    append_record(expected, "CrossLow", int_data(450));
    EXPECT_EQ(parsed->bytes(), expected);
}

// The command-line host holds a cut name to its key's data length (the component ignores such a
// record): damage, not an unknown key kept as it is.
TEST(SettingsRecordNames, ACutNameWithTheWrongDataLengthIsDamage)
{
    Bytes image;
    append_record(image, std::string("NtapLow\0x", 9), real_data(1.0));
    std::string damage;
    EXPECT_FALSE(SettingsImage::parse(image, damage).has_value());
    EXPECT_NE(damage.find("(NtapLow) holds 8 data bytes instead of 4"), std::string::npos) << damage;
}

// The component's objects stand in the schema's order, each of the schema's kind, key and
// default: what the fuzzers, the fixtures and the page find through int_setting and
// real_setting.
TEST(SettingsRecordNames, EachSchemaEntryHasItsObject)
{
    store_default_settings();
    for (int i = 0; i < setting_count; ++i) {
        const SettingEntry& entry = settings_schema[i];
        SCOPED_TRACE(entry.key);
        IntSetting* integer = int_setting(i);
        RealSetting* real = real_setting(i);
        ASSERT_EQ(integer != nullptr, entry.kind == SettingKind::integer);
        ASSERT_EQ(real != nullptr, entry.kind == SettingKind::real);
        if (integer != nullptr) {
            EXPECT_STREQ(integer->name(), entry.key);
            EXPECT_EQ(integer->value.load(), static_cast<std::int32_t>(entry.default_value));
        } else {
            EXPECT_STREQ(real->name(), entry.key);
            EXPECT_EQ(real->value.load(), entry.default_value);
        }
    }
}
