#!/usr/bin/env bash
# install_test.sh BUILD_DIR: `cmake --install` of the build into a temporary prefix gives a
# command that runs with its module, a bundle that lv2info and lv2apply load, the man page
# and the bash completion; the bundle in the build tree is whole and loads too.
set -euo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/bundle_checks.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bundle_is_whole "$build/lib/lv2/tessivane.lv2"
"$build/tessivane" -q generate --seconds 0.2 "$work/signal.wav"
hosts_load "$build/lib/lv2" "$work/signal.wav" "$work"

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
installed_tree_works "$work/prefix" "$work/signal.wav" "$work"
[ "$failures" -eq 0 ] || exit 1
echo "installed: $(cd "$work/prefix" && find . -type f | sort | tr '\n' ' ')"
