// Building the filter bank for a sample rate: taps and delays scaled from 44100 Hz, the block
// and transform lengths, the kernel spectra and the transform work areas.
#include <algorithm>

#include "engine/crossover_design.h"
#include "engine/crossover_dsp.h"
#include "engine/real_dft.h"
#include "settings/settings.h"

namespace tessivane {

namespace {

// Taps and delays are entered for this rate and scaled by rate ÷ reference_rate.
constexpr std::uint64_t reference_rate = 44100;

std::uint64_t limited_taps(const IntSetting& setting)
{
    return static_cast<std::uint64_t>(std::clamp(setting.value.load(), min_taps_setting, max_taps_setting));
}

std::uint64_t limited_delay(const IntSetting& setting)
{
    return static_cast<std::uint64_t>(std::clamp(setting.value.load(), 0, max_delay_setting));
}

std::uint64_t scaled_delay(const IntSetting& setting, std::uint32_t rate)
{
    return rate * limited_delay(setting) / reference_rate;
}

// Scaled to the rate, truncated, then made odd by setting the lowest bit.
std::uint64_t scaled_taps(const IntSetting& setting, std::uint32_t rate)
{
    return (limited_taps(setting) * rate / reference_rate) | 1u;
}

std::uint64_t smallest_power_of_two_from(std::uint64_t value)
{
    std::uint64_t power = 1;
    while (power < value)
        power <<= 1;
    return power;
}

}  // namespace

bool CrossoverDsp::rescale_for_rate(std::uint32_t rate)
{
    const std::uint64_t delays[band_count] = {scaled_delay(DelayLow, rate), scaled_delay(DelayMid, rate),
                                              scaled_delay(DelayHigh, rate)};
    const std::uint64_t taps[band_count] = {scaled_taps(NtapLow, rate), scaled_taps(NtapMid, rate),
                                            scaled_taps(NtapHigh, rate)};
    const std::uint64_t span = *std::max_element(taps, taps + band_count) +
                               *std::max_element(delays, delays + band_count);
    sample_rate = rate;
    if (span > max_block_length) {
        // Beyond what a bank may hold: no bank, and the next stereo chunk tries again.
        sample_rate = 0;
        return false;
    }
    low_delay = static_cast<std::uint32_t>(delays[0]);
    mid_delay = static_cast<std::uint32_t>(delays[1]);
    high_delay = static_cast<std::uint32_t>(delays[2]);
    low_taps = static_cast<std::uint32_t>(taps[0]);
    mid_taps = static_cast<std::uint32_t>(taps[1]);
    high_taps = static_cast<std::uint32_t>(taps[2]);
    kernel_span = static_cast<std::uint32_t>(span);
    return setup_filter_bank();
}

bool CrossoverDsp::setup_filter_bank()
{
    crossover_low = CrossLow.value.load();
    crossover_mid_low = CrossMidL.value.load();
    crossover_mid_high = CrossMidH.value.load();
    crossover_high = CrossHigh.value.load();
    const std::int32_t adjust = AdjustC.value.load();
    if (adjust == 1) {
        crossover_low = crossover_mid_low;
        crossover_high = crossover_mid_high;
    }

    const auto new_block_length = static_cast<std::uint32_t>(smallest_power_of_two_from(kernel_span));
    const std::uint64_t new_fft_length = 2 * std::uint64_t(new_block_length);
    const std::uint32_t new_index_area_length = index_area_size(static_cast<std::uint32_t>(new_fft_length));
    const std::uint32_t new_trig_table_length = trig_table_size(static_cast<std::uint32_t>(new_fft_length));

    // Secure everything before any member changes, so that a failure leaves the old arrays
    // and lengths consistent with each other.
    bool ok = true;
    for (GrowableBuffer& buffer : spectrum_buffers)
        ok = ok && buffer.secure_elements<double>(2 * new_fft_length);
    for (GrowableBuffer& buffer : band_tail_buffers)
        ok = ok && buffer.secure_elements<double>(new_fft_length);
    ok = ok && index_area_buffer.secure_elements<std::int32_t>(new_index_area_length);
    ok = ok && trig_table_buffer.secure_elements<double>(new_trig_table_length);
    ok = ok && design_crossover(low_taps, mid_taps, high_taps, crossover_low, crossover_mid_low,
                                crossover_mid_high, crossover_high, adjust, new_block_length,
                                sample_rate, low_delay, mid_delay, high_delay,
                                spectrum_buffers[0].as<double>(), spectrum_buffers[1].as<double>(),
                                spectrum_buffers[2].as<double>());
    // A growth may have moved a tail even when a later one failed.
    for (int channel = 0; channel < output_channel_count; ++channel)
        band_tails[channel] = band_tail_buffers[channel].as<double>();
    if (!ok) {
        sample_rate = 0;
        reset_state();
        return false;
    }

    block_length = new_block_length;
    fft_length = static_cast<std::uint32_t>(new_fft_length);
    low_spectrum = spectrum_buffers[0].as<double>();
    mid_spectrum = spectrum_buffers[1].as<double>();
    high_spectrum = spectrum_buffers[2].as<double>();
    index_area_length = new_index_area_length;
    index_area = index_area_buffer.as<std::int32_t>();
    index_area[0] = 0;  // the transform builds its tables for this length at its first call
    trig_table_length = new_trig_table_length;
    trig_table = trig_table_buffer.as<double>();
    reset_state();
    return true;
}

}  // namespace tessivane
