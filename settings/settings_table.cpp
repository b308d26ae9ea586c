// tessivane_settings_table: prints the settings schema, one setting a line in schema order,
// tab-separated: key, kind (integer or real), default, lowest, highest, with every double
// written so that it reads back exactly. For scripts that need the settings' facts without
// restating them (fuzz/make_seeds.py).
#include <cstdio>

#include "settings/settings_schema.h"

int main()
{
    for (const tessivane::SettingEntry& entry : tessivane::settings_schema)
        std::printf("%s\t%s\t%.17g\t%.17g\t%.17g\n", entry.key,
                    entry.kind == tessivane::SettingKind::integer ? "integer" : "real", entry.default_value,
                    entry.lowest, entry.highest);
    return 0;
}
