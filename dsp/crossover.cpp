// The crossover: the filter bank for a rate and the block convolution by overlap-add.
//
// Per block: one pass loads both channels (damaged samples as 0, the inverse transform's
// 2/N2 folded in), two forward transforms of the blocks padded with zeros (the padding taken
// as zero, neither written by the load nor read by the transform), which leave the spectra in
// the scrambled order of real_dft_scrambled, one pass forms the products of the convolved
// bands (the low band's over the block spectra), their inverse transforms (four with the
// complementary mid, six without), with the complementary mid one pass per channel that forms
// it from the input and the other two bands, and one pass that adds the tails, interleaves
// the six channels into the output at the host's gains and keeps the new tails. N2 is a
// power of two, so the folded scale changes no rounding.
//
// Why the transforms' circular convolution is the linear one: a block of N input samples
// convolved with a kernel frame of at most N values (N is at least the kernel span) has at
// most 2N − 1 nonzero values, so in a transform of N2 = 2N nothing wraps around; the first N
// of them complete the previous block's tail and the last N are the next block's.
#include "dsp/crossover.h"

#include <algorithm>
#include <cstring>

#include "dsp/block_passes.h"
#include "dsp/real_dft.h"

namespace tessivane {

namespace {

// The output stage of the engine is at unit gain; the hosts apply theirs (dsp/band_gains.h).
constexpr double unit_gains[band_count] = {1.0, 1.0, 1.0};

}  // namespace

namespace {

constexpr std::size_t line_values = 64 / sizeof(double);

// The layout of a bank's arrays in one block (see Crossover's members).
struct Layout {
    std::size_t spectra[band_count];
    std::size_t transforms[stereo_channels];
    std::size_t products[band_channels - stereo_channels];
    std::size_t tails[band_channels];
    std::size_t withheld;
    std::size_t values;  // in all, with a line to spare for the alignment of the first

