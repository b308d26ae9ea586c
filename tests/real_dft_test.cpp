// real_dft against the defining sums, evaluated directly in long double.
#include "dsp/real_dft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dsp/real_dft_paths.h"

namespace tessivane {
namespace {

constexpr int largest_length = 65536;
// Up to this length every bin (and every inverse sample) is checked; above it a random subset.
constexpr int fully_checked_length = 4096;
constexpr int checked_bins_above = 300;

// Work areas of exactly the sizes the callers allocate.
struct WorkAreas {
    explicit WorkAreas(int n) : index(index_area_size(n)), trig(trig_table_size(n)) {}
    std::vector<std::int32_t> index;
    std::vector<double> trig;
};

std::vector<double> random_signal(int n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x)
        v = uniform(generator);
    return x;
}

std::vector<double> transformed(std::vector<double> data, int direction)
{
    WorkAreas work(static_cast<int>(data.size()));
    work.index[0] = 0;
    real_dft(static_cast<int>(data.size()), direction, data.data(), work.index.data(), work.trig.data());
    return data;
}

// cos(2πj/n) and sin(2πj/n) in long double for j = 0 … n−1, so that a direct sum over j costs
// table look-ups only; the reference shares nothing with the transform.
struct DirectReference {
    explicit DirectReference(int n) : n(n), cosine(n), sine(n)
    {
        const long double two_pi = 6.283185307179586476925286766559L;
        for (int j = 0; j < n; ++j) {
            cosine[j] = std::cos(two_pi * j / n);
            sine[j] = std::sin(two_pi * j / n);
        }
    }

    // R[k], I[k] of the forward definition.
    void bin(const std::vector<double>& x, int k, long double& re, long double& im) const
    {
        re = 0;
        im = 0;
        for (int j = 0; j < n; ++j) {
            const int phase = static_cast<int>((static_cast<long long>(j) * k) % n);
            re += x[j] * cosine[phase];
            im += x[j] * sine[phase];
        }
    }

    // y[j] of the inverse definition from a packed spectrum.
    long double sample(const std::vector<double>& packed, int j) const
    {
        long double y = (packed[0] + packed[1] * ((j & 1) ? -1.0L : 1.0L)) / 2;
        for (int k = 1; k < n / 2; ++k) {
            const int phase = static_cast<int>((static_cast<long long>(j) * k) % n);
            y += packed[2 * k] * cosine[phase] + packed[2 * k + 1] * sine[phase];
        }
        return y;
    }

