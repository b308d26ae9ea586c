#!/usr/bin/env bash
# Installs what the build needs on Debian 12, as root; does nothing for what is already there.
#   install_deps.sh main   the native build: the command-line host (help2man for its man
#                          page), the LV2 plug-in (LV2 headers) and the tests' lilv host
#   install_deps.sh test   everything the test command uses (adds the Windows cross build,
#                          32-bit Wine, Xvfb, clang's sanitizer and fuzzer runtimes, valgrind,
#                          the LV2 tools lv2_validate, lv2ls, lv2info and lv2apply, jalv, a
#                          headless PipeWire with WirePlumber, D-Bus and its JACK library (for
#                          jalv), and ffmpeg and sox,
#                          whose pipes the command-line tests read)
#   install_deps.sh bench  the benchmarks (Google Benchmark, FFTW as the reference)
set -euo pipefail
mode=${1:-main}

main_packages=(cmake ninja-build g++ pkg-config libgtest-dev libsndfile1-dev libcli11-dev
               libplplot-dev plplot-driver-cairo libfftw3-dev lv2-dev liblilv-dev help2man)
test_packages=("${main_packages[@]}" clang libclang-rt-14-dev g++-mingw-w64-i686 wine wine32:i386
               xvfb xauth valgrind sordi lilv-utils jalv pipewire pipewire-bin pipewire-jack wireplumber dbus ffmpeg sox man-db
               brutefir python3-yaml)
bench_packages=("${main_packages[@]}" libbenchmark-dev)

case "$mode" in
  main) wanted=("${main_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  bench) wanted=("${bench_packages[@]}") ;;
  *) echo "install_deps.sh: unknown mode '$mode' (main, test or bench)" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install_deps.sh: missing packages: ${missing[*]}; run as root to install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
for package in "${missing[@]}"; do
  case "$package" in
    *:i386) dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 ;;
  esac
done
echo "Installing: ${missing[*]}"
apt-get update -q
apt-get install -y -q "${missing[@]}"
