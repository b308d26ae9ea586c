// What the crossover reads its samples and gains through, so that nothing but finite audio
// reaches a driver whatever arrives.
#ifndef TESSIVANE_DSP_SAMPLE_LIMITS_H
#define TESSIVANE_DSP_SAMPLE_LIMITS_H

namespace tessivane {

// An input sample counts as damage, and is taken as silence, unless its magnitude lies in
// [min_input_magnitude, max_input_magnitude]: NaN, ±infinity, subnormals and values so small
// that the transform's scaling would make them subnormal (6000 dB below full scale, and slow
// in every transform), and values beyond ±1024, 60 dB above full scale, which no audio comes
// near: such values come from a buffer nobody wrote (random bit patterns) or a broken stage
// before, and filtered they would still reach a later volume stage at full scale.
constexpr double min_input_magnitude = 1e-300;
constexpr double max_input_magnitude = 1024.0;

// The largest gain magnitude a band is multiplied by: +24 dB, 10^(24/20).
constexpr double max_gain_db = 24.0;
constexpr double max_gain = 15.848931924611133;

}  // namespace tessivane

#endif
