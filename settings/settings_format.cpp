/*
 * Turns setting values into the bytes of an image and back, and steps through an image record by
 * record. Shifts place each byte, so the order is the same whatever the machine's own. A reader
 * starts with the position at 0 and calls read_record until the position reaches the size or a
 * result other than whole says where the record broke off.
 */
#include "settings/settings_format.h"

#include <cstring>

namespace tessivane {

std::string_view record_name(std::string_view name) { return name.substr(0, name.find('\0')); }

std::string_view RecordView::key() const
{
    return record_name(std::string_view(reinterpret_cast<const char*>(name), name_length));
}

void put_u32(unsigned char out[4], std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t get_u32(const unsigned char bytes[4])
{
    // Each byte is widened before its shift: promoted to int, 0x80 << 24 would not fit.
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

void put_integer(unsigned char out[integer_data_size], std::int32_t value)
{
    put_u32(out, static_cast<std::uint32_t>(value));
}

std::int32_t get_integer(const unsigned char bytes[integer_data_size])
{
    return static_cast<std::int32_t>(get_u32(bytes));
}

void put_real(unsigned char out[real_data_size], double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (std::size_t i = 0; i < real_data_size; ++i)
        out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

double get_real(const unsigned char bytes[real_data_size])
{
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < real_data_size; ++i)
        bits |= std::uint64_t(bytes[i]) << (8 * i);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

RecordRead read_record(const unsigned char* image, std::size_t size, std::size_t& at, RecordView& record)
{
    // The position must not exceed size, or the unsigned subtraction below would wrap and let
    // reads run past the end.
    std::size_t cursor = at;
    if (size - cursor < length_field_size)
        return RecordRead::no_name_length;
    const std::uint32_t name_length = get_u32(image + cursor);
    cursor += length_field_size;
    // Compared with the bytes left, not added to cursor, so a huge stored length cannot wrap the
    // sum.
    if (name_length > size - cursor)
        return RecordRead::name_overruns;
    const unsigned char* name = image + cursor;
    cursor += name_length;
    if (size - cursor < length_field_size)
        return RecordRead::no_data_length;
    const std::uint32_t data_length = get_u32(image + cursor);
    cursor += length_field_size;
    if (data_length > size - cursor)
        return RecordRead::data_overruns;
    record = RecordView{name, name_length, image + cursor, data_length};
    at = cursor + data_length;
    return RecordRead::whole;
}

}  // namespace tessivane
