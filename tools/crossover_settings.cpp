/*
 * Pulls the crossover settings out of a settings image by key and turns them into text for a
 * person. read_crossover_settings throws at the first key the image lacks, so code holding its
 * result need not ask whether a value was present. The filter bank's geometry is not stored with
 * the settings but computed for a given rate, so the listing works it out afresh. A small
 * printf-style helper builds the text of the listing and of the memory message.
 */
#include "tools/crossover_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "dsp/sample_limits.h"
#include "tools/tool_error.h"

namespace tessivane {

const std::array<const char*, band_count> band_names = {"low", "mid", "high"};

// Level steps and gains are not passed on, so a change of level alone leaves the bank's geometry
// as it was.
CrossoverParameters CrossoverSettings::parameters(std::uint32_t rate) const
{
    BankSettings bank;
    bank.taps = taps;
    bank.delays = delays;
    bank.cross_low = cross_low;
    bank.cross_mid_low = cross_mid_low;
    bank.cross_mid_high = cross_mid_high;
    bank.cross_high = cross_high;
    bank.adjust = adjust;
    return bank_parameters(bank, rate);
}

BankGeometry CrossoverSettings::bank(std::uint32_t rate) const { return bank_geometry(parameters(rate)); }

namespace {

// A missing key throws with its name instead of yielding 0, which would pass for a real setting
// such as a delay of 0.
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

// Declared apart from its definition to carry the attribute: the compiler then checks the
// arguments, from the second on, against the pattern in the first.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* pattern, ...)
{
    // vsnprintf cuts longer text to 511 characters and the terminator, so a pattern that may grow
    // past that needs a larger buffer.
    char buffer[512];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, arguments);
    va_end(arguments);
    return buffer;
}

// The factor 1000.0 comes first so that the whole sum is done in double: 441 samples at 44100 Hz
// give 10 ms, where an integer division would give 0.
double milliseconds(std::uint32_t samples, std::uint32_t rate) { return 1000.0 * samples / rate; }

}  // namespace

CrossoverSettings read_crossover_settings(const SettingsImage& image)
{
    CrossoverSettings s;
    s.taps = {need_integer(image, "NtapLow"), need_integer(image, "NtapMid"), need_integer(image, "NtapHigh")};
    s.cross_low = need_integer(image, "CrossLow");
    s.cross_mid_low = need_integer(image, "CrossMidL");
    s.cross_mid_high = need_integer(image, "CrossMidH");
    s.cross_high = need_integer(image, "CrossHigh");
    s.level_steps = {need_integer(image, "LevelLow"), need_integer(image, "LevelMid"), need_integer(image, "LevelHigh")};
    s.delays = {need_integer(image, "DelayLow"), need_integer(image, "DelayMid"), need_integer(image, "DelayHigh")};
    // Read from keys of their own, not worked out from the level steps, so the two can disagree;
    // the listing shows both.
    s.gains = {need_real(image, "vLevelLow"), need_real(image, "vLevelMid"), need_real(image, "vLevelHigh")};
    s.adjust = need_integer(image, "AdjustC");
    return s;
}

std::string bank_memory_message(std::uint32_t rate, const BankGeometry& bank)
{
    return format("the component could not get the memory for its filter bank at %u Hz (blocks of %u samples, "
                  "for a kernel span of %u); reduce the tap counts or the delays, or run fewer files at once (-j)",
                  rate, bank.block_length, bank.kernel_span);
}

