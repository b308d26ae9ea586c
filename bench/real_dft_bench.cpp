// real_dft forward and inverse beside FFTW's real-data transforms (r2c and c2r, double,
// FFTW_MEASURE, planned before timing) at n = 2^6 … 2^16, with a table of the time ratios
// printed after the run, and the block engine's scrambled pair (sfw, sin) beside the same.
// Medians are used when the run has repetitions, e.g.
//   real_dft_bench --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
// (the interleaving spreads a noisy machine's slow phases over all the benchmarks alike).
//
// Each transform runs again and again on its own buffers, in place for real_dft and from one
// buffer to the other for FFTW, without resetting the data between iterations: the values grow
// and may overflow, which costs nothing on SSE2 and AVX hardware (only subnormal operands do,
// and growing values produce none), while a copy per iteration would add to both sides.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "bench/time_reporter.h"
#include "dsp/real_dft.h"

namespace {

constexpr int shortest = 1 << 6;
constexpr int longest = 1 << 16;

// A buffer of doubles from FFTW's allocator, aligned as FFTW prefers, for both sides.
class AlignedDoubles {
public:
    explicit AlignedDoubles(std::size_t count) : data_(fftw_alloc_real(count))
    {
        std::mt19937 generator(7);
        std::uniform_real_distribution<double> uniform(-1.0, 1.0);
        for (std::size_t i = 0; i < count; ++i)
            data_[i] = uniform(generator);
    }
    ~AlignedDoubles() { fftw_free(data_); }
    AlignedDoubles(const AlignedDoubles&) = delete;
    AlignedDoubles& operator=(const AlignedDoubles&) = delete;
    double* get() const { return data_; }

private:
    double* data_;
};

using Transform = void (*)(int, int, double*, std::int32_t*, double*);

void run_real_dft(benchmark::State& state, int direction, Transform transform = tessivane::real_dft)
{
    const int n = static_cast<int>(state.range(0));
    AlignedDoubles data(n);
    std::vector<std::int32_t> index_area(tessivane::index_area_size(n));
    std::vector<double> trig_table(tessivane::scrambled_trig_table_size(n));
    index_area[0] = 0;
    transform(n, direction, data.get(), index_area.data(), trig_table.data());
    for (auto _ : state) {
        transform(n, direction, data.get(), index_area.data(), trig_table.data());
        benchmark::DoNotOptimize(data.get());
        benchmark::ClobberMemory();
    }
}

void real_dft_forward(benchmark::State& state) { run_real_dft(state, 1); }
void real_dft_inverse(benchmark::State& state) { run_real_dft(state, -1); }
// The block engine's pair, whose spectrum stays in the complex pass's order.
void scrambled_forward(benchmark::State& state) { run_real_dft(state, 1, tessivane::real_dft_scrambled); }
void scrambled_inverse(benchmark::State& state) { run_real_dft(state, -1, tessivane::real_dft_scrambled); }

void run_fftw(benchmark::State& state, bool forward)
{
    const int n = static_cast<int>(state.range(0));
    AlignedDoubles real(n);
    AlignedDoubles spectrum(n + 2);
    fftw_complex* const complex_spectrum = reinterpret_cast<fftw_complex*>(spectrum.get());
    const fftw_plan plan = forward ? fftw_plan_dft_r2c_1d(n, real.get(), complex_spectrum, FFTW_MEASURE)
                                   : fftw_plan_dft_c2r_1d(n, complex_spectrum, real.get(), FFTW_MEASURE);
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(real.get());
        benchmark::ClobberMemory();
    }
    fftw_destroy_plan(plan);
}

void fftw_r2c(benchmark::State& state) { run_fftw(state, true); }
void fftw_c2r(benchmark::State& state) { run_fftw(state, false); }

BENCHMARK(real_dft_forward)->RangeMultiplier(2)->Range(shortest, longest);
BENCHMARK(fftw_r2c)->RangeMultiplier(2)->Range(shortest, longest);
BENCHMARK(real_dft_inverse)->RangeMultiplier(2)->Range(shortest, longest);
BENCHMARK(fftw_c2r)->RangeMultiplier(2)->Range(shortest, longest);
BENCHMARK(scrambled_forward)->RangeMultiplier(2)->Range(shortest, longest);
BENCHMARK(scrambled_inverse)->RangeMultiplier(2)->Range(shortest, longest);


void print_ratios(const tessivane::bench::TimeReporter& reporter)
{
    const struct {
        const char* direction;
        const char* ours;
        const char* theirs;
    } pairs[] = {{"fwd", "real_dft_forward", "fftw_r2c"},
                 {"inv", "real_dft_inverse", "fftw_c2r"},
                 {"sfw", "scrambled_forward", "fftw_r2c"},
                 {"sin", "scrambled_inverse", "fftw_c2r"}};
    std::printf("\n%7s  %3s  %12s  %12s  %6s\n", "n", "dir", "ours_ns", "fftw_ns", "ratio");
    for (int n = shortest; n <= longest; n *= 2) {
        for (const auto& pair : pairs) {
            const auto ours = reporter.seconds.find({pair.ours, n});
            const auto theirs = reporter.seconds.find({pair.theirs, n});
            if (ours == reporter.seconds.end() || theirs == reporter.seconds.end())
                continue;
            std::printf("%7d  %3s  %12.1f  %12.1f  %6.3f\n", n, pair.direction, ours->second * 1e9,
                        theirs->second * 1e9, ours->second / theirs->second);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    tessivane::bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratios(reporter);
    benchmark::Shutdown();
    return 0;
}
