// The crossover's band responses, measured through a DSP instance of the component (three
// bands) or given by the core (two to four, cli/core/), and their analysis: magnitude, group
// delay, the -6 dB points, how flat the bands' sum is.
//
// measure_band_impulses plays a unit impulse in both channels as one whole track at `rate`
// through a fresh instance, with the settings the component holds; band b's impulse response
// is then output channel 2b (the left one of the band), from the instance's first output
// sample: the band's gain, the common centre delay and the band's own delay all included. The
// core's responses are taken the same way, so both read alike.
//
// Threading: the analysis plans FFTW transforms, which only one thread may do at a time; run
// it on the main thread.
#ifndef TESSIVANE_CLI_HOST_IMPULSE_RESPONSE_H
#define TESSIVANE_CLI_HOST_IMPULSE_RESPONSE_H

#include <array>
#include <cstdint>
#include <vector>

#include "cli/host/component_module.h"
#include "dsp/bands.h"

namespace tessivane {

constexpr int curve_count = band_count + 1;  // three ways: low, mid, high, and their sum
constexpr double lowest_shown_hz = 10.0;

// Each band's response, lowest band first, all of one length.
struct BandImpulses {
    std::uint32_t rate = 0;
    std::vector<std::vector<double>> bands;
};

BandImpulses measure_band_impulses(const ComponentModule& module, std::uint32_t rate);

// Curves at log-spaced frequencies from 10 Hz to half the rate, for each band and, last, the
// sum: bands + 1 curves.
struct FrequencyCurves {
    std::vector<double> frequency;                  // Hz
    std::vector<std::vector<double>> magnitude_db;  // 20·log10 |H|
    std::vector<std::vector<double>> group_delay;   // samples
    int bands() const { return static_cast<int>(magnitude_db.size()) - 1; }
};

struct BandSummary {
    double peak_db = 0.0;             // the band's largest magnitude
    std::vector<double> minus_6db;    // where it crosses 6 dB below that peak, Hz
    double delay_samples = 0.0;       // group delay where the band is within 1 dB of its peak
};

struct ResponseSummary {
    std::vector<BandSummary> bands;
    double sum_level_db = 0.0;        // the sum's median magnitude over log frequency: its flat level
    double sum_deviation_db = 0.0;    // the largest distance of the sum from that level
};

class ResponseAnalysis {
public:
    // Transforms the responses, zero-padded to at least 2^18 points for a fine grid.
    explicit ResponseAnalysis(const BandImpulses& impulses);

    // All measured between 10 Hz (or the first point above 0 Hz) and half the rate.
    ResponseSummary summary() const;
    FrequencyCurves curves(std::size_t points) const;
    int bands() const { return static_cast<int>(magnitude_db_.size()) - 1; }
    // The magnitude of one curve (band index, or bands() for the sum) at the bin nearest `hz`, dB.
    double magnitude_db_at(int curve, double hz) const { return magnitude_db_[curve][bin_of(hz)]; }

private:
    double bin_hz() const { return static_cast<double>(rate_) / transform_length_; }
    std::size_t bin_of(double hz) const;

    std::uint32_t rate_;
    std::size_t transform_length_;
    // Per curve (the bands, then the sum), for each bin 0 … transform_length/2: magnitude in
    // dB and group delay.
    std::vector<std::vector<double>> magnitude_db_;
    std::vector<std::vector<double>> group_delay_;
};

}  // namespace tessivane

#endif
