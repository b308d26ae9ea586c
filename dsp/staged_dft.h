// real_dft of a length n cut into steps of bounded work, so that the streaming engine can
// spread one long transform over many calls. Same packing and scaling as real_dft (forward
// unscaled, inverse n/2 times the signal); the values agree with real_dft's to rounding.
//
// A length above largest_leaf is split by decimation in time: the forward transform gathers
// the 2^d interleaved subsequences of length m = n/2^d (each a step: the gather and its own
// real_dft), then d passes each combine pairs of spectra into one of twice the length, each
// pass cut into steps of m values; the inverse runs the passes backwards and ends with the
// subsequences' inverse transforms, each scattered into place. A length up to largest_leaf is
// one step, real_dft itself.
//
// Memory: prepare takes the work areas and two scratch arrays of n; the steps never allocate.
// Threading: one transform at a time per object (the scratch is the object's).
#ifndef TESSIVANE_DSP_STAGED_DFT_H
#define TESSIVANE_DSP_STAGED_DFT_H

#include <cstddef>
#include <cstdint>

#include "dsp/growable_buffer.h"

namespace tessivane {

// Where a forward transform reads its n inputs: x[i] = scale × values[(first + i) & mask]
// for i < count, and 0 from count on (the zero padding of a partition).
struct TransformInput {
    const double* values = nullptr;
    std::uint32_t mask = ~std::uint32_t(0);
    std::uint64_t first = 0;
    std::uint32_t count = 0;
    double scale = 1.0;
};

class StagedDft {
public:
    static constexpr std::uint32_t largest_leaf = 4096;

    StagedDft() = default;
    StagedDft(const StagedDft&) = delete;
    StagedDft& operator=(const StagedDft&) = delete;

    // Takes the memory a transform of length n (a power of two from 2 on) needs, keeping the
    // length in use and its tables: false when it cannot be had.
    bool reserve(std::uint32_t n);
    // Makes n the length in use, in the memory reserve(n) took; never allocates.
    void set_length(std::uint32_t n);
    // Both.
    bool prepare(std::uint32_t n)
    {
        if (!reserve(n))
            return false;
        set_length(n);
        return true;
    }
    std::uint32_t length() const { return n_; }
    // Steps of one transform, the same in both directions; steps_for(n) of one of length n.
    std::uint32_t steps() const { return leaves_ + depth_ * chunks_per_pass_; }
    static std::uint32_t steps_for(std::uint32_t n);
    // About how many operations a step takes, for sharing out the work.
    double step_cost(std::uint32_t step) const;

    // Step `step` of the forward transform of `input` into `data` (n values, written by the
    // last step; the input may change only after the first leaves() steps have read it).
    void forward_step(const TransformInput& input, double* data, std::uint32_t step);
    // Step `step` of the inverse transform of `data` in place.
    void inverse_step(double* data, std::uint32_t step);

    std::size_t memory_bytes() const;

private:
    void combine(const double* from, double* to, std::uint32_t pass, std::uint32_t chunk);
    void split(const double* from, double* to, std::uint32_t pass, std::uint32_t chunk);
    double* forward_target(double* data, std::uint32_t pass);
    double* inverse_target(std::uint32_t pass);

    std::uint32_t n_ = 0;
    std::uint32_t leaf_ = 0;    // m
    std::uint32_t depth_ = 0;   // d
    std::uint32_t leaves_ = 0;  // 2^d
    std::uint32_t chunks_per_pass_ = 0;
    GrowableBuffer index_area_;
    GrowableBuffer trig_table_;
    GrowableBuffer twiddles_;  // (cos, sin)(2πk/n) for k < n/4
    GrowableBuffer scratch_[2];
};

}  // namespace tessivane

#endif
