#!/usr/bin/env bash
# Builds the fuzzers (preset fuzz: clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for a short, fixed number of runs with a fixed seed on a copy of its seed corpus;
# the corpora in the repository are only read. The DSP fuzzer's seeds at the largest bank
# (fuzz/corpus/dsp_instance_limits) take seconds each and are run once apiece, not mutated.
# The DSP fuzzer runs alongside the other four jobs, which take about as long together.
#
#   scripts/fuzz.sh [runs]     runs of each fuzzer (default: 3000 for the DSP instance, 1000 for
#                              the live engine and for the core's two engines side by side, 20000 for the settings images (the component's,
#                              the command-line host's and the plug-in's state), the page logic
#                              and the audio input, each input of which is read as a file
#                              and through a pipe)
# The build directory is build/fuzz, or FUZZ_BUILD_DIR. How to fuzz for longer is in the README.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${FUZZ_BUILD_DIR:-build/fuzz}
# A hang fails within a minute of its input (libFuzzer's own default is 1200 s); the slowest
# seeds take seconds.
limits=(-rss_limit_mb=4096 -malloc_limit_mb=3072 -timeout=60)

cmake --preset fuzz -B "$build" -DTESSIVANE_WERROR=ON >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 6 ? $(nproc) : 6 ))"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one fuzzer on a copy of its corpus; its output goes to $work/<name>.log.
run_fuzzer() {
  local name=$1 runs=$2
  mkdir -p "$work/$name/found"
  cp -r "fuzz/corpus/$name" "$work/$name/corpus"
  # The audio input fuzzer reaches codec libraries that leak on some streams they refuse.
  local leaks=
  [ "$name" = audio_input ] && leaks=suppressions=$PWD/fuzz/audio_input_leaks.txt
  LSAN_OPTIONS=${LSAN_OPTIONS:-$leaks} "$build/fuzz/${name}_fuzzer" "${limits[@]}" -seed=1 -runs="$runs" -print_final_stats=1 \
    -artifact_prefix="$work/$name/found/" "$work/$name/corpus" >"$work/$name.log" 2>&1
}

run_limit_seeds() {
  "$build/fuzz/dsp_instance_fuzzer" "${limits[@]}" fuzz/corpus/dsp_instance_limits/* >"$work/dsp_limits.log" 2>&1
}

# Prints what a job did; on failure its whole log, and keeps the input that failed.
report() {
  local name=$1 status=$2
  if [ "$status" -ne 0 ]; then
    cat "$work/$name.log"
    if [ -d "$work/$name/found" ]; then
      local keep
      keep=$(mktemp -d /tmp/tessivane-fuzz-XXXXXX)
      cp -r "$work/$name/found" "$keep/"
      echo "fuzzer $name failed; the input is in $keep/found" >&2
    else
      echo "fuzzer job $name failed" >&2
    fi
    return 1
  fi
  echo "== fuzzer $name"
  grep -E '^(Done|Executed|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/$name.log"
}

run_fuzzer dsp_instance "${1:-3000}" &
dsp=$!

failed=0
run_fuzzer settings_image "${1:-20000}" && status=0 || status=$?
report settings_image "$status" || failed=1
run_fuzzer cli_settings_image "${1:-20000}" && status=0 || status=$?
report cli_settings_image "$status" || failed=1
run_fuzzer plugin_state_image "${1:-20000}" && status=0 || status=$?
report plugin_state_image "$status" || failed=1
run_fuzzer page_logic "${1:-20000}" && status=0 || status=$?
report page_logic "$status" || failed=1
run_fuzzer audio_input "${1:-20000}" && status=0 || status=$?
report audio_input "$status" || failed=1
run_fuzzer live_engine "${1:-1000}" && status=0 || status=$?
report live_engine "$status" || failed=1
run_fuzzer band_engines "${1:-1000}" && status=0 || status=$?
report band_engines "$status" || failed=1
run_limit_seeds && status=0 || status=$?
report dsp_limits "$status" || failed=1

wait "$dsp" && status=0 || status=$?
report dsp_instance "$status" || failed=1
exit "$failed"
