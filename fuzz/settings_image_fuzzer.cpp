// Arbitrary bytes as a settings image. Each run starts from the defaults and checks:
// - the load takes exactly what a plain reading of the record format takes (a reference
//   reader below, written from the format alone);
// - loading the same bytes again changes nothing;
// - the image that save_all_settings writes has one record per setting in list order, with the
//   key and the value's bytes, and loads back to the same seventeen values, bit for bit, NaN
//   payloads included, whatever the settings held before.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/setting_values.h"
#include "component/settings.h"
#include "hostside/memory_chunks.h"

using namespace tessivane;

const char tessivane::fuzzer_name[] = "settings image fuzzer";

namespace {

std::uint32_t read_u32(const unsigned char* bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

// The record format read the plain way, applied to `values`: records of name length, name
// (cut at its first NUL), data length, data; a matching key of the right size takes the data.
void reference_load(const unsigned char* bytes, std::size_t size, SettingValues& values)
{
    if (size <= 4)
        return;
    std::size_t at = 0;
    for (;;) {
        if (size - at < 4)
            return;
        const std::uint32_t name_length = read_u32(bytes + at);
        at += 4;
        if (name_length > size - at)
            return;
        const unsigned char* name = bytes + at;
        std::size_t key_length = 0;
        while (key_length < name_length && name[key_length] != 0)
            ++key_length;
        at += name_length;
        if (size - at < 4)
            return;
        const std::uint32_t data_length = read_u32(bytes + at);
        at += 4;
        if (data_length > size - at)
            return;
        const unsigned char* data = bytes + at;
        bool matched = false;
        for (int i = 0; i < int_setting_count && !matched; ++i) {
            const char* key = int_settings[i]->name();
            if (std::strlen(key) == key_length && std::memcmp(key, name, key_length) == 0) {
                matched = true;
                if (data_length == 4)
                    values.ints[i] = read_u32(data);
            }
        }
        for (int i = 0; i < real_setting_count && !matched; ++i) {
            const char* key = real_settings[i]->name();
            if (std::strlen(key) == key_length && std::memcmp(key, name, key_length) == 0) {
                matched = true;
                if (data_length == 8)
                    values.reals[i] = std::uint64_t(read_u32(data)) | std::uint64_t(read_u32(data + 4)) << 32;
            }
        }
        at += data_length;
        if (size - at <= 4)
            return;
    }
}

// The saved image must be the seventeen records in setting-list order, nothing else.
void check_image_layout(const std::vector<unsigned char>& image)
{
    std::size_t at = 0;
    for (Setting* setting = first_setting(); setting != nullptr; setting = setting->next()) {
        const char* key = setting->name();
        const std::size_t key_length = std::strlen(key);
        if (image.size() - at < 4 || read_u32(&image[at]) != key_length)
            fail("saved record has the wrong name length");
        at += 4;
        if (image.size() - at < key_length || std::memcmp(&image[at], key, key_length) != 0)
            fail("saved record has the wrong name");
        at += key_length;
        const std::uint32_t expected = dynamic_cast<RealSetting*>(setting) != nullptr ? 8 : 4;
        if (image.size() - at < 4 || read_u32(&image[at]) != expected)
            fail("saved record has the wrong data length");
        at += 4 + expected;
        if (at > image.size())
            fail("saved image is cut short");
    }
    if (at != image.size())
        fail("saved image holds more than the records");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    default_setting_values();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 0xFFFFFFFFu)
        return 0;
    const auto length = static_cast<std::uint32_t>(size);
    store_setting_values(default_setting_values());

    SettingValues expected = default_setting_values();
    reference_load(data, size, expected);
    load_all_settings(data, length);
    const SettingValues loaded = current_setting_values();
    if (loaded != expected)
        fail("load took other values than the record format gives");

    load_all_settings(data, length);
    if (current_setting_values() != loaded)
        fail("loading the same image twice changed the settings");

    MemoryByteWriter image;
    save_all_settings(&image);
    check_image_layout(image.bytes);

    // Every value must come back from the image itself: start from the complement of each.
    SettingValues scrambled = loaded;
    for (std::uint32_t& value : scrambled.ints)
        value = ~value;
    for (std::uint64_t& value : scrambled.reals)
        value = ~value;
    store_setting_values(scrambled);
    load_all_settings(image.bytes.data(), static_cast<std::uint32_t>(image.bytes.size()));
    if (current_setting_values() != loaded)
        fail("the saved image did not load back to the same values");

    store_setting_values(default_setting_values());
    return 0;
}
