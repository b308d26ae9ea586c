// The console report as usual, keeping each benchmark's time by its function name and its
// one argument, in seconds: the median of the repetitions when there are some, else the single
// run. For the benchmarks that print a table of ratios after their run.
#ifndef TESSIVANE_BENCH_TIME_REPORTER_H
#define TESSIVANE_BENCH_TIME_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tessivane::bench {

class TimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (run.error_occurred || !(median || single))
                continue;
            seconds[{run.run_name.function_name, std::stoi(run.run_name.args)}] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::pair<std::string, int>, double> seconds;
};

}  // namespace tessivane::bench

#endif
