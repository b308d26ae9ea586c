/*
 * Turns a settings image from bytes into a list of named records and back, and reads or changes
 * single values by key. An image is a run of records, each a 4-byte little-endian name length, the
 * name, a 4-byte data length and the data. Parsing checks each length against the bytes that
 * remain and each known key against a fixed table of kinds. Records keep their order, duplicates
 * and unknown names, so an unedited image is written back byte for byte.
 */
#include "tools/settings_image.h"

#include <cstring>

namespace tessivane {

namespace {

constexpr std::size_t length_field_size = 4;
constexpr std::size_t integer_data_size = 4;
constexpr std::size_t real_data_size = 8;

std::uint32_t read_u32(const unsigned char* bytes)
{
    // The bytes are widened to unsigned before the shift; as plain ints, a top byte of 128 or more
    // would be shifted into the sign bit. The bytes 2C 01 00 00 (hex) give 300.
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

void append_u32(Bytes& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// Lowest byte first, whatever the machine's own order. The count may be at most 8, since a shift
// by 64 or more is undefined.
Bytes little_endian_bytes(std::uint64_t value, std::size_t count)
{
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
    return out;
}

std::uint64_t from_little_endian(const Bytes& data)
{
    std::uint64_t value = 0;
    // Runs from the last byte to the first, so the highest byte is shifted up the most; testing i
    // before the decrement lets the unsigned index stop at 0.
    for (std::size_t i = data.size(); i-- > 0;)
        value = value << 8 | data[i];
    return value;
}

std::size_t data_size(SettingKind kind) { return kind == SettingKind::integer ? integer_data_size : real_data_size; }

}  // namespace

const std::array<SettingKey, setting_count>& setting_keys()
{
    // Built on first use and kept until the program ends, so the pointers find_setting_key hands
    // out stay valid.
    static const std::array<SettingKey, setting_count> keys = {{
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
    return keys;
}

const SettingKey* find_setting_key(const std::string& key)
{
    for (const SettingKey& entry : setting_keys())
        if (key == entry.key)
            return &entry;
    return nullptr;
}

// Walks the image record by record; `at` never passes the end, so the remaining size can be
// subtracted without wrapping. A NtapLow record takes 4 + 7 + 4 + 4 = 19 bytes. Empty input is a
// valid image with no records, and `damage` is written only on failure.
std::optional<SettingsImage> SettingsImage::parse(const Bytes& bytes, std::string& damage)
{
    SettingsImage image;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t record_start = at;
        const std::string where = "the record at byte " + std::to_string(record_start);
        if (bytes.size() - at < length_field_size) {
            damage = std::to_string(bytes.size() - at) + " stray bytes after the last record";
            return std::nullopt;
        }
        const std::uint32_t name_length = read_u32(&bytes[at]);
        at += length_field_size;
        // Compared with what remains rather than by adding to `at`, so a huge length cannot
        // overflow the sum.
        if (name_length > bytes.size() - at) {
            damage = where + " has a name longer than the rest of the image";
            return std::nullopt;
        }
        Record record;
        record.name.assign(reinterpret_cast<const char*>(&bytes[at]), name_length);
        at += name_length;
        if (bytes.size() - at < length_field_size) {
            damage = where + " ends before its data length";
            return std::nullopt;
        }
        const std::uint32_t data_length = read_u32(&bytes[at]);
        at += length_field_size;
        if (data_length > bytes.size() - at) {
            damage = where + " (" + record.name + ") has more data than the rest of the image";
            return std::nullopt;
        }
        record.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + data_length));
        at += data_length;
        const SettingKey* key = find_setting_key(record.name);
        // An unknown name has no kind to check against, so its data may have any length.
        if (key != nullptr && record.data.size() != data_size(key->kind)) {
            damage = where + " (" + record.name + ") holds " + std::to_string(data_length) +
                     " data bytes instead of " + std::to_string(data_size(key->kind));
            return std::nullopt;
        }
        image.records_.push_back(std::move(record));
    }
    return image;
}

Bytes SettingsImage::bytes() const
{
    Bytes out;
    for (const Record& record : records_) {
        append_u32(out, static_cast<std::uint32_t>(record.name.size()));
        out.insert(out.end(), record.name.begin(), record.name.end());
        append_u32(out, static_cast<std::uint32_t>(record.data.size()));
        out.insert(out.end(), record.data.begin(), record.data.end());
    }
    return out;
}

// Searches from the back so that the latest duplicate wins. The pointer refers into records_ and
// is good only until the list changes.
const SettingsImage::Record* SettingsImage::last_record(const std::string& key) const
{
    for (auto record = records_.rbegin(); record != records_.rend(); ++record)
        if (record->name == key)
            return &*record;
    return nullptr;
}

std::optional<std::int32_t> SettingsImage::integer(const std::string& key) const
{
    const Record* record = last_record(key);
    if (record == nullptr || record->data.size() != integer_data_size)
        return std::nullopt;
    // Goes through the unsigned 32-bit value to bring back the sign: FF FF FF FF becomes
    // 4294967295, then -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(from_little_endian(record->data)));
}

std::optional<double> SettingsImage::real(const std::string& key) const
{
    const Record* record = last_record(key);
    if (record == nullptr || record->data.size() != real_data_size)
        return std::nullopt;
    const std::uint64_t bits = from_little_endian(record->data);
    double value;
    // Copies the bit pattern; a cast would convert the number, and reading through a double
    // pointer would break the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Changes every duplicate, not just the last, so no older value survives in the image. A new key
// goes to the end.
void SettingsImage::set_data(const std::string& key, const Bytes& data)
{
    bool found = false;
    for (Record& record : records_)
        if (record.name == key) {
            record.data = data;
            found = true;
        }
    if (!found)
        records_.push_back(Record{key, data});
}

void SettingsImage::set_integer(const std::string& key, std::int32_t value)
{
    set_data(key, little_endian_bytes(static_cast<std::uint32_t>(value), integer_data_size));
}

void SettingsImage::set_real(const std::string& key, double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    set_data(key, little_endian_bytes(bits, real_data_size));
}

}  // namespace tessivane
