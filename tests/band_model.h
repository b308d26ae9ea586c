// An independent model of a crossover of two, three or four bands for the tests: each band's
// filter from the design formulas written out in long double, the complement as the unit
// impulse minus the others, centred and delayed by hand, and direct-form convolution. It
// shares no code with the core.
//
// A speaker is given as the core's BandLayout is (taps and delays already at the rate, edges
// lowest first: band 0's upper, band 1's lower and upper, …, the highest band's lower); with the
// tie on, crossover k takes the edge of its pair on the complement band's side, a band under
// the complement's lower neighbour is the low-pass of its upper edge less the bands under it,
// and the complement band is the unit impulse less all the others.
#ifndef TESSIVANE_TESTS_BAND_MODEL_H
#define TESSIVANE_TESTS_BAND_MODEL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace band_model {

using Real = long double;

struct Speaker {
    int bands = 3;
    std::vector<double> edges;          // 2(bands − 1), Hz
    std::vector<std::uint32_t> taps;    // per band, at the rate
    std::vector<std::uint32_t> delays;  // per band, at the rate
    bool tie = false;
};

// Both edges of every crossover at crossovers[k].
inline Speaker crossover_speaker(int bands, const std::vector<double>& crossovers, std::vector<std::uint32_t> taps,
                                 std::vector<std::uint32_t> delays, bool tie)
{
    Speaker s;
    s.bands = bands;
    for (double f : crossovers) {
        s.edges.push_back(f);
        s.edges.push_back(f);
    }
    s.taps = std::move(taps);
    s.delays = std::move(delays);
    s.tie = tie;
    return s;
}

inline int complement_of(int bands) { return bands == 2 ? 1 : bands - 2; }

inline Real i0(Real x)
{
    Real sum = 1, term = 1;
    for (int k = 1; k <= 30; ++k) {
        term *= (x / 2) / k;
        sum += term * term;
    }
    return sum;
}

// One filter alone, `taps` long: 0 a low-pass below `upper`, 2 a high-pass above `lower`, 1 a
// band-pass between; every one the difference of ideal low-passes under a Kaiser window of
// 144 dB, edges limited to 0 … fs/2.
inline std::vector<Real> filter(int kind, std::uint32_t taps, Real lower, Real upper, Real fs)
{
    const Real pi = 3.14159265358979323846264338327950288L;
    const Real beta = 0.1102L * (144 - 8.7L);
    lower = std::clamp<Real>(lower, 0, fs / 2);
    upper = std::clamp<Real>(upper, 0, fs / 2);
    taps = std::max<std::uint32_t>(taps, 1);
    std::vector<Real> h(taps);
    const std::int64_t q = (std::int64_t(taps) - 1) / 2;
    for (std::int64_t i = 0; i < std::int64_t(taps); ++i) {
        Real w = 1;
        if (taps > 1) {
            const Real r = 1 - 2 * Real(i) / Real(taps - 1);
            w = i0(beta * std::sqrt(std::max<Real>(0, 1 - r * r))) / i0(beta);
        }
        const Real d = Real(i - q);
        const auto low_pass = [&](Real f) { return i == q ? 2 * f / fs : std::sin(2 * pi * f * d / fs) / (pi * d); };
        Real ideal;
        if (kind == 0)
            ideal = low_pass(upper);
        else if (kind == 2)
            ideal = (i == q ? 1 : 0) - low_pass(lower);
        else
            ideal = low_pass(upper) - low_pass(lower);
        h[std::size_t(i)] = w * ideal;
    }
    return h;
}

// Band b's edges as the model reads them.
inline Real lower_edge(const Speaker& s, int b)
{
    if (b == 0)
        return 0;
    const int k = b - 1;  // the crossover below band b
    if (!s.tie)
        return s.edges[std::size_t(2 * k + 1)];
    return complement_of(s.bands) > k ? s.edges[std::size_t(2 * k + 1)] : s.edges[std::size_t(2 * k)];
}
inline Real upper_edge(const Speaker& s, int b)
{
    if (b == s.bands - 1)
        return 0;
    const int k = b;  // the crossover above band b
    if (!s.tie)
        return s.edges[std::size_t(2 * k)];
    return complement_of(s.bands) > k ? s.edges[std::size_t(2 * k + 1)] : s.edges[std::size_t(2 * k)];
}

