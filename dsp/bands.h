// The crossover's bands and channels, in the order every array and output keeps them: bands
// low, mid, high; stereo channels left, right; band channels LowL, LowR, MidL, MidR, HighL,
// HighR.
#ifndef TESSIVANE_DSP_BANDS_H
#define TESSIVANE_DSP_BANDS_H

namespace tessivane {

constexpr int band_count = 3;       // low, mid, high
constexpr int stereo_channels = 2;  // left, right
constexpr int band_channels = band_count * stereo_channels;

// Which band channel (0 … 5) holds band `band` of stereo channel `channel` (0 left, 1 right).
constexpr int output_channel(int band, int channel) { return stereo_channels * band + channel; }

}  // namespace tessivane

#endif
