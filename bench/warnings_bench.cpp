// The crossover warnings' cost on the worker thread, against the per-sample cos and sin sum
// they replaced, at responses of n = 10^4, 10^5 and 10^6 samples (the LV2 plug-in passes a
// high-band kernel of up to about 10^6):
//   crossover_warnings   the whole rule (settings/crossover_warnings.h) on a response with no
//                        zero to skip: 33 magnitudes by the rotating phasor in long double;
//   per_sample_cos_sin   the same 33 magnitudes, each sample's cos and sin taken in double.
// And the band reach rule (band_reach_warnings) on the bank's own kernels, against designing
// that bank (CrossoverKernels::design, which the worker does for every change anyway), at
// 44.1, 96 and 192 kHz:
//   bank_design            the three kernels of the bank;
//   reach_of_the_defaults  the rule on the defaults, which reach their edges: measured only;
//   reach_of_80_hz         the rule on a crossover at 80 Hz with the default taps: measured,
//                          warned of, and the taps that reach it searched for.
// Tables of the ratios follow the run (medians when the run has repetitions).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/time_reporter.h"
#include "dsp/crossover_kernels.h"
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

const int rates[] = {44100, 96000, 192000};

tessivane::BankSettings bank_at(double mid_low)
{
    tessivane::BankSettings s;
    s.taps = {901, 701, 301};
    s.cross_low = s.cross_mid_low = mid_low;
    s.cross_mid_high = s.cross_high = 2000;
    s.adjust = 1;
    return s;
}

void bank_design(benchmark::State& state)
{
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const tessivane::BankSettings s = bank_at(300);
    for (auto _ : state) {
        tessivane::CrossoverKernels kernels;
        benchmark::DoNotOptimize(kernels.design(rate, tessivane::bank_parameters(s, rate)));
    }
}

void reach_rule(benchmark::State& state, double mid_low)
{
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const tessivane::BankSettings s = bank_at(mid_low);
    tessivane::CrossoverKernels kernels;
    kernels.design(rate, tessivane::bank_parameters(s, rate));
    const double* const bands[] = {kernels.kernel(0), kernels.kernel(1), kernels.kernel(2)};
    for (auto _ : state) {
        auto warnings =
            tessivane::band_reach_warnings(s, rate, bands, kernels.length(), tessivane::SettingNames::lv2);
        benchmark::DoNotOptimize(warnings);
    }
}

void reach_of_the_defaults(benchmark::State& state) { reach_rule(state, 300); }
void reach_of_80_hz(benchmark::State& state) { reach_rule(state, 80); }

BENCHMARK(bank_design)->Arg(rates[0])->Arg(rates[1])->Arg(rates[2])->Unit(benchmark::kMillisecond);
BENCHMARK(reach_of_the_defaults)->Arg(rates[0])->Arg(rates[1])->Arg(rates[2])->Unit(benchmark::kMillisecond);
BENCHMARK(reach_of_80_hz)->Arg(rates[0])->Arg(rates[1])->Arg(rates[2])->Unit(benchmark::kMillisecond);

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
    std::printf("\n%8s  %10s  %12s  %12s  %8s  %8s\n", "rate", "design_ms", "defaults_ms", "80_hz_ms", "ratio", "ratio");
    for (int rate : rates) {
        const auto design = reporter.seconds.find({"bank_design", rate});
        const auto defaults = reporter.seconds.find({"reach_of_the_defaults", rate});
        const auto low = reporter.seconds.find({"reach_of_80_hz", rate});
        if (design != reporter.seconds.end() && defaults != reporter.seconds.end() && low != reporter.seconds.end())
            std::printf("%8d  %10.3f  %12.3f  %12.3f  %8.3f  %8.3f\n", rate, design->second * 1e3,
                        defaults->second * 1e3, low->second * 1e3, defaults->second / design->second,
                        low->second / design->second);
    }
    benchmark::Shutdown();
    return 0;
}
