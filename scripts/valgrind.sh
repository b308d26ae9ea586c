#!/usr/bin/env bash
# Runs the engine's test executables of the native build under valgrind's memcheck (full leak
# check); any memcheck error fails the run, and so does any failing test. Tests that are not
# built are skipped. The tests run side by side, one valgrind per processor.
#
# Valgrind computes long double (x87) arithmetic in double precision only, so the transform's
# accuracy tests against long-double defining sums cannot meet their bounds under it: those run
# for memory errors alone (the exit status of valgrind, not of the test, decides).
# crossover_test and crossover_bands_test replace operator new to count allocations; valgrind is
# told to leave that replacement be (nouserintercepts) so that its malloc and free pair up.
# Of threads_test only the reference-count test runs here, for the memory of instances made and
# destroyed from many threads; the rest is left to ThreadSanitizer (scripts/tsan.sh): valgrind
# runs one thread at a time, which makes its spinning writer take minutes.
#
#   scripts/valgrind.sh [build directory]     default build/native
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/native}
tests=(crossover_test crossover_bands_test crossover_stream_test crossover_design_test real_dft_test dsp_driver_test
       allocation_test filter_bank_test growable_buffer_test bank_limits_test threads_test)
precision_only="RealDft.ForwardMatchesTheDefiningSumsAtEveryLength:RealDft.InverseMatchesTheDefiningSumsAtEveryLength"
precision_only+=":RealDft.EveryAvailablePathMatchesTheDefiningSums"
precision_only+=":RealDftSharedAreas.ZeroInElementZeroRebuildsOnADropAndARiseOfLength"
# The engine's transform pair is held to the plain transform's values to the last bit, which
# valgrind's emulated fused multiply-adds do not keep between the two.
precision_only+=":RealDft.ScrambledPairIsThePlainSpectrumReorderedOnEveryPath"
precision_only+=":RealDft.ScrambledPairAndPlainTransformShareWorkAreas"
precision_only+=":CrossoverDesign.TheBlockEngineTransformsTheKernelsIntoTheDesignsSpectra"
references_only="Threads.ReferenceCountsStayExactWhileManyThreadsCreateShareAndReleaseInstances"

memory_error=99
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name|gtest filter|what decides: "test" (test and memcheck) or "memory" (memcheck alone)
jobs=()
for name in "${tests[@]}"; do
  [ -x "$build/tests/$name" ] || { echo "valgrind: $name is not built, skipped"; continue; }
  if [ "$name" = real_dft_test ] || [ "$name" = crossover_design_test ]; then
    jobs+=("$name|-$precision_only|test" "$name.precision|$precision_only|memory")
  elif [ "$name" = threads_test ]; then
    jobs+=("$name|$references_only|test")
  else
    jobs+=("$name|*|test")
  fi
done

run_job() {
  local job=$1 build=$2 work=$3 memory_error=$4
  local label=${job%%|*} rest=${job#*|}
  local filter=${rest%%|*} decides=${rest#*|}
  local status=0
  valgrind -q --error-exitcode="$memory_error" --leak-check=full --soname-synonyms=somalloc=nouserintercepts \
    "$build/tests/${label%%.*}" --gtest_filter="$filter" >"$work/$label.log" 2>&1 || status=$?
  if [ "$status" -eq "$memory_error" ] || { [ "$decides" = test ] && [ "$status" -ne 0 ]; }; then
    cat "$work/$label.log"
    echo "valgrind: $label FAILED (status $status)"
    return 1
  fi
  echo "valgrind: $label passed"
}
export -f run_job

printf '%s\n' "${jobs[@]}" | xargs -P "$(( $(nproc) < 6 ? $(nproc) : 6 ))" -I{} bash -c 'run_job "$@"' _ {} "$build" "$work" "$memory_error"
