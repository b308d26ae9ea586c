// The project's own test material, a few seconds of something music-like: a logarithmic sine
// sweep through the audio band followed by stereo pink noise, so that every band of the
// crossover gets both a clean tone and a dense spectrum. Deterministic: the same length and
// rate always give the same samples.
#ifndef TESSIVANE_CLI_COMMANDS_TEST_SIGNAL_H
#define TESSIVANE_CLI_COMMANDS_TEST_SIGNAL_H

#include <cstdint>
#include <vector>

namespace tessivane {

// Interleaved stereo, `seconds` long at `rate`: the first half a sweep from 20 Hz to
// min(20 kHz, 0.45 × rate) at -6 dBFS in both channels with short fades, the second half pink
// noise at about -18 dBFS RMS, partly correlated between the channels, peaks below full scale.
std::vector<double> make_test_signal(std::uint32_t rate, double seconds);

}  // namespace tessivane

#endif
