#!/bin/sh
# Runs a command under Wine's prefix <prefix> inside a virtual X display of its own, then waits
# for the prefix's wineserver to exit, so that the next run starts from a clean server.
# Usage: run_under_wine.sh <prefix> <command> [arguments...]
set -u
prefix=$1
shift
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts in a prefix that only runs test programs.
export WINEDLLOVERRIDES="mscoree,mshtml="
exec xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '"$@"; status=$?; wineserver -w; exit $status' run_under_wine "$@"
