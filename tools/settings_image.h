// The component's settings image as the host stores it, read and edited from outside.
//
// The image's format and the component's keys are in settings/settings_format.h. The
// component writes all seventeen records whenever the host asks it to save, so an image the
// host stored is complete; values are read and changed here by key, and the edited image goes
// back to the component through load_settings.
//
// Threading: plain values; no shared state.
#ifndef TESSIVANE_TOOLS_SETTINGS_IMAGE_H
#define TESSIVANE_TOOLS_SETTINGS_IMAGE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings_format.h"

namespace tessivane {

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
