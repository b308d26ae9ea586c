/*
 * Finds a setting by its exact, case-sensitive key in a linear scan of the table.
 */
#include "settings/settings_schema.h"

namespace tessivane {

const SettingEntry* find_setting_key(std::string_view key)
{
    for (const SettingEntry& entry : settings_schema)
        if (key == entry.key)
            return &entry;
    return nullptr;
}

}  // namespace tessivane
