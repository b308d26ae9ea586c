// For tests that change the component's global settings: each test starts with all seventeen
// at their defaults and leaves them so, whatever it stored or however it ended.
#ifndef TESSIVANE_TESTS_SETTINGS_FIXTURE_H
#define TESSIVANE_TESTS_SETTINGS_FIXTURE_H

#include <gtest/gtest.h>

#include "component/settings.h"

namespace tessivane {

inline void store_default_settings()
{
    const struct {
        IntSetting* setting;
        std::int32_t value;
    } integers[] = {{&NtapLow, 901},   {&NtapMid, 701},   {&NtapHigh, 301},   {&CrossLow, 300},
                    {&CrossMidL, 300}, {&CrossMidH, 2000}, {&CrossHigh, 2000}, {&LevelLow, 6},
                    {&LevelMid, 6},    {&LevelHigh, 6},    {&DelayLow, 0},     {&DelayMid, 0},
                    {&DelayHigh, 0},   {&AdjustC, 1}};
    for (const auto& entry : integers)
        entry.setting->value.store(entry.value);
    for (RealSetting* gain : {&vLevelLow, &vLevelMid, &vLevelHigh})
        gain->value.store(default_gain);
}

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override { store_default_settings(); }
    void TearDown() override { store_default_settings(); }
};

template <typename Param>
class SettingsFixtureWithParam : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override { store_default_settings(); }
    void TearDown() override { store_default_settings(); }
};

}  // namespace tessivane

#endif
