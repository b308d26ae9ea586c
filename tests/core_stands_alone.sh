#!/bin/sh
# The DSP core must stand on the C++ standard library alone: its sources include no project
# header from outside dsp/, and every project symbol its archive refers to is defined inside
# it, so nothing of the host's tables, the settings or any host can have crept in.
#   core_stands_alone.sh <nm> <libtessivane_dsp.a> <dsp source folder>
set -eu
nm=$1 archive=$2 sources=$3
outside=$(grep -n '#include "' "$sources"/*.h "$sources"/*.cpp | grep -v '#include "dsp/' || true)
if [ -n "$outside" ]; then
  echo "the DSP core includes project headers from outside dsp/:"
  echo "$outside"
  exit 1
fi
defined=$(mktemp) undefined=$(mktemp)
trap 'rm -f "$defined" "$undefined"' EXIT
"$nm" -C --defined-only "$archive" | awk 'NF >= 3 { $1 = ""; $2 = ""; print substr($0, 3) }' | sort -u >"$defined"
"$nm" -C --undefined-only "$archive" | awk '{ $1 = ""; print substr($0, 2) }' | grep '^tessivane::' | sort -u >"$undefined" || true
missing=$(comm -23 "$undefined" "$defined")
if [ -n "$missing" ]; then
  echo "the DSP core refers to project symbols it does not define:"
  echo "$missing"
  exit 1
fi
echo "the DSP core refers to $(wc -l <"$undefined") project symbols, all its own"
