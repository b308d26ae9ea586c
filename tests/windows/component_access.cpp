/*
 * Reaches into a component through raw slots and byte offsets, and reads or edits the settings
 * image it saves. An image is a run of records, each a 32-bit little-endian name length, the name,
 * a 32-bit data length and the data. Both value readers and with_int go through image_records, so
 * they share its view of where a damaged image ends. An edited copy can be handed back with
 * load_image.
 */
#include "tests/windows/component_access.h"

#include <cstring>

#include "tests/windows/host_objects.h"
#include "tests/windows/raw_tables.h"

namespace tessivane::test_host {

namespace {

// The caller must make sure four bytes exist from `at`. Bytes 2C 01 00 00 give 300.
std::uint32_t read_u32(const std::vector<unsigned char>& bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

// Points into `records`, so the vector must outlive the result. The first of several equal names
// wins.
const ImageRecord* find_record(const std::vector<ImageRecord>& records, const std::string& name)
{
    for (const ImageRecord& record : records)
        if (record.name == name)
            return &record;
    return nullptr;
}

}  // namespace

std::string windows_path(const std::string& path)
{
    // "/tmp/a.bin" becomes "Z:\tmp\a.bin"; an empty path or one without a leading slash comes back
    // as it is.
    if (path.empty() || path[0] != '/')
        return path;
    std::string converted = "Z:" + path;
    for (char& c : converted)
        if (c == '/')
            c = '\\';
    return converted;
}

bool write_file(const std::string& path, const std::string& bytes)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A short write counts as failure, and so does a size too large for a DWORD, since the count
    // written cannot then match.
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
                    written == bytes.size();
    CloseHandle(file);
    return ok;
}

void* find_service(void* first, const GUID& kind)
{
    // Follows the next pointers by byte offset until a null one, so a null `first` simply finds
    // nothing.
    for (void* entry = first; entry != nullptr; entry = field<void*>(entry, service_next_offset))
        if (same_guid(field<GUID>(entry, service_kind_offset), kind))
            return entry;
    return nullptr;
}

ReceivedText info_text(void* info, int index)
{
    HostTextReceiver receiver;
    slot<InfoTextFn>(info, index)(info, &receiver);
    return {receiver.text, receiver.calls, receiver.last_limit};
}

std::vector<unsigned char> save_image(void* entry)
{
    HostByteWriter writer;
    slot<SaveSettingsFn>(entry, entry_save_settings)(entry, &writer);
    return writer.bytes;
}

void load_image(void* entry, const std::vector<unsigned char>& image)
{
    slot<LoadSettingsFn>(entry, entry_load_settings)(entry, image.data(), static_cast<uint32_t>(image.size()));
}

std::vector<ImageRecord> image_records(const std::vector<unsigned char>& image)
{
    std::vector<ImageRecord> records;
    std::size_t at = 0;
    // `at` never passes the end, so the subtraction cannot wrap. Lengths are compared with what
    // remains instead of being added to `at`, which could overflow. A record "abc" with 4 data
    // bytes takes 4 + 3 + 4 + 4 = 15 bytes. A truncated record ends the walk, and the complete
    // ones before it are kept.
    while (image.size() - at >= 4) {
        const std::uint32_t name_length = read_u32(image, at);
        at += 4;
        if (name_length > image.size() - at)
            break;
        ImageRecord record;
        record.name.assign(reinterpret_cast<const char*>(image.data() + at), name_length);
        at += name_length;
        if (image.size() - at < 4)
            break;
        const std::uint32_t data_length = read_u32(image, at);
        at += 4;
        if (data_length > image.size() - at)
            break;
        record.data.assign(image.begin() + static_cast<std::ptrdiff_t>(at),
                           image.begin() + static_cast<std::ptrdiff_t>(at + data_length));
        at += data_length;
        records.push_back(std::move(record));
    }
    return records;
}

std::optional<std::int32_t> image_int(const std::vector<unsigned char>& image, const std::string& name)
{
    const std::vector<ImageRecord> records = image_records(image);
    const ImageRecord* record = find_record(records, name);
    // A missing name and data of another size both give no value, so a real is not misread as an
    // integer.
    if (record == nullptr || record->data.size() != 4)
        return std::nullopt;
    return static_cast<std::int32_t>(read_u32(record->data, 0));
}

std::optional<double> image_real(const std::vector<unsigned char>& image, const std::string& name)
{
    const std::vector<ImageRecord> records = image_records(image);
    const ImageRecord* record = find_record(records, name);
    if (record == nullptr || record->data.size() != 8)
        return std::nullopt;
    // The low word comes first; memcpy then takes the 64 bits as a double without converting the
    // number.
    const std::uint64_t bits = std::uint64_t(read_u32(record->data, 0)) | std::uint64_t(read_u32(record->data, 4)) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::vector<unsigned char> with_int(const std::vector<unsigned char>& image, const std::string& name, std::int32_t value)
{
    std::vector<unsigned char> edited;
    auto put_u32 = [&edited](std::uint32_t word) {
        for (int shift = 0; shift < 32; shift += 8)
            edited.push_back(static_cast<unsigned char>(word >> shift));
    };
    // The image is rebuilt record by record in its order, so bytes after the last complete record
    // are not carried over. If the name is absent or its data is not 4 bytes long, the records
    // stay as they were.
    for (const ImageRecord& record : image_records(image)) {
        put_u32(static_cast<std::uint32_t>(record.name.size()));
        edited.insert(edited.end(), record.name.begin(), record.name.end());
        if (record.name == name && record.data.size() == 4) {
            put_u32(4);
            put_u32(static_cast<std::uint32_t>(value));
        } else {
            put_u32(static_cast<std::uint32_t>(record.data.size()));
            edited.insert(edited.end(), record.data.begin(), record.data.end());
        }
    }
    return edited;
}

}  // namespace tessivane::test_host
