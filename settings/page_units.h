// The units the preferences page shows and stores, used alike by every host that presents
// the settings to a person.
#ifndef TESSIVANE_SETTINGS_PAGE_UNITS_H
#define TESSIVANE_SETTINGS_PAGE_UNITS_H

#include <cstdint>

namespace tessivane {

// The range of the level sliders: 0 is 0 dB, each step 0.5 dB more attenuation.
constexpr std::int32_t lowest_level_position = 0;
constexpr std::int32_t highest_level_position = 40;
constexpr double decibels_per_level_step = -0.5;

// The linear gain of a level position: 10^(position × -0.5 × 0.05), i.e. of
// position × -0.5 dB.
double level_to_gain(std::int32_t position);

// The default gain: 10^(-0.15) rounded to six decimals, as the page's first default.
constexpr double default_gain = 0.707945;

// The length labels convert a delay in samples at 44100 Hz to the distance sound travels
// meanwhile, at 343.5 m/s; the music's own rate does not matter.
constexpr double speed_of_sound_metres_per_second = 343.5;
constexpr double millimetres_per_sample = speed_of_sound_metres_per_second * 1000.0 / 44100.0;

}  // namespace tessivane

#endif
