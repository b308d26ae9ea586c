#!/usr/bin/env bash
# main_job_test.sh SOURCE_DIR: what a user does in a fresh clone. Configuring alone leaves no
# descriptions in the bundle folder (and clears those an older tree left without a module);
# after scripts/main_job.sh the bundle is whole and loads in lv2info and lv2apply through
# LV2_PATH, and `cmake --install` of that build works at once, everything installed working.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
source "$(dirname "$0")/bundle_checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build
bundle=$build/lib/lv2/tessivane.lv2

cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
bundle_has_no_descriptions_alone "$bundle"
mkdir -p "$bundle" && touch "$bundle/manifest.ttl" "$bundle/tessivane.ttl"
cmake -S "$source_dir" -B "$build" >/dev/null
bundle_has_no_descriptions_alone "$bundle"

(cd "$work" && TESSIVANE_BUILD_DIR=$build bash "$source_dir/scripts/main_job.sh" demo) >"$work/main_job.log" 2>&1 ||
  { cat "$work/main_job.log"; exit 1; }
bundle_is_whole "$bundle"
hosts_load "$build/lib/lv2" "$work/demo/test-signal.wav" "$work"
grep -q "cmake --install" "$work/main_job.log" || fail "the main job does not say how to install"

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
installed_tree_works "$work/prefix" "$work/demo/test-signal.wav" "$work"
[ "$failures" -eq 0 ] || exit 1
echo "after the main job alone: bundle whole, loaded by lv2info and lv2apply, installed and working"
