/*
 * Turns typed KEY=VALUE texts into changes to a SettingsImage and refuses with a usage error
 * whatever it can't read or finds out of range. Each text gets a short-lived Assignment, which
 * looks its key up in one table, and the entry's Target decides how the value is read and stored.
 * Values that get rounded are accepted, with a note for the caller. Crossover keys depend on one
 * another, so settle_crossovers checks their order on the finished image; it has to run after the
 * assignments are applied, with the same list.
 */
#include "tools/setting_assignments.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <optional>

#include "dsp/sample_limits.h"
#include "tools/crossover_settings.h"
#include "tools/sample_rates.h"
#include "tools/tool_error.h"

namespace tessivane {

namespace {

// The highest crossover frequency typed: half the highest rate the host takes.
constexpr double max_frequency_hz = highest_rate / 2.0;
// 44.1 samples: 1000 ms make the 44100 samples that a delay may reach.
constexpr double samples_per_millisecond = reference_rate / 1000.0;
// The lowest level typed in dB: 40 steps of -0.5 dB.
constexpr double lowest_level_db = highest_level_position * decibels_per_level_step;
// A converted value this close to a limit counts as on it (343500 mm is 44100 samples).
constexpr double limit_tolerance = 1e-9;

enum class Target { taps, frequency, crossover_pair, delay, level, gain, adjust };

struct KeyForm {
    const char* name;
    Target target;
    // Null for "crossover", which sets four keys at once; code that reads key must check target
    // first.
    const char* key;  // the component's key
};

// Names are compared without regard to case and the first match wins, so two entries must not
// differ in case alone. Several names may lead to one key: low.taps and NtapLow both set NtapLow.
const KeyForm key_forms[] = {
    {"NtapLow", Target::taps, "NtapLow"},
    {"NtapMid", Target::taps, "NtapMid"},
    {"NtapHigh", Target::taps, "NtapHigh"},
    {"low.taps", Target::taps, "NtapLow"},
    {"mid.taps", Target::taps, "NtapMid"},
    {"high.taps", Target::taps, "NtapHigh"},
    {"CrossLow", Target::frequency, "CrossLow"},
    {"CrossMidL", Target::frequency, "CrossMidL"},
    {"CrossMidH", Target::frequency, "CrossMidH"},
    {"CrossHigh", Target::frequency, "CrossHigh"},
    {"crossover.low", Target::frequency, "CrossLow"},
    {"crossover.mid-low", Target::frequency, "CrossMidL"},
    {"crossover.mid-high", Target::frequency, "CrossMidH"},
    {"crossover.high", Target::frequency, "CrossHigh"},
    {"crossover", Target::crossover_pair, nullptr},
    {"DelayLow", Target::delay, "DelayLow"},
    {"DelayMid", Target::delay, "DelayMid"},
    {"DelayHigh", Target::delay, "DelayHigh"},
    {"low.delay", Target::delay, "DelayLow"},
    {"mid.delay", Target::delay, "DelayMid"},
    {"high.delay", Target::delay, "DelayHigh"},
    {"LevelLow", Target::level, "LevelLow"},
    {"LevelMid", Target::level, "LevelMid"},
    {"LevelHigh", Target::level, "LevelHigh"},
    {"low.level", Target::level, "LevelLow"},
    {"mid.level", Target::level, "LevelMid"},
    {"high.level", Target::level, "LevelHigh"},
    {"vLevelLow", Target::gain, "vLevelLow"},
    {"vLevelMid", Target::gain, "vLevelMid"},
    {"vLevelHigh", Target::gain, "vLevelHigh"},
    {"AdjustC", Target::adjust, "AdjustC"},
    {"adjust", Target::adjust, "AdjustC"},
};

std::string lower(std::string text)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 can have.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    // Blank text ends here; going on would call substr with npos as its start, which throws.
    if (first == std::string::npos)
        return "";
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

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

// Lets strtod take the longest number at the front and treats all that follows as the unit, so
// "2.5 k Hz" gives 2.5 and "khz". Unknown units are not refused here; each caller compares the
// unit with those it accepts.
std::optional<Quantity> read_quantity(const std::string& text)
{
    const std::string trimmed = trim(text);
    if (trimmed.empty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    // An unmoved end means no number was found, as in "mm". strtod also accepts "inf" and "nan"
    // and returns infinity for "1e999"; none of these may reach the range checks and integer
    // casts.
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

class Assignment {
public:
    Assignment(const std::string& text, SettingsImage& image, std::vector<std::string>* notes)
        : text_(text), image_(image), notes_(notes)
    {
    }

    // Each value is read and checked before its setter is called, so a refused value leaves the
    // image as it was. Only the first '=' separates key from value; any later one belongs to the
    // value.
    void apply()
    {
        const auto equals = text_.find('=');
        if (equals == std::string::npos)
            throw wrong("expected KEY=VALUE");
        const std::string name = trim(text_.substr(0, equals));
        // Must be set before the switch, since the reading methods take their text from value_.
        value_ = trim(text_.substr(equals + 1));
        const KeyForm* form = find_form(name);
        if (form == nullptr)
            throw wrong("unknown setting '" + name + "' (see 'tessivane settings --help')");
        switch (form->target) {
        case Target::taps:
            image_.set_integer(form->key, taps());
            break;
        case Target::frequency:
            image_.set_integer(form->key, frequency(value_));
            break;
        case Target::crossover_pair:
            crossover_pair();
            break;
        case Target::delay:
            image_.set_integer(form->key, delay());
            break;
        case Target::level:
            image_.set_integer(form->key, level_steps());
            // All gains are recomputed, not just this band's, so order in the list matters:
            // vLevelLow=1.2 followed by LevelMid=4 loses the 1.2 if the image holds a LevelLow.
            set_gains_from_levels();
            break;
        case Target::gain:
            image_.set_real(form->key, gain());
            break;
        case Target::adjust:
            image_.set_integer(form->key, adjust());
            break;
        }
    }

private:
    // What one slider event on the page does: every gain recomputed from its position.
    void set_gains_from_levels()
    {
        // Both arrays are indexed by band and must keep the same order. A level the image lacks
        // leaves its gain untouched.
        static const char* const levels[] = {"LevelLow", "LevelMid", "LevelHigh"};
        static const char* const gains[] = {"vLevelLow", "vLevelMid", "vLevelHigh"};
        for (int band = 0; band < band_count; ++band)
            if (const auto steps = image_.integer(levels[band]))
                image_.set_real(gains[band], level_to_gain(*steps));
    }

    // Builds the error without throwing it; callers write "throw wrong(...)".
    ToolError wrong(const std::string& why) const { return usage_error("'" + text_ + "': " + why); }

    void note(const std::string& what) const
    {
        if (notes_ != nullptr)
            notes_->push_back("'" + text_ + "': " + what);
    }

    // The range is checked before the cast, so the conversion to 32 bits can't overflow. An even
    // count is stored as typed: 100 stays 100, and the note tells of the 101 taps in use.
    std::int32_t taps() const
    {
        const auto q = read_quantity(value_);
        if (!q || !is_whole(q->value) || q->value < min_taps_setting || q->value > max_taps_setting ||
            !is_one_of(q->unit, {"", "taps", "tap"}))
            throw wrong("a tap count is a whole number from 1 to 65535 (at 44100 Hz)");
        const auto taps = static_cast<std::int32_t>(q->value);
        if (taps % 2 == 0)
            note("an even tap count; the filter bank makes it odd, " + std::to_string(taps + 1) + " taps at 44100 Hz");
        return taps;
    }

    std::int32_t frequency(const std::string& text) const
    {
        const auto q = read_quantity(text);
        // The negative start value stands for "not read": a missing number or unknown unit fails
        // the same range check as a bad frequency.
        double hz = -1.0;
        if (q && is_one_of(q->unit, {"", "hz"}))
            hz = q->value;
        else if (q && is_one_of(q->unit, {"k", "khz"}))
            hz = q->value * 1000.0;
        // Tested before rounding, so 0.6 is refused although it would round to 1. The negated form
        // also refuses the infinity that a huge number of kHz can become.
        if (!(hz >= 1.0 && hz <= max_frequency_hz))
            throw wrong("a crossover frequency is 1 Hz to 384 kHz, as '300', '300Hz', '2.5k' or '2.5kHz'");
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
        // Both edges are read before either is stored, so a bad upper edge changes nothing. Each
        // half has its own unit: "300,2k" is 300 and 2000 Hz, while "2,3k" is 2 and 3000 Hz. A
        // third frequency ends up in the second half's unit and is refused there.
        const std::int32_t low = frequency(value_.substr(0, comma));
        const std::int32_t high = frequency(value_.substr(comma + 1));
        // Compares the rounded values, so 300.2,300.4 is refused as 300 and 300.
        if (low >= high)
            throw wrong("the lower crossover must be below the upper one");
        image_.set_integer("CrossLow", low);
        image_.set_integer("CrossMidL", low);
        image_.set_integer("CrossMidH", high);
        image_.set_integer("CrossHigh", high);
    }

    // Converts mm and ms to samples and rounds to the nearest: 40mm is 5.135 samples and becomes
    // 5, noted as 38.9 mm or 0.113 ms. A bare number means samples and must be whole, so 2.5 is
    // refused where 2.5ms is not.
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
        if (!(exact >= 0.0 && exact <= max_delay_setting + limit_tolerance))
            throw wrong("a delay is 0 to 44100 whole samples at 44100 Hz, 0 to 343500 mm ('40mm') or 0 to 1000 ms "
                        "('2ms')");
        const double samples = std::min(std::round(exact), double(max_delay_setting));
        // The tolerance keeps a last-digit error of the division from being reported as a
        // rounding.
        if (std::fabs(exact - samples) > limit_tolerance) {
            char text[160];
            std::snprintf(text, sizeof text, "rounded to %d samples at 44100 Hz, %.1f mm or %.3f ms",
                          static_cast<int>(samples), samples * millimetres_per_sample, samples / samples_per_millisecond);
            note(text);
        }
        return static_cast<std::int32_t>(samples);
    }

    // The unit decides the meaning: "-3dB" is -3 / -0.5 = 6 steps, a bare "3" is 3 steps or -1.5
    // dB, and a bare "-3" is refused.
    std::int32_t level_steps() const
    {
        const auto q = read_quantity(value_);
        double steps = -1.0;
        if (q && q->unit == "db" && q->value <= 0.0 && q->value >= lowest_level_db) {
            steps = std::round(q->value / decibels_per_level_step);
            // An exact comparison works because multiples of 0.5 have exact doubles. -3.3 dB gives
            // 6.6, rounds to 7 steps and is noted as -3.5 dB.
            if (steps * decibels_per_level_step != q->value) {
                char text[120];
                std::snprintf(text, sizeof text, "rounded to %.1f dB (%d steps of 0.5 dB)",
                              steps * decibels_per_level_step, static_cast<int>(steps));
                note(text);
            }
        } else if (q && is_one_of(q->unit, {"", "steps", "step"}) && is_whole(q->value)) {
            steps = q->value;
        }
        if (!(steps >= lowest_level_position && steps <= highest_level_position))
            throw wrong("a level is 0 dB down to -20 dB ('-3dB'), or a slider position from 0 to 40 steps of 0.5 dB");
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
        if (!(linear >= 0.0 && linear <= max_typed_gain))
            throw wrong("a linear gain is 0 to 15.8489 (+24 dB), or a level in dB up to +24dB ('-3dB'); the "
                        "component limits any gain to +24 dB");
        return linear;
    }

    std::int32_t adjust() const
    {
        const std::string v = lower(value_);
        if (v == "1" || v == "on" || v == "yes" || v == "true")
            return 1;
        if (v == "0" || v == "off" || v == "no" || v == "false")
            return 0;
        throw wrong("adjust is on or off");
    }

    // Text and image are held by reference, so both must outlive the Assignment; notes_ may be
    // null, and notes are then dropped.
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

void apply_assignment(const std::string& assignment, SettingsImage& image, std::vector<std::string>* notes)
{
    Assignment(assignment, image, notes).apply();
}

// Applies in list order, so a later assignment to the same key wins. One that throws leaves the
// earlier ones in the image.
void apply_assignments(const std::vector<std::string>& assignments, SettingsImage& image,
                       std::vector<std::string>* notes)
{
    for (const std::string& assignment : assignments)
        apply_assignment(assignment, image, notes);
}

// Uses the final image, so adjust=off frees crossover.low wherever it stands in the list. With
// adjust on, the outer crossovers are overwritten from the mid band's edges before the order is
// checked, so the image may have changed even when this throws.
void settle_crossovers(SettingsImage& image, const std::vector<std::string>& assignments, const std::string& origin)
{
    // Reads the image afresh on each call, so the checks below see the copied edges. A missing key
    // counts as 0.
    const auto value = [&](const char* key) { return image.integer(key).value_or(0); };
    const bool tied = value("AdjustC") == 1;
    std::string quoted;
    for (const std::string& assignment : assignments) {
        const KeyForm* form = form_of(assignment);
        if (form == nullptr)
            continue;
        // The target is tested first because key is null for "crossover", and a std::string must
        // not be built from null.
        const bool outer = form->target == Target::frequency &&
                           (std::string(form->key) == "CrossLow" || std::string(form->key) == "CrossHigh");
        if (tied && outer)
            throw usage_error("'" + assignment + "': while adjust is on the " +
                              (std::string(form->key) == "CrossLow" ? "low crossover follows the mid band's lower edge"
                                                                    : "high crossover follows the mid band's upper edge") +
                              "; set crossover.mid-low, crossover.mid-high or crossover=LOW,HIGH, or adjust=off with it");
        if (form->target == Target::frequency || form->target == Target::crossover_pair || form->target == Target::adjust)
            quoted += (quoted.empty() ? "'" : ", '") + assignment + "'";
    }
    if (tied) {
        image.set_integer("CrossLow", value("CrossMidL"));
        image.set_integer("CrossHigh", value("CrossMidH"));
    }
    const auto edge = [&](const char* what, const char* key) {
        return std::string(what) + ", " + std::to_string(value(key)) + " Hz (" + key + ")";
    };
    // With adjust on, the first test is enough, as the outer values equal the mid band's edges.
    // With it off, each lower value must be below both upper ones, but CrossLow and CrossMidL may
    // stand in either order, as may CrossMidH and CrossHigh: 300, 250, 2000, 2200 passes.
    std::string wrong_order;
    if (value("CrossMidL") >= value("CrossMidH"))
        wrong_order = edge("the mid band's lower edge", "CrossMidL") + ", is not below its upper edge, " +
                      std::to_string(value("CrossMidH")) + " Hz (CrossMidH)";
    else if (!tied && value("CrossLow") >= value("CrossHigh"))
        wrong_order = edge("the low crossover", "CrossLow") + ", is not below the high crossover, " +
                      std::to_string(value("CrossHigh")) + " Hz (CrossHigh)";
    else if (!tied && value("CrossLow") >= value("CrossMidH"))
        wrong_order = edge("the low crossover", "CrossLow") + ", is not below the mid band's upper edge, " +
                      std::to_string(value("CrossMidH")) + " Hz (CrossMidH)";
    else if (!tied && value("CrossMidL") >= value("CrossHigh"))
        wrong_order = edge("the mid band's lower edge", "CrossMidL") + ", is not below the high crossover, " +
                      std::to_string(value("CrossHigh")) + " Hz (CrossHigh)";
    if (wrong_order.empty())
        return;
    // Typed crossover or adjust settings make this a usage error that quotes them all; with none
    // typed, the stored values are at fault and origin is named instead.
    if (!quoted.empty())
        throw usage_error(quoted + ": puts the crossovers in the wrong order: " + wrong_order +
                          (tied ? "; set both edges at once, e.g. crossover=300,2000"
                                : "; set the edges with it, e.g. crossover=300,2000 (adjust off: also "
                                  "crossover.low and crossover.high)"));
    throw failure(origin + ": the stored crossovers are in the wrong order: " + wrong_order +
                  "; correct them with 'tessivane settings set crossover=LOW,HIGH'");
}

}  // namespace tessivane
