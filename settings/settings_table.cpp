// tessivane_settings_table: prints the settings schema, one setting a line in schema order,
// tab-separated: key, kind (integer or real), default, lowest, highest, with every double
// written so that it reads back exactly. For scripts that need the settings' facts without
// restating them (fuzz/make_seeds.py).
#include <cstdio>

#include "settings/settings_schema.h"

int main()
{
    for (const tessivane::SettingSpec& spec : tessivane::settings_schema)
        std::printf("%s\t%s\t%.17g\t%.17g\t%.17g\n", spec.key,
                    spec.kind == tessivane::SettingKind::integer ? "integer" : "real", spec.default_value, spec.lowest,
                    spec.highest);
    return 0;
}