std::string describe_settings(const CrossoverSettings& s, std::uint32_t rate, const std::string& origin)
{
    // The four key tables are in band order and share the index b with the arrays of the settings
    // and with band_names.
    static const char* const tap_keys[] = {"NtapLow", "NtapMid", "NtapHigh"};
    static const char* const level_keys[] = {"LevelLow", "LevelMid", "LevelHigh"};
    static const char* const delay_keys[] = {"DelayLow", "DelayMid", "DelayHigh"};
    static const char* const gain_keys[] = {"vLevelLow", "vLevelMid", "vLevelHigh"};
    const bool tied = s.adjust == 1;
    std::string out = "Settings (" + origin + "), taps and delays entered for 44100 Hz:\n";
    // An even count gets a note with the next odd one: 4096 | 1 is 4097. The string behind c_str()
    // is a temporary that lives until the whole += statement ends, so it outlasts the formatting.
    for (int b = 0; b < band_count; ++b)
        out += format("  %-11s %6d taps, %u at %u Hz%s\n", tap_keys[b], s.taps[b], scaled_taps(s.taps[b], rate), rate,
                      s.taps[b] % 2 == 0 ? format(" (even: the filter bank uses %d at 44100 Hz)", s.taps[b] | 1).c_str()
                                         : "");
    // The crossover reads an edge through 0 … rate/2.
    const auto applied = [&](std::int32_t hz) {
        // The factor 2.0 makes the comparison one of doubles, so a large edge cannot overflow. At
        // 44100 Hz an edge of 24000 Hz is noted as read as 22050 Hz, while one of exactly 22050 Hz
        // gets no note.
        return 2.0 * hz > rate ? format(" (read as %g Hz at %u Hz)", rate / 2.0, rate) : std::string();
    };
    out += format("  %-11s %6d Hz%s\n", "CrossLow", s.cross_low,
                  tied ? " (not used: follows CrossMidL while AdjustC is 1)" : applied(s.cross_low).c_str());
    out += format("  %-11s %6d Hz%s\n", "CrossMidL", s.cross_mid_low, applied(s.cross_mid_low).c_str());
    out += format("  %-11s %6d Hz%s\n", "CrossMidH", s.cross_mid_high, applied(s.cross_mid_high).c_str());
    out += format("  %-11s %6d Hz%s\n", "CrossHigh", s.cross_high,
                  tied ? " (not used: follows CrossMidH while AdjustC is 1)" : applied(s.cross_high).c_str());
    // Twelve steps at -0.5 dB each are listed as -6.0 dB.
    for (int b = 0; b < band_count; ++b)
        out += format("  %-11s %6d steps = %.1f dB\n", level_keys[b], s.level_steps[b],
                      s.level_steps[b] * decibels_per_level_step);
    for (int b = 0; b < band_count; ++b) {
        // The distance comes from the delay as entered for 44100 Hz, so 100 samples are 778.9 mm
        // at whatever rate; the milliseconds come from the scaled count and the actual rate.
        const std::uint32_t at_rate = scaled_delay(s.delays[b], rate);
        out += format("  %-11s %6d samples = %.1f mm, %u samples = %.3f ms at %u Hz\n", delay_keys[b], s.delays[b],
                      s.delays[b] * millimetres_per_sample, at_rate, milliseconds(at_rate, rate), rate);
    }
    for (int b = 0; b < band_count; ++b) {
        // As the core applies it: within ±max_gain, a negative gain inverting the band.
        const double gain = std::clamp(s.gains[b], -max_gain, max_gain);
        // A gain of zero has no finite level in dB, so it gets a line of its own. The logarithm
        // takes the absolute value, since a negative gain is allowed: -0.5 is listed as -6.02 dB,
        // inverted.
        if (gain == 0.0)
            out += format("  %-11s %9.6f (the %s band silent)\n", gain_keys[b], gain, band_names[b]);
        else
            out += format("  %-11s %9.6f = %.2f dB%s (linear gain of the %s band)\n", gain_keys[b], gain,
                          20.0 * std::log10(std::fabs(gain)), gain < 0.0 ? ", inverted" : "", band_names[b]);
    }
    out += format("  %-11s %6d (%s)\n", "AdjustC", s.adjust,
                  tied ? "on: crossovers tied, the mid band the complement, the bands sum to a pure delay"
                       : "off: four independent crossover frequencies");
    const BankGeometry bank = s.bank(rate);
    out += format("At %u Hz: kernel span %u samples, block %u samples; the bands come out %u / %u / %u samples "
                  "(%.3f / %.3f / %.3f ms) after the input\n",
                  rate, bank.kernel_span, bank.block_length, bank.band_latency(0), bank.band_latency(1),
                  bank.band_latency(2), milliseconds(bank.band_latency(0), rate),
                  milliseconds(bank.band_latency(1), rate), milliseconds(bank.band_latency(2), rate));
    return out;
}

}  // namespace tessivane
