// The settings image: the bytes the host stores for the component, one record per setting
// and nothing else (no header, count, terminator or checksum):
//   name length (u32, little-endian) | name bytes (no NUL) | data length (u32) | data
// with 4 data bytes (little-endian two's complement) for an integer setting and 8 (IEEE 754
// double, little-endian) for a real one. The component writes the seventeen records in
// setting-list order (AdjustC first, NtapLow last); with the defaults the image is 358 bytes.
//
// A record's name is its key up to the first NUL: the writer cuts a name there and the reader
// reads a stored name only that far, so "NtapLow\0junk" is NtapLow's record. The keys and
// kinds are in settings/settings_schema.h.
//
// Written and read once here for the component, which keeps the values, and for the
// command-line host, which reads and edits images from outside without linking the component.
//
// Plain values and functions; no state, any thread.
#ifndef TESSIVANE_SETTINGS_SETTINGS_FORMAT_H
#define TESSIVANE_SETTINGS_SETTINGS_FORMAT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/settings_schema.h"

namespace tessivane {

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
    std::uint32_t name_length = 0;  // as stored, NULs included
    const unsigned char* data = nullptr;
    std::uint32_t data_length = 0;

    // The name as a key: its bytes up to the first NUL.
    std::string_view key() const;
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

// A name as it is written: its bytes up to the first NUL.
std::string_view record_name(std::string_view name);

// Writes one record through `write(const void* bytes, std::uint32_t count)` in four calls or,
// when `data_length` is 0, three: the name length, the name (cut at its first NUL), the data
// length, the data. The caller's writer decides where the bytes go.
template <typename Write>
void write_record(Write&& write, std::string_view name, const unsigned char* data, std::uint32_t data_length)
{
    const std::string_view written = record_name(name);
    unsigned char length[length_field_size];
    put_u32(length, static_cast<std::uint32_t>(written.size()));
    write(static_cast<const void*>(length), static_cast<std::uint32_t>(length_field_size));
    write(static_cast<const void*>(written.data()), static_cast<std::uint32_t>(written.size()));
    put_u32(length, data_length);
    write(static_cast<const void*>(length), static_cast<std::uint32_t>(length_field_size));
    if (data_length != 0)
        write(static_cast<const void*>(data), data_length);
}

}  // namespace tessivane

#endif
