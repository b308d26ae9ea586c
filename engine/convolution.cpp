// Block convolution: stereo input in whole blocks through the three kernel spectra by
// overlap-add, out as six band channels with their gains.
#include <cmath>
#include <cstring>

#include "engine/crossover_dsp.h"
#include "engine/real_dft.h"
#include "settings/settings.h"

namespace tessivane {

namespace {

// A gain that is not finite (only a damaged settings image can hold one) counts as silence.
double read_gain(const RealSetting& setting)
{
    const double gain = setting.value.load();
    return std::isfinite(gain) ? gain : 0.0;
}

bool secure_values(GrowableBuffer& buffer, std::uint64_t count)
{
    bool ok = count <= static_cast<std::size_t>(-1);
    const std::size_t bytes = array_bytes(static_cast<std::size_t>(count), sizeof(double), ok);
    return ok && buffer.secure(bytes);
}

// product = kernel × block in the transform's packing: the first two values are the real DC
// and half-rate terms, then complex pairs, neither factor conjugated.
void multiply_spectra(const double* __restrict kernel, const double* __restrict block,
                      double* __restrict product, std::uint32_t length)
{
    product[0] = kernel[0] * block[0];
    product[1] = kernel[1] * block[1];
    for (std::uint32_t m = 2; m < length; m += 2) {
        const double block_re = block[m];
        const double block_im = block[m + 1];
        const double kernel_re = kernel[m];
        const double kernel_im = kernel[m + 1];
        product[m] = block_re * kernel_re - block_im * kernel_im;
        product[m + 1] = kernel_im * block_re + block_im * kernel_re;
    }
}

}  // namespace

bool CrossoverDsp::process_chunk(SampleChunk* chunk)
{
    if (chunk->channel_count() != 2)
        return true;
    const std::uint32_t rate = chunk->rate();
    if (rate != sample_rate && !rescale_for_rate(rate)) {
        reset_state();
        return false;
    }

    const std::uint64_t incoming = chunk->sample_total();
    const std::uint64_t n = block_length;
    const std::uint64_t needed =
        withheld_count + (n > incoming ? (n / incoming + 1) * incoming : (incoming / n + 1) * n);
    if (needed > backlog_capacity) {
        if (needed > 0xFFFFFFFFu || !secure_values(backlog_buffer, 2 * needed)) {
            reset_state();
            return false;
        }
        backlog = backlog_buffer.as<double>();
        backlog_needed = static_cast<std::uint32_t>(needed);
        backlog_capacity = backlog_needed;
    }

    // Withheld samples left behind the part convolved last time move to the front.
    if (carry_count != 0)
        std::memmove(backlog, backlog + 2 * std::size_t(block_count) * block_length,
                     2 * std::size_t(carry_count) * sizeof(double));

    const double* input = chunk->value_pointer();
    std::memcpy(backlog + 2 * std::size_t(withheld_count), input, 2 * std::size_t(incoming) * sizeof(double));
    audio_since_reset = true;
    const std::uint64_t total = withheld_count + incoming;
    if (total < n) {
        withheld_count = static_cast<std::uint32_t>(total);
        carry_count = 0;
        return false;
    }

    const auto blocks = static_cast<std::uint32_t>(total / n);
    const std::uint64_t processed = std::uint64_t(blocks) * n;
    const std::uint32_t length = fft_length;
    const bool secured = secure_values(transform_left, length) && secure_values(transform_right, length) &&
                         secure_values(band_product, length) &&
                         secure_values(output_frames, output_channel_count * processed);
    if (!secured) {
        reset_state();
        return false;
    }
    block_count = blocks;
    processed_count = static_cast<std::uint32_t>(processed);
    withheld_count = carry_count = static_cast<std::uint32_t>(total - processed);

    double* const left = transform_left.as<double>();
    double* const right = transform_right.as<double>();
    double* const product = band_product.as<double>();
    double* const out = output_frames.as<double>();
    const double* const spectra[band_count] = {low_spectrum, mid_spectrum, high_spectrum};
    const double gains[band_count] = {read_gain(vLevelLow), read_gain(vLevelMid), read_gain(vLevelHigh)};
    // The inverse transform returns fft_length/2 times the signal.
    const double scale = 2.0 / length;
    const std::uint32_t block = block_length;

    for (std::uint32_t k = 0; k < blocks; ++k) {
        const double* source = backlog + 2 * std::size_t(k) * block;
        for (std::uint32_t m = 0; m < block; ++m) {
            left[m] = source[2 * m];
            right[m] = source[2 * m + 1];
        }
        std::memset(left + block, 0, block * sizeof(double));
        std::memset(right + block, 0, block * sizeof(double));
        real_dft(static_cast<int>(length), 1, left, index_area, trig_table);
        real_dft(static_cast<int>(length), 1, right, index_area, trig_table);

        double* const frames = out + output_channel_count * std::size_t(k) * block;
        for (int band = 0; band < band_count; ++band) {
            for (int channel = 0; channel < 2; ++channel) {
                const int output = output_channel(band, channel);
                multiply_spectra(spectra[band], channel == 0 ? left : right, product, length);
                real_dft(static_cast<int>(length), -1, product, index_area, trig_table);
                // Overlap-add: the first half completes this block's samples, the second half
                // is what reaches into the next block.
                double* const tail = band_tails[output];
                const double gain = gains[band];
                for (std::uint32_t m = 0; m < block; ++m)
                    frames[output_channel_count * m + output] = gain * (tail[m] + product[m] * scale);
                for (std::uint32_t m = 0; m < block; ++m)
                    tail[m] = product[block + m] * scale;
            }
        }
    }

    fill(*chunk, out, processed_count, output_channel_count, rate);
    return true;
}

}  // namespace tessivane
