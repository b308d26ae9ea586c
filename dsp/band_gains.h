// The band gains every host applies to an engine's output: the one rule by which a gain is
// read and the passes that multiply interleaved six-channel frames (LowL … HighR) by it. The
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

// frames[6i + o] = gains[o / 2] × frames[6i + o] for i < count and the six band channels o,
// each gain read through limited_gain, each value written as 0 when it is not finite.
void apply_band_gains(double* frames, std::uint64_t count, const double gains[band_count]);
// The same with a gain per band channel: frames[6i + o] times gains[o].
void apply_channel_gains(double* frames, std::uint64_t count, const double gains[band_channels]);

}  // namespace tessivane

#endif
