// The crossover: the filter bank for a rate and the block convolution by overlap-add.
//
// Per block: one pass loads both channels (damaged samples as 0, the inverse transform's
// 2/N2 folded in), two forward transforms of the blocks padded with zeros (the padding taken
// as zero, neither written by the load nor read by the transform), which leave the spectra in
// the scrambled order of real_dft_scrambled, one pass forms the products of the convolved
// bands (the lowest band's over the block spectra), their inverse transforms (2 × (bands − 1)
// with the tie, 2 × bands without), with the tie one pass that forms the complement band of
// both channels from the input and the other bands, and one pass that adds the tails,
// interleaves the 2 × bands channels into the output at unit gain and keeps the new tails. N2
// is a power of two, so the folded scale changes no rounding.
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
constexpr double unit_gains[most_bands] = {1.0, 1.0, 1.0, 1.0};

}  // namespace

namespace {

constexpr std::size_t line_values = 64 / sizeof(double);

// The layout of a bank's arrays in one block (see Crossover's members), for `bands` bands.
struct Layout {
    std::size_t spectra[most_bands] = {};
    std::size_t transforms[stereo_channels] = {};
    std::size_t products[most_band_channels - stereo_channels] = {};
    std::size_t tails[most_band_channels] = {};
    std::size_t withheld = 0;
    std::size_t values = 0;  // in all, with a line to spare for the alignment of the first

    // `formed`: the band formed as the complement, which has no spectrum; -1 for none.
    Layout(std::uint32_t block_length, int bands, int formed)
    {
        const std::size_t fft_length = 2 * std::size_t(block_length);
        const int channels = stereo_channels * bands;
        std::size_t next = 0;
        // Each array on lines of its own, one line on from the last in its page.
        const auto take = [&](std::size_t count) {
            const std::size_t at = next;
            next += (count + line_values - 1) / line_values * line_values + line_values;
            return at;
        };
        for (int band = 0; band < bands; ++band)
            spectra[band] = take(band == formed ? 0 : fft_length);
        for (std::size_t& at : transforms)
            at = take(fft_length);
        for (int i = 0; i < channels - stereo_channels; ++i)
            products[i] = take(fft_length);
        for (int output = 0; output < channels; ++output)
            tails[output] = take(block_length);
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
    if (!kernels.designed() || !valid_band_count(kernels.bands()))
        return false;
    // The block: the smallest power of two not below the kernels' span, by the one rule.
    const BankGeometry bank = bank_geometry(kernels.layout());
    const std::uint32_t span = kernels.length();
    if (span == 0 || !bank.buildable())
        return false;
    const std::uint32_t block = bank.block_length;
    const std::uint32_t fft_length = 2 * block;
    const int bands = kernels.bands();
    const int formed = kernels.complement();
    const Layout layout(block, bands, formed);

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
    for (int band = 0; band < bands; ++band) {
        if (band == formed)
            continue;
        double* const spectrum = array(spectrum_at_[band]);
        std::copy(kernels.kernel(band), kernels.kernel(band) + kernels.length(), spectrum);
        std::fill(spectrum + kernels.length(), spectrum + fft_length, 0.0);
        real_dft_scrambled_padded(static_cast<int>(fft_length), spectrum, index_area, trig_table_.as<double>());
    }

    parameters_ = kernels.parameters();
    layout_ = kernels.layout();
    rate_ = kernels.rate();
    block_length_ = block;
    fft_length_ = fft_length;
    kernel_span_ = span;
    common_delay_ = kernels.common_delay();
    bands_ = bands;
    channels_ = stereo_channels * bands;
    complement_ = formed;
    reset();
    return true;
}

const double* Crossover::spectrum(int band) const
{
    if (!prepared() || band < 0 || band >= bands_ || band == complement_)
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
        for (int output = 0; output < channels_; ++output)
            std::fill(array(tail_at_[output]), array(tail_at_[output]) + block_length_, 0.0);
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
        return bands == nullptr ? nullptr : bands + std::size_t(channels_) * frame;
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
            convolve_block(withheld, bands == nullptr ? nullptr : bands + std::size_t(channels_) * written);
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
    const int bands = bands_;
    const int channels = channels_;
    std::int32_t* const index_area = index_area_.as<std::int32_t>();
    double* const trig_table = trig_table_.as<double>();
    double* const left = array(transform_at_[0]);
    double* const right = array(transform_at_[1]);
    const double* const block_spectra[stereo_channels] = {left, right};
    // Every band channel's product, in output order; the lowest band's (never the complement)
    // take the place of the block spectra they are formed from.
    double* products[most_band_channels] = {left, right};
    for (int output = stereo_channels; output < channels; ++output)
        products[output] = array(product_at_[output - stereo_channels]);
    double* tails[most_band_channels];
    for (int output = 0; output < channels; ++output)
        tails[output] = array(tail_at_[output]);
    const BlockPasses& passes = block_passes();

    // The bands convolved: all of them, or all but the complement.
    int convolved_bands = 0;
    int convolved[most_bands];
    for (int band = 0; band < bands; ++band)
        if (band != complement_)
            convolved[convolved_bands++] = band;
    const double* spectra[most_bands];
    double* convolved_products[most_band_channels];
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
    // the lowest band's products overwrite them, and multiplied as reals.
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

    if (complement_ >= 0) {
        // The complement kernel is the impulse at common_delay behind the complement's delay,
        // minus every other band's frame behind its own: each other band's response shifted by
        // its delay's distance from the complement's delay, lowest band first.
        const auto& delays = layout_.delays;
        const std::uint32_t input_delay = common_delay_ + delays[std::size_t(complement_)];
        ComplementTerm terms[most_complement_terms];
        for (int i = 0; i < convolved_bands; ++i) {
            const int band = convolved[i];
            terms[i].channel[0] = products[output_channel(band, 0)];
            terms[i].channel[1] = products[output_channel(band, 1)];
            terms[i].shift = static_cast<std::int32_t>(std::int64_t(delays[std::size_t(band)]) -
                                                       delays[std::size_t(complement_)]);
        }
        double* const formed[stereo_channels] = {products[output_channel(complement_, 0)],
                                                 products[output_channel(complement_, 1)]};
        passes.complement(stereo, block, input_delay, terms, convolved_bands, formed, length);
    }
    passes.add_and_interleave(tails, products, unit_gains, bands, frames, block);
}

}  // namespace tessivane
