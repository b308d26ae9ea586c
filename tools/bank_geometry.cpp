/*
 * Scales each band's tap count and delay to the stream's rate, then derives the bank's span,
 * centre and block length from the largest of each, so the band loop has to finish first.
 */
#include "tools/bank_geometry.h"

#include <algorithm>

namespace tessivane {

std::uint32_t scaled_taps(std::int32_t setting, std::uint32_t rate)
{
    const std::int32_t limited = std::clamp(setting, min_tap_setting, max_tap_setting);
    // The product needs 64 bits: 65535 × 192000 is already past 2^32. A setting of 1024 at 48000
    // Hz gives 1114, which the next line makes 1115.
    const std::uint64_t taps = std::uint64_t(limited) * rate / reference_rate;
    return static_cast<std::uint32_t>(taps | 1u);
}

std::uint32_t scaled_delay(std::int32_t setting, std::uint32_t rate)
{
    const std::int32_t limited = std::clamp(setting, 0, max_delay_setting);
    return static_cast<std::uint32_t>(std::uint64_t(limited) * rate / reference_rate);
}

BankGeometry bank_geometry(const std::array<std::int32_t, band_total>& tap_settings,
                           const std::array<std::int32_t, band_total>& delay_settings, std::uint32_t rate)
{
    BankGeometry bank;
    for (int band = 0; band < band_total; ++band) {
        bank.taps[band] = scaled_taps(tap_settings[band], rate);
        bank.delays[band] = scaled_delay(delay_settings[band], rate);
    }
    bank.largest_taps = *std::max_element(bank.taps.begin(), bank.taps.end());
    bank.largest_delay = *std::max_element(bank.delays.begin(), bank.delays.end());
    bank.kernel_span = bank.largest_taps + bank.largest_delay;
    // Exact because every tap count is odd: 1115 taps give 557.
    bank.span_centre = (bank.largest_taps - 1) / 2;
    bank.block_length = 1;
    while (bank.block_length < bank.kernel_span)
        bank.block_length *= 2;
    return bank;
}

}  // namespace tessivane
