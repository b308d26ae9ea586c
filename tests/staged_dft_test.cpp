// The staged transform against real_dft itself, forward and back, at lengths that are one
// step and lengths that are split into passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/real_dft.h"
#include "dsp/staged_dft.h"

using namespace tessivane;

namespace {

// Uses one set of buffers per length: the reference goes through real_dft in place, the staged
// transform then writes its own spectrum, and the inverse runs on that same spectrum.
TEST(StagedDft, AgreesWithRealDftBothWaysAtEveryLength)
{
    for (std::uint32_t n : {2u, 64u, 4096u, 8192u, 16384u, 65536u}) {
        std::mt19937_64 random(n);
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        // A ring of 2n values read from an offset that wraps, half of it zero padding.
        std::vector<double> ring(2 * std::size_t(n));
        for (double& x : ring)
            x = value(random);
        // For n = 64 the read starts at 101 and takes 33 values under mask 127, so it runs to the
        // ring's end and continues at indices 0 to 5. The mask works as a modulus because 2n is a
        // power of two.
        TransformInput input;
        input.values = ring.data();
        input.mask = 2 * n - 1;
        input.first = 3 * std::uint64_t(n) / 2 + 5;
        input.count = n / 2 + 1;
        input.scale = 0.25;

        std::vector<double> expected(n, 0.0);
        for (std::uint32_t i = 0; i < input.count && i < n; ++i)
            expected[i] = input.scale * ring[(input.first + i) & input.mask];
        // The scaled signal is copied here because real_dft overwrites expected, and the inverse
        // check still needs it.
        const std::vector<double> signal = expected;
        std::vector<std::int32_t> index_area(index_area_size(n));
        std::vector<double> trig_table(trig_table_size(n));
        index_area[0] = 0;
        real_dft(static_cast<int>(n), 1, expected.data(), index_area.data(), trig_table.data());

        StagedDft staged;
        ASSERT_TRUE(staged.prepare(n));
        // A value that no forward step writes stays NaN, which fails the comparison below.
        std::vector<double> spectrum(n, NAN);
        for (std::uint32_t step = 0; step < staged.steps(); ++step)
            staged.forward_step(input, spectrum.data(), step);
        double peak = 0;
        for (double x : expected)
            peak = std::max(peak, std::fabs(x));
        for (std::uint32_t j = 0; j < n; ++j)
            ASSERT_NEAR(spectrum[j], expected[j], 1e-14 * peak) << "forward, n " << n << ", value " << j;

        // The inverse is not normalised: it returns the signal times n / 2, so for n = 64 each
        // value comes back 32 times as large.
        for (std::uint32_t step = 0; step < staged.steps(); ++step)
            staged.inverse_step(spectrum.data(), step);
        for (std::uint32_t j = 0; j < n; ++j)
            ASSERT_NEAR(spectrum[j], 0.5 * n * signal[j], 1e-14 * n) << "inverse, n " << n << ", value " << j;
    }
}

TEST(StagedDft, LongLengthsAreCutIntoStepsOfOneLeaf)
{
    StagedDft staged;
    ASSERT_TRUE(staged.prepare(1u << 16));
    // 16 leaves of 4096 and four passes of 16 steps each.
    EXPECT_EQ(staged.steps(), 16u + 4 * 16);
    // Step 0 is a leaf, and it bounds the cost of the passes too.
    for (std::uint32_t step = 0; step < staged.steps(); ++step)
        EXPECT_LE(staged.step_cost(step), staged.step_cost(0));
    ASSERT_TRUE(staged.prepare(StagedDft::largest_leaf));
    EXPECT_EQ(staged.steps(), 1u);
}

}  // namespace
