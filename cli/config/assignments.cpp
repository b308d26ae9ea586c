/*
 * Turns the words of the form KEY=VALUE into settings, checking each value's unit and range and
 * converting it to the unit it is stored in. An Assignment looks its key up in key_forms, reads
 * the value with the reader for that setting's role and writes the result into the SettingsImage;
 * the read_ functions use the same readers without keeping an image. Crossover order depends on
 * several settings together, so settle_crossovers checks it once the whole list has been applied.
 * Bad input ends in a usage error that quotes the word as typed, and rounding is reported through
 * the optional notes.
 */
#include "cli/config/assignments.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <optional>

#include "cli/common/nearest_name.h"
#include "cli/common/text_format.h"
#include "cli/common/tool_error.h"
#include "cli/config/crossover_values.h"
#include "cli/config/rate_option.h"
#include "dsp/band_design.h"
#include "dsp/sample_limits.h"

namespace tessivane {

namespace {

// One entry stands for its whole role here: the readers below take their limits from it whichever
// band the key names. Giving bands different limits in the schema would therefore need the readers
// to look at the matched entry instead.
const SettingEntry& taps_entry = setting_entry(SettingRole::taps);
const SettingEntry& edge_entry = setting_entry(SettingRole::edge);
const SettingEntry& delay_entry = setting_entry(SettingRole::delay);
const SettingEntry& level_entry = setting_entry(SettingRole::level);
const SettingEntry& gain_entry = setting_entry(SettingRole::gain);
const SettingEntry& tie_entry = setting_entry(SettingRole::tie);

// Delays are counted at the reference rate, not at the rate of a run. With a reference of 48000 Hz
// this would be 48, and 2ms would be 96 samples.
constexpr double samples_per_millisecond = reference_rate / 1000.0;
// The lowest level typed in dB: the last slider position.
constexpr double lowest_level_db = highest_level_position * decibels_per_level_step;
// A converted value this close to a limit counts as on it (343500 mm is 44100 samples).
constexpr double limit_tolerance = 1e-9;

// What a band's mute or polarity switch does to its signed gain, as the plug-in reads one.
enum class GainSwitch { none, mute, invert };

// What an assignment sets: one setting (of the schema) or both edges of the mid band at once.
struct KeyForm {
    std::string name;
    const SettingEntry* entry;  // null: crossover=LOW,HIGH
    // The mute and invert forms share their entry with BAND.gain, so this has to be tested before
    // the entry's role; by role alone BAND.mute=on would be read as a gain.
    GainSwitch gain_switch = GainSwitch::none;
};

// Each setting by its key and by its aliases, then the pair, then each band's gain by the
// band's name (BAND.gain, as for every topology) and its mute and polarity switches.
const std::vector<KeyForm> key_forms = [] {
    // The order matters twice: find_form returns the first match, and of equally near names the
    // spelling hint offers the first. The forms keep pointers to the schema's entries, which must
    // stay where they are for as long as the program runs.
    std::vector<KeyForm> forms;
    for (const SettingEntry& entry : settings_schema) {
        forms.push_back({entry.key, &entry});
        for (const char* alias : entry.aliases)
            if (alias != nullptr)
                forms.push_back({alias, &entry});
    }
    forms.push_back({"crossover", nullptr});
    for (int band = 0; band < band_count; ++band) {
        const SettingEntry* gain = &setting_entry(SettingRole::gain, band);
        const std::string name = band_name(band_count, band);
        forms.push_back({name + ".gain", gain});
        forms.push_back({name + ".mute", gain, GainSwitch::mute});
        forms.push_back({name + ".invert", gain, GainSwitch::invert});
    }
    return forms;
}();

// The names an assignment may start with, the aliases and the image's own keys.
std::vector<std::string> form_names()
{
    std::vector<std::string> names;
    for (const KeyForm& form : key_forms)
        names.push_back(form.name);
    return names;
}

// The null test covers the crossover=LOW,HIGH form, which has no entry and therefore no role.
bool is_role(const KeyForm& form, SettingRole role) { return form.entry != nullptr && form.entry->role == role; }

const char* edge_key(int edge) { return setting_entry(SettingRole::edge, edge).key; }

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Both sides are compared in lower case, so a key may be typed in any case. The pointer leads into
// key_forms, and null means an unknown key.
const KeyForm* find_form(const std::string& name)
{
    const std::string wanted = lower(name);
    for (const KeyForm& form : key_forms)
        if (lower(form.name) == wanted)
            return &form;
    return nullptr;
}

// A number followed by an optional unit ("12", "40mm", "-3 dB", "2.5kHz").
struct Quantity {
    double value;
    std::string unit;  // lower case, spaces removed
};

std::optional<Quantity> read_quantity(const std::string& text)
{
    const std::string trimmed = trim(text);
    if (trimmed.empty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    if (end == trimmed.c_str() || !std::isfinite(value))
        return std::nullopt;
    std::string unit;
    for (const char* c = end; *c != '\0'; ++c)
        if (*c != ' ' && *c != '\t')
            unit += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return Quantity{value, unit};
}

bool is_one_of(const std::string& unit, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (unit == name)
            return true;
    return false;
}

bool is_whole(double value) { return value == std::floor(value); }

// Reads one KEY=VALUE word. It holds references to the word and the image, so both must outlive
// it. The value readers work on value_, which is empty until apply() or take_value() has split the
// word; one of them has to run first.
class Assignment {
public:
    Assignment(const std::string& text, SettingsImage& image, std::vector<std::string>* notes)
        : text_(text), image_(image), notes_(notes)
    {
    }

    // Each value is read and checked before the image is written, so a word that is refused by its
    // reader leaves the image as it was.
    void apply()
    {
        const auto equals = text_.find('=');
        if (equals == std::string::npos)
            throw wrong("expected KEY=VALUE");
        const std::string name = trim(text_.substr(0, equals));
        value_ = trim(text_.substr(equals + 1));
        const KeyForm* form = find_form(name);
        if (form == nullptr)
            throw wrong("unknown setting '" + name + "'" + did_you_mean(name, form_names()) +
                        " (see 'tessivane settings --help')");
        // The pair has no entry, so it must be handled before the entry is used for its key and
        // role.
        if (form->entry == nullptr) {
            crossover_pair();
            return;
        }
        const char* key = form->entry->key;
        if (form->gain_switch != GainSwitch::none) {
            // The switches change the gain already in the image, so their effect depends on the
            // words applied before them. A gain or a level that the image lacks counts as 0.
            const double gain = image_.real(key).value_or(0.0);
            const auto level = image_.integer(setting_entry(SettingRole::level, form->entry->index).key);
            image_.set_real(key, switched_gain(form->gain_switch, gain, level.value_or(0), switch_on()));
            return;
        }
        switch (form->entry->role) {
        case SettingRole::taps:
            image_.set_integer(key, taps());
            break;
        case SettingRole::edge:
            image_.set_integer(key, frequency(value_));
            break;
        case SettingRole::delay:
            image_.set_integer(key, delay());
            break;
        case SettingRole::level:
            image_.set_integer(key, level_steps());
            // The gains of all bands are recomputed, not just this one's. A gain, mute or polarity
            // set by an earlier word is lost, so such words have to come after the level words.
            set_gains_from_levels();
            break;
        case SettingRole::gain:
            image_.set_real(key, gain());
            break;
        case SettingRole::tie:
            image_.set_integer(key, adjust());
            break;
        }
    }

private:
    // What one slider event on the page does: every gain recomputed from its position.
    void set_gains_from_levels()
    {
        for (int band = 0; band < band_count; ++band)
            if (const auto steps = image_.integer(setting_entry(SettingRole::level, band).key))
                image_.set_real(setting_entry(SettingRole::gain, band).key, level_to_gain(*steps));
    }

    // Builds the error without throwing it, so that callers write "throw wrong(...)" and the
    // compiler sees that the path ends there.
    ToolError wrong(const std::string& why) const { return usage_error("'" + text_ + "': " + why); }

    void note(const std::string& what) const
    {
        if (notes_ != nullptr)
            notes_->push_back("'" + text_ + "': " + what);
    }

    // The range is checked on the double, before the cast, so the cast cannot overflow. An even
    // count is stored as typed and only noted: 256 stays 256 in the image, while the note names
    // the 257 taps that result.
    std::int32_t taps() const
    {
        if (lower(value_) == "auto")
            throw wrong("auto chooses a tap count for one run, at its rate (give it with -s to a command that "
                        "plays or measures); it is not stored, as the component's records hold a count");
        const auto q = read_quantity(value_);
        if (!q || !is_whole(q->value) || q->value < taps_entry.lowest || q->value > taps_entry.highest ||
            !is_one_of(q->unit, {"", "taps", "tap"}))
            throw wrong(format_text("a tap count is a whole number from %g to %g (at %u Hz)", taps_entry.lowest,
                                    taps_entry.highest, reference_rate));
        const auto taps = static_cast<std::int32_t>(q->value);
        if (taps % 2 == 0)
            note(format_text("an even tap count; the filter bank makes it odd, %d taps at %u Hz", taps + 1,
                             reference_rate));
        return taps;
    }

    std::int32_t frequency(const std::string& text) const
    {
        const auto q = read_quantity(text);
        // The -1 stands for text that could not be read or has an unknown unit. It reaches the
        // same error as a value out of range, which relies on the lowest edge being above -1.
        double hz = -1.0;
        if (q && is_one_of(q->unit, {"", "hz"}))
            hz = q->value;
        else if (q && is_one_of(q->unit, {"k", "khz"}))
            hz = q->value * 1000.0;
        if (!(hz >= edge_entry.lowest && hz <= edge_entry.highest))
            throw wrong(format_text("a crossover frequency is %g Hz to %g kHz, as '300', '300Hz', '2.5k' or '2.5kHz'",
                                    edge_entry.lowest, edge_entry.highest / 1000.0));
        // Rounding comes after the range check, so a value just outside a limit is refused even if
        // it would round onto it. "300.4" becomes 300 with a note, and "2.5k" becomes 2500 without
        // one.
        const double rounded = std::round(hz);
        if (rounded != hz)
            note("rounded to " + std::to_string(static_cast<std::int32_t>(rounded)) + " Hz, as the settings hold whole Hz");
        return static_cast<std::int32_t>(rounded);
    }

    void crossover_pair()
    {
        const auto comma = value_.find(',');
        if (comma == std::string::npos)
            throw wrong("expected two frequencies, the lower and the upper edge of the mid band: crossover=300,2000");
        // Only the first comma splits the value. In "300,2000,5000" the second part is
        // "2000,5000", whose unit reads as ",5000", and frequency() refuses it.
        const std::int32_t low = frequency(value_.substr(0, comma));
        const std::int32_t high = frequency(value_.substr(comma + 1));
        // All four edges are set, in index order: the low crossover equals the mid band's lower
        // edge and the high crossover its upper one. For 300,2000 that is 300, 300, 2000, 2000,
        // which is in order whether adjust is on or off. The check comes before the first write,
        // so 2000,300 changes nothing.
        const CrossoverEdges edges = {double(low), double(low), double(high), double(high)};
        if (edge_fault(edges, false).any())
            throw wrong("the lower crossover must be below the upper one");
        for (int edge = 0; edge < edge_count; ++edge)
            image_.set_integer(edge_key(edge), static_cast<std::int32_t>(edges[edge]));
    }

    std::int32_t delay() const
    {
        const auto q = read_quantity(value_);
        double exact = -1.0;
        if (q && is_one_of(q->unit, {"", "samples", "sample", "smp"}))
            exact = is_whole(q->value) ? q->value : -1.0;
        else if (q && q->unit == "mm")
            exact = q->value / millimetres_per_sample;
        else if (q && q->unit == "ms")
            exact = q->value * samples_per_millisecond;
        // The typed value is checked, not its rounding: -1mm is refused, as -1 is.
        if (!(exact >= delay_entry.lowest && exact <= delay_entry.highest + limit_tolerance))
            throw wrong(format_text("a delay is %g to %g whole samples at %u Hz, %g to %g mm ('40mm') or %g to %g ms "
                                    "('2ms')",
                                    delay_entry.lowest, delay_entry.highest, reference_rate, delay_entry.lowest,
                                    delay_entry.highest * millimetres_per_sample, delay_entry.lowest,
                                    delay_entry.highest / samples_per_millisecond));
        // A conversion may land a hair above the highest delay; the limit check lets that pass,
        // and the minimum brings it back into range. At a reference of 48000 Hz, 1.01ms is 48.48
        // samples, stored as 48 with a note. A difference within the tolerance counts as exact and
        // gets no note.
        const double samples = std::min(std::round(exact), delay_entry.highest);
        if (std::fabs(exact - samples) > limit_tolerance)
            note(format_text("rounded to %d samples at %u Hz, %.1f mm or %.3f ms", static_cast<int>(samples),
                             reference_rate, samples * millimetres_per_sample, samples / samples_per_millisecond));
        return static_cast<std::int32_t>(samples);
    }

    std::int32_t level_steps() const
    {
        const auto q = read_quantity(value_);
        double steps = -1.0;
        // decibels_per_level_step is negative, so a level at or below 0 dB divides to a position
        // of 0 or more. With a step of -0.5 dB, for example, -3dB would be position 6, and -3.2dB
        // would give 6.4, stored as 6 with a note that it now means -3.0 dB.
        if (q && q->unit == "db" && q->value <= 0.0 && q->value >= lowest_level_db) {
            steps = std::round(q->value / decibels_per_level_step);
            if (steps * decibels_per_level_step != q->value)
                note(format_text("rounded to %.1f dB (%d steps of %g dB)", steps * decibels_per_level_step,
                                 static_cast<int>(steps), -decibels_per_level_step));
        } else if (q && is_one_of(q->unit, {"", "steps", "step"}) && is_whole(q->value)) {
            // A number without a unit is a slider position, not decibels: "3" means three steps
            // down. A fractional position is refused, not rounded.
            steps = q->value;
        }
        if (!(steps >= level_entry.lowest && steps <= level_entry.highest))
            throw wrong(format_text("a level is 0 dB down to %g dB ('-3dB'), or a slider position from %g to %g steps "
                                    "of %g dB",
                                    lowest_level_db, level_entry.lowest, level_entry.highest,
                                    -decibels_per_level_step));
        return static_cast<std::int32_t>(steps);
    }

    // A linear gain, or a level in dB made linear.
    double gain() const
    {
        const auto q = read_quantity(value_);
        double linear = -1.0;
        if (q && q->unit.empty())
            linear = q->value;
        else if (q && q->unit == "db" && q->value <= max_gain_db)
            linear = q->value == max_gain_db ? max_typed_gain : std::pow(10.0, q->value / 20.0);
        if (!(linear >= gain_entry.lowest && linear <= gain_entry.highest))
            throw wrong(format_text("a linear gain is %g to %.4f (%+g dB), or a level in dB up to %+gdB ('-3dB'); the "
                                    "component limits any gain to %+g dB",
                                    gain_entry.lowest, gain_entry.highest, max_gain_db, max_gain_db, max_gain_db));
        return linear;
    }

public:
    // The value as typed for a setting of `role`, in its stored unit (see read_setting_value).
    double value_for(SettingRole role)
    {
        take_value();
        switch (role) {
        case SettingRole::taps:
            return taps();
        case SettingRole::edge:
            return frequency(value_);
        case SettingRole::delay:
            return delay();
        case SettingRole::level:
            return level_steps();
        case SettingRole::gain:
            return gain();
        case SettingRole::tie:
            return adjust();
        }
        return 0.0;
    }

    // The frequencies of crossover=F1,F2,…: `count` whole Hz, rising.
    std::vector<std::int32_t> frequencies(int count)
    {
        // Splits at each comma and keeps empty parts, so that they are refused and not skipped.
        // "80,500,3000" has commas at 2 and 6, so the parts start at 0, 3 and 7. "300," has two
        // parts, the second of which is empty and fails in frequency().
        take_value();
        std::vector<std::string> parts;
        for (std::size_t start = 0;;) {
            const auto comma = value_.find(',', start);
            parts.push_back(value_.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        if (static_cast<int>(parts.size()) != count)
            throw wrong(format_text("expected %d %s, one for each crossover of %d ways, lowest first: crossover=", count,
                                    count == 1 ? "frequency" : "frequencies", count + 1) +
                        (count == 1 ? "2000" : count == 3 ? "80,500,3000" : "300,2000"));
        std::vector<std::int32_t> hz;
        for (const std::string& part : parts) {
            hz.push_back(frequency(part));
            // The comparison uses the rounded values, as these are what is returned: 300.2,300.4
            // is refused because both become 300.
            if (hz.size() > 1 && hz[hz.size() - 2] >= hz.back())
                throw wrong("the crossovers must rise, each above the one before");
        }
        return hz;
    }

    // The value taken apart from the key, refused when there is no '='.
    void take_value()
    {
        const auto equals = text_.find('=');
        if (equals == std::string::npos)
            throw wrong("expected KEY=VALUE");
        value_ = trim(text_.substr(equals + 1));
    }

    // on or off, for a band's mute, polarity or mono switch.
    bool switch_on() const
    {
        const std::string v = lower(value_);
        if (v == "1" || v == "on" || v == "yes" || v == "true")
            return true;
        if (v == "0" || v == "off" || v == "no" || v == "false")
            return false;
        throw wrong("this switch is on or off");
    }

    // A band's signed gain after its mute or polarity switch is set: muting keeps nothing (0
    // is the gain of a silent band), unmuting gives back the gain of the band's level, and the
    // polarity is the gain's sign, which a muted band has not.
    double switched_gain(GainSwitch which, double gain, std::int32_t level, bool on) const
    {
        // Switching mute off on a band that is not muted keeps its gain, sign included. A band at
        // 0 gets the gain of its level, so a gain typed by hand or an inverted polarity does not
        // come back after muting.
        if (which == GainSwitch::mute)
            return on ? 0.0 : gain != 0.0 ? gain : level_to_gain(level);
        if (gain == 0.0 && on)
            throw wrong("the band is muted (its gain is 0), which has no polarity; unmute it first");
        // This sets the sign and does not toggle it: "on" turns 0.5 into -0.5 and leaves -0.5
        // alone, "off" turns either into 0.5. "off" on a muted band is accepted and leaves 0.
        return on ? -std::fabs(gain) : std::fabs(gain);
    }

private:
    std::int32_t adjust() const
    {
        const std::string v = lower(value_);
        if (v == "1" || v == "on" || v == "yes" || v == "true")
            return 1;
        if (v == "0" || v == "off" || v == "no" || v == "false")
            return 0;
        throw wrong("adjust is on or off");
    }

    const std::string& text_;
    SettingsImage& image_;
    std::vector<std::string>* notes_;
    std::string value_;
};

// The key an assignment sets, or null for one that is not KEY=VALUE of a known key.
const KeyForm* form_of(const std::string& assignment)
{
    const auto equals = assignment.find('=');
    return equals == std::string::npos ? nullptr : find_form(trim(assignment.substr(0, equals)));
}

}  // namespace

std::string settings_keys_help()
{
    // The keys or aliases of the three or four settings of a role, and their defaults.
    const auto names = [](SettingRole role, bool aliases) {
        std::string out;
        for (const SettingEntry& entry : settings_schema)
            if (entry.role == role)
                out += (out.empty() ? "" : ", ") + std::string(aliases ? entry.aliases[0] : entry.key);
        return out;
    };
    const auto defaults = [](SettingRole role) {
        std::string out;
        for (const SettingEntry& entry : settings_schema)
            if (entry.role == role)
                out += (out.empty() ? "" : ", ") + format_text("%g", entry.default_value);
        return out;
    };
    const SettingEntry& mid_low = setting_entry(SettingRole::edge, mid_lower_edge);
    const SettingEntry& mid_high = setting_entry(SettingRole::edge, mid_upper_edge);
    const double default_level_db = level_entry.default_value * decibels_per_level_step;
    // The text is built from the constants and schema entries that the readers check against, so
    // the limits printed follow a change there. Descriptions start in column 37: two blanks, a key
    // field of 34 and one blank. Continuation lines pad an empty string to 37 to line up with
    // them. format_text cuts its result at 511 bytes, so long text has to be added in pieces.
    std::string out =
        "Settings, as KEY=VALUE (keys in any case), with the component's defaults; every limit is inclusive and\n"
        "applies to the value as typed, before it is rounded:\n";
    out += format_text("  %-34s taps at %u Hz, %g to %g (%s;\n", names(SettingRole::taps, true).c_str(),
                       reference_rate, taps_entry.lowest, taps_entry.highest, names(SettingRole::taps, false).c_str());
    out += format_text("%37sdefault %s); an even count is made odd;\n", "", defaults(SettingRole::taps).c_str());
    out += format_text("%37sor auto, for one run (-s): the shortest count that puts the\n", "");
    out += format_text("%37sband's -6 dB points within 1 %% of its edges at the run's rate\n", "");
    out += format_text("  %-34s the mid band's edges, with the low and high crossovers (default)\n",
                       format_text("crossover=%g,%g", mid_low.default_value, mid_high.default_value).c_str());
    // Joined outside format_text and given a line of its own, as this list names every edge and
    // may be wider than the key field.
    out += "  " + names(SettingRole::edge, true) + "\n";
    out += format_text("%37sone frequency, %g Hz to %g kHz: '300', '300Hz', '2.5k' or '2.5kHz'\n", "",
                       edge_entry.lowest, edge_entry.highest / 1000.0);
    out += format_text("%37s(%s;\n", "", names(SettingRole::edge, false).c_str());
    out += format_text("%37sdefault %s). The edges that take effect\n", "", defaults(SettingRole::edge).c_str());
    out += "                                     are in order: the mid band's lower edge below its upper one. With\n"
           "                                     adjust on, the low and high crossovers follow the mid band's edges\n"
           "                                     and are stored equal to them (crossover.low and crossover.high\n"
           "                                     alone are refused). With adjust off, also the low crossover below\n"
           "                                     the mid band's upper edge and the high crossover, and the mid\n"
           "                                     band's lower edge below the high crossover: bands may overlap or\n"
           "                                     leave a gap, never pass each other\n";
    out += format_text("  %-34s %g to %g samples at %u Hz, %g to %g mm ('40mm') or\n",
                       names(SettingRole::delay, true).c_str(), delay_entry.lowest, delay_entry.highest, reference_rate,
                       delay_entry.lowest, delay_entry.highest * millimetres_per_sample);
    out += format_text("%37s%g to %g ms ('2ms'), rounded to whole samples\n", "", delay_entry.lowest,
                       delay_entry.highest / samples_per_millisecond);
    out += format_text("%37s(%s; default %g)\n", "", names(SettingRole::delay, false).c_str(),
                       delay_entry.default_value);
    out += format_text("  %-34s '%gdB' (0 to %g dB) or slider steps %g to %g (%s, ...;\n",
                       names(SettingRole::level, true).c_str(), default_level_db, lowest_level_db, level_entry.lowest,
                       level_entry.highest, level_entry.key);
    out += format_text("%37sdefault %g steps, %g dB); as on the page, all three gains are then\n", "",
                       level_entry.default_value, default_level_db);
    out += "                                     set from the levels\n";
    out += format_text("  %-34s a linear gain alone, %g to %.4f, or in dB up to '%+gdB'\n",
                       names(SettingRole::gain, false).c_str(), gain_entry.lowest, gain_entry.highest, max_gain_db);
    out += format_text("%37s(default %g)\n", "", gain_entry.default_value);
    out += format_text("  %-34s tied crossovers, bands summing to a pure delay (%s; default %s)\n",
                       (std::string(tie_entry.aliases[0]) + "=on|off").c_str(), tie_entry.key,
                       tie_entry.default_value != 0 ? "on" : "off");
    out += "One -s or one word after 'settings set' holds one KEY=VALUE.\n";
    // These are the limits for stored values, which are separate from those for typed ones: a
    // stored gain may be negative, because its sign holds the band's polarity.
    out += format_text(
        "The stored file is refused as damaged when a record is missing or a value lies outside these ranges\n"
        "(gains within +-%.4f, edges %g to %g Hz); it is written 0600 in a folder made 0700, never through\n",
        highest_stored_gain, stored_range(edge_entry).lowest, stored_range(edge_entry).highest);
    out += "a symbolic link of another user's, in a folder others may write to, or whose target does not exist.\n";
    return out;
}

void apply_assignment(const std::string& assignment, SettingsImage& image, std::vector<std::string>* notes)
{
    Assignment(assignment, image, notes).apply();
}

// The key is not compared with the role; the caller chooses the role that fits. The image only
// satisfies the constructor and is dropped unread.
double read_setting_value(const std::string& assignment, SettingRole role, std::vector<std::string>* notes)
{
    SettingsImage unused;
    return Assignment(assignment, unused, notes).value_for(role);
}

std::vector<std::int32_t> read_crossovers(const std::string& assignment, int count)
{
    SettingsImage unused;
    // Without a notes list, rounding to whole Hz goes unreported here.
    return Assignment(assignment, unused, nullptr).frequencies(count);
}

bool read_switch(const std::string& assignment)
{
    SettingsImage unused;
    Assignment reading(assignment, unused, nullptr);
    reading.take_value();
    return reading.switch_on();
}

// Does for a gain held by the caller what apply() does for one in the image. `level` matters only
// when a muted band is unmuted, where it supplies the new gain.
double switched_band_gain(const std::string& assignment, bool mute, double gain, std::int32_t level)
{
    SettingsImage unused;
    Assignment reading(assignment, unused, nullptr);
    reading.take_value();
    return reading.switched_gain(mute ? GainSwitch::mute : GainSwitch::invert, gain, level, reading.switch_on());
}

std::vector<std::string> three_way_key_names() { return form_names(); }

// The band comes from the matched entry, so a key and its aliases give the same index. -1 also
// covers malformed words and unknown keys.
int auto_taps_band(const std::string& assignment)
{
    const KeyForm* form = form_of(assignment);
    if (form == nullptr || !is_role(*form, SettingRole::taps))
        return -1;
    return lower(trim(assignment.substr(assignment.find('=') + 1))) == "auto" ? form->entry->index : -1;
}

// The tap count reader refuses "auto", so a caller that supports it takes these words out before
// applying the rest. Malformed and unknown words stay in the list, and apply_assignment then
// reports them.
std::vector<std::string> without_auto_taps(const std::vector<std::string>& assignments)
{
    std::vector<std::string> rest;
    for (const std::string& assignment : assignments)
        if (auto_taps_band(assignment) < 0)
            rest.push_back(assignment);
    return rest;
}

void apply_assignments(const std::vector<std::string>& assignments, SettingsImage& image,
                       std::vector<std::string>* notes)
{
    // The words are applied in order and a later one wins. If one throws, those before it remain
    // in the image, so a caller that wants all or nothing should work on a copy.
    for (const std::string& assignment : assignments)
        apply_assignment(assignment, image, notes);
}

// Call this after the whole list has been applied. Taken one at a time, moving the edges from 300
// and 2000 to 3000 and 5000 would pass through 3000 above 2000; checked at the end, the words may
// come in any order. `assignments` must be the list that was applied, as it decides which error is
// given.
void settle_crossovers(SettingsImage& image, const std::vector<std::string>& assignments, const std::string& origin)
{
    const auto value = [&](const char* key) { return image.integer(key).value_or(0); };
    // Read from the image after the words were applied, so adjust=off permits crossover.low in the
    // same list, whichever comes first.
    const bool tied = is_tied(value(tie_entry.key));
    std::string quoted;
    for (const std::string& assignment : assignments) {
        const KeyForm* form = form_of(assignment);
        if (form == nullptr)
            continue;
        const bool is_edge = is_role(*form, SettingRole::edge);
        const bool outer = is_edge && (form->entry->index == low_pass_edge || form->entry->index == high_pass_edge);
        if (tied && outer)
            throw usage_error("'" + assignment + "': while adjust is on the " +
                              (form->entry->index == low_pass_edge ? "low crossover follows the mid band's lower edge"
                                                                  : "high crossover follows the mid band's upper edge") +
                              "; set crossover.mid-low, crossover.mid-high or crossover=LOW,HIGH, or adjust=off with it");
        // Gathers the words that could have caused a wrong order: a single edge, the pair or the
        // adjust switch. Tap counts, delays, levels and gains are left out, as they cannot.
        if (is_edge || form->entry == nullptr || is_role(*form, SettingRole::tie))
            quoted += (quoted.empty() ? "'" : ", '") + assignment + "'";
    }
    CrossoverEdges edges{};
    for (int edge = 0; edge < edge_count; ++edge)
        edges[edge] = value(edge_key(edge));
    if (tied) {
        // The outer crossovers are brought into line with the mid band's edges before the order is
        // checked, so stale values left from a time with adjust off cannot fail the check. The
        // image is written here already and keeps these values even if the check then throws.
        edges = effective_edges(edges, true);
        image.set_integer(edge_key(low_pass_edge), static_cast<std::int32_t>(edges[low_pass_edge]));
        image.set_integer(edge_key(high_pass_edge), static_cast<std::int32_t>(edges[high_pass_edge]));
    }
    const EdgeFault fault = edge_fault(edges, tied);
    if (!fault.any())
        return;
    // How the message names each edge, as the lower and as the upper one of a pair.
    static const char* const edge_names[edge_count] = {"the low crossover", "the mid band's lower edge",
                                                       "the mid band's upper edge", "the high crossover"};
    // Gives the value and the image's own key, so that the user can find the setting whatever
    // alias was typed.
    const auto described = [&](int edge) {
        return std::to_string(static_cast<std::int32_t>(edges[edge])) + " Hz (" + edge_key(edge) + ")";
    };
    const std::string upper_name = fault.lower == mid_lower_edge && fault.upper == mid_upper_edge
                                       ? "its upper edge"
                                       : edge_names[fault.upper];
    const std::string wrong_order = std::string(edge_names[fault.lower]) + ", " + described(fault.lower) +
                                    ", is not below " + upper_name + ", " + described(fault.upper);
    // If one of the words touched the crossovers, the command line is at fault and the exit code
    // is 2. Otherwise the bad order was there before, so the message names `origin` and the exit
    // code is 1, even if the list set something unrelated such as a delay.
    if (!quoted.empty())
        throw usage_error(quoted + ": puts the crossovers in the wrong order: " + wrong_order +
                          (tied ? "; set both edges at once, e.g. crossover=300,2000"
                                : "; set the edges with it, e.g. crossover=300,2000 (adjust off: also "
                                  "crossover.low and crossover.high)"));
    throw failure(origin + ": the stored crossovers are in the wrong order: " + wrong_order +
                  "; correct them with 'tessivane settings set crossover=LOW,HIGH'");
}

}  // namespace tessivane