    Layout(std::uint32_t block_length, bool complementary)
    {
        const std::size_t fft_length = 2 * std::size_t(block_length);
        std::size_t next = 0;
        // Each array on lines of its own, one line on from the last in its page.
        const auto take = [&](std::size_t count) {
            const std::size_t at = next;
            next += (count + line_values - 1) / line_values * line_values + line_values;
            return at;
        };
        for (int band = 0; band < band_count; ++band)
            spectra[band] = take(complementary && band == 1 ? 0 : fft_length);
        for (std::size_t& at : transforms)
            at = take(fft_length);
        for (std::size_t& at : products)
            at = take(fft_length);
        for (std::size_t& at : tails)
            at = take(block_length);
        withheld = take(2 * std::size_t(block_length));
        values = next + line_values;
    }
};

double* first_line(void* block)
{
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t line = 64;
    return reinterpret_cast<double*>((address + line - 1) / line * line);
}

}  // namespace

bool Crossover::prepare(const CrossoverKernels& kernels)
{
    if (!kernels.designed())
        return false;
    const CrossoverParameters& parameters = kernels.parameters();
    const BankGeometry geometry = bank_geometry(parameters);
    if (!geometry.buildable() || geometry.kernel_span != kernels.length())
        return false;
    const std::uint32_t block_length = geometry.block_length;
    const std::uint32_t fft_length = 2 * block_length;
    const bool complementary = parameters.adjust;
    const Layout layout(block_length, complementary);

    // The work areas first and the block of arrays last: once that is had nothing can fail,
    // and a failure before it leaves the old bank and stream whole (every growth keeps its
    // contents, and the old tables stay valid for the old length).
    if (!index_area_.secure_elements<std::int32_t>(index_area_size(fft_length)) ||
        !trig_table_.secure_elements<double>(scrambled_trig_table_size(fft_length)) ||
        !arena_.secure_elements<double>(layout.values))
        return false;
    base_ = first_line(arena_.data());
    std::copy(std::begin(layout.spectra), std::end(layout.spectra), spectrum_at_);
    std::copy(std::begin(layout.transforms), std::end(layout.transforms), transform_at_);
    std::copy(std::begin(layout.products), std::end(layout.products), product_at_);
    std::copy(std::begin(layout.tails), std::end(layout.tails), tail_at_);
    withheld_at_ = layout.withheld;

    // Each kernel, zero-padded to the transform's length, transformed in place: the spectra
    // the filter design's own transform gives (design_crossover), value for value, in the
    // scrambled order, which the block spectra share and the inverse transforms take back. A
    // kernel spans at most the block, so the padded forward applies.
    std::int32_t* const index_area = index_area_.as<std::int32_t>();
    index_area[0] = 0;  // the transform builds its tables for this length at its first call
    for (int band = 0; band < band_count; ++band) {
        if (complementary && band == 1)
            continue;
        double* const spectrum = array(spectrum_at_[band]);
        std::copy(kernels.kernel(band), kernels.kernel(band) + kernels.length(), spectrum);
        std::fill(spectrum + kernels.length(), spectrum + fft_length, 0.0);
        real_dft_scrambled_padded(static_cast<int>(fft_length), spectrum, index_area, trig_table_.as<double>());
    }

    parameters_ = parameters;
    rate_ = kernels.rate();
    block_length_ = block_length;
    fft_length_ = fft_length;
    kernel_span_ = geometry.kernel_span;
    common_delay_ = geometry.common_delay;
    complementary_ = complementary;
    reset();
    return true;
}

const double* Crossover::spectrum(int band) const
{
    if (!prepared() || (complementary_ && band == 1))
        return nullptr;
    return array(spectrum_at_[band]);
}

std::size_t Crossover::memory_bytes() const
{
    return arena_.size() + index_area_.size() + trig_table_.size();
}

void Crossover::reset()
{
    withheld_ = 0;
    audio_since_reset_ = false;
    if (base_ != nullptr)
        for (std::size_t at : tail_at_)
            std::fill(array(at), array(at) + block_length_, 0.0);
}

std::uint64_t Crossover::output_frames(std::uint64_t frames) const
{
    if (block_length_ == 0)
        return 0;
    return (withheld_ + frames) / block_length_ * block_length_;
}

std::uint64_t Crossover::process(const double* stereo, double* bands, std::uint64_t frames)
{
    if (!prepared() || frames == 0)
        return 0;
    const std::uint32_t block = block_length_;
    double* const withheld = array(withheld_at_);
    audio_since_reset_ = true;
    std::uint64_t written = 0;
    auto output_at = [&](std::uint64_t frame) {
        return bands == nullptr ? nullptr : bands + band_channels * frame;
    };

    // The withheld frames are completed to a block first; whole blocks of the rest are
    // convolved where they lie; what is left is withheld.
    if (withheld_ != 0) {
        const auto taken = static_cast<std::uint32_t>(std::min<std::uint64_t>(block - withheld_, frames));
        std::memcpy(withheld + 2 * std::size_t(withheld_), stereo, 2 * std::size_t(taken) * sizeof(double));
        withheld_ += taken;
        stereo += 2 * std::size_t(taken);
        frames -= taken;
        if (withheld_ < block)
            return 0;
        convolve_block(withheld, output_at(0));
        written = block;
        withheld_ = 0;
    }
    for (; frames >= block; frames -= block) {
        convolve_block(stereo, output_at(written));
        stereo += 2 * std::size_t(block);
        written += block;
    }
    if (frames != 0) {
        std::memcpy(withheld, stereo, 2 * std::size_t(frames) * sizeof(double));
        withheld_ = static_cast<std::uint32_t>(frames);
    }
    return written;
}

std::uint64_t Crossover::drain_frames() const
{
    if (!audio_since_reset_ || block_length_ == 0)
        return 0;
    const std::uint64_t owed = std::uint64_t(withheld_) + kernel_span_ - 1;
    return (owed + block_length_ - 1) / block_length_ * block_length_;
}

std::uint64_t Crossover::drain(double* bands)
{
    const std::uint64_t frames = drain_frames();
    if (frames != 0) {
        // The withheld frames, then silence: the first block holds both, the rest silence only.
        double* const withheld = array(withheld_at_);
        std::fill(withheld + 2 * std::size_t(withheld_), withheld + 2 * std::size_t(block_length_), 0.0);
        for (std::uint64_t written = 0; written < frames; written += block_length_) {
            convolve_block(withheld, bands == nullptr ? nullptr : bands + band_channels * written);
            if (written == 0)
                std::fill(withheld, withheld + 2 * std::size_t(withheld_), 0.0);
        }
    }
    reset();
    return frames;
}

void Crossover::convolve_block(const double* stereo, double* frames)
{
    const std::uint32_t length = fft_length_;
    const std::uint32_t block = block_length_;
    std::int32_t* const index_area = index_area_.as<std::int32_t>();
    double* const trig_table = trig_table_.as<double>();
    double* const left = array(transform_at_[0]);
    double* const right = array(transform_at_[1]);
    const double* const block_spectra[stereo_channels] = {left, right};
    // Every band channel's product, in output order; the low band's take the place of the
    // block spectra they are formed from.
    double* products[band_channels] = {left, right};
    for (int output = stereo_channels; output < band_channels; ++output)
        products[output] = array(product_at_[output - stereo_channels]);
    double* tails[band_channels];
    for (int output = 0; output < band_channels; ++output)
        tails[output] = array(tail_at_[output]);
    const BlockPasses& passes = block_passes();

    // The bands convolved: all three, or low and high with the mid their complement.
    const int convolved_bands = complementary_ ? 2 : band_count;
    const int convolved[band_count] = {0, complementary_ ? 2 : 1, 2};
    const double* spectra[band_count];
    double* convolved_products[band_channels];
    for (int i = 0; i < convolved_bands; ++i) {
        spectra[i] = array(spectrum_at_[convolved[i]]);
        for (int channel = 0; channel < stereo_channels; ++channel)
            convolved_products[2 * i + channel] = products[output_channel(convolved[i], channel)];
    }

    // The inverse transform returns fft_length/2 times the signal.
    passes.load(stereo, 2.0 / length, left, right, block);
    // The blocks padded to the transform's length: the second halves are taken as zero.
    real_dft_scrambled_padded(static_cast<int>(length), left, index_area, trig_table);
    real_dft_scrambled_padded(static_cast<int>(length), right, index_area, trig_table);
    // Values 0 and 1 are the real DC and half-rate terms, not a complex number: kept aside, as
    // the low band's products overwrite them, and multiplied as reals.
    const double edges[stereo_channels][2] = {{left[0], left[1]}, {right[0], right[1]}};
    passes.multiply(spectra, block_spectra, convolved_products, convolved_bands, length);
    for (int i = 0; i < convolved_bands; ++i)
        for (int channel = 0; channel < stereo_channels; ++channel) {
            double* const product = convolved_products[2 * i + channel];
            product[0] = spectra[i][0] * edges[channel][0];
            product[1] = spectra[i][1] * edges[channel][1];
        }
    for (int i = 0; i < 2 * convolved_bands; ++i)
        real_dft_scrambled(static_cast<int>(length), -1, convolved_products[i], index_area, trig_table);

    if (complementary_) {
        // The mid kernel is the impulse at common_delay behind the mid delay, minus the low
        // and high frames behind it: the low band's response shifted by its delay's distance
        // from the mid delay, and the high band's likewise.
        const auto& delays = parameters_.delays;
        const std::uint32_t input_delay = common_delay_ + delays[1];
        const auto low_shift = static_cast<std::int32_t>(std::int64_t(delays[0]) - delays[1]);
        const auto high_shift = static_cast<std::int32_t>(std::int64_t(delays[2]) - delays[1]);
        const double* const low[stereo_channels] = {products[output_channel(0, 0)], products[output_channel(0, 1)]};
        const double* const high[stereo_channels] = {products[output_channel(2, 0)], products[output_channel(2, 1)]};
        double* const mid[stereo_channels] = {products[output_channel(1, 0)], products[output_channel(1, 1)]};
        passes.complement(stereo, block, input_delay, low, low_shift, high, high_shift, mid, length);
    }
    passes.add_and_interleave(tails, products, unit_gains, frames, block);
}

}  // namespace tessivane
