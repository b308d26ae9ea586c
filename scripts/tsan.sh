#!/usr/bin/env bash
# Builds the thread test, the live engine's test and the LV2 plug-in with its lilv host test
# with ThreadSanitizer (preset tsan) and runs them (the engine's audio and worker threads:
# restarts while the worker designs, long designs under a free-running audio thread, late and
# lost messages; and the plug-in's in the host tests, the hostile one's late, dropped and
# refused messages among them); any report fails it.
# The build directory is build/tsan, or TSAN_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TSAN_BUILD_DIR:-build/tsan}
cmake --preset tsan -B "$build" -DTESSIVANE_WERROR=ON >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target threads_test live_engine_test lv2_host_test lv2_hostile_test tessivane_lv2
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
"$build/tests/threads_test"
# The live engine's cases with more than one thread; the others, one thread, run natively.
"$build/tests/live/live_engine_test" --gtest_filter='ThreadedWorker.*:InputHistory.AReaderRacingTheWriter*'
LV2_PATH="$PWD/$build/lib/lv2" "$build/tests/lv2/lv2_host_test"
LV2_PATH="$PWD/$build/lib/lv2" "$build/tests/lv2/lv2_hostile_test"
