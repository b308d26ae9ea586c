/*
 * Moves the component's settings from an image into typed fields, and from those fields into text
 * for a person. Reading walks the schema and files each value by its entry's role and index; the
 * listing looks its key names up by the same role and index, so both depend on one numbering.
 * Questions about the filter bank pass from bank_settings through parameters to bank, each step
 * computed afresh from the fields. Taps and delays stay in their 44100 Hz form in the fields and
 * are scaled when a rate is given.
 */
#include "cli/config/crossover_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/common/text_format.h"
#include "cli/common/tool_error.h"
#include "dsp/sample_limits.h"

namespace tessivane {

const std::array<const char*, band_count> band_names = {"low", "mid", "high"};

// Level steps and gains are not handed on, so changing them cannot alter what parameters() or
// bank() return.
BankSettings CrossoverSettings::bank_settings() const
{
    BankSettings bank;
    bank.taps = taps;
    bank.delays = delays;
    bank.cross_low = cross_low;
    bank.cross_mid_low = cross_mid_low;
    bank.cross_mid_high = cross_mid_high;
    bank.cross_high = cross_high;
    bank.adjust = adjust;
    return bank;
}

CrossoverParameters CrossoverSettings::parameters(std::uint32_t rate) const
{
    return bank_parameters(bank_settings(), rate);
}

BankGeometry CrossoverSettings::bank(std::uint32_t rate) const { return bank_geometry(parameters(rate)); }

namespace {

// A missing key throws, because a field left at its initial 0 could not be told from a stored 0.
std::int32_t need_integer(const SettingsImage& image, const char* key)
{
    const auto value = image.integer(key);
    if (!value)
        throw failure(std::string("the component's settings image has no ") + key);
    return *value;
}

double need_real(const SettingsImage& image, const char* key)
{
    const auto value = image.real(key);
    if (!value)
        throw failure(std::string("the component's settings image has no ") + key);
    return *value;
}

// The factor 1000.0 makes the whole calculation floating-point, so nothing is truncated or wraps:
// 441 samples at 44100 Hz give 10 ms. The rate must not be 0.
double milliseconds(std::uint32_t samples, std::uint32_t rate) { return 1000.0 * samples / rate; }

// The four edges of the settings, lowest first.
std::array<std::int32_t*, edge_count> edge_fields(CrossoverSettings& s)
{
    // The position in this array is the edge index that the schema's entries carry; another order
    // would store a frequency under the wrong edge. The pointers reach into the caller's object
    // and are valid no longer than it is.
    return {&s.cross_low, &s.cross_mid_low, &s.cross_mid_high, &s.cross_high};
}

}  // namespace

CrossoverSettings read_crossover_settings(const SettingsImage& image)
{
    CrossoverSettings s;
    for (const SettingEntry& entry : settings_schema) {
        const int i = entry.index;
        // The index is a band for taps, levels, delays and gains, but an edge position for edges.
        // A role without a case here would be skipped silently, its field keeping 0.
        switch (entry.role) {
        case SettingRole::taps:
            s.taps[i] = need_integer(image, entry.key);
            break;
        case SettingRole::edge:
            *edge_fields(s)[i] = need_integer(image, entry.key);
            break;
        case SettingRole::level:
            s.level_steps[i] = need_integer(image, entry.key);
            break;
        case SettingRole::delay:
            s.delays[i] = need_integer(image, entry.key);
            break;
        case SettingRole::gain:
            s.gains[i] = need_real(image, entry.key);
            break;
        case SettingRole::tie:
            s.adjust = need_integer(image, entry.key);
            break;
        }
    }
    return s;
}

std::string bank_memory_message(std::uint32_t rate, const BankGeometry& bank)
{
    return format_text("the component could not get the memory for its filter bank at %u Hz (blocks of %u samples, "
                       "for a kernel span of %u); reduce the tap counts or the delays, or run fewer files at once (-j)",
                       rate, bank.block_length, bank.kernel_span);
}

std::string describe_settings(const CrossoverSettings& s, std::uint32_t rate, const std::string& origin)
{
    const auto key = [](SettingRole role, int index) { return setting_entry(role, index).key; };
    const char* const tie_key = key(SettingRole::tie, 0);
    const bool tied = is_tied(s.adjust);
    std::string out = "Settings (" + origin + "), taps and delays entered for 44100 Hz:\n";
    for (int b = 0; b < band_count; ++b) {
        // Setting the lowest bit raises an even count by one, so 512 is reported as 513; odd
        // counts get no remark.
        const std::string even =
            s.taps[b] % 2 == 0 ? format_text(" (even: the filter bank uses %d at 44100 Hz)", s.taps[b] | 1) : "";
        out += format_text("  %-11s %6d taps, %u at %u Hz%s\n", key(SettingRole::taps, b), s.taps[b],
                           scaled_taps(s.taps[b], rate), rate, even.c_str());
    }
    // The crossover reads an edge through 0 … rate/2; with the tie the outer edges are not used.
    const std::int32_t edges[edge_count] = {s.cross_low, s.cross_mid_low, s.cross_mid_high, s.cross_high};
    for (int edge = 0; edge < edge_count; ++edge) {
        const bool outer = edge == low_pass_edge || edge == high_pass_edge;
        // Meaningful for the two outer edges alone: the low one follows the mid band's lower edge,
        // the high one its upper edge.
        const int followed = edge == low_pass_edge ? mid_lower_edge : mid_upper_edge;
        // The tie is tested first, since an outer edge that is not used has no reading to report.
        // Otherwise the limit is half the rate: at 44100 Hz an edge of 22050 gets no remark, while
        // 22051 is shown as read as 22050 Hz.
        std::string reading;
        if (tied && outer)
            reading = format_text(" (not used: follows %s while %s is 1)", key(SettingRole::edge, followed), tie_key);
        else if (2.0 * edges[edge] > rate)
            reading = format_text(" (read as %g Hz at %u Hz)", rate / 2.0, rate);
        out += format_text("  %-11s %6d Hz%s\n", key(SettingRole::edge, edge), edges[edge], reading.c_str());
    }
    for (int b = 0; b < band_count; ++b)
        out += format_text("  %-11s %6d steps = %.1f dB\n", key(SettingRole::level, b), s.level_steps[b],
                           s.level_steps[b] * decibels_per_level_step);
    for (int b = 0; b < band_count; ++b) {
        // The distance comes from the stored delay, the milliseconds from this whole-sample count,
        // so the time shown is the one at the run's rate.
        const std::uint32_t at_rate = scaled_delay(s.delays[b], rate);
        out += format_text("  %-11s %6d samples = %.1f mm, %u samples = %.3f ms at %u Hz\n",
                           key(SettingRole::delay, b), s.delays[b], s.delays[b] * millimetres_per_sample, at_rate,
                           milliseconds(at_rate, rate), rate);
    }
    for (int b = 0; b < band_count; ++b) {
        // As the core applies it: within ±max_gain, a negative gain inverting the band.
        const double gain = std::clamp(s.gains[b], -max_gain, max_gain);
        // Zero is handled apart because its logarithm is infinite. The other branch takes the
        // magnitude, as a negative gain has no real logarithm: -0.5 prints as -6.02 dB, inverted.
        if (gain == 0.0)
            out += format_text("  %-11s %9.6f (the %s band silent)\n", key(SettingRole::gain, b), gain, band_names[b]);
        else
            out += format_text("  %-11s %9.6f = %.2f dB%s (linear gain of the %s band)\n", key(SettingRole::gain, b),
                               gain, 20.0 * std::log10(std::fabs(gain)), gain < 0.0 ? ", inverted" : "", band_names[b]);
    }
    out += format_text("  %-11s %6d (%s)\n", tie_key, s.adjust,
                       tied ? "on: crossovers tied, the mid band the complement, the bands sum to a pure delay"
                            : "off: four independent crossover frequencies");
    const BankGeometry bank = s.bank(rate);
    out += format_text("At %u Hz: kernel span %u samples, block %u samples; the bands come out %u / %u / %u samples "
                       "(%.3f / %.3f / %.3f ms) after the input\n",
                       rate, bank.kernel_span, bank.block_length, bank.band_latency(0), bank.band_latency(1),
                       bank.band_latency(2), milliseconds(bank.band_latency(0), rate),
                       milliseconds(bank.band_latency(1), rate), milliseconds(bank.band_latency(2), rate));
    return out;
}

}  // namespace tessivane
