// Arbitrary bytes as the command-line host's stored settings file, read as the store reads it
// (SettingsImage::parse_stored). Each run checks what a user is promised:
// - a refusal always says what is wrong;
// - an image taken holds a record of each of the seventeen keys, and every value the host then
//   works with lies within the ranges the store accepts (stored_ranges): finite gains within
//   ±15.8489, tap counts, delays, levels, edges and AdjustC within theirs;
// - the image written back from it is taken again, with the same values bit for bit.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "cli/config/stored_image.h"

using namespace tessivane;

const char tessivane::fuzzer_name[] = "command-line settings image fuzzer";

namespace {

// The value the host works with for `key`, as a double; NaN when there is none.
double value_of(const SettingsImage& image, const StoredRange& range)
{
    const SettingEntry* key = find_setting_key(range.key);
    require(key != nullptr, "a range names a key the component does not have");
    if (key->kind == SettingKind::integer) {
        const auto value = image.integer(range.key);
        return value ? static_cast<double>(*value) : std::nan("");
    }
    const auto value = image.real(range.key);
    return value ? *value : std::nan("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Bytes bytes(data, data + size);
    std::string damage;
    const auto image = SettingsImage::parse_stored(bytes, damage);
    if (!image) {
        require(!damage.empty(), "an image was refused without saying why");
        return 0;
    }
    for (const StoredRange& range : stored_ranges) {
        const double value = value_of(*image, range);
        require(std::isfinite(value), "an image was taken without a key's record, or with a value not finite");
        require(value >= range.lowest && value <= range.highest, "an image was taken with a value out of its range");
    }
    std::string again_damage;
    const auto again = SettingsImage::parse_stored(image->bytes(), again_damage);
    require(again.has_value(), "the image written back from a taken one was refused");
    for (const StoredRange& range : stored_ranges) {
        const double before = value_of(*image, range);
        const double after = value_of(*again, range);
        require(std::memcmp(&before, &after, sizeof before) == 0, "the image written back reads another value");
    }
    return 0;
}
