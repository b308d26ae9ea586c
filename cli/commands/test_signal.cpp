#include "cli/commands/test_signal.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessivane {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double sweep_start_hz = 20.0;
constexpr double sweep_end_hz = 20000.0;
constexpr double sweep_amplitude = 0.5;  // -6 dBFS
constexpr double fade_seconds = 0.02;
constexpr double noise_rms = 0.125;      // about -18 dBFS
constexpr double noise_peak_limit = 0.95;
constexpr double shared_noise = 0.6;     // how much of each channel's noise is common to both

// xorshift64*: small, fast and the same everywhere.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    // Uniform in [-1, 1).
    double next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        const std::uint64_t bits = (state_ * 0x2545F4914F6CDD1DULL) >> 11;
        return static_cast<double>(bits) / 4503599627370496.0 - 1.0;
    }

private:
    std::uint64_t state_;
};

// Voss-McCartney pink noise: rows of white noise, row r renewed every 2^r samples; their sum
// has a spectrum falling about 3 dB per octave.
class PinkNoise {
public:
    explicit PinkNoise(std::uint64_t seed) : random_(seed)
    {
        for (double& row : rows_)
            row = random_.next();
    }
    double next()
    {
        ++counter_;
        // The lowest set bit of the counter picks the row to renew.
        int row = 0;
        while (row + 1 < rows && ((counter_ >> row) & 1u) == 0)
            ++row;
        rows_[row] = random_.next();
        double sum = random_.next();
        for (double value : rows_)
            sum += value;
        return sum / (rows + 1);
    }

private:
    static constexpr int rows = 16;
    Random random_;
    std::array<double, rows> rows_{};
    std::uint64_t counter_ = 0;
};

}  // namespace

std::vector<double> make_test_signal(std::uint32_t rate, double seconds)
{
    const std::size_t total = static_cast<std::size_t>(seconds * rate);
    const std::size_t sweep_length = total / 2;
    std::vector<double> out(total * 2, 0.0);

    // Exponential sweep: phase = 2π f0 T / ln(f1/f0) · (e^{t ln(f1/f0) / T} - 1).
    const double end_hz = std::min(sweep_end_hz, 0.45 * rate);
    const double duration = static_cast<double>(sweep_length) / rate;
    const double growth = std::log(end_hz / sweep_start_hz);
    const std::size_t fade = static_cast<std::size_t>(fade_seconds * rate);
    for (std::size_t i = 0; i < sweep_length; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double phase = 2.0 * pi * sweep_start_hz * duration / growth * (std::exp(t * growth / duration) - 1.0);
        double envelope = 1.0;
        if (i < fade)
            envelope = static_cast<double>(i) / fade;
        else if (sweep_length - i < fade)
            envelope = static_cast<double>(sweep_length - i) / fade;
        out[2 * i] = out[2 * i + 1] = sweep_amplitude * envelope * std::sin(phase);
    }

    PinkNoise common(0x7E55A11E);
    PinkNoise left(0x1EF7);
    PinkNoise right(0x919A7);
    std::vector<double> noise(2 * (total - sweep_length));
    double power = 0.0;
    for (std::size_t i = 0; i < noise.size() / 2; ++i) {
        const double shared = common.next();
        noise[2 * i] = shared_noise * shared + (1.0 - shared_noise) * left.next();
        noise[2 * i + 1] = shared_noise * shared + (1.0 - shared_noise) * right.next();
        power += noise[2 * i] * noise[2 * i] + noise[2 * i + 1] * noise[2 * i + 1];
    }
    const double rms = noise.empty() ? 0.0 : std::sqrt(power / noise.size());
    const double scale = rms > 0.0 ? noise_rms / rms : 0.0;
    for (std::size_t i = 0; i < noise.size(); ++i)
        out[2 * sweep_length + i] = std::clamp(noise[i] * scale, -noise_peak_limit, noise_peak_limit);
    return out;
}

}  // namespace tessivane