    int n;
    std::vector<long double> cosine;
    std::vector<long double> sine;
};

// The indices to check at length n: all of 0 … count−1 up to fully_checked_length, else the
// ends and the middle plus random ones.
std::vector<int> checked_indices(int n, int count)
{
    std::vector<int> indices;
    if (n <= fully_checked_length) {
        for (int i = 0; i < count; ++i)
            indices.push_back(i);
        return indices;
    }
    indices = {0, 1, 2, n / 4 - 1, n / 4, n / 4 + 1, count - 2, count - 1};
    std::mt19937 generator(static_cast<unsigned>(n));
    std::uniform_int_distribution<int> any(0, count - 1);
    for (int i = 0; i < checked_bins_above; ++i)
        indices.push_back(any(generator));
    return indices;
}

// The tolerance on the rms error relative to the rms of the exact result. A length-n transform
// is log2(n/2) radix-2 levels of the complex pass plus the real pass, log2 n levels in all. Each
// level adds to every value a rounding error of about one unit of the last place: an addition
// rounds once (ε/2), a product by a factor rounds about twice more and the factor itself is
// rounded (≤ ε/2 each), so ε per level is generous for rms errors. The errors of the levels add
// at most linearly, giving ε·log2 n; they add in rms like a random walk in practice, so the
// measured errors sit far below the bound, while one wrong factor or sign shows as an error of
// order one.
double tolerance(int n)
{
    const double epsilon = std::numeric_limits<double>::epsilon();
    return epsilon * std::max(1.0, std::log2(static_cast<double>(n)));
}

double forward_rms_error(const DirectReference& reference, const std::vector<double>& x,
                         const std::vector<double>& spectrum)
{
    const int n = reference.n;
    long double error = 0;
    long double energy = 0;
    for (const int k : checked_indices(n, n / 2 + 1)) {
        long double re;
        long double im;
        reference.bin(x, k, re, im);
        const double got_re = k == 0 ? spectrum[0] : k == n / 2 ? spectrum[1] : spectrum[2 * k];
        const double got_im = (k == 0 || k == n / 2) ? 0.0 : spectrum[2 * k + 1];
        error += (got_re - re) * (got_re - re) + (got_im - im) * (got_im - im);
        energy += re * re + im * im;
    }
    return static_cast<double>(std::sqrt(error / energy));
}

TEST(RealDft, ForwardMatchesTheDefiningSumsAtEveryLength)
{
    for (int n = 2; n <= largest_length; n *= 2) {
        const std::vector<double> x = random_signal(n, 1000u + n);
        const double error = forward_rms_error(DirectReference(n), x, transformed(x, 1));
        std::printf("forward  n = %6d  rms relative error %.3g (%.2f eps), bound %.2f eps\n", n, error,
                    error / std::numeric_limits<double>::epsilon(),
                    tolerance(n) / std::numeric_limits<double>::epsilon());
        RecordProperty("forward_rms_error_" + std::to_string(n), std::to_string(error));
        EXPECT_LE(error, tolerance(n)) << "n = " << n;
    }
}

TEST(RealDft, InverseMatchesTheDefiningSumsAtEveryLength)
{
    for (int n = 2; n <= largest_length; n *= 2) {
        const DirectReference reference(n);
        const std::vector<double> packed = random_signal(n, 2000u + n);
        const std::vector<double> y = transformed(packed, -1);
        long double error = 0;
        long double energy = 0;
        for (const int j : checked_indices(n, n)) {
            const long double exact = reference.sample(packed, j);
            error += (y[j] - exact) * (y[j] - exact);
            energy += exact * exact;
        }
        const double rms = static_cast<double>(std::sqrt(error / energy));
        std::printf("inverse  n = %6d  rms relative error %.3g (%.2f eps)\n", n, rms,
                    rms / std::numeric_limits<double>::epsilon());
        RecordProperty("inverse_rms_error_" + std::to_string(n), std::to_string(rms));
        EXPECT_LE(rms, tolerance(n)) << "n = " << n;
    }
}

TEST(RealDft, ForwardThenInverseGivesHalfTheLengthTimesTheInput)
{
    for (int n = 2; n <= largest_length; n *= 2) {
        const std::vector<double> x = random_signal(n, 3000u + n);
        const std::vector<double> y = transformed(transformed(x, 1), -1);
        double error = 0;
        for (int j = 0; j < n; ++j) {
            const double e = y[j] / (n / 2) - x[j];
            error += e * e;
        }
        // Two transforms, each within tolerance; the input's rms is about 1/sqrt(3).
        EXPECT_LE(std::sqrt(error / n), 2 * tolerance(n)) << "n = " << n;
    }
}

// Each instruction-set path of the machine, not only the one real_dft chose, against the
// direct sums.
TEST(RealDft, EveryAvailablePathMatchesTheDefiningSums)
{
    std::vector<const real_dft_paths::Path*> paths = {&real_dft_paths::baseline::path};
#if TESSIVANE_AVX2_PATHS
    if (real_dft_paths::avx2::supported())
        paths.push_back(&real_dft_paths::avx2::path);
#endif
    for (const real_dft_paths::Path* path : paths) {
        for (int n = 8; n <= 16384; n *= 2) {
            WorkAreas work(n);
            std::vector<double> scratch(n);
            work.index[0] = 0;
            real_dft(n, 1, scratch.data(), work.index.data(), work.trig.data());  // builds the tables

            const std::vector<double> x = random_signal(n, 4000u + n);
            std::vector<double> data = x;
            path->forward(n, data.data(), work.index.data() + 2, work.trig.data());
            EXPECT_LE(forward_rms_error(DirectReference(n), x, data), tolerance(n))
                << "n = " << n << ", path " << (path - paths[0]);
            path->inverse(n, data.data(), work.index.data() + 2, work.trig.data());
            double error = 0;
            for (int j = 0; j < n; ++j)
                error += (data[j] / (n / 2) - x[j]) * (data[j] / (n / 2) - x[j]);
            EXPECT_LE(std::sqrt(error / n), 2 * tolerance(n)) << "n = " << n;
        }
    }
}

// The engine's scrambled pair on each path: its forward is real_dft's spectrum, value for
// value, in the order scrambled_position gives, and its inverse takes that order back to the
// defining sums of the inverse.
TEST(RealDft, ScrambledPairIsThePlainSpectrumReorderedOnEveryPath)
{
    std::vector<const real_dft_paths::Path*> paths = {&real_dft_paths::baseline::path};
#if TESSIVANE_AVX2_PATHS
    if (real_dft_paths::avx2::supported())
        paths.push_back(&real_dft_paths::avx2::path);
#endif
    for (const real_dft_paths::Path* path : paths) {
        for (int n = 64; n <= largest_length; n *= 2) {
            std::vector<std::int32_t> index(index_area_size(n));
            std::vector<double> trig(scrambled_trig_table_size(n));
            std::vector<double> scratch(n);
            index[0] = 0;
            real_dft_scrambled(n, 1, scratch.data(), index.data(), trig.data());  // builds the tables
            const std::string where = "n = " + std::to_string(n) + ", path " + std::to_string(path - paths[0]);

            const std::vector<double> x = random_signal(n, 6000u + n);
            std::vector<double> plain = x;
            path->forward(n, plain.data(), index.data() + 2, trig.data());
            std::vector<double> scrambled = x;
            path->forward_scrambled(n, scrambled.data(), trig.data(), trig.data() + n / 2);
            std::vector<bool> taken(n, false);
            int differing = 0;
            for (int i = 0; i < n; ++i) {
                const auto at = scrambled_position(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(i));
                ASSERT_LT(at, static_cast<std::uint32_t>(n)) << where;
                EXPECT_FALSE(taken[at]) << where << ", value " << i;
                taken[at] = true;
                differing += scrambled[at] != plain[i];
            }
            EXPECT_EQ(differing, 0) << where;

            // The padded forward of a half-filled frame, its second half not read: the same
            // values as the full forward of the frame with that half zero.
            std::vector<double> half = x;
            std::fill(half.begin() + n / 2, half.end(), 0.0);
            std::vector<double> padded = x;
            std::fill(padded.begin() + n / 2, padded.end(), std::numeric_limits<double>::quiet_NaN());
            path->forward_scrambled(n, half.data(), trig.data(), trig.data() + n / 2);
            path->forward_scrambled_padded(n, padded.data(), trig.data(), trig.data() + n / 2);
            int padded_differing = 0;
            for (int i = 0; i < n; ++i)
                padded_differing += padded[i] != half[i];
            EXPECT_EQ(padded_differing, 0) << where;

            const DirectReference reference(n);
            const std::vector<double> packed = random_signal(n, 7000u + n);
            std::vector<double> y(n);
            for (int i = 0; i < n; ++i)
                y[scrambled_position(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(i))] = packed[i];
            path->inverse_scrambled(n, y.data(), trig.data(), trig.data() + n / 2);
            long double error = 0;
            long double energy = 0;
            for (const int j : checked_indices(n, n)) {
                const long double exact = reference.sample(packed, j);
                error += (y[j] - exact) * (y[j] - exact);
                energy += exact * exact;
            }
            EXPECT_LE(static_cast<double>(std::sqrt(error / energy)), tolerance(n)) << where;
        }
    }
}

// Below 64 the scrambled pair is real_dft itself; the two share work areas without either
// rebuilding the other's tables wrongly.
TEST(RealDft, ScrambledPairAndPlainTransformShareWorkAreas)
{
    for (const int n : {8, 32, 64, 1024}) {
        std::vector<std::int32_t> index(index_area_size(n));
        std::vector<double> trig(scrambled_trig_table_size(n));
        index[0] = 0;
        const std::vector<double> x = random_signal(n, 8000u + n);
        for (int round = 0; round < 2; ++round) {
            std::vector<double> plain = x;
            real_dft(n, 1, plain.data(), index.data(), trig.data());
            std::vector<double> scrambled = x;
            real_dft_scrambled(n, 1, scrambled.data(), index.data(), trig.data());
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(scrambled[scrambled_position(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(i))],
                          plain[i])
                    << "n = " << n << ", value " << i;
            real_dft_scrambled(n, -1, scrambled.data(), index.data(), trig.data());
            for (int j = 0; j < n; ++j)
                ASSERT_NEAR(scrambled[j] / (n / 2), x[j], 4 * tolerance(n)) << "n = " << n;
            std::vector<double> half = x;
            std::fill(half.begin() + n / 2, half.end(), 0.0);
            std::vector<double> padded = x;
            real_dft(n, 1, half.data(), index.data(), trig.data());
            real_dft_scrambled_padded(n, padded.data(), index.data(), trig.data());
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(padded[scrambled_position(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(i))],
                          half[i])
                    << "n = " << n << ", value " << i;
        }
    }
}

struct ExactCase {
    const char* name;
    int direction;
    std::vector<double> input;
    std::vector<double> expected;
};

TEST(RealDft, ShortLengthsGiveTheExactValues)
{
    const ExactCase cases[] = {
        {"n = 2 forward", 1, {3.0, 5.0}, {8.0, -2.0}},
        {"n = 2 inverse", -1, {8.0, -2.0}, {3.0, 5.0}},
        {"n = 4 forward", 1, {1.0, 2.0, 3.0, 4.0}, {10.0, -2.0, -2.0, -2.0}},
        {"n = 4 inverse", -1, {10.0, -2.0, -2.0, -2.0}, {2.0, 4.0, 6.0, 8.0}},
        {"direction 0 is forward", 0, {1.0, 2.0, 3.0, 4.0}, {10.0, -2.0, -2.0, -2.0}},
        {"n = 8 impulse", 1, {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 1, 0, 1, 0}},
        {"n = 8 constant", 1, {1, 1, 1, 1, 1, 1, 1, 1}, {8, 0, 0, 0, 0, 0, 0, 0}},
        {"n = 8 alternating", 1, {1, -1, 1, -1, 1, -1, 1, -1}, {0, 8, 0, 0, 0, 0, 0, 0}},
    };
    for (const ExactCase& c : cases) {
        std::vector<double> data = c.input;
        WorkAreas work(static_cast<int>(data.size()));
        work.index[0] = 0;
        real_dft(static_cast<int>(data.size()), c.direction, data.data(), work.index.data(), work.trig.data());
        for (std::size_t i = 0; i < data.size(); ++i)
            EXPECT_NEAR(data[i], c.expected[i], 1e-15) << c.name << ", element " << i;
    }
}

TEST(RealDft, UnitImpulseGivesAFlatRealSpectrum)
{
    for (const int n : {16, 64, 1024, 8192}) {
        std::vector<double> x(n, 0.0);
        x[0] = 1.0;
        const std::vector<double> spectrum = transformed(x, 1);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(spectrum[i], (i < 2 || i % 2 == 0) ? 1.0 : 0.0, 1e-15) << "n = " << n << ", element " << i;
    }
}

TEST(RealDft, SineOfTheFirstBinAppearsWithAPlusSign)
{
    const long double two_pi = 6.283185307179586476925286766559L;
    for (const int n : {8, 64, 1024, 8192}) {
        std::vector<double> x(n);
        for (int j = 0; j < n; ++j)
            x[j] = static_cast<double>(std::sin(two_pi * j / n));
        const std::vector<double> spectrum = transformed(x, 1);
        const double rounding = n * tolerance(n);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(spectrum[i], i == 3 ? n / 2.0 : 0.0, rounding) << "n = " << n << ", element " << i;
    }
}

// Products of two spectra, element by element in the packing, are the spectrum of the circular
// convolution.
TEST(RealDft, ProductOfSpectraIsTheCircularConvolution)
{
    for (const int n : {8, 64, 4096}) {
        const std::vector<double> a = random_signal(n, 5000u + n);
        const std::vector<double> b = random_signal(n, 6000u + n);
        std::vector<double> product = transformed(a, 1);
        const std::vector<double> spectrum_b = transformed(b, 1);
        product[0] *= spectrum_b[0];
        product[1] *= spectrum_b[1];
        for (int k = 1; k < n / 2; ++k) {
            const double re = product[2 * k] * spectrum_b[2 * k] - product[2 * k + 1] * spectrum_b[2 * k + 1];
            const double im = product[2 * k] * spectrum_b[2 * k + 1] + product[2 * k + 1] * spectrum_b[2 * k];
            product[2 * k] = re;
            product[2 * k + 1] = im;
        }
        const std::vector<double> convolution = transformed(product, -1);
        for (int j = 0; j < n; ++j) {
            long double exact = 0;
            for (int i = 0; i < n; ++i)
                exact += static_cast<long double>(a[i]) * b[(j - i + n) % n];
            EXPECT_NEAR(convolution[j] * 2.0 / n, static_cast<double>(exact), 4 * std::sqrt(n) * tolerance(n))
                << "n = " << n << ", sample " << j;
        }
    }
}

// One pair of work areas carried through calls of changing length, as the callers use them.
class RealDftSharedAreas : public ::testing::Test {
protected:
    RealDftSharedAreas() : work(largest_length) {}

