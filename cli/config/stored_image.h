// The component's settings image as the host stores it, read and edited from outside.
//
// The image's format is in settings/settings_format.h, the component's keys in
// settings/settings_schema.h; records are read and written there, a name cut at its first NUL
// as the component reads it. The
// component writes all seventeen records whenever the host asks it to save, so an image the
// host stored is complete; values are read and changed here by key, and the edited image goes
// back to the component through load_settings.
//
// Threading: plain values; no shared state.
#ifndef TESSIVANE_CLI_CONFIG_STORED_IMAGE_H
#define TESSIVANE_CLI_CONFIG_STORED_IMAGE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/common/bytes.h"
#include "dsp/sample_limits.h"
#include "settings/sample_rates.h"
#include "settings/settings_format.h"
#include "settings/stored_ranges.h"

namespace tessivane {

class SettingsImage {
public:
    SettingsImage() = default;

    // Reads an image. An image the component wrote has whole records only and the right data
    // length for each known key; anything else (a record running past the end, bytes left
    // after the last record, a known key with the wrong data length) is damage, described in
    // `damage` with nothing returned. Unknown keys are kept as they are.
    static std::optional<SettingsImage> parse(const Bytes& bytes, std::string& damage);

    // Reads an image as the host stores it: parse() and, as every host writes all seventeen
    // records with values in the ranges below, an image that lacks a key's record or holds a
    // value outside its range is damage too, described naming the key. `damage` also
    // explains an empty image.
    static std::optional<SettingsImage> parse_stored(const Bytes& bytes, std::string& damage);

    Bytes bytes() const;

    // The value of the last record with this key (the one a load leaves in force).
    std::optional<std::int32_t> integer(const std::string& key) const;
    std::optional<double> real(const std::string& key) const;
    // The data length of that record; nothing when there is no record with this key.
    std::optional<std::size_t> data_length(const std::string& key) const;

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
