// For tests that change the component's global settings: each test starts with all seventeen
// at their defaults and leaves them so, whatever it stored or however it ended (the defaults
// are the schema's, store_default_settings in component/settings.h).
#ifndef TESSIVANE_TESTS_SETTINGS_FIXTURE_H
#define TESSIVANE_TESTS_SETTINGS_FIXTURE_H

#include <gtest/gtest.h>

#include "component/settings.h"

namespace tessivane {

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
