// The crossover's bands and channels, in the order every array and output keeps them: bands
// from the lowest (three-way low, mid, high; two-way low, high; four-way sub, low, mid, high);
// stereo channels left, right; band channels a band's left then its right (three-way LowL,
// LowR, MidL, MidR, HighL, HighR).
#ifndef TESSIVANE_DSP_BANDS_H
#define TESSIVANE_DSP_BANDS_H

namespace tessivane {

// The player's component is three-way; the core also runs two and four bands.
constexpr int band_count = 3;       // low, mid, high
constexpr int stereo_channels = 2;  // left, right
constexpr int band_channels = band_count * stereo_channels;

constexpr int fewest_bands = 2;
constexpr int most_bands = 4;
constexpr int most_band_channels = most_bands * stereo_channels;
constexpr bool valid_band_count(int bands) { return bands >= fewest_bands && bands <= most_bands; }

// Which band channel (0 … 2 × bands − 1) holds band `band` of stereo channel `channel` (0 left, 1 right).
constexpr int output_channel(int band, int channel) { return stereo_channels * band + channel; }

}  // namespace tessivane

#endif
