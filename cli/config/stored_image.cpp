/*
 * Turns settings bytes into a list of named records, checks them, answers lookups by key, and
 * edits and writes the list out again. parse checks the framing and the data length of known keys;
 * parse_stored builds on it and then goes through stored_ranges for presence and limits. Records
 * keep their file order and their duplicates, so a lookup walks from the back while an edit or a
 * range check visits each match.
 */
#include "cli/config/stored_image.h"

#include <cmath>
#include <cstdio>

namespace tessivane {

std::optional<SettingsImage> SettingsImage::parse(const Bytes& bytes, std::string& damage)
{
    SettingsImage image;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Worded before the read, since read_record is what moves `at` on to the next record.
        const std::string where = "the record at byte " + std::to_string(at);
        RecordView view;
        const RecordRead read = read_record(bytes.data(), bytes.size(), at, view);
        switch (read) {
        case RecordRead::whole:
            break;
        case RecordRead::no_name_length:
            // A 43-byte image whose last whole record ends at byte 40 is reported as having 3
            // stray bytes.
            damage = std::to_string(bytes.size() - at) + " stray bytes after the last record";
            return std::nullopt;
        case RecordRead::name_overruns:
            damage = where + " has a name longer than the rest of the image";
            return std::nullopt;
        case RecordRead::no_data_length:
            damage = where + " ends before its data length";
            return std::nullopt;
        // The name is taken from `at` again, which relies on a failed read leaving `at` at the
        // record's start.
        case RecordRead::data_overruns: {
            // The record's name lies whole in the image; only its data runs past the end.
            const std::string name(reinterpret_cast<const char*>(bytes.data() + at + length_field_size),
                                   get_u32(bytes.data() + at));
            damage = where + " (" + name + ") has more data than the rest of the image";
            return std::nullopt;
        }
        }
        Record record;
        record.name = std::string(view.key());
        record.data.assign(view.data, view.data + view.data_length);
        // An unknown key gives null and passes with data of any length. For known keys this test
        // is what lets parse_stored decode values without checking lengths again.
        const SettingEntry* key = find_setting_key(record.name);
        if (key != nullptr && record.data.size() != data_size(key->kind)) {
            damage = where + " (" + record.name + ") holds " + std::to_string(view.data_length) +
                     " data bytes instead of " + std::to_string(data_size(key->kind));
            return std::nullopt;
        }
        image.records_.push_back(std::move(record));
    }
    return image;
}

std::optional<SettingsImage> SettingsImage::parse_stored(const Bytes& bytes, std::string& damage)
{
    // parse takes zero bytes as an image without records, so without this test the message would
    // blame the first missing key.
    if (bytes.empty()) {
        damage = "the file is empty, 0 bytes: no settings at all";
        return std::nullopt;
    }
    auto image = parse(bytes, damage);
    if (!image)
        return std::nullopt;
    for (const StoredRange& range : stored_ranges) {
        const SettingEntry* key = find_setting_key(range.key);
        bool found = false;
        // Goes on after a match, so an earlier duplicate out of range is damage even when the last
        // record, the one in force, is good.
        for (const Record& record : image->records_) {
            if (record.name != range.key)
                continue;
            found = true;
            const double value = key->kind == SettingKind::integer ? get_integer(record.data.data())
                                                                   : get_real(record.data.data());
            if (stored_value_in_range(*key, value))
                continue;
            char text[200];
            // Tested first, so that a NaN or an infinity is not described as a gain beyond its
            // limits. The branch for reals prints only the highest limit, after ±, and so takes
            // each real setting to be a gain with symmetric limits.
            if (!std::isfinite(value))
                std::snprintf(text, sizeof text, "%s holds %g, not a finite number", range.key, value);
            else if (key->kind == SettingKind::real)
                std::snprintf(text, sizeof text, "%s holds %g, beyond the gains of -24 to +24 dB (±%.4f)", range.key,
                              value, range.highest);
            else
                std::snprintf(text, sizeof text, "%s holds %.0f, outside %.0f to %.0f%s%s", range.key, value,
                              range.lowest, range.highest, range.unit[0] != '\0' ? " " : "", range.unit);
            damage = text;
            return std::nullopt;
        }
        if (!found) {
            damage = std::string("no ") + range.key + " record (an image the host wrote holds all seventeen; " +
                     std::to_string(bytes.size()) + " bytes, cut short or edited)";
            return std::nullopt;
        }
    }
    return image;
}

Bytes SettingsImage::bytes() const
{
    Bytes out;
    const auto append = [&out](const void* bytes, std::uint32_t count) {
        const auto* first = static_cast<const unsigned char*>(bytes);
        out.insert(out.end(), first, first + count);
    };
    for (const Record& record : records_)
        write_record(append, record.name, record.data.data(), static_cast<std::uint32_t>(record.data.size()));
    return out;
}

// With two records of one key holding 0.5 and then 0.8, the one holding 0.8 is returned. The
// pointer leads into records_, so it must not be kept across an edit that appends a record.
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
    // Unknown keys may hold any number of bytes, so the length is checked before decoding; a
    // mismatch reads the same as an absent key.
    if (record == nullptr || record->data.size() != integer_data_size)
        return std::nullopt;
    return get_integer(record->data.data());
}

std::optional<std::size_t> SettingsImage::data_length(const std::string& key) const
{
    const Record* record = last_record(key);
    if (record == nullptr)
        return std::nullopt;
    return record->data.size();
}

std::optional<double> SettingsImage::real(const std::string& key) const
{
    const Record* record = last_record(key);
    if (record == nullptr || record->data.size() != real_data_size)
        return std::nullopt;
    return get_real(record->data.data());
}

// Overwrites duplicates too, so no stale value is left for parse_stored to refuse. The length is
// taken as given.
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

// The range is left to the caller: a value outside it is stored here and refused only when
// parse_stored reads the image.
void SettingsImage::set_integer(const std::string& key, std::int32_t value)
{
    Bytes data(integer_data_size);
    put_integer(data.data(), value);
    set_data(key, data);
}

void SettingsImage::set_real(const std::string& key, double value)
{
    Bytes data(real_data_size);
    put_real(data.data(), value);
    set_data(key, data);
}

}  // namespace tessivane
