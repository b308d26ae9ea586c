// The shape of the component's filter bank at a sample rate, worked out from its settings.
//
// The host needs it to line the bands up with the input: the component delays every band by
// the filters' common centre, span_centre = (largest tap count - 1) / 2, plus the band's own
// delay, all in samples at the stream's rate. This follows the component's own rules for
// building a bank at rate R from values entered for 44100 Hz:
//   taps:   the setting limited to 1 … 65535, then t = floor(taps × R / 44100), made odd by
//           setting its lowest bit;
//   delays: the setting read as signed, a negative value counting as 0, limited to 44100,
//           then floor(delay × R / 44100), the product taken in 64 bits;
//   kernel_span = largest taps + largest delay; block_length = the smallest power of two not
//   below kernel_span.
// Bands are indexed low, mid, high.
#ifndef TESSIVANE_TOOLS_BANK_GEOMETRY_H
#define TESSIVANE_TOOLS_BANK_GEOMETRY_H

#include <array>
#include <cstdint>

namespace tessivane {

constexpr int band_total = 3;
constexpr std::uint32_t reference_rate = 44100;

// The limits the component applies to tap counts and delays before scaling (at 44100 Hz).
constexpr std::int32_t min_tap_setting = 1;
constexpr std::int32_t max_tap_setting = 65535;
constexpr std::int32_t max_delay_setting = 44100;

struct BankGeometry {
    std::array<std::uint32_t, band_total> taps{};
    std::array<std::uint32_t, band_total> delays{};
    std::uint32_t largest_taps = 0;
    std::uint32_t largest_delay = 0;
    std::uint32_t kernel_span = 0;
    std::uint32_t span_centre = 0;
    std::uint32_t block_length = 0;

    // Samples between an input sample and its image in band `band`'s output.
    std::uint32_t band_latency(int band) const { return span_centre + delays[band]; }
};

// The bank for `rate` (Hz, not 0) from the tap and delay settings as stored.
BankGeometry bank_geometry(const std::array<std::int32_t, band_total>& tap_settings,
                           const std::array<std::int32_t, band_total>& delay_settings, std::uint32_t rate);

// A tap count or delay entered for 44100 Hz, scaled to `rate` by the rules above.
std::uint32_t scaled_taps(std::int32_t setting, std::uint32_t rate);
std::uint32_t scaled_delay(std::int32_t setting, std::uint32_t rate);

}  // namespace tessivane

#endif
