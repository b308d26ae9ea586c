/*
 * Finds settings of a loudspeaker crossover that work but probably not as meant at one sample
 * rate, and words a warning for each. Settings of either kind are first reduced to a BandLayout,
 * the tap settings as entered and a Naming that decides how the texts refer to them. From there
 * layout_warnings judges the edges and the highest band's bass, and layout_reach_warnings judges
 * bands against their own edges, designing the filters itself when the caller has no kernels. The
 * bass rule reads its levels through response_magnitudes, which sums a response at chosen
 * frequencies in groups of four. Nothing is kept between calls.
 */
#include "settings/crossover_warnings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "dsp/parameter_limits.h"
#include "settings/band_reach.h"
#include "settings/crossover_edges.h"
#include "settings/sample_rates.h"
#include "settings/settings_schema.h"

namespace tessivane {

namespace {

// Frequencies in the high band's passband at which its level is taken.
constexpr int passband_points = 32;
// Samples between two fresh settings of the phasor: its drift stays near 1024 roundings.
constexpr std::size_t phasor_run = 1024;
// Frequencies summed in one pass: independent phasors keep the multiplier busy.
constexpr std::size_t frequencies_per_pass = 4;

// The floor turns a magnitude of zero into -400 dB instead of minus infinity, so a difference of
// two levels stays a finite number.
double decibels(double magnitude) { return 20.0 * std::log10(std::max(magnitude, 1e-20)); }

// Up to frequencies_per_pass magnitudes over h[0 … n), n > 0. Within a run the phasor turns
// and the sums grow in double (independent lanes the compiler can pair in vectors); each run
// starts from its exact phase and its sums are added in long double, so neither the phasor's
// drift nor the rounding of the sums grows with the length.
void magnitudes_in_one_pass(const double* h, std::size_t n, const long double* step, double* out, std::size_t count)
{
    // All arrays have the full width even when `count` is smaller. Lanes past `count` keep a zero
    // phasor and a zero turn, so the inner loops can run over a fixed number of lanes, and the
    // results of the spare ones are not written out.
    long double total_re[frequencies_per_pass] = {};
    long double total_im[frequencies_per_pass] = {};
    double turn_re[frequencies_per_pass] = {};
    double turn_im[frequencies_per_pass] = {};
    for (std::size_t j = 0; j < count; ++j) {
        turn_re[j] = static_cast<double>(std::cos(step[j]));
        // The sine is negated because the sum uses e^(-iωn): each sample turns the phasor
        // clockwise by one step.
        turn_im[j] = static_cast<double>(-std::sin(step[j]));
    }
    // A response of 2500 samples is summed in runs starting at 0, 1024 and 2048, the last one 452
    // samples long.
    for (std::size_t start = 0; start < n; start += phasor_run) {
        double z_re[frequencies_per_pass] = {};
        double z_im[frequencies_per_pass] = {};
        for (std::size_t j = 0; j < count; ++j) {
            // The phase comes from the sample index itself, not from the previous run's phasor, so
            // the error one run has gathered ends with that run.
            const long double angle = step[j] * static_cast<long double>(start);
            z_re[j] = static_cast<double>(std::cos(angle));
            z_im[j] = static_cast<double>(-std::sin(angle));
        }
        double re[frequencies_per_pass] = {};
        double im[frequencies_per_pass] = {};
        const std::size_t end = std::min(n, start + phasor_run);
        for (std::size_t i = start; i < end; ++i) {
            const double x = h[i];
            for (std::size_t j = 0; j < frequencies_per_pass; ++j) {
                re[j] += x * z_re[j];
                im[j] += x * z_im[j];
                // The new real part waits in a temporary because the imaginary part on the next
                // line still needs the old one.
                const double next_re = z_re[j] * turn_re[j] - z_im[j] * turn_im[j];
                z_im[j] = z_re[j] * turn_im[j] + z_im[j] * turn_re[j];
                z_re[j] = next_re;
            }
        }
        for (std::size_t j = 0; j < frequencies_per_pass; ++j) {
            total_re[j] += re[j];
            total_im[j] += im[j];
        }
    }
    for (std::size_t j = 0; j < count; ++j)
        out[j] = static_cast<double>(std::hypot(total_re[j], total_im[j]));
}

}  // namespace

// Cuts the zeros off both ends, then passes what is left to magnitudes_in_one_pass four
// frequencies at a time. The 33 frequencies of the bass rule take nine passes, the last with a
// single one. `rate` divides every step, so it must not be zero.
void response_magnitudes(const double* response, std::size_t length, std::uint32_t rate, const double* hz,
                         double* magnitudes, std::size_t count)
{
    // A shift leaves every magnitude as it is: sum from the first sample that is not zero.
    std::size_t first = 0;
    while (first < length && response[first] == 0.0)
        ++first;
    // Trailing zeros add nothing to the sum at any frequency, so dropping them only saves time.
    // The test against `first` ends the walk when the whole response is zero.
    std::size_t last = length;
    while (last > first && response[last - 1] == 0.0)
        --last;
    // An empty or all-zero response gives zero at each frequency, which layout_warnings reads as a
    // silent band.
    if (first == last) {
        std::fill(magnitudes, magnitudes + count, 0.0);
        return;
    }
    const long double two_pi = 6.283185307179586476925286766559L;
    for (std::size_t done = 0; done < count; done += frequencies_per_pass) {
        const std::size_t in_pass = std::min(frequencies_per_pass, count - done);
        long double step[frequencies_per_pass] = {};
        for (std::size_t j = 0; j < in_pass; ++j)
            step[j] = two_pi * hz[done + j] / rate;
        magnitudes_in_one_pass(response + first, last - first, step, magnitudes + done, in_pass);
    }
}

namespace {

// How the texts name the settings: `quote` what they say a value came from, `change` the
// setting to change. Three ways quote the component's stored keys; the others their names.
struct Naming {
    int ways = band_count;
    SettingNames names = SettingNames::command_line;

