#include "dsp/kernel_formulas.h"

#include <cmath>

#include "dsp/bank_geometry.h"

namespace tessivane {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double two_pi = 6.283185307179586;

constexpr int bessel_terms = 30;

// Kaiser window value at tap i of `taps`, normalised to 1 at the centre. A single tap has no
// extent over which to taper, so its window is 1.
double kaiser_window(unsigned i, unsigned taps, double beta, double normaliser)
{
    if (taps == 1)
        return 1.0;
    const double t = 1.0 - 2.0 * static_cast<double>(i) / static_cast<double>(taps - 1);
    return bessel_i0(beta * std::sqrt(1.0 - t * t)) * normaliser;
}

}  // namespace

double kaiser_beta(double attenuation_db)
{
    // Kaiser's empirical fit of the shape parameter to the stop-band attenuation.
    if (attenuation_db > 50.0)
        return 0.1102 * (attenuation_db - 8.7);
    if (attenuation_db >= 21.0)
        return 0.5842 * std::pow(attenuation_db - 21.0, 0.4) + 0.07886 * (attenuation_db - 21.0);
    return 0.0;
}

double bessel_i0(double x)
{
    // Term k is ((x/2)^k / k!)^2; the bracket grows by (x/2)/k from one term to the next.
    const double half = x / 2.0;
    double root = 1.0;
    double sum = 1.0;
    for (int k = 1; k <= bessel_terms; ++k) {
        root *= half / k;
        sum += root * root;
    }
    return sum;
}

KaiserWindow crossover_window()
{
    const double beta = kaiser_beta(stop_band_db);
    return {beta, 1.0 / bessel_i0(beta)};
}

void design_low_pass(double* h, unsigned taps, double f_edge, double fs, KaiserWindow window)
{
    const unsigned q = (taps - 1) / 2;
    for (unsigned i = 0; i < taps; ++i) {
        const double w = kaiser_window(i, taps, window.beta, window.normaliser);
        if (i == q) {
            h[i] = w * 2.0 * f_edge / fs;
            continue;
        }
        const double d = static_cast<double>(i) - static_cast<double>(q);
        h[i] = w * std::sin(two_pi * f_edge * d / fs) / (pi * d);
    }
}

// The difference of low-passes at the two edges, written as one product of a cosine and a sine.
void design_band_pass(double* h, unsigned taps, double f_lower, double f_upper, double fs, KaiserWindow window)
{
    const unsigned q = (taps - 1) / 2;
    for (unsigned i = 0; i < taps; ++i) {
        const double w = kaiser_window(i, taps, window.beta, window.normaliser);
        if (i == q) {
            h[i] = w * 2.0 * (f_upper - f_lower) / fs;
            continue;
        }
        const double d = static_cast<double>(i) - static_cast<double>(q);
        h[i] = w * 2.0 / (pi * d) * std::cos(pi * (f_lower + f_upper) * d / fs) *
               std::sin(pi * (f_upper - f_lower) * d / fs);
    }
}

// A low-pass prototype of cut-off fs/2 - f_edge, moved to the top of the band by alternating
// the signs of its taps.
void design_high_pass(double* h, unsigned taps, double f_edge, double fs, KaiserWindow window)
{
    const unsigned q = (taps - 1) / 2;
    const double prototype = 1.0 - 2.0 * f_edge / fs;
    for (unsigned i = 0; i < taps; ++i) {
        const double w = kaiser_window(i, taps, window.beta, window.normaliser);
        if (i == q) {
            h[i] = w * prototype;
            continue;
        }
        const double d = static_cast<double>(i) - static_cast<double>(q);
        const double sign = ((i ^ q) & 1u) == 0 ? 1.0 : -1.0;
        h[i] = w * sign * std::sin(pi * prototype * d) / (pi * d);
    }
}

void centre_in_frame(const double* kernel, unsigned taps, double* frame, unsigned span)
{
    const unsigned offset = centre_tap(span) - centre_tap(taps);
    for (unsigned j = 0; j < span; ++j)
        frame[j] = 0.0;
    for (unsigned i = 0; i < taps; ++i)
        frame[offset + i] = kernel[i];
}

void replace_by_complement(double* const* frames, int bands, int complement, const double* impulse, double* sum,
                           unsigned span)
{
    double* const own = frames[complement];
    for (unsigned j = 0; j < span; ++j) {
        double total = frames[bands - 1][j];
        for (int b = bands - 2; b >= 0; --b)
            total += frames[b][j];
        sum[j] = total;
        own[j] = (impulse[j] + own[j]) - total;
    }
}

void place_behind_delay(const double* frame, unsigned span, unsigned delay, double* out, std::uint32_t length)
{
    for (std::uint32_t j = 0; j < length; ++j)
        out[j] = 0.0;
    for (unsigned j = 0; j < span; ++j)
        out[delay + j] = frame[j];
}

}  // namespace tessivane
