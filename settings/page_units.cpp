/*
 * Converts a slider position to linear gain; position 6 gives about 0.708.
 */
#include "settings/page_units.h"

#include <cmath>

namespace tessivane {

double level_to_gain(std::int32_t position)
{
    return std::pow(10.0, static_cast<double>(position) * decibels_per_level_step * 0.05);
}

}  // namespace tessivane
