// The three crossover filters: Kaiser-windowed sinc kernels (a low-pass, a band-pass and a
// high-pass, 144 dB stop band), each centred in a frame of `span` = the largest tap count at
// the common delay F = (span - 1)/2, placed behind its band's delay in a frame of 2N doubles and
// transformed forward with real_dft (packing in real_dft.h, unscaled). A band's centre tap
// thus lies at delay_b + F of its time-domain frame.
//
// Frequencies are in Hz at `sample_rate`; taps and delays are in samples at that rate; every
// tap count should be odd (the filter bank makes it so; a count of 0 is taken as 1).
// Precondition: N is a power of two and delay_b + span <= 2N for every band. Frequencies are
// not checked: values outside 0 … fs/2, zero, negative or equal edges apply the formulas as
// written (equal mid edges give an all-zero band-pass), and any finite frequencies of the size
// an integer setting can hold give finite spectra. A band of one tap is its centre value alone
// (the window taken as 1): 2·f_low/fs, 2·(f_mid_upper − f_mid_lower)/fs, 1 − 2·f_high/fs.
//
// adjust == 1 replaces the mid kernel by impulse − low − high, so the three bands add up to a
// pure delay of F + delay samples when the delays are equal; any other value keeps the
// band-pass. The band-pass is still designed, and taps_mid still counts towards the span.
//
// Writes elements 0 … 2N-1 of the three spectra and nothing beyond; the arrays are the
// caller's. Temporary storage (the kernels, five frames and the transform's work areas) is
// taken once per call as one block through allocate() and released before return.
// Returns true on success. Returns false, leaving the spectra untouched, when that storage
// cannot be had, or when the sizes break the precondition (sample_rate 0, N not a power of
// two or above 2^29, a delay plus the span beyond 2N).
// Runs on the caller's thread and keeps nothing between calls; two calls may run at once on
// different spectra.
#ifndef TESSIVANE_DSP_CROSSOVER_DESIGN_H
#define TESSIVANE_DSP_CROSSOVER_DESIGN_H

#include <cstdint>

#include "dsp/kernel_formulas.h"  // stop_band_db, kaiser_beta, bessel_i0

namespace tessivane {

bool design_crossover(unsigned taps_low, unsigned taps_mid, unsigned taps_high, double f_low,
                      double f_mid_lower, double f_mid_upper, double f_high, int adjust,
                      unsigned block_length, unsigned sample_rate, unsigned delay_low,
                      unsigned delay_mid, unsigned delay_high, double* low_spectrum,
                      double* mid_spectrum, double* high_spectrum);

// The same kernels in the time domain, untransformed: band b's frame behind delay_b zeros in
// `length` values of its array, zeros after. The arguments read as for design_crossover; false,
// leaving the arrays untouched, when sample_rate is 0, a delay plus the span exceeds `length`,
// or the scratch cannot be had. design_crossover's spectra are the transforms of these kernels
// with length 2N.
bool design_kernels(unsigned taps_low, unsigned taps_mid, unsigned taps_high, double f_low, double f_mid_lower,
                    double f_mid_upper, double f_high, int adjust, unsigned sample_rate, unsigned delay_low,
                    unsigned delay_mid, unsigned delay_high, std::uint32_t length, double* low_kernel,
                    double* mid_kernel, double* high_kernel);

}  // namespace tessivane

#endif
