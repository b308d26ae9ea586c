// The seventeen settings as one plain value, so that a fuzzer can start every run from the
// defaults and compare the settings bit for bit (a NaN gain equals itself here).
//
// Threading: the fuzzers are single-threaded; nothing else touches the settings meanwhile.
#ifndef TESSIVANE_FUZZ_SETTING_VALUES_H
#define TESSIVANE_FUZZ_SETTING_VALUES_H

#include <array>
#include <cstdint>
#include <cstring>

#include "component/settings.h"

namespace tessivane {

constexpr int int_setting_count = count_of_kind(SettingKind::integer);
constexpr int real_setting_count = count_of_kind(SettingKind::real);

// Each kind in schema order: the integers NtapLow … DelayHigh and AdjustC, the gains
// vLevelLow … vLevelHigh.
template <typename Object, int count>
std::array<Object*, count> settings_of_kind(Object* (*object)(int))
{
    std::array<Object*, count> objects{};
    int found = 0;
    for (int i = 0; i < setting_count; ++i)
        if (Object* setting = object(i))
            objects[found++] = setting;
    return objects;
}
inline const std::array<IntSetting*, int_setting_count> int_settings =
    settings_of_kind<IntSetting, int_setting_count>(int_setting);
inline const std::array<RealSetting*, real_setting_count> real_settings =
    settings_of_kind<RealSetting, real_setting_count>(real_setting);

struct SettingValues {
    std::uint32_t ints[int_setting_count] = {};
    std::uint64_t reals[real_setting_count] = {};

    bool operator==(const SettingValues& other) const
    {
        return std::memcmp(ints, other.ints, sizeof ints) == 0 && std::memcmp(reals, other.reals, sizeof reals) == 0;
    }
    bool operator!=(const SettingValues& other) const { return !(*this == other); }
};

inline std::uint64_t double_bits(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline double bits_double(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline SettingValues current_setting_values()
{
    SettingValues values;
    for (int i = 0; i < int_setting_count; ++i)
        values.ints[i] = static_cast<std::uint32_t>(int_settings[i]->value.load());
    for (int i = 0; i < real_setting_count; ++i)
        values.reals[i] = double_bits(real_settings[i]->value.load());
    return values;
}

inline void store_setting_values(const SettingValues& values)
{
    for (int i = 0; i < int_setting_count; ++i)
        int_settings[i]->value.store(static_cast<std::int32_t>(values.ints[i]));
    for (int i = 0; i < real_setting_count; ++i)
        real_settings[i]->value.store(bits_double(values.reals[i]));
}

// The values the settings had when this was first called: call it before anything changes
// them (from LLVMFuzzerInitialize).
inline const SettingValues& default_setting_values()
{
    static const SettingValues defaults = current_setting_values();
    return defaults;
}

}  // namespace tessivane

#endif
