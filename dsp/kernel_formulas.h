// The formulas every filter design of the crossover shares: the Kaiser window (144 dB stop
// band), the windowed-sinc low-pass, band-pass and high-pass of an odd tap count, and the
// steps that frame a kernel: centring it in a frame of the largest tap count, making one band
// the complement of the others, placing a frame behind its delay.
//
// Frequencies are in Hz at the rate `fs`, used as given (the callers read them through
// 0 … fs/2). A kernel of `taps` values is centred at tap (taps − 1)/2; one tap is its centre
// value alone (the window taken as 1). Plain functions on the caller's arrays; any thread,
// nothing kept, no allocation.
#ifndef TESSIVANE_DSP_KERNEL_FORMULAS_H
#define TESSIVANE_DSP_KERNEL_FORMULAS_H

#include <cstdint>

namespace tessivane {

// Stop-band attenuation of every filter, in dB.
constexpr double stop_band_db = 144.0;

// The Kaiser window's shape parameter for an attenuation in dB (Kaiser's empirical formula):
// 0.1102·(A − 8.7) above 50 dB, 0.5842·(A − 21)^0.4 + 0.07886·(A − 21) from 21 to 50 dB,
// 0 below 21 dB. For 144 dB it is 14.91006.
double kaiser_beta(double attenuation_db);

// The zeroth-order modified Bessel function of the first kind, its power series
// 1 + sum_{k=1}^{30} ((x/2)^k / k!)^2 cut after 30 terms; the terms left off lie below double
// precision for |x| up to about 15, which covers every window argument (0 … 14.91006).
double bessel_i0(double x);

// The window's shape and 1/I0(beta), which scales it to 1 at the centre.
struct KaiserWindow {
    double beta;
    double normaliser;
};
// The window of stop_band_db.
KaiserWindow crossover_window();

// h[0 … taps) of each filter, windowed.
void design_low_pass(double* h, unsigned taps, double f_edge, double fs, KaiserWindow window);
void design_band_pass(double* h, unsigned taps, double f_lower, double f_upper, double fs, KaiserWindow window);
void design_high_pass(double* h, unsigned taps, double f_edge, double fs, KaiserWindow window);

// frame[0 … span) = the kernel with its centre tap at the frame's centre, zeros around it.
void centre_in_frame(const double* kernel, unsigned taps, double* frame, unsigned span);

// Makes frames[complement] the unit impulse minus every other frame: sum = the frames added
// from the highest band down (frames[complement] included), then frames[complement] =
// (impulse + frames[complement]) − sum. The order is fixed: it decides the rounding with which
// the bands sum to the impulse. `sum` is span values of scratch.
void replace_by_complement(double* const* frames, int bands, int complement, const double* impulse, double* sum,
                           unsigned span);

// out[0 … length) = delay zeros, the frame's span values, zeros; delay + span <= length.
void place_behind_delay(const double* frame, unsigned span, unsigned delay, double* out, std::uint32_t length);

}  // namespace tessivane

#endif
