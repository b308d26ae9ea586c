// The three crossover filters: Kaiser-windowed sinc kernels (a low-pass, a band-pass and a
// high-pass, 144 dB stop band), each centred in a frame of `span` = the largest tap count at
// span_centre = (span - 1)/2, placed behind its band's delay in a frame of 2N doubles and
// transformed forward with real_dft (packing in real_dft.h, unscaled).
//
// Frequencies are in Hz at `sample_rate`; taps and delays are in samples at that rate; every
// tap count must be odd (the filter bank makes it so). Precondition: delay_b + span <= 2N for
// every band. Frequencies are not checked: out-of-range values apply the formulas as written.
// A band of one tap is its centre value alone (the window taken as 1).
//
// adjust == 1 replaces the mid kernel by impulse − low − high, so the three bands add up to a
// pure delay; any other value keeps the band-pass.
//
// Writes elements 0 … 2N-1 of the three spectra and nothing beyond. Returns false, leaving the
// spectra untouched, when the temporary storage (taken once per call) cannot be had.
// Runs on the caller's thread; shares no data.
#ifndef TESSIVANE_ENGINE_CROSSOVER_DESIGN_H
#define TESSIVANE_ENGINE_CROSSOVER_DESIGN_H

namespace tessivane {

// Stop-band attenuation of all three filters, in dB.
constexpr double stop_band_db = 144.0;

// The Kaiser window's shape parameter for an attenuation in dB (Kaiser's empirical formula).
double kaiser_beta(double attenuation_db);

// The zeroth-order modified Bessel function of the first kind, series cut after 30 terms.
double bessel_i0(double x);

bool design_crossover(unsigned taps_low, unsigned taps_mid, unsigned taps_high, double f_low,
                      double f_mid_lower, double f_mid_upper, double f_high, int adjust,
                      unsigned block_length, unsigned sample_rate, unsigned delay_low,
                      unsigned delay_mid, unsigned delay_high, double* low_spectrum,
                      double* mid_spectrum, double* high_spectrum);

}  // namespace tessivane

#endif
