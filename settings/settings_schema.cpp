#include "settings/settings_schema.h"

namespace tessivane {

const SettingSpec* find_setting_key(std::string_view key)
{
    for (const SettingSpec& spec : settings_schema)
        if (key == spec.key)
            return &spec;
    return nullptr;
}

}  // namespace tessivane