inline std::uint32_t span(const Speaker& s)
{
    std::uint32_t largest = 1;
    for (std::uint32_t t : s.taps)
        largest = std::max(largest, std::max<std::uint32_t>(t, 1));
    return largest;
}
inline std::uint32_t centre(const Speaker& s) { return (span(s) - 1) / 2; }
inline std::uint64_t length(const Speaker& s)
{
    return span(s) + *std::max_element(s.delays.begin(), s.delays.end());
}

// The kernels, each `length` long (at least length(s)): delay_b zeros, the band's frame of the
// largest tap count with its filter at the frame's centre, zeros.
inline std::vector<std::vector<Real>> kernels(const Speaker& s, std::uint32_t rate, std::uint64_t length)
{
    const int n = s.bands;
    const std::uint32_t frame = span(s);
    const std::uint32_t mid = centre(s);
    std::vector<std::vector<Real>> frames(std::size_t(n), std::vector<Real>(frame, 0));
    for (int b = 0; b < n; ++b) {
        const int kind = b == 0 ? 0 : b == n - 1 ? 2 : 1;
        const std::uint32_t taps = std::max<std::uint32_t>(s.taps[std::size_t(b)], 1);
        const std::vector<Real> h = filter(kind, taps, lower_edge(s, b), upper_edge(s, b), Real(rate));
        for (std::uint32_t i = 0; i < taps; ++i)
            frames[std::size_t(b)][mid - (taps - 1) / 2 + i] = h[i];
    }
    if (s.tie) {
        // A band under the complement's lower neighbour: the low-pass of its upper edge less
        // the bands under it (four ways' low band shares the sub band's slope at their edge).
        for (int b = 1; b < complement_of(n); ++b) {
            const std::uint32_t taps = std::max<std::uint32_t>(s.taps[std::size_t(b)], 1);
            const std::vector<Real> h = filter(0, taps, 0, upper_edge(s, b), Real(rate));
            std::vector<Real> low_pass(frame, 0);
            for (std::uint32_t i = 0; i < taps; ++i)
                low_pass[mid - (taps - 1) / 2 + i] = h[i];
            for (std::uint32_t j = 0; j < frame; ++j) {
                Real below = 0;
                for (int a = 0; a < b; ++a)
                    below += frames[std::size_t(a)][j];
                frames[std::size_t(b)][j] = low_pass[j] - below;
            }
        }
        const int c = complement_of(n);
        for (std::uint32_t j = 0; j < frame; ++j) {
            Real rest = 0;
            for (int b = 0; b < n; ++b)
                if (b != c)
                    rest += frames[std::size_t(b)][j];
            frames[std::size_t(c)][j] = (j == mid ? 1 : 0) - rest;
        }
    }
    std::vector<std::vector<Real>> out(std::size_t(n), std::vector<Real>(length, 0));
    for (int b = 0; b < n; ++b)
        std::copy(frames[std::size_t(b)].begin(), frames[std::size_t(b)].end(),
                  out[std::size_t(b)].begin() + std::ptrdiff_t(s.delays[std::size_t(b)]));
    return out;
}

// Direct-form convolution: output[t] = Σ_k kernel[k] · input[t − k] for t < output_length.
inline std::vector<Real> convolve(const std::vector<Real>& kernel, const std::vector<Real>& input,
                                  std::size_t output_length)
{
    std::vector<Real> out(output_length, 0);
    for (std::size_t t = 0; t < output_length; ++t) {
        Real sum = 0;
        const std::size_t first = t >= input.size() ? t - input.size() + 1 : 0;
        for (std::size_t k = first; k <= t && k < kernel.size(); ++k)
            sum += kernel[k] * input[t - k];
        out[t] = sum;
    }
    return out;
}

}  // namespace band_model

#endif
