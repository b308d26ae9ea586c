// The band gains every host applies to an engine's output: the one rule by which a gain is
// read and the passes that multiply interleaved frames of two channels per band (three-way
// LowL … HighR) by it, and the mono band's mix. The
// engines (dsp/crossover.h, dsp/streaming_convolver.h) write their bands at unit gain; gains,
// mutes (0) and polarity (a negative gain) are the host's, applied here.
//
// A gain that is not finite counts as 0 (silence), one beyond ±max_gain (dsp/sample_limits.h,
// +24 dB) as ±max_gain; an output value that is not finite is written as 0, so that nothing but
// finite audio leaves. Plain functions, no state, no allocation; any thread on its own frames.
#ifndef TESSIVANE_DSP_BAND_GAINS_H
#define TESSIVANE_DSP_BAND_GAINS_H

#include <cstdint>

#include "dsp/bands.h"

namespace tessivane {

// A gain read through ±max_gain; one that is not finite is 0.
double limited_gain(double gain);

// With C = 2 × bands channels a frame (bands 1 … 4; three for the component):
// frames[Ci + o] = gains[o / 2] × frames[Ci + o] for i < count and the band channels o, each
// gain read through limited_gain, each value written as 0 when it is not finite.
void apply_band_gains(double* frames, std::uint64_t count, const double* gains, int bands = band_count);
// The same with a gain per band channel: frames[Ci + o] times gains[o].
void apply_channel_gains(double* frames, std::uint64_t count, const double* gains, int bands = band_count);

// For each band b whose bit b is set in `mono_bands`, both of its channels become the mean of
// the two (the band summed to mono, for a single driver such as a subwoofer), over `count`
// frames of 2 × bands channels. Applied after the gains, it keeps their limits: the mean of
// two finite values is finite.
void mix_mono_bands(double* frames, std::uint64_t count, int bands, std::uint32_t mono_bands);

}  // namespace tessivane

#endif
