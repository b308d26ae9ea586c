// Stand-in: direct convolution, the partitioned engine replaces it.
#include "dsp/streaming_convolver.h"

#include <cstring>
#include <new>

#include "dsp/block_passes.h"

namespace tessivane {

struct StreamingConvolver::State {
    GrowableBuffer kernels[band_count];
    GrowableBuffer history[stereo_channels];  // 2 × length: each frame written twice
    std::uint32_t at = 0;
};

StreamingConvolver::StreamingConvolver() = default;
StreamingConvolver::~StreamingConvolver() { delete state_; }

bool StreamingConvolver::prepare(const CrossoverKernels& kernels, std::uint32_t)
{
    if (!kernels.designed())
        return false;
    if (state_ == nullptr)
        state_ = new (std::nothrow) State;
    if (state_ == nullptr)
        return false;
    const std::uint32_t length = kernels.length();
    bool ok = true;
    for (GrowableBuffer& k : state_->kernels)
        ok = ok && k.secure_elements<double>(length);
    for (GrowableBuffer& h : state_->history)
        ok = ok && h.secure_elements<double>(2 * std::uint64_t(length));
    if (!ok)
        return false;
    for (int b = 0; b < band_count; ++b)
        std::memcpy(state_->kernels[b].as<double>(), kernels.kernel(b), length * sizeof(double));
    rate_ = kernels.rate();
    length_ = length;
    common_delay_ = kernels.common_delay();
    reset();
    return true;
}

void StreamingConvolver::reset()
{
    position_ = 0;
    if (state_ == nullptr || length_ == 0)
        return;
    state_->at = 0;
    for (GrowableBuffer& h : state_->history)
        std::memset(h.data(), 0, 2 * std::size_t(length_) * sizeof(double));
}

void StreamingConvolver::process(const double* stereo, double* bands, std::uint32_t frames)
{
    if (!prepared())
        return;
    using block_passes_paths::audible_or_zero;
    using block_passes_paths::finite_or_zero;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The newest frame goes in front of the older ones, twice, so h[at … at + length) is contiguous.
        state_->at = state_->at == 0 ? length_ - 1 : state_->at - 1;
        for (int c = 0; c < stereo_channels; ++c) {
            double* h = state_->history[c].as<double>();
            const double x = audible_or_zero(stereo[2 * std::size_t(i) + c]);
            h[state_->at] = x;
            h[state_->at + length_] = x;
        }
        for (int b = 0; b < band_count; ++b) {
            const double* k = state_->kernels[b].as<double>();
            for (int c = 0; c < stereo_channels; ++c) {
                const double* h = state_->history[c].as<double>() + state_->at;
                double sum = 0.0;
                for (std::uint32_t j = 0; j < length_; ++j)
                    sum += k[j] * h[j];
                bands[band_channels * std::size_t(i) + output_channel(b, c)] = finite_or_zero(sum);
            }
        }
    }
    position_ += frames;
}

std::size_t StreamingConvolver::memory_bytes() const
{
    if (state_ == nullptr)
        return 0;
    std::size_t bytes = sizeof(State);
    for (const GrowableBuffer& k : state_->kernels)
        bytes += k.size();
    for (const GrowableBuffer& h : state_->history)
        bytes += h.size();
    return bytes;
}

}  // namespace tessivane
