/*
 * Plays an impulse through the crossover and derives curves and key figures from what comes back.
 * The measurement splits the interleaved output into one response per band; the analysis adds
 * their sum as a last curve and transforms each curve once in its constructor. The summary and the
 * log-spaced curves then only read those stored bins, so they need no further transforms. The
 * curve index is therefore the band number, with bands() for the sum, throughout.
 */
#include "cli/host/impulse_response.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>

#include "cli/common/tool_error.h"
#include "cli/host/crossover_stream.h"

namespace tessivane {

namespace {

// 262144 points put the bins about 0.18 Hz apart at 48000 Hz, fine enough for the lowest
// frequencies shown.
constexpr std::size_t min_transform_length = std::size_t(1) << 18;
// Magnitudes below this count as silence: far under the 144 dB stop band and above the
// smallest double, so that the logarithm stays finite.
constexpr double silence_db = -400.0;
// The band's passband for its delay: where it is within this of its peak.
constexpr double passband_db = 1.0;
// Taken from each band's own peak, so a band's gain does not move its crossover points.
constexpr double crossover_drop_db = 6.0;
// Number of log-spaced points over which the sum's level and deviation are taken.
constexpr std::size_t flatness_points = 4000;

// Memory from fftw_malloc must go back through fftw_free, not delete, hence this deleter for
// unique_ptr.
struct FftwFree {
    void operator()(void* memory) const { fftw_free(memory); }
};

// The spectrum of a real signal, bins 0 … n/2.
std::vector<std::complex<double>> spectrum(const std::vector<double>& signal, std::size_t n)
{
    std::unique_ptr<double, FftwFree> in(static_cast<double*>(fftw_malloc(sizeof(double) * n)));
    std::unique_ptr<fftw_complex, FftwFree> out(
        static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1))));
    if (!in || !out)
        throw failure("out of memory for the response's transform");
    // Planned before the input is filled, because planning may overwrite the arrays under flags
    // other than FFTW_ESTIMATE. A real transform yields only n/2 + 1 bins, which is the size of
    // the output buffer.
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.get(), out.get(), FFTW_ESTIMATE);
    // The fresh memory is uninitialised; the zeros left after the signal are its padding. The
    // signal must not be longer than n.
    std::fill(in.get(), in.get() + n, 0.0);
    std::copy(signal.begin(), signal.end(), in.get());
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    std::vector<std::complex<double>> bins(n / 2 + 1);
    for (std::size_t k = 0; k < bins.size(); ++k)
        bins[k] = {out.get()[k][0], out.get()[k][1]};
    return bins;
}

// Zero gets the floor directly, as its logarithm would be minus infinity.
double to_db(double magnitude) { return magnitude > 0.0 ? std::max(silence_db, 20.0 * std::log10(magnitude)) : silence_db; }

// Takes its own copy, since nth_element reorders it. For an even count it returns the upper middle
// value: 1, 2, 3, 4 gives 3. An empty list gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace

BandImpulses measure_band_impulses(const ComponentModule& module, std::uint32_t rate)
{
    DspHandle dsp = module.create_dsp();
    CrossoverStream stream(*dsp);
    const double impulse[stereo_channels] = {1.0, 1.0};
    std::vector<double> output;
    // One frame that also ends the track, so that the instance delivers the whole response in this
    // single call.
    stream.push(impulse, 1, rate, true, [&](const double* interleaved, std::size_t frames) {
        output.insert(output.end(), interleaved, interleaved + frames * band_channels);
    });
    BandImpulses impulses;
    impulses.rate = rate;
    impulses.bands.resize(band_count);
    const std::size_t frames = output.size() / band_channels;
    if (frames == 0)
        throw failure(module.path() + ": the component gave nothing back for an impulse");
    for (int band = 0; band < band_count; ++band) {
        impulses.bands[band].resize(frames);
        // Each frame holds a left and right pair per band, so band 1 of frame i is read at i * 6 +
        // 2.
        for (std::size_t i = 0; i < frames; ++i)
            impulses.bands[band][i] = output[i * band_channels + 2 * band];
    }
    return impulses;
}

