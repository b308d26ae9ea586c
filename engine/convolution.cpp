// Block convolution: stereo input in whole blocks through the three kernel spectra by
// overlap-add, out as six band channels with their gains.
//
// Per block: one pass loads both channels (with the inverse transform's 2/N2 folded in), two
// forward transforms, one pass forms all six products (the low band's over the block spectra),
// six inverse transforms, and one pass adds the tails, applies the gains, interleaves the six
// channels straight into the chunk and keeps the new tails. N2 is a power of two, so the
// folded scale changes no rounding.
#include <cmath>
#include <cstring>

#include "engine/block_passes.h"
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

// One block of both channels from interleaved stereo into the two transform arrays, times
// `scale`, the second half of each zeroed.
void load_block(const double* __restrict source, double scale, double* __restrict left,
                double* __restrict right, std::uint32_t block)
{
    for (std::uint32_t m = 0; m < block; ++m) {
        left[m] = scale * source[2 * m];
        right[m] = scale * source[2 * m + 1];
    }
    std::memset(left + block, 0, block * sizeof(double));
    std::memset(right + block, 0, block * sizeof(double));
}

// The chunk's room for `values` values, as fill asks for it; null when it cannot be had.
double* output_room(SampleChunk& chunk, std::uint64_t values)
{
    if (values > 0xFFFFFFFFu)
        return nullptr;
    const auto count = static_cast<std::uint32_t>(values);
    return chunk.value_capacity() < count ? chunk.reserve_values(count) : chunk.value_pointer();
}

}  // namespace

#if defined(_WIN32) && defined(__i386__)
// The host may call in with a stack aligned to 4 bytes only; SSE2 spills need 16.
__attribute__((force_align_arg_pointer))
#endif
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
        if (needed > 0xFFFFFFFFu || !backlog_buffer.secure_elements<double>(2 * needed)) {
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
    bool secured =
        transform_left.secure_elements<double>(length) && transform_right.secure_elements<double>(length);
    for (GrowableBuffer& buffer : band_products)
        secured = secured && buffer.secure_elements<double>(length);
    if (!secured) {
        reset_state();
        return false;
    }
    block_count = blocks;
    processed_count = static_cast<std::uint32_t>(processed);
    withheld_count = carry_count = static_cast<std::uint32_t>(total - processed);

    // The output goes straight into the chunk. When its room cannot be had the blocks are
    // still convolved, so that the tails carry on as they would have, and the chunk is emptied
    // as fill empties it.
    double* const out = output_room(*chunk, output_channel_count * processed);

    double* const left = transform_left.as<double>();
    double* const right = transform_right.as<double>();
    const double* const block_spectra[2] = {left, right};
    const double* const spectra[band_count] = {low_spectrum, mid_spectrum, high_spectrum};
    // The low band's products take the place of the block spectra they are formed from.
    double* products[output_channel_count] = {left, right};
    for (int output = 2; output < output_channel_count; ++output)
        products[output] = band_products[output - 2].as<double>();
    const double gains[band_count] = {read_gain(vLevelLow), read_gain(vLevelMid), read_gain(vLevelHigh)};
    // The inverse transform returns fft_length/2 times the signal.
    const double scale = 2.0 / length;
    const std::uint32_t block = block_length;
    const BlockPasses& passes = block_passes();

    for (std::uint32_t k = 0; k < blocks; ++k) {
        load_block(backlog + 2 * std::size_t(k) * block, scale, left, right, block);
        real_dft(static_cast<int>(length), 1, left, index_area, trig_table);
        real_dft(static_cast<int>(length), 1, right, index_area, trig_table);
        // Values 0 and 1 are the real DC and half-rate terms, not a complex number: kept aside,
        // as the low band's products overwrite them, and multiplied as reals.
        const double edges[2][2] = {{left[0], left[1]}, {right[0], right[1]}};
        passes.multiply(spectra, block_spectra, products, length);
        for (int band = 0; band < band_count; ++band)
            for (int channel = 0; channel < 2; ++channel) {
                double* const product = products[output_channel(band, channel)];
                product[0] = spectra[band][0] * edges[channel][0];
                product[1] = spectra[band][1] * edges[channel][1];
            }
        for (double* product : products)
            real_dft(static_cast<int>(length), -1, product, index_area, trig_table);
        passes.add_and_interleave(band_tails, products, gains,
                                  out == nullptr ? nullptr : out + output_channel_count * std::size_t(k) * block,
                                  block);
    }

    if (out == nullptr) {
        chunk->set_sample_total(0);
        chunk->set_rate(0);
        chunk->set_channel_count(0);
        return true;
    }
    chunk->set_sample_total(processed_count);
    chunk->set_channel_count(output_channel_count);
    chunk->set_rate(rate);
    return true;
}

}  // namespace tessivane
