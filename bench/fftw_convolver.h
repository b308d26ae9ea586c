// The block convolution of a filter bank written over FFTW, the baseline the benchmarks compare
// the project's own engines with. It convolves all three bands, the mid too, whatever the tie:
// per block two r2c and six c2r transforms, the algorithm the block engine ran before it formed
// the complementary mid from the other two.
#ifndef TESSIVANE_BENCH_FFTW_CONVOLVER_H
#define TESSIVANE_BENCH_FFTW_CONVOLVER_H

#include <fftw3.h>

#include <algorithm>
#include <cstdint>

#include "dsp/bands.h"
#include "dsp/block_passes.h"
#include "dsp/crossover_kernels.h"

namespace tessivane {

// The block convolution over FFTW, from interleaved stereo to six interleaved channels, with
// the core's own passes for the six products and the overlap-add with the gains
// (block_passes.h), so that it differs from the core's former algorithm in its transforms and
// in nothing else done per block. Its kernel spectra are FFTW's r2c of the bank's kernels
// zero-padded to 2N, with the 1/(2N) of c2r∘r2c folded in. All its arrays
// lie one after the other in one block from FFTW's allocator, each on a cache line of its
// own: allocated one by one, they fall where the allocator puts them, and some placements made
// it up to 1.6 times slower on the machine this was written on.
class FftwConvolver {
public:
    FftwConvolver(const CrossoverKernels& bank, std::uint32_t block_length)
        : block_(block_length), length_(2 * block_), bins_(block_ + 1)
    {
        const std::size_t real_array = aligned_doubles(length_);
        const std::size_t complex_array = aligned_doubles(2 * bins_);
        const std::size_t total = 2 * real_array + (2 + band_count + band_channels) * complex_array +
                                  2 * band_channels * real_array;
        arena_ = fftw_alloc_real(total);
        std::fill(arena_, arena_ + total, 0.0);
        double* next = arena_;
        auto take = [&next](std::size_t values) {
            double* const array = next;
            next += values;
            return array;
        };
        for (double*& input : inputs_)
            input = take(real_array);
        for (double*& spectrum : spectra_)
            spectrum = take(complex_array);
        for (double*& kernel : kernels_)
            kernel = take(complex_array);
        for (double*& product : products_)
            product = take(complex_array);
        for (double*& result : results_)
            result = take(real_array);
        for (double*& tail : tails_)
            tail = take(real_array);

        const double scale = 1.0 / length_;
        for (int band = 0; band < band_count; ++band) {
            double* const frame = inputs_[0];
            std::fill(frame, frame + length_, 0.0);
            std::copy(bank.kernel(band), bank.kernel(band) + bank.length(), frame);
            const fftw_plan plan =
                fftw_plan_dft_r2c_1d(int(length_), frame, reinterpret_cast<fftw_complex*>(kernels_[band]), FFTW_ESTIMATE);
            fftw_execute(plan);
            fftw_destroy_plan(plan);
            for (std::uint32_t value = 0; value < 2 * bins_; ++value)
                kernels_[band][value] *= scale;
        }
        for (int channel = 0; channel < 2; ++channel)
            forward_[channel] = fftw_plan_dft_r2c_1d(int(length_), inputs_[channel],
                                                     reinterpret_cast<fftw_complex*>(spectra_[channel]), FFTW_MEASURE);
        for (int output = 0; output < band_channels; ++output)
            inverse_[output] = fftw_plan_dft_c2r_1d(int(length_), reinterpret_cast<fftw_complex*>(products_[output]),
                                                    results_[output], FFTW_MEASURE);
        // Planning with FFTW_MEASURE wrote over the arrays.
        for (double* input : inputs_)
            std::fill(input, input + length_, 0.0);
        reset();
    }
    ~FftwConvolver()
    {
        for (fftw_plan plan : forward_)
            fftw_destroy_plan(plan);
        for (fftw_plan plan : inverse_)
            fftw_destroy_plan(plan);
        fftw_free(arena_);
    }
    FftwConvolver(const FftwConvolver&) = delete;
    FftwConvolver& operator=(const FftwConvolver&) = delete;

    std::uint32_t block_length() const { return block_; }

    void reset()
    {
        for (double* tail : tails_)
            std::fill(tail, tail + block_, 0.0);
    }

    // `samples` (a multiple of the block length) stereo samples into 6 × `samples` values.
    void process(const double* stereo, std::uint32_t samples, double* frames, const double gains[band_count])
    {
        const BlockPasses& passes = block_passes();
        for (std::uint32_t start = 0; start < samples; start += block_) {
            const double* const source = stereo + 2 * std::size_t(start);
            double* const left = inputs_[0];
            double* const right = inputs_[1];
            // The second halves stay zero: r2c leaves its input as it was.
            for (std::uint32_t m = 0; m < block_; ++m) {
                left[m] = source[2 * m];
                right[m] = source[2 * m + 1];
            }
            fftw_execute(forward_[0]);
            fftw_execute(forward_[1]);
            // The DC and half-rate bins are complex numbers here, with imaginary parts 0.
            passes.multiply(kernels_, spectra_, products_, band_count, 2 * bins_);
            for (fftw_plan plan : inverse_)
                fftw_execute(plan);
            passes.add_and_interleave(tails_, results_, gains, band_count, frames + band_channels * std::size_t(start),
                                      block_);
        }
    }

private:
    // Values of an array of `count` doubles rounded up to whole cache lines.
    static std::size_t aligned_doubles(std::size_t count)
    {
        constexpr std::size_t line = 64 / sizeof(double);
        return (count + line - 1) / line * line;
    }

    std::uint32_t block_;
    std::uint32_t length_;
    std::uint32_t bins_;
    double* arena_ = nullptr;
    double* inputs_[2] = {};
    double* spectra_[2] = {};
    double* kernels_[band_count] = {};
    double* products_[band_channels] = {};
    double* results_[band_channels] = {};
    double* tails_[band_channels] = {};
    fftw_plan forward_[2] = {};
    fftw_plan inverse_[band_channels] = {};
};

}  // namespace tessivane

#endif