ResponseAnalysis::ResponseAnalysis(const BandImpulses& impulses) : rate_(impulses.rate)
{
    const int bands = static_cast<int>(impulses.bands.size());
    const int curves = bands + 1;
    const std::size_t length = impulses.bands.empty() ? 0 : impulses.bands[0].size();
    transform_length_ = min_transform_length;
    // Keeps the length a power of two and at least eight times the response: 40000 samples need
    // 320000 points, so 262144 doubles to 524288.
    while (transform_length_ < 8 * length)
        transform_length_ *= 2;
    // The sum is built in time, sample by sample, so the bands' phases count when they add or
    // cancel.
    std::vector<std::vector<double>> signals(impulses.bands);
    signals.emplace_back(length, 0.0);
    for (int b = 0; b < bands; ++b)
        for (std::size_t i = 0; i < length; ++i)
            signals[bands][i] += impulses.bands[b][i];

    magnitude_db_.resize(curves);
    group_delay_.resize(curves);
    for (int c = 0; c < curves; ++c) {
        // Group delay as Re(DFT(n·h) / DFT(h)): exact for any response, no phase unwrapping.
        std::vector<double> ramped(length);
        // Weights each sample by its index; the transform of this ramp is the numerator of the
        // group delay.
        for (std::size_t i = 0; i < length; ++i)
            ramped[i] = static_cast<double>(i) * signals[c][i];
        const auto h = spectrum(signals[c], transform_length_);
        const auto g = spectrum(ramped, transform_length_);
        magnitude_db_[c].resize(h.size());
        group_delay_[c].resize(h.size());
        for (std::size_t k = 0; k < h.size(); ++k) {
            const double power = std::norm(h[k]);
            magnitude_db_[c][k] = to_db(std::sqrt(power));
            // Multiplying by the conjugate and dividing by the power is the real part of g / h. An
            // impulse at sample 5 has g = 5h, which gives 5 in every bin. A bin without power has
            // no defined delay and gets 0.
            group_delay_[c][k] = power > 0.0 ? (g[k] * std::conj(h[k])).real() / power : 0.0;
        }
    }
}

std::size_t ResponseAnalysis::bin_of(double hz) const
{
    const double bin = std::round(hz / bin_hz());
    // Clamped before the cast, so frequencies below zero or above half the rate land on the first
    // or last bin.
    return static_cast<std::size_t>(std::clamp(bin, 0.0, static_cast<double>(transform_length_ / 2)));
}

ResponseSummary ResponseAnalysis::summary() const
{
    ResponseSummary summary;
    summary.bands.resize(static_cast<std::size_t>(bands()));
    const std::size_t last = transform_length_ / 2;
    for (int b = 0; b < bands(); ++b) {
        const std::vector<double>& db = magnitude_db_[b];
        BandSummary& band = summary.bands[b];
        band.peak_db = *std::max_element(db.begin(), db.end());
        const double threshold = band.peak_db - crossover_drop_db;
        for (std::size_t k = 1; k <= last; ++k) {
            const double before = db[k - 1] - threshold;
            const double after = db[k] - threshold;
            // A crossing is a change of side between neighbouring bins; a bin exactly on the
            // threshold counts as above. The two differences then cannot be equal, so the division
            // below is never by zero.
            if ((before < 0.0) != (after < 0.0)) {
                // Linear in dB: 1 dB above at one bin and 3 dB below at the next puts the crossing
                // a quarter of the way between them.
                const double fraction = before / (before - after);
                band.minus_6db.push_back((static_cast<double>(k - 1) + fraction) * bin_hz());
            }
        }
        // Never empty for finite levels, since the peak bin itself qualifies. The median keeps a
        // few odd bins near the band's edges from moving the delay.
        std::vector<double> passband_delays;
        for (std::size_t k = 0; k <= last; ++k)
            if (db[k] >= band.peak_db - passband_db)
                passband_delays.push_back(group_delay_[b][k]);
        band.delay_samples = median(passband_delays);
    }
    // Flat means the level the sum keeps over most of the band: its median over log frequency,
    // which narrow dips at the crossovers do not move.
    const FrequencyCurves log_spaced = curves(flatness_points);
    const std::vector<double>& sum = log_spaced.magnitude_db[static_cast<std::size_t>(bands())];
    summary.sum_level_db = median(sum);
    for (double db : sum)
        summary.sum_deviation_db = std::max(summary.sum_deviation_db, std::fabs(db - summary.sum_level_db));
    return summary;
}

FrequencyCurves ResponseAnalysis::curves(std::size_t points) const
{
    FrequencyCurves curves;
    const int count = bands() + 1;
    curves.magnitude_db.resize(count);
    curves.group_delay.resize(count);
    const double top = rate_ / 2.0;
    for (std::size_t i = 0; i < points; ++i) {
        // Equal ratios between neighbours: three points at 48000 Hz are 10, about 490 and 24000
        // Hz. Needs at least two points, because the exponent divides by points - 1.
        const double hz = lowest_shown_hz * std::pow(top / lowest_shown_hz, static_cast<double>(i) / (points - 1));
        // Linear between the two bins around the frequency.
        const double position = std::min(hz / bin_hz(), static_cast<double>(transform_length_ / 2));
        // Held one below the last bin so that k + 1 exists; at half the rate the fraction becomes
        // 1 and picks the last bin itself.
        const std::size_t k = std::min(static_cast<std::size_t>(position), transform_length_ / 2 - 1);
        const double fraction = position - static_cast<double>(k);
        curves.frequency.push_back(hz);
        for (int c = 0; c < count; ++c) {
            curves.magnitude_db[c].push_back(magnitude_db_[c][k] + fraction * (magnitude_db_[c][k + 1] - magnitude_db_[c][k]));
            curves.group_delay[c].push_back(group_delay_[c][k] + fraction * (group_delay_[c][k + 1] - group_delay_[c][k]));
        }
    }
    return curves;
}

}  // namespace tessivane
