/*
 * Turns raw port values into the settings the crossover plays, once for the three-way plug-in and
 * once, driven by a TopologyPorts, for two and four ways. A value first passes through its
 * ControlRange in read_control, which makes it finite, in range and on its step; only then does it
 * serve as a whole number or as an index into the gain tables. Band gains (level, mute, polarity)
 * and side gains (trim, bypass) are found apart and multiplied per output channel. The two reader
 * classes stand in front and repeat the work only when a raw value has changed.
 */
#include "lv2/controls.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "settings/crossover_edges.h"
#include "settings/page_units.h"
#include "settings/settings_schema.h"

namespace tessivane::lv2 {

namespace {

const SettingEntry& level_entry = setting_entry(SettingRole::level);

// The frequency ports' upper limit: half the highest common rate (192 kHz), a slider's width
// for a host's page. The setting itself goes higher (highest_crossover_hz), and the crossover
// reads each edge through 0 … rate/2 as well.
constexpr float highest_frequency = 96000.0f;
// The level ports are in dB: the slider positions times the step (position 0 as +0 dB, not -0).
constexpr float level_db(double position) { return static_cast<float>(position * decibels_per_level_step + 0.0); }
// band_gain compares every band's level with this one value, so the bands' default levels have to
// be equal.
constexpr float default_level_db = level_db(setting_entry(SettingRole::level).default_value);

// The control of a setting: its symbol and default from the schema, its range as the port's.
constexpr ControlRange setting_control(SettingRole role, int index)
{
    const SettingEntry& entry = setting_entry(role, index);
    const auto value = [](double v) { return static_cast<float>(v); };
    switch (role) {
    case SettingRole::edge:
        return {entry.lv2_symbol, 0.0f, highest_frequency, value(entry.default_value), Reading::whole};
    case SettingRole::tie:
        return {entry.lv2_symbol, value(entry.lowest), value(entry.highest), value(entry.default_value),
                Reading::toggle};
    // Positions count downwards in dB, so the highest position is the quietest and gives the
    // port's minimum: position 40 at -0.5 dB a step is -20 dB.
    case SettingRole::level:
        return {entry.lv2_symbol, level_db(entry.highest), level_db(entry.lowest), level_db(entry.default_value),
                Reading::level};
    default:
        return {entry.lv2_symbol, value(entry.lowest), value(entry.highest), value(entry.default_value),
                Reading::whole};
    }
}

// A switch of the plug-in's own, off by default unless said.
constexpr ControlRange switch_control(const char* symbol, float default_value = 0.0f)
{
    return {symbol, 0.0f, 1.0f, default_value, Reading::toggle};
}

// The trims: ±largest_trim_db in steps of 1 / trim_steps_per_db dB, default 0 dB.
constexpr float largest_trim_db = 6.0f;
constexpr int trim_steps_per_db = 10;
// Both ends count: 2 * 6 * 10 + 1 = 121 positions, with 0 dB in the middle at index 60.
constexpr int trim_positions = 2 * static_cast<int>(largest_trim_db) * trim_steps_per_db + 1;
constexpr ControlRange trim_control(const char* symbol) { return {symbol, -largest_trim_db, largest_trim_db, 0.0f, Reading::trim}; }

// The nearest whole number, halves away from zero, whatever the caller's rounding mode (a
// truncating conversion); |value| is far below 2^31 for every control.
float whole(float value) { return static_cast<float>(static_cast<std::int32_t>(value + (value < 0.0f ? -0.5f : 0.5f))); }

// The gain of each level position, computed once when the module loads: run reads the levels
// each time and must not spend three powers on it.
const std::array<double, highest_level_position + 1> level_gains = [] {
    std::array<double, highest_level_position + 1> gains{};
    // The position itself is the index, so the schema's highest level must not exceed
    // highest_level_position, nor its lowest fall below 0.
    for (auto position = static_cast<std::int32_t>(level_entry.lowest); position <= level_entry.highest; ++position)
        gains[position] = level_to_gain(position);
    return gains;
}();

// The gain of each trim position (−6 dB first), computed once as the levels' are.
const std::array<double, trim_positions> trim_gains = [] {
    std::array<double, trim_positions> gains{};
    // Position 0 gives 10^(-60 / 200), which is -6 dB; position 60 gives exactly 1, position 120
    // gives +6 dB.
    for (int position = 0; position < trim_positions; ++position)
        gains[position] = std::pow(10.0, (position - trim_positions / 2) / (20.0 * trim_steps_per_db));
    return gains;
}();

}  // namespace

// Entries are found by position alone, so their order has to be that of the ports. band_gain and
// read_settings also count on each group of three running low, mid, high.
const std::array<ControlRange, control_count> control_ranges = {{
    setting_control(SettingRole::edge, low_pass_edge),
    setting_control(SettingRole::edge, mid_lower_edge),
    setting_control(SettingRole::edge, mid_upper_edge),
    setting_control(SettingRole::edge, high_pass_edge),
    setting_control(SettingRole::tie, 0),
    setting_control(SettingRole::taps, 0),
    setting_control(SettingRole::taps, 1),
    setting_control(SettingRole::taps, 2),
    setting_control(SettingRole::delay, 0),
    setting_control(SettingRole::delay, 1),
    setting_control(SettingRole::delay, 2),
    setting_control(SettingRole::level, 0),
    setting_control(SettingRole::level, 1),
    setting_control(SettingRole::level, 2),
    switch_control("mute_low"),
    switch_control("mute_mid"),
    switch_control("mute_high"),
    switch_control("invert_low"),
    switch_control("invert_mid"),
    switch_control("invert_high"),
    switch_control("enabled", 1.0f),
    trim_control("trim_left"),
    trim_control("trim_right"),
    switch_control("freewheel"),
}};

std::uint32_t range_steps(const ControlRange& range)
{
    // Both ends are values, hence the + 1: a level's 20 dB at 2 steps per dB give 41, a trim's 12
    // dB at 10 per dB give 121. Rounding takes up any float error in the product.
    const auto count = [&](float per_unit) {
        return static_cast<std::uint32_t>(std::lround((range.maximum - range.minimum) * per_unit)) + 1;
    };
    switch (range.reading) {
    case Reading::level:
        // The step is negative, as positions go down in dB, so its sign is turned to get steps per
        // dB.
        return count(static_cast<float>(1.0 / -decibels_per_level_step));
    case Reading::trim:
        return count(trim_steps_per_db);
    case Reading::whole:
    case Reading::toggle:
        break;
    }
    return 0;
}

// The order of the steps matters. NaN goes first, since it would pass the clamp's comparisons and
// the integer conversion in whole is undefined for it. The clamp goes before the rounding, so that
// an infinity or a huge value never reaches that conversion.
float read_control(const ControlRange& range, float value)
{
    if (std::isnan(value))
        value = range.default_value;
    value = std::clamp(value, range.minimum, range.maximum);
    switch (range.reading) {
    case Reading::whole:
        return whole(value);
    case Reading::level:
        // Doubling makes each half decibel a whole number: -3.3 becomes -6.6, is rounded to -7 and
        // comes back as -3.5.
        return whole(value * 2.0f) / 2.0f;
    case Reading::trim:
        // The same with tenths: 0.26 dB becomes 2.6, is rounded to 3 and comes back as 0.3.
        return whole(value * trim_steps_per_db) / trim_steps_per_db;
    case Reading::toggle:
        return value > 0.5f ? 1.0f : 0.0f;
    }
    return value;
}

float read_port(const float* const values[control_count], Port port)
{
    const ControlRange& range = control_ranges[port - first_control];
    const float* value = values[port - first_control];
    return read_control(range, value != nullptr ? *value : range.default_value);
}

// The tie is read from the bank itself, so bank.adjust has to be set before the call, as
// read_settings does. Set afterwards, the edges would be ordered by the rule for the wrong tie.
void read_edges(const CrossoverEdges& given, BankSettings& bank)
{
    const CrossoverEdges edges = swapped_edges(given, is_tied(bank.adjust));
    bank.cross_low = edges[low_pass_edge];
    bank.cross_mid_low = edges[mid_lower_edge];
    bank.cross_mid_high = edges[mid_upper_edge];
    bank.cross_high = edges[high_pass_edge];
}

double band_gain(const float* const values[control_count], int band)
{
    // The level ports follow one another in band order, so the band is added to the first. Below,
    // the level is divided by the negative step to get its table index: -3.5 dB over -0.5 is
    // position 7.
    const float level = read_port(values, Port(port_level_low + band));
    // The untouched level gives the component's default gain (six decimals), so that the
    // defaults carry over exactly; every other level is the page's slider gain.
    double gain = level == default_level_db
                      ? setting_entry(SettingRole::gain, band).default_value
                      : level_gains[static_cast<std::size_t>(whole(level / static_cast<float>(decibels_per_level_step)))];
    if (read_port(values, Port(port_mute_low + band)) != 0.0f)
        gain = 0.0;
    // After the mute, so a band both muted and inverted gets -0.0, which is as silent as 0.
    if (read_port(values, Port(port_invert_low + band)) != 0.0f)
        gain = -gain;
    return gain;
}

std::array<double, stereo_channels> side_gains(const float* const values[control_count])
{
    // The bypass is a gain of 0 on every output; each side's trim scales its three outputs.
    const double enabled = read_port(values, port_enabled) != 0.0f ? 1.0 : 0.0;
    std::array<double, stereo_channels> sides{};
    // The trim in dB is turned back into a table index: -6 dB gives -60 + 60 = 0, and +6 dB gives
    // 120. The rounding is needed because a tenth such as 0.3 is not exact in a float, and a plain
    // conversion could land one position short.
    for (int side = 0; side < stereo_channels; ++side)
        sides[side] = enabled * trim_gains[static_cast<std::size_t>(
                                    whole(read_port(values, Port(port_trim_left + side)) * trim_steps_per_db) +
                                    trim_positions / 2)];
    return sides;
}

LiveSettings read_settings(const float* const values[control_count])
{
    const auto at = [&](Port port) { return read_port(values, port); };

    // The speaker and the mono bits keep their defaults, so ways() is three, request() takes the
    // bank and no band is summed to mono.
    LiveSettings settings;
    BankSettings& bank = settings.bank;
    bank.adjust = at(port_adjust) != 0.0f ? 1 : 0;
    // A control value cannot be refused: edges out of order are read swapped.
    read_edges({at(port_cross_low), at(port_cross_mid_low), at(port_cross_mid_high), at(port_cross_high)}, bank);
    const std::array<double, stereo_channels> sides = side_gains(values);
    for (int band = 0; band < band_count; ++band) {
        // A plain cast is enough, as read_control has already rounded the value to a whole number.
        bank.taps[band] = static_cast<std::int32_t>(at(Port(port_taps_low + band)));
        bank.delays[band] = static_cast<std::int32_t>(at(Port(port_delay_low + band)));
        const double gain = band_gain(values, band);
        // Channels run left then right within each band: the mid band's right output is 2 * 1 + 1
        // = 3.
        for (int side = 0; side < stereo_channels; ++side)
            settings.gains[2 * band + side] = gain * sides[side];
    }
    return settings;
}

// The result refers to the reader's own copy, which a later call overwrites when a control has
// moved; a caller that needs it for longer has to copy it.
const LiveSettings& ControlReader::read(const float* const values[control_count])
{
    std::array<float, control_count> now;
    // Raw values are kept, before their ranges apply. A null entry is stored as the default, so
    // connecting a port that holds its default counts as no change.
    for (std::uint32_t i = 0; i < control_count; ++i)
        now[i] = values[i] != nullptr ? *values[i] : control_ranges[i].default_value;
    // Compared as bytes, so that a NaN that stays counts as unchanged.
    if (!valid_ || std::memcmp(now.data(), seen_.data(), sizeof now) != 0) {
        settings_ = read_settings(values);
        seen_ = now;
        // Without this flag, a first call whose values were all zero would match the zeros seen_
        // starts with and return settings that were never read.
        valid_ = true;
    }
    return settings_;
}

LiveSettings default_settings()
{
    // All entries are null, so each control falls back to its default and goes through the same
    // reading as a host's value.
    const float* const none[control_count] = {};
    return read_settings(none);
}

BankSettings largest_bank_settings()
{
    // The edges and the tie stay at their defaults; just the tap counts and delays are raised.
    BankSettings settings = default_settings().bank;
    settings.taps.fill(max_taps_setting);
    settings.delays.fill(max_delay_setting);
    return settings;
}

namespace {

// The ranges of a speaker's controls, from the port table's symbols, the schema's ranges and the
// topology's defaults.
std::array<ControlRange, most_controls> speaker_ranges(const TopologyPorts& ports)
{
    // Entries past ports.control_count() stay zeroed, with a null symbol.
    std::array<ControlRange, most_controls> ranges{};
    const SpeakerSettings defaults = default_speaker_settings(ports.bands);
    const auto symbol = [&](std::uint32_t port) { return ports.port(port).symbol; };
    const auto put = [&](std::uint32_t port, ControlRange range) { ranges[port - ports.first_control()] = range; };
    for (int e = 0; e < ports.edge_count(); ++e) {
        // The schema entry lends its limits and its way of reading. Its symbol and default belong
        // to the three-way plug-in and are replaced by this topology's.
        ControlRange range = setting_control(SettingRole::edge, 0);
        range.symbol = symbol(ports.first_edge + static_cast<std::uint32_t>(e));
        range.default_value = static_cast<float>(defaults.edges[static_cast<std::size_t>(e)]);
        put(ports.first_edge + static_cast<std::uint32_t>(e), range);
    }
    // The tie keeps the schema's symbol too; its default alone is replaced.
    ControlRange tie = setting_control(SettingRole::tie, 0);
    tie.default_value = static_cast<float>(defaults.adjust);
    put(ports.adjust, tie);
    for (int band = 0; band < ports.bands; ++band) {
        const auto b = static_cast<std::uint32_t>(band);
        ControlRange taps = setting_control(SettingRole::taps, 0);
        taps.symbol = symbol(ports.first_taps + b);
        taps.default_value = static_cast<float>(defaults.band(band).taps);
        put(ports.first_taps + b, taps);
        ControlRange delay = setting_control(SettingRole::delay, 0);
        delay.symbol = symbol(ports.first_delay + b);
        delay.default_value = static_cast<float>(defaults.band(band).delay);
        put(ports.first_delay + b, delay);
        ControlRange level = setting_control(SettingRole::level, 0);
        level.symbol = symbol(ports.first_level + b);
        // The same expression that read_speaker compares a level with, so an untouched control is
        // recognised there by plain equality.
        level.default_value = level_db(defaults.band(band).level);
        put(ports.first_level + b, level);
        put(ports.first_mute + b, switch_control(symbol(ports.first_mute + b)));
        put(ports.first_invert + b, switch_control(symbol(ports.first_invert + b)));
        put(ports.first_mono + b, switch_control(symbol(ports.first_mono + b)));
    }
    put(ports.enabled, switch_control(symbol(ports.enabled), 1.0f));
    put(ports.trim_left, trim_control(symbol(ports.trim_left)));
    put(ports.trim_right, trim_control(symbol(ports.trim_right)));
    put(ports.freewheel, switch_control(symbol(ports.freewheel)));
    return ranges;
}

const std::array<ControlRange, most_controls> two_way_ranges = speaker_ranges(two_way_ports);
const std::array<ControlRange, most_controls> four_way_ranges = speaker_ranges(four_way_ports);

}  // namespace

const ControlRange* speaker_control_ranges(const TopologyPorts& ports)
{
    // Whatever is not two-way gets the four-way table, so the three-way view must not be passed
    // here.
    return ports.bands == 2 ? two_way_ranges.data() : four_way_ranges.data();
}

float read_speaker_port(const TopologyPorts& ports, const float* const* values, std::uint32_t port)
{
    const ControlRange& range = speaker_control_ranges(ports)[port - ports.first_control()];
    const float* value = values[port - ports.first_control()];
    return read_control(range, value != nullptr ? *value : range.default_value);
}

SpeakerSettings read_speaker(const TopologyPorts& ports, const float* const* values)
{
    const auto at = [&](std::uint32_t port) { return read_speaker_port(ports, values, port); };
    SpeakerSettings speaker = default_speaker_settings(ports.bands);
    speaker.adjust = at(ports.adjust) != 0.0f ? 1 : 0;
    for (int e = 0; e < ports.edge_count(); ++e)
        speaker.edges[static_cast<std::size_t>(e)] =
            static_cast<std::int32_t>(at(ports.first_edge + static_cast<std::uint32_t>(e)));
    // A second copy, because the loop overwrites the level in `speaker` before the default level
    // and gain are needed for the comparison.
    const SpeakerSettings defaults = default_speaker_settings(ports.bands);
    for (int band = 0; band < ports.bands; ++band) {
        const auto b = static_cast<std::uint32_t>(band);
        SpeakerBand& s = speaker.band(band);
        s.taps = static_cast<std::int32_t>(at(ports.first_taps + b));
        s.delay = static_cast<std::int32_t>(at(ports.first_delay + b));
        const float level = at(ports.first_level + b);
        // The level is kept as a slider position, which also serves as the table index: -10 dB
        // over a step of -0.5 is 20.
        s.level = static_cast<std::int32_t>(whole(level / static_cast<float>(decibels_per_level_step)));
        // The untouched level gives the topology's default gain exactly, as three ways do.
        s.gain = level == level_db(defaults.band(band).level) ? defaults.band(band).gain
                                                               : level_gains[static_cast<std::size_t>(s.level)];
        if (at(ports.first_mute + b) != 0.0f)
            s.gain = 0.0;
        if (at(ports.first_invert + b) != 0.0f)
            s.gain = -s.gain;
        s.mono = at(ports.first_mono + b) != 0.0f;
    }
    return speaker;
}

// From `values` this takes just the bypass and the trims; everything else comes from `speaker`, so
// the two have to belong to the same topology as `ports`.
LiveSettings speaker_live_settings(const TopologyPorts& ports, const SpeakerSettings& speaker,
                                   const float* const* values)
{
    const auto at = [&](std::uint32_t port) { return read_speaker_port(ports, values, port); };
    LiveSettings settings;
    // With two or four ways here, request() takes the speaker and settings.bank is not read.
    settings.speaker = speaker;
    settings.mono = mono_bands(speaker);
    // The bypass is a gain of 0 on every output; each side's trim scales its band outputs.
    const double enabled = at(ports.enabled) != 0.0f ? 1.0 : 0.0;
    std::array<double, stereo_channels> sides{};
    for (int side = 0; side < stereo_channels; ++side)
        sides[side] = enabled * trim_gains[static_cast<std::size_t>(
                                    whole(at(side == 0 ? ports.trim_left : ports.trim_right) * trim_steps_per_db) +
                                    trim_positions / 2)];
    // Channels from 2 * ports.bands upwards keep the gain of 0 they start with.
    for (int band = 0; band < ports.bands; ++band)
        for (int side = 0; side < stereo_channels; ++side)
            settings.gains[static_cast<std::size_t>(2 * band + side)] = speaker.band(band).gain * sides[side];
    return settings;
}

LiveSettings read_speaker_settings(const TopologyPorts& ports, const float* const* values)
{
    return speaker_live_settings(ports, read_speaker(ports, values), values);
}

SpeakerSettings largest_speaker(const TopologyPorts& ports)
{
    SpeakerSettings speaker = default_speaker_settings(ports.bands);
    for (int band = 0; band < ports.bands; ++band) {
        speaker.band(band).taps = max_taps_setting;
        speaker.band(band).delay = max_delay_setting;
    }
    return speaker;
}

// The topology is not part of the comparison, so one reader has to be given the same `ports` on
// every call.
const LiveSettings& SpeakerControlReader::read(const TopologyPorts& ports, const float* const* values)
{
    const ControlRange* ranges = speaker_control_ranges(ports);
    // Zeroed because the comparison covers the whole array: with fewer controls than
    // most_controls, the unused tail would otherwise hold stray bytes and make unchanged controls
    // look moved.
    std::array<float, most_controls> now{};
    for (std::uint32_t i = 0; i < ports.control_count(); ++i)
        now[i] = values[i] != nullptr ? *values[i] : ranges[i].default_value;
    if (!valid_ || std::memcmp(now.data(), seen_.data(), sizeof now) != 0) {
        settings_ = read_speaker_settings(ports, values);
        seen_ = now;
        valid_ = true;
    }
    return settings_;
}

}  // namespace tessivane::lv2
