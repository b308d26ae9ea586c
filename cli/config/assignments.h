// KEY=VALUE assignments from the command line, turned into changes of a settings image.
//
// Keys are the component's own (NtapLow, CrossMidL, DelayHigh, LevelLow, vLevelLow, AdjustC,
// …) or their aliases (low.taps, crossover.mid-low, high.delay, low.level, adjust, …), matched
// without regard to case, and crossover=LOW,HIGH for both edges of the mid band with the low
// and high crossovers. Keys, aliases and limits are the schema's (settings/settings_schema.h);
// each unit is read one way: taps, Hz or kHz ('2.5k'), delays in samples at 44100 Hz, mm or
// ms (rounded to a sample), levels in dB (to the nearest 0.5 dB) or slider steps, gains linear
// or in dB, adjust on or off. settings_keys_help() gives every limit as the user sees it.
// A level is stored as a slider event on the page stores it: the position, and then all three
// linear gains computed afresh from their positions. vLevelLow, vLevelMid and vLevelHigh set
// a linear gain alone. Every limit is inclusive and checked on the value as typed, before any
// rounding. The values are checked here, at the edge; the component itself takes whatever it
// is given.
#ifndef TESSIVANE_CLI_CONFIG_ASSIGNMENTS_H
#define TESSIVANE_CLI_CONFIG_ASSIGNMENTS_H

#include <string>
#include <vector>

#include "cli/config/stored_image.h"
#include "dsp/sample_limits.h"

namespace tessivane {

// The keys, their limits and defaults, as `settings --help` gives them.
std::string settings_keys_help();

// Applies one assignment to `image`. Throws a usage ToolError quoting the assignment and
// saying what is wrong with it. Where the value is not stored as typed (a distance or a time
// rounded to whole samples, a level to half decibels, an even tap count the bank makes odd)
// a note saying so is added to `notes`, when given.
void apply_assignment(const std::string& assignment, SettingsImage& image, std::vector<std::string>* notes = nullptr);

void apply_assignments(const std::vector<std::string>& assignments, SettingsImage& image,
                       std::vector<std::string>* notes = nullptr);

// Each band's gain also by the band's name (low.gain, as in every topology), and its mute and
// polarity switches as the plug-in has them: BAND.mute=on|off and BAND.invert=on|off set the
// signed gain (vLevelLow, …): muting makes it 0, unmuting gives back the gain of the band's
// level, inverting makes it negative (refused for a muted band, which has no sign).

// The value of the assignment KEY=VALUE for a setting of `role`, in the unit it is stored in
// (taps and delays in samples at 44100 Hz, whole Hz, level steps, a linear gain, adjust 0 or
// 1), read, limited and noted as apply_assignment reads the value of such a key. The key is
// not looked at. For the settings of two- and four-way speakers, which have the same units.
double read_setting_value(const std::string& assignment, SettingRole role, std::vector<std::string>* notes);
// crossover=F1,F2,…: `count` frequencies, each as above, rising.
std::vector<std::int32_t> read_crossovers(const std::string& assignment, int count);
// A switch's value, on or off.
bool read_switch(const std::string& assignment);
// A band's signed gain after its mute (`mute`) or polarity switch is set as the assignment
// says, by the rule above; `level` is the band's level position.
double switched_band_gain(const std::string& assignment, bool mute, double gain, std::int32_t level);

// The names the three-way assignments take: the component's keys, their aliases, crossover,
// and BAND.gain, BAND.mute, BAND.invert.
std::vector<std::string> three_way_key_names();

// BAND.taps=auto (or NtapBand=auto; `auto` without regard to case): the shortest tap count
// that brings the band's -6 dB points within 1 % of its edges and its level within 0.1 dB at
// the run's rate (settings/band_reach.h). apply_assignment refuses it, since no record holds
// it; load_run_settings resolves it for the run. auto_taps_band gives the band (0 low, 1 mid,
// 2 high) an assignment sets to auto, or -1 for any other; without_auto_taps the others.
int auto_taps_band(const std::string& assignment);
std::vector<std::string> without_auto_taps(const std::vector<std::string>& assignments);

// The largest linear gain an assignment may type: +24 dB, the most the component applies.
constexpr double max_typed_gain = max_gain;

// Settles the crossover edges of `image` after `assignments` were applied, by the rule the
// filter bank follows: with AdjustC 1 the low and high crossovers follow the mid band's edges,
// so they are stored equal to them (an assignment of CrossLow or CrossHigh alone is refused
// then: it would not take effect); with AdjustC 0 all four take effect. Then refuses edges
// that take effect in the wrong order: the mid band's lower edge must lie below its upper
// one, and, with AdjustC 0, the low crossover below the mid band's upper edge and below the
// high crossover, and the mid band's lower edge below the high crossover (bands may overlap or
// leave a gap, but never pass each other). The error quotes the assignments that changed an
// edge or AdjustC (a usage error) or, when none did, names `origin`, where the stored values
// came from.
void settle_crossovers(SettingsImage& image, const std::vector<std::string>& assignments, const std::string& origin);

}  // namespace tessivane

#endif
