// The component's settings image as the host stores it, read and edited from outside.
//
// The image is one record per setting and nothing else:
//   name length (u32, little-endian) | name bytes | data length (u32) | data
// with 4 data bytes (little-endian signed integer) for an integer setting and 8 (IEEE 754
// double, little-endian) for a real one. The component writes all seventeen records whenever
// the host asks it to save, so an image the host stored is complete; values are read and
// changed here by key, and the edited image goes back to the component through load_settings.
//
// Threading: plain values; no shared state.
#ifndef TESSIVANE_TOOLS_SETTINGS_IMAGE_H
#define TESSIVANE_TOOLS_SETTINGS_IMAGE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessivane {

enum class SettingKind { integer, real };

// What the host knows of each of the component's settings.
struct SettingKey {
    const char* key;
    SettingKind kind;
};

constexpr int setting_count = 17;

// The seventeen keys in the order the component constructs them (NtapLow first).
const std::array<SettingKey, setting_count>& setting_keys();

// The key's entry, or null for a name the component does not have.
const SettingKey* find_setting_key(const std::string& key);

using Bytes = std::vector<unsigned char>;

class SettingsImage {
public:
    SettingsImage() = default;

    // Reads an image. An image the component wrote has whole records only and the right data
    // length for each known key; anything else (a record running past the end, bytes left
    // after the last record, a known key with the wrong data length) is damage, described in
    // `damage` with nothing returned. Unknown keys are kept as they are.
    static std::optional<SettingsImage> parse(const Bytes& bytes, std::string& damage);

    Bytes bytes() const;

    // The value of the last record with this key (the one a load leaves in force).
    std::optional<std::int32_t> integer(const std::string& key) const;
    std::optional<double> real(const std::string& key) const;

    // Sets every record with this key, or appends one when there is none.
    void set_integer(const std::string& key, std::int32_t value);
    void set_real(const std::string& key, double value);

private:
    struct Record {
        std::string name;
        Bytes data;
    };
    const Record* last_record(const std::string& key) const;
    void set_data(const std::string& key, const Bytes& data);

    std::vector<Record> records_;
};

}  // namespace tessivane

#endif
