// The crossover warnings' cost on the worker thread, against the per-sample cos and sin sum
// they replaced, at responses of n = 10^4, 10^5 and 10^6 samples (the LV2 plug-in passes a
// high-band kernel of up to about 10^6):
//   crossover_warnings   the whole rule (settings/crossover_warnings.h) on a response with no
//                        zero to skip: 33 magnitudes by the rotating phasor in long double;
//   per_sample_cos_sin   the same 33 magnitudes, each sample's cos and sin taken in double.
// A table of the ratios follows the run (medians when the run has repetitions).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/time_reporter.h"
#include "settings/crossover_warnings.h"

namespace {

constexpr std::uint32_t rate = 48000;
const int lengths[] = {10000, 100000, 1000000};

std::vector<double> random_response(std::size_t n)
{
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> response(n);
    for (double& x : response)
        x = uniform(generator);
    return response;
}

tessivane::BankSettings settings()
{
    tessivane::BankSettings s;
    s.taps = {901, 701, 31};
    s.cross_low = s.cross_mid_low = 300;
    s.cross_mid_high = s.cross_high = 2000;
    s.adjust = 1;
    return s;
}

void crossover_warnings(benchmark::State& state)
{
    const std::vector<double> response = random_response(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto warnings = tessivane::crossover_warnings(settings(), rate, response.data(), response.size(),
                                                      tessivane::SettingNames::lv2);
        benchmark::DoNotOptimize(warnings);
    }
}

void per_sample_cos_sin(benchmark::State& state)
{
    const std::vector<double> response = random_response(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        double largest = 0.0;
        for (int k = 0; k < 33; ++k) {
            const double step = 2.0 * M_PI * (1000.0 + 600.0 * k) / rate;
            double re = 0.0;
            double im = 0.0;
            for (std::size_t n = 0; n < response.size(); ++n) {
                re += response[n] * std::cos(step * static_cast<double>(n));
                im -= response[n] * std::sin(step * static_cast<double>(n));
            }
            largest = std::max(largest, std::hypot(re, im));
        }
        benchmark::DoNotOptimize(largest);
    }
}

BENCHMARK(crossover_warnings)->Arg(lengths[0])->Arg(lengths[1])->Arg(lengths[2])->Unit(benchmark::kMillisecond);
BENCHMARK(per_sample_cos_sin)->Arg(lengths[0])->Arg(lengths[1])->Arg(lengths[2])->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    tessivane::bench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%8s  %10s  %10s  %6s\n", "n", "rule_ms", "cos_sin_ms", "ratio");
    for (int n : lengths) {
        const auto ours = reporter.seconds.find({"crossover_warnings", n});
        const auto theirs = reporter.seconds.find({"per_sample_cos_sin", n});
        if (ours != reporter.seconds.end() && theirs != reporter.seconds.end())
            std::printf("%8d  %10.2f  %10.2f  %6.3f\n", n, ours->second * 1e3, theirs->second * 1e3,
                        ours->second / theirs->second);
    }
    benchmark::Shutdown();
    return 0;
}
