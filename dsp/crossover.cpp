// The crossover: the filter bank for a rate and the block convolution by overlap-add.
//
// Per block: one pass loads both channels (damaged samples as 0, the inverse transform's
// 2/N2 folded in), two forward transforms, one pass forms all six products (the low band's
// over the block spectra), six inverse transforms, and one pass adds the tails, applies the
// gains, interleaves the six channels into the output and keeps the new tails. N2 is a power
// of two, so the folded scale changes no rounding.
//
// Why the transforms' circular convolution is the linear one: a block of N input samples
// convolved with a kernel frame of at most N values (N is at least the kernel span) has at
// most 2N − 1 nonzero values, so in a transform of N2 = 2N nothing wraps around; the first N
// of them complete the previous block's tail and the last N are the next block's.
#include "dsp/crossover.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/block_passes.h"
#include "dsp/crossover_design.h"
#include "dsp/parameter_limits.h"
#include "dsp/real_dft.h"

namespace tessivane {

namespace {

// A gain read through ±max_gain; one that is not finite counts as silence.
double limited_gain(double gain)
{
    if (!std::isfinite(gain))
        return 0.0;
    return std::clamp(gain, -max_gain, max_gain);
}

}  // namespace

bool Crossover::prepare(std::uint32_t rate, const CrossoverParameters& parameters)
{
    const BankGeometry geometry = bank_geometry(parameters);
    if (rate == 0 || !geometry.buildable())
        return false;
    const std::uint32_t block_length = geometry.block_length;
    const std::uint32_t fft_length = 2 * block_length;

    // Every growth keeps its contents, so a failure part way leaves the old bank and stream
    // whole; the spectra are written only by a design that succeeds.
    bool ok = true;
    for (GrowableBuffer& spectrum : spectra_)
        ok = ok && spectrum.secure_elements<double>(fft_length);
    for (GrowableBuffer& transform : transforms_)
        ok = ok && transform.secure_elements<double>(fft_length);
    for (GrowableBuffer& product : products_)
        ok = ok && product.secure_elements<double>(fft_length);
    for (GrowableBuffer& tail : tails_)
        ok = ok && tail.secure_elements<double>(block_length);
    ok = ok && withheld_input_.secure_elements<double>(2 * std::uint64_t(block_length));
    ok = ok && index_area_.secure_elements<std::int32_t>(index_area_size(fft_length));
    ok = ok && trig_table_.secure_elements<double>(trig_table_size(fft_length));
    const bool adjust = parameters.adjust;
    ok = ok && design_crossover(counted_taps(parameters.taps[0]), counted_taps(parameters.taps[1]),
                                counted_taps(parameters.taps[2]), limited_edge(parameters.low_edge, rate),
                                limited_edge(parameters.mid_low_edge, rate),
                                limited_edge(parameters.mid_high_edge, rate),
                                limited_edge(parameters.high_edge, rate), adjust ? 1 : 0, block_length,
                                rate, parameters.delays[0], parameters.delays[1], parameters.delays[2],
                                spectra_[0].as<double>(), spectra_[1].as<double>(), spectra_[2].as<double>());
    if (!ok)
        return false;

    parameters_ = parameters;
    rate_ = rate;
    block_length_ = block_length;
    fft_length_ = fft_length;
    kernel_span_ = geometry.kernel_span;
    common_delay_ = geometry.common_delay;
    index_area_.as<std::int32_t>()[0] = 0;  // the transform builds its tables for this length at its first call
    reset();
    return true;
}

std::size_t Crossover::memory_bytes() const
{
    std::size_t bytes = withheld_input_.size() + index_area_.size() + trig_table_.size();
    for (const GrowableBuffer& buffer : spectra_)
        bytes += buffer.size();
    for (const GrowableBuffer& buffer : transforms_)
        bytes += buffer.size();
    for (const GrowableBuffer& buffer : products_)
        bytes += buffer.size();
    for (const GrowableBuffer& buffer : tails_)
        bytes += buffer.size();
    return bytes;
}

void Crossover::reset()
{
    withheld_ = 0;
    audio_since_reset_ = false;
    for (GrowableBuffer& tail : tails_)
        if (tail.data() != nullptr)
            std::fill(tail.as<double>(), tail.as<double>() + block_length_, 0.0);
}

std::uint64_t Crossover::output_frames(std::uint64_t frames) const
{
    if (block_length_ == 0)
        return 0;
    return (withheld_ + frames) / block_length_ * block_length_;
}

std::uint64_t Crossover::process(const double* stereo, std::uint64_t frames, double* bands,
                                 const double gains[band_count])
{
    if (!prepared() || frames == 0)
        return 0;
    const double limited[band_count] = {limited_gain(gains[0]), limited_gain(gains[1]), limited_gain(gains[2])};
    const std::uint32_t block = block_length_;
    double* const withheld = withheld_input_.as<double>();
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
        convolve_block(withheld, output_at(0), limited);
        written = block;
        withheld_ = 0;
    }
    for (; frames >= block; frames -= block) {
        convolve_block(stereo, output_at(written), limited);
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

std::uint64_t Crossover::drain(double* bands, const double gains[band_count])
{
    const std::uint64_t frames = drain_frames();
    if (frames != 0) {
        const double limited[band_count] = {limited_gain(gains[0]), limited_gain(gains[1]),
                                            limited_gain(gains[2])};
        // The withheld frames, then silence: the first block holds both, the rest silence only.
        double* const withheld = withheld_input_.as<double>();
        std::fill(withheld + 2 * std::size_t(withheld_), withheld + 2 * std::size_t(block_length_), 0.0);
        for (std::uint64_t written = 0; written < frames; written += block_length_) {
            convolve_block(withheld, bands == nullptr ? nullptr : bands + band_channels * written, limited);
            if (written == 0)
                std::fill(withheld, withheld + 2 * std::size_t(withheld_), 0.0);
        }
    }
    reset();
    return frames;
}

void Crossover::convolve_block(const double* stereo, double* frames, const double gains[band_count])
{
    const std::uint32_t length = fft_length_;
    const std::uint32_t block = block_length_;
    std::int32_t* const index_area = index_area_.as<std::int32_t>();
    double* const trig_table = trig_table_.as<double>();
    double* const left = transforms_[0].as<double>();
    double* const right = transforms_[1].as<double>();
    const double* const block_spectra[stereo_channels] = {left, right};
    const double* const spectra[band_count] = {spectra_[0].as<double>(), spectra_[1].as<double>(),
                                               spectra_[2].as<double>()};
    // The low band's products take the place of the block spectra they are formed from.
    double* products[band_channels] = {left, right};
    for (int output = stereo_channels; output < band_channels; ++output)
        products[output] = products_[output - stereo_channels].as<double>();
    double* tails[band_channels];
    for (int output = 0; output < band_channels; ++output)
        tails[output] = tails_[output].as<double>();
    const BlockPasses& passes = block_passes();

    // The inverse transform returns fft_length/2 times the signal.
    passes.load(stereo, 2.0 / length, left, right, block);
    real_dft(static_cast<int>(length), 1, left, index_area, trig_table);
    real_dft(static_cast<int>(length), 1, right, index_area, trig_table);
    // Values 0 and 1 are the real DC and half-rate terms, not a complex number: kept aside, as
    // the low band's products overwrite them, and multiplied as reals.
    const double edges[stereo_channels][2] = {{left[0], left[1]}, {right[0], right[1]}};
    passes.multiply(spectra, block_spectra, products, length);
    for (int band = 0; band < band_count; ++band)
        for (int channel = 0; channel < stereo_channels; ++channel) {
            double* const product = products[output_channel(band, channel)];
            product[0] = spectra[band][0] * edges[channel][0];
            product[1] = spectra[band][1] * edges[channel][1];
        }
    for (double* product : products)
        real_dft(static_cast<int>(length), -1, product, index_area, trig_table);
    passes.add_and_interleave(tails, products, gains, frames, block);
}

}  // namespace tessivane
