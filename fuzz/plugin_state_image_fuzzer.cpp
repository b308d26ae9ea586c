// Arbitrary bytes as the LV2 plug-in's state, read as the plug-in reads it
// (read_settings_image), beside the command-line host's reading of its stored file
// (SettingsImage::parse_stored), which promises the same: an image is taken only whole. Each
// run checks:
// - the two readers take and refuse the same images, and read the same seventeen values;
// - a refused image leaves the values as they were;
// - the image the plug-in writes for values it took (settings_image) is taken again, with the
//   same values bit for bit, and the preset's port values for them are finite.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "settings/plugin_values.h"
#include "cli/config/stored_image.h"

using namespace tessivane;

const char tessivane::fuzzer_name[] = "plug-in state image fuzzer";

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SettingValues values = default_setting_values();
    const ImageFault fault = read_settings_image(data, size, values);
    std::string damage;
    const auto stored = SettingsImage::parse_stored(Bytes(data, data + size), damage);
    require((fault == ImageFault::none) == stored.has_value(), "the plug-in and the command-line host disagree on an image");
    if (fault != ImageFault::none) {
        const SettingValues defaults = default_setting_values();
        for (int i = 0; i < setting_count; ++i)
            require(same_bits(values[i], defaults[i]), "a refused image changed a value");
        return 0;
    }
    for (int i = 0; i < setting_count; ++i) {
        const SettingEntry& entry = settings_schema[i];
        const double other = entry.kind == SettingKind::integer ? double(*stored->integer(entry.key)) : *stored->real(entry.key);
        require(same_bits(values[i], other), "the two readers read another value");
    }
    const SettingsImageBytes image = settings_image(values);
    SettingValues again{};
    require(read_settings_image(image.data(), image.size(), again) == ImageFault::none,
            "the image written for values taken was refused");
    for (int i = 0; i < setting_count; ++i)
        require(same_bits(values[i], again[i]), "the image written back reads another value");
    for (const PortValue& port : plugin_ports(values).ports)
        require(std::isfinite(port.value), "a preset port value is not finite");
    return 0;
}
