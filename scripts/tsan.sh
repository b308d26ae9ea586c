#!/usr/bin/env bash
# Builds the thread test with ThreadSanitizer (preset tsan) and runs it; any report fails it.
# The build directory is build/tsan, or TSAN_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TSAN_BUILD_DIR:-build/tsan}
cmake --preset tsan -B "$build" -DTESSIVANE_WERROR=ON >/dev/null
cmake --build "$build" -j "$(( $(nproc) < 6 ? $(nproc) : 6 ))" --target threads_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" "$build/tests/threads_test"
