/*
 * Accepts a finite value between the entry's stored limits, both included; NaN and infinities
 * fail.
 */
#include "settings/stored_ranges.h"

#include <cmath>

namespace tessivane {

bool stored_value_in_range(const SettingEntry& entry, double value)
{
    const StoredRange range = stored_range(entry);
    return std::isfinite(value) && value >= range.lowest && value <= range.highest;
}

}  // namespace tessivane
