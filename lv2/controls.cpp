#include "lv2/controls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "settings/page_units.h"

namespace tessivane::lv2 {

namespace {

// The frequency controls' upper limit: half the highest common rate (192 kHz); the crossover
// reads each edge through 0 … rate/2 as well.
constexpr float highest_frequency = 96000.0f;
constexpr float lowest_level_db = static_cast<float>(highest_level_position * decibels_per_level_step);
constexpr float default_level_db = -3.0f;

// The nearest whole number, halves away from zero, whatever the caller's rounding mode (a
// truncating conversion); |value| is far below 2^31 for every control.
float whole(float value) { return static_cast<float>(static_cast<std::int32_t>(value + (value < 0.0f ? -0.5f : 0.5f))); }

// The gain of each level position, computed once when the module loads: run reads the levels
// each time and must not spend three powers on it.
const std::array<double, highest_level_position + 1> level_gains = [] {
    std::array<double, highest_level_position + 1> gains{};
    for (std::int32_t position = lowest_level_position; position <= highest_level_position; ++position)
        gains[position] = level_to_gain(position);
    return gains;
}();

}  // namespace

const std::array<ControlRange, control_count> control_ranges = {{
    {"cross_low", 0.0f, highest_frequency, 300.0f, Reading::whole},
    {"cross_mid_low", 0.0f, highest_frequency, 300.0f, Reading::whole},
    {"cross_mid_high", 0.0f, highest_frequency, 2000.0f, Reading::whole},
    {"cross_high", 0.0f, highest_frequency, 2000.0f, Reading::whole},
    {"adjust", 0.0f, 1.0f, 1.0f, Reading::toggle},
    {"taps_low", float(min_taps_setting), float(max_taps_setting), 901.0f, Reading::whole},
    {"taps_mid", float(min_taps_setting), float(max_taps_setting), 701.0f, Reading::whole},
    {"taps_high", float(min_taps_setting), float(max_taps_setting), 301.0f, Reading::whole},
    {"delay_low", 0.0f, float(max_delay_setting), 0.0f, Reading::whole},
    {"delay_mid", 0.0f, float(max_delay_setting), 0.0f, Reading::whole},
    {"delay_high", 0.0f, float(max_delay_setting), 0.0f, Reading::whole},
    {"level_low", lowest_level_db, 0.0f, default_level_db, Reading::level},
    {"level_mid", lowest_level_db, 0.0f, default_level_db, Reading::level},
    {"level_high", lowest_level_db, 0.0f, default_level_db, Reading::level},
    {"mute_low", 0.0f, 1.0f, 0.0f, Reading::toggle},
    {"mute_mid", 0.0f, 1.0f, 0.0f, Reading::toggle},
    {"mute_high", 0.0f, 1.0f, 0.0f, Reading::toggle},
    {"invert_low", 0.0f, 1.0f, 0.0f, Reading::toggle},
    {"invert_mid", 0.0f, 1.0f, 0.0f, Reading::toggle},
    {"invert_high", 0.0f, 1.0f, 0.0f, Reading::toggle},
}};

float read_control(const ControlRange& range, float value)
{
    if (!std::isfinite(value))
        value = range.default_value;
    value = std::clamp(value, range.minimum, range.maximum);
    switch (range.reading) {
    case Reading::whole:
        return whole(value);
    case Reading::level:
        return whole(value * 2.0f) / 2.0f;
    case Reading::toggle:
        return value > 0.5f ? 1.0f : 0.0f;
    }
    return value;
}

LiveSettings read_settings(const float* const values[control_count])
{
    float v[control_count];
    for (std::uint32_t i = 0; i < control_count; ++i) {
        const ControlRange& range = control_ranges[i];
        v[i] = read_control(range, values[i] != nullptr ? *values[i] : range.default_value);
    }
    const auto at = [&](Port port) { return v[port - first_control]; };

    LiveSettings settings;
    BankSettings& bank = settings.bank;
    bank.cross_low = at(port_cross_low);
    bank.cross_mid_low = at(port_cross_mid_low);
    bank.cross_mid_high = at(port_cross_mid_high);
    bank.cross_high = at(port_cross_high);
    bank.adjust = at(port_adjust) != 0.0f ? 1 : 0;
    if (bank.cross_mid_low > bank.cross_mid_high)
        std::swap(bank.cross_mid_low, bank.cross_mid_high);
    if (bank.adjust != 1 && bank.cross_low > bank.cross_high)
        std::swap(bank.cross_low, bank.cross_high);
    for (int band = 0; band < band_count; ++band) {
        bank.taps[band] = static_cast<std::int32_t>(at(Port(port_taps_low + band)));
        bank.delays[band] = static_cast<std::int32_t>(at(Port(port_delay_low + band)));
        const float level = at(Port(port_level_low + band));
        // The untouched level gives the component's default gain (six decimals), so that the
        // defaults carry over exactly; every other level is the page's slider gain.
        double gain = level == default_level_db
                          ? default_gain
                          : level_gains[static_cast<std::size_t>(whole(level / static_cast<float>(decibels_per_level_step)))];
        if (at(Port(port_mute_low + band)) != 0.0f)
            gain = 0.0;
        if (at(Port(port_invert_low + band)) != 0.0f)
            gain = -gain;
        settings.gains[band] = gain;
    }
    return settings;
}

const LiveSettings& ControlReader::read(const float* const values[control_count])
{
    std::array<float, control_count> now;
    for (std::uint32_t i = 0; i < control_count; ++i)
        now[i] = values[i] != nullptr ? *values[i] : control_ranges[i].default_value;
    // Compared as bytes, so that a NaN that stays counts as unchanged.
    if (!valid_ || std::memcmp(now.data(), seen_.data(), sizeof now) != 0) {
        settings_ = read_settings(values);
        seen_ = now;
        valid_ = true;
    }
    return settings_;
}

LiveSettings default_settings()
{
    const float* const none[control_count] = {};
    return read_settings(none);
}

BankSettings largest_bank_settings()
{
    BankSettings settings = default_settings().bank;
    settings.taps.fill(max_taps_setting);
    settings.delays.fill(max_delay_setting);
    return settings;
}

}  // namespace tessivane::lv2
