// An independent model of the crossover for the tests: the delayed kernels from the design
// formulas in long double, direct-form convolution, and which samples leave a stream and when.
// It shares no code with the engine.
#ifndef TESSIVANE_TESTS_CROSSOVER_MODEL_H
#define TESSIVANE_TESTS_CROSSOVER_MODEL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace model {

using Real = long double;

struct Settings {
    std::int32_t taps[3] = {901, 701, 301};
    std::int32_t delays[3] = {0, 0, 0};
    std::int32_t cross_low = 300, cross_mid_low = 300, cross_mid_high = 2000, cross_high = 2000;
    std::int32_t adjust = 1;
};

// What a filter bank built at `rate` holds, derived from the settings as the engine must.
struct Bank {
    std::uint32_t rate = 0;
    std::uint64_t taps[3] = {};
    std::uint64_t delays[3] = {};
    std::uint64_t span = 0;         // largest taps + largest delay
    std::uint64_t span_centre = 0;  // (largest taps - 1) / 2
    std::uint64_t block = 0;        // smallest power of two not below span
    std::vector<Real> kernels[3];   // delayed kernels, `span` long
};

inline Real bessel_i0(Real x)
{
    Real sum = 1, term = 1;
    for (int k = 1; k <= 30; ++k) {
        term *= (x / 2) / k;
        sum += term * term;
    }
    return sum;
}

inline Bank build_bank(const Settings& s, std::uint32_t rate)
{
    const Real pi = 3.14159265358979323846264338327950288L;
    Bank bank;
    bank.rate = rate;
    std::uint64_t largest_taps = 0, largest_delay = 0;
    for (int b = 0; b < 3; ++b) {
        const std::uint64_t taps = std::uint64_t(std::clamp(s.taps[b], 1, 65535));
        const std::uint64_t delay = std::uint64_t(std::clamp(s.delays[b], 0, 44100));
        bank.taps[b] = (taps * rate / 44100) | 1;
        bank.delays[b] = delay * rate / 44100;
        largest_taps = std::max(largest_taps, bank.taps[b]);
        largest_delay = std::max(largest_delay, bank.delays[b]);
    }
    bank.span = largest_taps + largest_delay;
    bank.span_centre = (largest_taps - 1) / 2;
    bank.block = 1;
    while (bank.block < bank.span)
        bank.block *= 2;

    const Real fs = rate;
    // Every edge is read through 0 … fs/2.
    const auto edge = [fs](Real hz) { return std::min<Real>(std::max<Real>(hz, 0), fs / 2); };
    const Real f_low = edge(s.adjust == 1 ? s.cross_mid_low : s.cross_low);
    const Real f_high = edge(s.adjust == 1 ? s.cross_mid_high : s.cross_high);
    const Real f_lower = edge(s.cross_mid_low), f_upper = edge(s.cross_mid_high);
    const Real beta = 0.1102L * (144 - 8.7L);
    const Real i0_beta = bessel_i0(beta);
    std::vector<Real> frames[3];
    for (int b = 0; b < 3; ++b) {
        frames[b].assign(largest_taps, 0);
        const std::int64_t m = std::int64_t(bank.taps[b]);
        const std::int64_t q = (m - 1) / 2;
        for (std::int64_t i = 0; i < m; ++i) {
            const Real d = Real(i - q);
            Real w = 1;
            if (m > 1) {
                const Real r = 1 - 2 * Real(i) / Real(m - 1);
                w = bessel_i0(beta * std::sqrt(std::max<Real>(0, 1 - r * r))) / i0_beta;
            }
            Real h;
            if (b == 0)
                h = i == q ? 2 * f_low / fs : std::sin(2 * pi * f_low * d / fs) / (pi * d);
            else if (b == 1)
                h = i == q ? 2 * (f_upper - f_lower) / fs
                           : 2 / (pi * d) * std::cos(pi * (f_lower + f_upper) * d / fs) *
                                 std::sin(pi * (f_upper - f_lower) * d / fs);
            else {
                const Real l = 1 - 2 * f_high / fs;
                const Real sign = ((i + q) % 2 == 0) ? 1 : -1;
                h = i == q ? l : sign * std::sin(pi * l * d) / (pi * d);
            }
            frames[b][std::size_t(std::int64_t(bank.span_centre) - q + i)] = w * h;
        }
    }
    if (s.adjust == 1)
        for (std::uint64_t j = 0; j < largest_taps; ++j)
            frames[1][j] = (j == bank.span_centre ? 1 : 0) - frames[0][j] - frames[2][j];
    for (int b = 0; b < 3; ++b) {
        bank.kernels[b].assign(bank.span, 0);
        std::copy(frames[b].begin(), frames[b].end(), bank.kernels[b].begin() + std::ptrdiff_t(bank.delays[b]));
    }
    return bank;
}

// Output sample `index` of band `band` for one channel of `input` (zero beyond its end).
inline Real convolve_at(const std::vector<Real>& kernel, const std::vector<double>& input, std::uint64_t index)
{
    Real sum = 0;
    const std::uint64_t first = index + 1 > kernel.size() ? index + 1 - kernel.size() : 0;
    for (std::uint64_t j = first; j <= index && j < input.size(); ++j)
        sum += Real(input[j]) * kernel[index - j];
    return sum;
}

// A stream since its last reset: the stereo input it has taken, and how much has left.
struct Stream {
    Bank bank;
    std::vector<double> left, right;
    std::uint64_t emitted = 0;

    void reset()
    {
        left.clear();
        right.clear();
        emitted = 0;
    }

    // Six interleaved channels for output positions emitted … emitted + count - 1.
    std::vector<double> output(std::uint64_t count, const double gains[3])
    {
        std::vector<double> frames(6 * count);
        for (int b = 0; b < 3; ++b)
            for (std::uint64_t i = 0; i < count; ++i) {
                frames[6 * i + 2 * b] = double(gains[b] * convolve_at(bank.kernels[b], left, emitted + i));
                frames[6 * i + 2 * b + 1] = double(gains[b] * convolve_at(bank.kernels[b], right, emitted + i));
            }
        emitted += count;
        return frames;
    }
};

}  // namespace model

#endif
