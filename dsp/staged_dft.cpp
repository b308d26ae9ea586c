// Decimation in time over real spectra. With E and O the transforms of length L of a
// sequence's even and odd samples and W = e^{+2πi/(2L)}, the sequence's transform of length
// 2L is X[k] = E[k] + W^k·O[k]; since E and O are of real sequences, X[L − k] =
// conj(E[k] − W^k·O[k]), so one pass over k = 0 … L/2 of the two packed spectra writes the
// whole packed X. Backwards, E[k] = (X[k] + conj(X[L − k]))/2 and O[k] = (X[k] −
// conj(X[L − k]))/(2W^k); leaving out the halves keeps real_dft's inverse scaling, n/2.
#include "dsp/staged_dft.h"

#include <algorithm>
#include <cmath>

#include "dsp/real_dft.h"

namespace tessivane {

namespace {

constexpr double two_pi = 6.283185307179586;

std::uint32_t reversed_bits(std::uint32_t value, std::uint32_t bits)
{
    std::uint32_t reversed = 0;
    for (std::uint32_t b = 0; b < bits; ++b)
        reversed |= ((value >> b) & 1u) << (bits - 1 - b);
    return reversed;
}

double log2_of(std::uint32_t n)
{
    double bits = 0;
    while ((std::uint32_t(1) << static_cast<int>(bits)) < n)
        bits += 1;
    return bits;
}

}  // namespace

namespace {

// The leaf length and the passes over it for a transform of length n.
void split_of(std::uint32_t n, std::uint32_t& leaf, std::uint32_t& depth)
{
    leaf = std::min(n, StagedDft::largest_leaf);
    depth = 0;
    while ((leaf << depth) < n)
        ++depth;
}

}  // namespace

std::uint32_t StagedDft::steps_for(std::uint32_t n)
{
    std::uint32_t leaf = 0, depth = 0;
    split_of(n, leaf, depth);
    const std::uint32_t leaves = std::uint32_t(1) << depth;
    return leaves + depth * leaves;
}

bool StagedDft::reserve(std::uint32_t n)
{
    std::uint32_t leaf = 0, depth = 0;
    split_of(n, leaf, depth);
    bool ok = index_area_.secure_elements<std::int32_t>(index_area_size(leaf)) &&
              trig_table_.secure_elements<double>(trig_table_size(leaf));
    if (depth > 0)
        ok = ok && twiddles_.secure_elements<double>(n / 2) && scratch_[0].secure_elements<double>(n) &&
             scratch_[1].secure_elements<double>(n);
    return ok;
}

void StagedDft::set_length(std::uint32_t n)
{
    split_of(n, leaf_, depth_);
    n_ = n;
    leaves_ = std::uint32_t(1) << depth_;
    // A pass writes n values; a step of it writes one leaf's worth.
    chunks_per_pass_ = leaves_;
    index_area_.as<std::int32_t>()[0] = 0;
    if (depth_ > 0) {
        double* const twiddles = twiddles_.as<double>();
        for (std::uint32_t k = 0; k < n / 4; ++k) {
            twiddles[2 * k] = std::cos(two_pi * k / n);
            twiddles[2 * k + 1] = std::sin(two_pi * k / n);
        }
    }
}

double StagedDft::step_cost(std::uint32_t step) const
{
    if (step < leaves_)
        return 2.5 * leaf_ * log2_of(leaf_) + leaf_;
    return 3.0 * leaf_;
}

// The forward passes ping-pong between the scratch arrays, the last writing into data: the
// leaves lie in scratch 0, pass p (1 … d) reads the previous pass's array.
double* StagedDft::forward_target(double* data, std::uint32_t pass)
{
    return pass == depth_ ? data : scratch_[pass % 2].as<double>();
}

// Backwards, pass p (d … 1) writes scratch 0 for odd p and scratch 1 for even, so that pass 1
// leaves the leaves' spectra in scratch 0.
double* StagedDft::inverse_target(std::uint32_t pass) { return scratch_[(pass + 1) % 2].as<double>(); }

void StagedDft::combine(const double* from, double* to, std::uint32_t pass, std::uint32_t chunk)
{
    // Pairs of spectra of length L = m·2^(pass−1) into spectra of 2L; the chunk covers one
    // leaf's worth of output: a range of k in one pair.
    const std::uint32_t half = leaf_ << (pass - 1);  // L
    const std::uint32_t pairs = n_ / (2 * half);
    const std::uint32_t chunks_per_pair = chunks_per_pass_ / pairs;
    const std::uint32_t pair = chunk / chunks_per_pair;
    const std::uint32_t span = half / 2 / chunks_per_pair;  // values of k per chunk
    const std::uint32_t k_first = (chunk % chunks_per_pair) * span;
    const std::uint32_t k_end = k_first + span;
    const double* const e = from + std::size_t(pair) * 2 * half;
    const double* const o = e + half;
    double* const x = to + std::size_t(pair) * 2 * half;
    const double* const twiddles = twiddles_.as<double>();
    const std::uint32_t stride = n_ / (2 * half);
    for (std::uint32_t k = k_first; k < k_end; ++k) {
        if (k == 0) {
            x[0] = e[0] + o[0];
            x[1] = e[0] - o[0];
            // W^(L/2) = i, and E[L/2], O[L/2] are real.
            x[half] = e[1];
            x[half + 1] = o[1];
            continue;
        }
        const double wr = twiddles[2 * std::size_t(k) * stride];
        const double wi = twiddles[2 * std::size_t(k) * stride + 1];
        const double er = e[2 * k], ei = e[2 * k + 1];
        const double orr = o[2 * k], oi = o[2 * k + 1];
        const double tr = wr * orr - wi * oi;
        const double ti = wr * oi + wi * orr;
        x[2 * k] = er + tr;
        x[2 * k + 1] = ei + ti;
        x[2 * (half - k)] = er - tr;
        x[2 * (half - k) + 1] = ti - ei;
    }
}

void StagedDft::split(const double* from, double* to, std::uint32_t pass, std::uint32_t chunk)
{
    const std::uint32_t half = leaf_ << (pass - 1);
    const std::uint32_t pairs = n_ / (2 * half);
    const std::uint32_t chunks_per_pair = chunks_per_pass_ / pairs;
    const std::uint32_t pair = chunk / chunks_per_pair;
    const std::uint32_t span = half / 2 / chunks_per_pair;
    const std::uint32_t k_first = (chunk % chunks_per_pair) * span;
    const std::uint32_t k_end = k_first + span;
    const double* const x = from + std::size_t(pair) * 2 * half;
    double* const e = to + std::size_t(pair) * 2 * half;
    double* const o = e + half;
    const double* const twiddles = twiddles_.as<double>();
    const std::uint32_t stride = n_ / (2 * half);
    for (std::uint32_t k = k_first; k < k_end; ++k) {
        if (k == 0) {
            e[0] = x[0] + x[1];
            o[0] = x[0] - x[1];
            e[1] = 2.0 * x[half];
            o[1] = 2.0 * x[half + 1];
            continue;
        }
        const double wr = twiddles[2 * std::size_t(k) * stride];
        const double wi = twiddles[2 * std::size_t(k) * stride + 1];
        const double ar = x[2 * k], ai = x[2 * k + 1];
        const double br = x[2 * (half - k)], bi = -x[2 * (half - k) + 1];
        e[2 * k] = ar + br;
        e[2 * k + 1] = ai + bi;
        const double dr = ar - br, di = ai - bi;
        // (d_r + i·d_i)·conj(W^k)
        o[2 * k] = dr * wr + di * wi;
        o[2 * k + 1] = di * wr - dr * wi;
    }
}

void StagedDft::forward_step(const TransformInput& input, double* data, std::uint32_t step)
{
    std::int32_t* const index_area = index_area_.as<std::int32_t>();
    double* const trig_table = trig_table_.as<double>();
    if (step < leaves_) {
        // Leaf `step` is the subsequence x[rev(step) + 2^d·j]; without passes it is x itself,
        // transformed where it is to go.
        double* const leaf = depth_ == 0 ? data : scratch_[0].as<double>() + std::size_t(step) * leaf_;
        const std::uint32_t offset = reversed_bits(step, depth_);
        for (std::uint32_t j = 0; j < leaf_; ++j) {
            const std::uint64_t i = offset + (std::uint64_t(j) << depth_);
            leaf[j] = i < input.count ? input.scale * input.values[(input.first + i) & input.mask] : 0.0;
        }
        real_dft(static_cast<int>(leaf_), 1, leaf, index_area, trig_table);
        return;
    }
    const std::uint32_t pass = (step - leaves_) / chunks_per_pass_ + 1;
    const std::uint32_t chunk = (step - leaves_) % chunks_per_pass_;
    const double* const from = pass == 1 ? scratch_[0].as<double>() : forward_target(data, pass - 1);
    combine(from, forward_target(data, pass), pass, chunk);
}

void StagedDft::inverse_step(double* data, std::uint32_t step)
{
    std::int32_t* const index_area = index_area_.as<std::int32_t>();
    double* const trig_table = trig_table_.as<double>();
    const std::uint32_t pass_steps = depth_ * chunks_per_pass_;
    if (step < pass_steps) {
        const std::uint32_t pass = depth_ - step / chunks_per_pass_;
        const std::uint32_t chunk = step % chunks_per_pass_;
        const double* const from = pass == depth_ ? data : inverse_target(pass + 1);
        split(from, inverse_target(pass), pass, chunk);
        return;
    }
    const std::uint32_t leaf_index = step - pass_steps;
    if (depth_ == 0) {
        real_dft(static_cast<int>(leaf_), -1, data, index_area, trig_table);
        return;
    }
    double* const leaf = scratch_[0].as<double>() + std::size_t(leaf_index) * leaf_;
    real_dft(static_cast<int>(leaf_), -1, leaf, index_area, trig_table);
    const std::uint32_t offset = reversed_bits(leaf_index, depth_);
    for (std::uint32_t j = 0; j < leaf_; ++j)
        data[offset + (std::size_t(j) << depth_)] = leaf[j];
}

std::size_t StagedDft::memory_bytes() const
{
    return index_area_.size() + trig_table_.size() + twiddles_.size() + scratch_[0].size() + scratch_[1].size();
}

}  // namespace tessivane
