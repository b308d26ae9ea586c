// Reaching the loaded component the way a host does: the export, the component entry, the
// service list, texts through a TextReceiver, and the settings image through a ByteWriter.
#ifndef TESSIVANE_TESTS_WINDOWS_COMPONENT_ACCESS_H
#define TESSIVANE_TESTS_WINDOWS_COMPONENT_ACCESS_H

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessivane::test_host {

// A Unix path (as CMake passes it) turned into the Windows path Wine maps it to (drive Z:);
// other paths unchanged.
std::string windows_path(const std::string& path);

// Writes `bytes` to a new file at `path` (replacing an old one); false on any failure.
bool write_file(const std::string& path, const std::string& bytes);

// The service entry of the given kind in the list that starts at `first`, or null.
void* find_service(void* first, const GUID& kind);

// What one ComponentInfo text slot writes into a fresh TextReceiver.
struct ReceivedText {
    std::string text;
    int calls;
    std::uint32_t limit;
};
ReceivedText info_text(void* info, int slot);

// The settings image that save_settings writes.
std::vector<unsigned char> save_image(void* entry);
void load_image(void* entry, const std::vector<unsigned char>& image);

// One record of a settings image.
struct ImageRecord {
    std::string name;
    std::vector<unsigned char> data;
};

// The records of a well-formed image; parsing stops at the first record that does not fit.
std::vector<ImageRecord> image_records(const std::vector<unsigned char>& image);

// The value of the first record named `name`, when its data has the kind's size.
std::optional<std::int32_t> image_int(const std::vector<unsigned char>& image, const std::string& name);
std::optional<double> image_real(const std::vector<unsigned char>& image, const std::string& name);

// The image with the named record's data replaced.
std::vector<unsigned char> with_int(const std::vector<unsigned char>& image, const std::string& name, std::int32_t value);

}  // namespace tessivane::test_host

#endif