    // A forward transform of length n on the shared work areas, checked against the direct sums.
    void expect_correct_forward(int n, bool zero_first)
    {
        const std::vector<double> x = random_signal(n, 7000u + n);
        std::vector<double> data = x;
        if (zero_first)
            work.index[0] = 0;
        real_dft(n, 1, data.data(), work.index.data(), work.trig.data());
        EXPECT_LE(forward_rms_error(DirectReference(n), x, data), tolerance(n)) << "n = " << n;
        EXPECT_EQ(work.index[0], n / 4);
    }

    WorkAreas work;
};

TEST_F(RealDftSharedAreas, ZeroInElementZeroRebuildsOnADropAndARiseOfLength)
{
    expect_correct_forward(4096, true);
    expect_correct_forward(256, true);
    expect_correct_forward(4096, true);
    expect_correct_forward(2048, true);
    expect_correct_forward(16384, true);
}

TEST_F(RealDftSharedAreas, ChangeOfLengthRebuildsWithoutAZero)
{
    expect_correct_forward(4096, true);
    expect_correct_forward(2048, false);
    expect_correct_forward(8192, false);
}

TEST_F(RealDftSharedAreas, TablesKeptForTheSameLengthAreReused)
{
    const int n = 2048;
    const std::vector<double> x = random_signal(n, 8000u);
    const std::vector<double> fresh = transformed(x, 1);
    work.index[0] = 0;
    for (int call = 0; call < 8; ++call) {
        std::vector<double> data = x;
        real_dft(n, 1, data.data(), work.index.data(), work.trig.data());
        EXPECT_EQ(data, fresh) << "call " << call;
        EXPECT_EQ(work.index[0], n / 4);
        std::vector<double> back = fresh;
        real_dft(n, -1, back.data(), work.index.data(), work.trig.data());
        EXPECT_EQ(back, transformed(fresh, -1)) << "call " << call;
    }
}

TEST(RealDft, TwoThreadsTransformAtOnceWithTheirOwnAreas)
{
    const int lengths[2] = {4096, 1024};
    std::vector<double> expected[2];
    std::vector<double> got[2];
    for (int t = 0; t < 2; ++t) {
        expected[t] = random_signal(lengths[t], 9000u + t);
        for (int round = 0; round < 50; ++round) {
            expected[t] = transformed(transformed(expected[t], 1), -1);
            for (double& v : expected[t])
                v *= 2.0 / lengths[t];
        }
    }
    auto worker = [&](int t) {
        WorkAreas work(lengths[t]);
        std::vector<double> data = random_signal(lengths[t], 9000u + t);
        work.index[0] = 0;
        for (int round = 0; round < 50; ++round) {
            real_dft(lengths[t], 1, data.data(), work.index.data(), work.trig.data());
            real_dft(lengths[t], -1, data.data(), work.index.data(), work.trig.data());
            for (double& v : data)
                v *= 2.0 / lengths[t];
        }
        got[t] = data;
    };
    std::thread first(worker, 0);
    std::thread second(worker, 1);
    first.join();
    second.join();
    EXPECT_EQ(got[0], expected[0]);
    EXPECT_EQ(got[1], expected[1]);
}

}  // namespace
}  // namespace tessivane
