#!/usr/bin/env bash
# Runs every test: the sanitizer build, the 32-bit Windows DLL under Wine, short fuzzer runs,
# the thread test and the LV2 host test under ThreadSanitizer, valgrind over the engine's
# tests, the LV2 plug-in in a headless PipeWire, then the native suite, whose ctest summary
# closes the run. Installs what is missing and builds what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh test

# At most six jobs: the machine is shared.
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
configure_and_build() {
  local preset=$1; shift
  cmake --preset "$preset" -DTESSIVANE_WERROR=ON "$@" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
}

echo "== native build"
configure_and_build native
echo "== sanitizer tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
configure_and_build sanitize
ctest --preset sanitize -j "$jobs"
echo "== Windows tests under Wine"
configure_and_build windows -DTESSIVANE_NATIVE_BUILD_DIR="$PWD/build/native"
ctest --preset windows
echo "== fuzzers: a short fixed run of each"
bash scripts/fuzz.sh
echo "== thread test and LV2 host test under ThreadSanitizer"
bash scripts/tsan.sh
echo "== valgrind memcheck over the engine's tests"
bash scripts/valgrind.sh build/native
echo "== the LV2 plug-in in a headless PipeWire filter-chain"
bash scripts/pipewire_test.sh build/native
echo "== tessivane live: setup, show, set and remove in a private headless PipeWire"
bash tests/live_setup/live_setup_test.sh build/native
echo "== settings export for BruteFIR, PipeWire's convolver and CamillaDSP, against tessivane process"
bash tests/live_setup/peer_export_test.sh build/native
echo "== native tests"
ctest --preset native -j "$jobs"
