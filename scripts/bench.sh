#!/usr/bin/env bash
# Builds the benchmarks with the flags the project ships (the bench preset, no -march=native)
# and runs each of them: real_dft beside FFTW per size, and the DSP instance beside the block
# convolution of all three bands over FFTW (two r2c and six c2r per block) per sample rate, with
# the default and with 16001 low taps, with the filter bank's rebuild and the instance's memory;
# `tessivane process` of a 600 s track beside the component's own processing of it
# (command_bench); the streaming engine call by call (mean and p99.9 per call) beside itself
# before the complementary band and the fitted partitions, with cold caches, the block engine
# and FFTW (streaming_bench); and the LV2 plug-in's run per rate, run length and low tap count,
# the host stating the run length, beside the block engine (lv2_bench). Each prints its tables
# after its run. Extra
# arguments go to every benchmark executable (e.g. --benchmark_filter=dsp_instance). Figures
# from a shared machine are for reading, not for pass or fail.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh bench

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(( $(nproc) < 6 ? $(nproc) : 6 ))"

for benchmark in build/bench/bench/*_bench; do
  echo "== $(basename "$benchmark")"
  "$benchmark" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
done