    // With three ways the text shows the key the value is stored under, whatever `names` says.
    // Otherwise this is the same name edge_change gives.
    std::string edge_quote(int edge) const
    {
        return ways == band_count ? setting_entry(SettingRole::edge, edge).key : edge_key(ways, edge, names);
    }
    std::string edge_change(int edge) const { return edge_key(ways, edge, names); }
    std::string taps_quote(int band) const
    {
        return ways == band_count ? setting_entry(SettingRole::taps, band).key : band_key(ways, band, BandKey::taps, names);
    }
    std::string taps_change(int band) const { return band_key(ways, band, BandKey::taps, names); }
};

// A rate of 0 is answered before any edge is limited to it. The comparison is strict: at 44100 Hz
// an edge at 22050 Hz, or one above it that is limited to 22050 Hz, leaves nothing to check.
bool highest_band_checked(const BandLayout& layout, std::uint32_t rate)
{
    return rate != 0 && limited_edge(lower_edge(layout, layout.bands - 1), rate) < 0.5 * rate;
}

// Both of crossover_warnings' rules over a layout; `taps` the tap settings as entered.
std::vector<CrossoverWarning> layout_warnings(const BandLayout& layout, const std::int32_t* taps, std::uint32_t rate,
                                              const double* high_response, std::size_t length, const Naming& naming)
{
    std::vector<CrossoverWarning> warnings;
    if (!rate_in_range(rate))
        return warnings;
    // The edges that take effect, lowest first: with the tie one per crossover.
    std::vector<int> edges;
    // Edges come in pairs, two to a crossover, so edge / 2 is both the crossover and the band just
    // below it: with three ways the indices 0 to 3 belong to crossovers 0, 0, 1 and 1. With the
    // tie only the edge that upper_edge_index gives for that band is kept, so one crossover is not
    // reported twice.
    for (int edge = 0; edge < 2 * (layout.bands - 1); ++edge)
        if (!layout.tie || edge == upper_edge_index(layout, edge / 2))
            edges.push_back(edge);
    const double nyquist = rate / 2.0;
    const std::string at_rate = "at " + std::to_string(rate) + " Hz ";
    // The edge is compared as given, not limited, and the text quotes that same value. An edge
    // exactly at half the rate counts, and a NaN compares false and gives no warning here.
    for (int edge : edges)
        if (layout.edges[edge] >= nyquist)
            warnings.push_back({CrossoverWarningKind::edge_at_half_rate,
                                at_rate + "the crossover at " + hertz_text(layout.edges[edge]) + " Hz (" +
                                    naming.edge_quote(edge) + ") is at or above half the rate (" +
                                    hertz_text(nyquist) + " Hz); the bands beyond it stay silent"});

    // Warnings about the edges are returned even when the bass rule cannot run. The response is
    // not touched before this test, which is why a caller may pass null for a high band that is
    // not checked.
    if (!highest_band_checked(layout, rate) || high_response == nullptr || length == 0)
        return warnings;
    const int high_band = layout.bands - 1;
    const int high_edge = lower_edge_index(layout, high_band);
    const double given_hz = layout.edges[high_edge];
    // Frequencies to measure at come from the limited edge, while the texts quote `given_hz`, the
    // number the user would recognise.
    const double edge_hz = limited_edge(given_hz, rate);
    // One octave below the edge, or the lowest frequency looked at when that lies lower.
    const bool octave_checked = edge_hz / 2.0 >= lowest_checked_hz;
    // An edge at 2000 Hz is checked at 1000 Hz. For one at 16 Hz the octave below would be 8 Hz,
    // so 10 Hz is used instead and the second text below applies.
    const double checked_hz = octave_checked ? edge_hz / 2.0 : lowest_checked_hz;
    // The band's level: its largest magnitude from one octave above the edge to near half the rate.
    double hz[passband_points + 1];
    // The cap keeps the start of the sweep under its end at 0.95 of half the rate. At 44100 Hz an
    // edge at 15000 Hz would start it at 30000 Hz; capped, the sweep runs from 19845 Hz to 20947.5
    // Hz.
    const double lowest_passband_hz = std::min(2.0 * edge_hz, 0.9 * nyquist);
    for (int i = 0; i < passband_points; ++i)
        hz[i] = lowest_passband_hz + (0.95 * nyquist - lowest_passband_hz) * i / (passband_points - 1);
    // The point to check takes the slot after the passband, so one call measures everything, and
    // the search for the peak must stop before it.
    hz[passband_points] = checked_hz;
    double magnitude[passband_points + 1];
    response_magnitudes(high_response, length, rate, hz, magnitude, passband_points + 1);
    const double peak = *std::max_element(magnitude, magnitude + passband_points);
    if (peak == 0.0)
        return warnings;  // a silent band
    // Taking the difference of two levels cancels the response's gain. If the checked point is
    // louder than the whole passband the difference would be negative, and 0 is used so that the
    // text does not speak of a negative attenuation.
    const double drop = std::max(0.0, decibels(peak) - decibels(magnitude[passband_points]));

    char line[600];
    if (octave_checked) {
        // A drop of exactly 60 dB is enough; the warning starts below it.
        if (drop >= tweeter_protection_db)
            return warnings;
        // Two tap numbers go into the text: the length the filter has at this rate, and the
        // setting as entered, which is the one the user can find and change.
        const std::uint32_t taps_at_rate = layout.taps[high_band];
        std::snprintf(line, sizeof line,
                      "the high band is only %.0f dB down at %s Hz, one octave below its edge (%s %s Hz): its %u "
                      "%s (%s %d) %s bass through to the tweeter; raise %s (%.0f dB needs more)",
                      drop, hertz_text(checked_hz).c_str(), naming.edge_quote(high_edge).c_str(),
                      hertz_text(given_hz).c_str(), taps_at_rate, taps_at_rate == 1 ? "tap" : "taps",
                      naming.taps_quote(high_band).c_str(), taps[high_band], taps_at_rate == 1 ? "lets" : "let",
                      naming.taps_change(high_band).c_str(), tweeter_protection_db);
    } else {
        // The band reaches into the bass whatever its slope; how far down it is at the lowest
        // frequency looked at is said only when that is too little as well.
        char level[100] = "";
        if (drop < tweeter_protection_db)
            std::snprintf(level, sizeof level, ", and is only %.0f dB down at %s Hz", drop,
                          hertz_text(checked_hz).c_str());
        // The 20 Hz named here is twice the lowest checked frequency, the same limit at which
        // `octave_checked` turns false. The advice names the edge and not the taps, since more
        // taps would not move the band out of the bass.
        std::snprintf(line, sizeof line,
                      "the high band starts at %s Hz (%s), below %s Hz%s: it lets bass through to the tweeter; "
                      "raise %s",
                      hertz_text(given_hz).c_str(), naming.edge_quote(high_edge).c_str(),
                      hertz_text(2.0 * lowest_checked_hz).c_str(), level, naming.edge_change(high_edge).c_str());
    }
    warnings.push_back({CrossoverWarningKind::bass_to_tweeter, at_rate + line});
    return warnings;
}

// The fraction is taken of the edge, not of the point: 0.1 around 1000 Hz accepts 900 Hz to 1100
// Hz, both ends included.
bool within_fraction(double point, double edge, double fraction) { return std::fabs(point - edge) <= fraction * edge; }

// "its -6 dB point is at 93.6 Hz, 17.0 % above its edge (CrossMidL 80 Hz)" for a point off its
// edge; a band still less than 6 dB down at 0 Hz or half the rate says so.
std::string edge_miss(double point, double edge_hz, const std::string& key, double given_hz, std::uint32_t rate)
{
    char text[300];
    // A point at either end of the spectrum is worded apart, because there the band did not fall
    // by 6 dB and a frequency with a percentage would mislead. In the other text the percentage is
    // relative to `edge_hz`, while `given_hz` is only quoted.
    if (point <= 0.0 || point >= 0.5 * rate)
        std::snprintf(text, sizeof text, "it is less than 6 dB down at %s, %s its edge (%s %s Hz)",
                      point <= 0.0 ? "0 Hz" : "half the rate", point <= 0.0 ? "below" : "above", key.c_str(),
                      hertz_text(given_hz).c_str());
    else
        std::snprintf(text, sizeof text, "its -6 dB point is at %.1f Hz, %.1f %% %s its edge (%s %s Hz)", point,
                      100.0 * std::fabs(point - edge_hz) / edge_hz, point > edge_hz ? "above" : "below", key.c_str(),
                      hertz_text(given_hz).c_str());
    return text;
}

// For each band judged, takes the caller's kernel or designs one, measures it, lists what it
// misses, and then looks for a tap setting that would do. A band that reaches its edges costs no
// search.
std::vector<CrossoverWarning> layout_reach_warnings(const BandLayout& layout, const std::int32_t* taps,
                                                    std::uint32_t rate, const double* const* band_kernels,
                                                    std::size_t length, const Naming& naming)
{
    std::vector<CrossoverWarning> warnings;
    if (!rate_in_range(rate))
        return warnings;
    const std::string at_rate = "at " + std::to_string(rate) + " Hz ";
    // Shared by the bands to reuse its memory. `kernel` may point into it, so it is valid only
    // until the next band resizes the buffer.
    std::vector<double> own;
    for (int band = 0; band < layout.bands; ++band) {
        // The skip needs the tie; without it every band is measured.
        if (layout.tie && band == complement_band(layout.bands))
            continue;
        const double* kernel = nullptr;
        std::size_t kernel_length = 0;
        if (band_kernels != nullptr) {
            kernel = band_kernels[band];
            kernel_length = length;
        } else {
            own.resize(layout.taps[band]);
            design_band_filter(layout, band, rate, own.data());
            kernel = own.data();
            kernel_length = own.size();
        }
        const BandReach reach = measure_band_reach(layout, band, rate, kernel, kernel_length);
        // The same two limits are applied again below, one at a time, to name what was missed.
        if (band_reaches(reach, missed_edge_fraction, missed_level_db))
            continue;
        std::vector<std::string> misses;
        // A point is compared only when its flag says it was measured, so a side without a
        // measurement adds no miss.
        if (reach.lower_measured && !within_fraction(reach.lower_hz, reach.lower_edge_hz, missed_edge_fraction)) {
            const int edge = lower_edge_index(layout, band);
            misses.push_back(
                edge_miss(reach.lower_hz, reach.lower_edge_hz, naming.edge_quote(edge), layout.edges[edge], rate));
        }
        if (reach.upper_measured && !within_fraction(reach.upper_hz, reach.upper_edge_hz, missed_edge_fraction)) {
            const int edge = upper_edge_index(layout, band);
            misses.push_back(
                edge_miss(reach.upper_hz, reach.upper_edge_hz, naming.edge_quote(edge), layout.edges[edge], rate));
        }
        char text[300];
        // The level may be off in either direction, and the sign is kept in the text. push_back
        // makes a string of the buffer, so `text` can be used again at once.
        if (std::fabs(reach.level_db) > missed_level_db) {
            std::snprintf(text, sizeof text, "its level is %.2f dB", reach.level_db);
            misses.push_back(text);
        }
        const bool one = layout.taps[band] == 1;
        std::snprintf(text, sizeof text, "the %s band's %u %s (%s %d) %s too few for its edges: ",
                      band_name(layout.bands, band), layout.taps[band], one ? "tap" : "taps",
                      naming.taps_quote(band).c_str(), taps[band], one ? "is" : "are");
        // Copied into a string now, because the closing advice is written into the same buffer.
        std::string line = at_rate + text;
        // One miss stands alone, two read "a and b", three read "a, b and c".
        for (std::size_t i = 0; i < misses.size(); ++i)
            line += (i == 0 ? "" : i + 1 == misses.size() ? " and " : ", ") + misses[i];
        // The search stops at the length the largest setting gives at this rate, so that it does
        // not look beyond what a user can enter.
        const std::uint32_t reaching = shortest_reaching_taps(layout, band, rate, scaled_taps(max_taps_setting, rate));
        const std::int32_t setting = reaching == 0 ? 0 : taps_setting_for(reaching, rate);
        // A setting of 0 stands for none found. "raise" is used only when the advised number is
        // above the entered one; otherwise the text says "set", which claims no direction.
        if (setting != 0)
            std::snprintf(text, sizeof text, "; %s %s to %d to reach them", setting > taps[band] ? "raise" : "set",
                          naming.taps_change(band).c_str(), setting);
        else
            std::snprintf(text, sizeof text, "; no setting of %s up to %d reaches them at this rate",
                          naming.taps_change(band).c_str(), max_taps_setting);
        warnings.push_back({CrossoverWarningKind::band_misses_edge, line + text});
    }
    return warnings;
}

}  // namespace

// Makes the same test as layout_warnings does before reading the response, so a host can ask first
// whether it has to supply one.
bool high_band_checked(const BankSettings& settings, std::uint32_t rate)
{
    return highest_band_checked(bank_layout(settings, rate), rate);
}

std::vector<CrossoverWarning> crossover_warnings(const BankSettings& settings, std::uint32_t rate,
                                                 const double* high_response, std::size_t length,
                                                 SettingNames names)
{
    // The layout carries the taps for this rate; the array beside it carries them as entered, for
    // the texts.
    return layout_warnings(bank_layout(settings, rate), settings.taps.data(), rate, high_response, length,
                           Naming{band_count, names});
}

std::vector<CrossoverWarning> band_reach_warnings(const BankSettings& settings, std::uint32_t rate,
                                                  const double* const* band_kernels, std::size_t length,
                                                  SettingNames names)
{
    return layout_reach_warnings(bank_layout(settings, rate), settings.taps.data(), rate, band_kernels, length,
                                 Naming{band_count, names});
}

// Unlike in band_reach_warnings, `band_kernels` must not be null here: its third entry, the high
// band, is read without a test.
std::vector<CrossoverWarning> bank_warnings(const BankSettings& settings, std::uint32_t rate,
                                            const double* const* band_kernels, std::size_t length, SettingNames names)
{
    std::vector<CrossoverWarning> warnings = crossover_warnings(settings, rate, band_kernels[2], length, names);
    // The returned vector lives until the loop ends, so its texts can be moved out instead of
    // copied.
    for (CrossoverWarning& warning : band_reach_warnings(settings, rate, band_kernels, length, names))
        warnings.push_back(std::move(warning));
    return warnings;
}

std::vector<CrossoverWarning> speaker_warnings(const SpeakerSettings& speaker, std::uint32_t rate,
                                               const double* const* band_kernels, std::size_t length,
                                               SettingNames names)
{
    const BandLayout layout = speaker_layout(speaker, rate);
    // Sized for the largest topology; only the first `layout.bands` entries are filled and read.
    std::int32_t taps[most_bands] = {};
    for (int b = 0; b < layout.bands; ++b)
        taps[b] = speaker.band(b).taps;
    const Naming naming{layout.bands, names};
    const int high = layout.bands - 1;
    std::vector<double> own_high;
    const double* high_response = band_kernels != nullptr ? band_kernels[high] : nullptr;
    std::size_t high_length = length;
    // Without a kernel for the highest band its filter is designed here, with a length of its own.
    // At rate 0 nothing is designed, and layout_warnings then returns early. The vector is
    // declared outside this block because `high_response` points into it during the call below.
    if (high_response == nullptr && rate != 0) {
        own_high.resize(layout.taps[high]);
        design_band_filter(layout, high, rate, own_high.data());
        high_response = own_high.data();
        high_length = own_high.size();
    }
    std::vector<CrossoverWarning> warnings = layout_warnings(layout, taps, rate, high_response, high_length, naming);
    // `band_kernels` goes on as received, so a null makes the reach rule design its own filters,
    // and the filter designed above serves the bass rule alone.
    for (CrossoverWarning& warning : layout_reach_warnings(layout, taps, rate, band_kernels, length, naming))
        warnings.push_back(std::move(warning));
    return warnings;
}

}  // namespace tessivane
