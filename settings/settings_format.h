// The settings image: the bytes the host stores for the component, one record per setting
// and nothing else (no header, count, terminator or checksum):
//   name length (u32, little-endian) | name bytes (no NUL) | data length (u32) | data
// with 4 data bytes (little-endian two's complement) for an integer setting and 8 (IEEE 754
// double, little-endian) for a real one. The component writes the seventeen records in
// setting-list order (AdjustC first, NtapLow last); with the defaults the image is 358 bytes.
//
// Written once here for the component, which keeps the values, and for the command-line host,
// which reads and edits images from outside without linking the component.
//
// Plain values and functions; no state, any thread.
#ifndef TESSIVANE_SETTINGS_SETTINGS_FORMAT_H
#define TESSIVANE_SETTINGS_SETTINGS_FORMAT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessivane {

enum class SettingKind { integer, real };

struct SettingKey {
    const char* key;
    SettingKind kind;
};

constexpr int setting_count = 17;

// The seventeen keys in the order the component constructs them (NtapLow first).
constexpr std::array<SettingKey, setting_count> setting_keys = {{
    {"NtapLow", SettingKind::integer},   {"NtapMid", SettingKind::integer},
    {"NtapHigh", SettingKind::integer},  {"CrossLow", SettingKind::integer},
    {"CrossMidL", SettingKind::integer}, {"CrossMidH", SettingKind::integer},
    {"CrossHigh", SettingKind::integer}, {"LevelLow", SettingKind::integer},
    {"LevelMid", SettingKind::integer},  {"LevelHigh", SettingKind::integer},
    {"DelayLow", SettingKind::integer},  {"DelayMid", SettingKind::integer},
    {"DelayHigh", SettingKind::integer}, {"vLevelLow", SettingKind::real},
    {"vLevelMid", SettingKind::real},    {"vLevelHigh", SettingKind::real},
    {"AdjustC", SettingKind::integer},
}};

// The key's entry, or null for a name the component does not have.
const SettingKey* find_setting_key(std::string_view key);

constexpr std::size_t length_field_size = 4;
constexpr std::size_t integer_data_size = 4;
constexpr std::size_t real_data_size = 8;
constexpr std::size_t data_size(SettingKind kind)
{
    return kind == SettingKind::integer ? integer_data_size : real_data_size;
}

// The little-endian fields of a record.
void put_u32(unsigned char out[4], std::uint32_t value);
std::uint32_t get_u32(const unsigned char bytes[4]);
void put_integer(unsigned char out[integer_data_size], std::int32_t value);
std::int32_t get_integer(const unsigned char bytes[integer_data_size]);
void put_real(unsigned char out[real_data_size], double value);
double get_real(const unsigned char bytes[real_data_size]);

// One record as it lies in an image; the pointers point into the image.
struct RecordView {
    const unsigned char* name = nullptr;
    std::uint32_t name_length = 0;
    const unsigned char* data = nullptr;
    std::uint32_t data_length = 0;
};

// How reading the record at a position ended.
enum class RecordRead {
    whole,              // a whole record; the position moved past it
    no_name_length,     // fewer than 4 bytes left where a record starts
    name_overruns,      // the name runs past the end
    no_data_length,     // the image ends before the data length
    data_overruns,      // the data runs past the end
};

// Reads the record at `at` of the `size` bytes of `image`. On `whole` fills `record` and moves
// `at` past it; otherwise leaves `at` where it was. Checks every length against what is left.
RecordRead read_record(const unsigned char* image, std::size_t size, std::size_t& at, RecordView& record);

}  // namespace tessivane

#endif
