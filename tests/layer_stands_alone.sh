#!/bin/sh
# A layer stands on the layers below it alone: its sources include no project header but its
# own and those of the layers below it, each named by its folder, and every project symbol its
# archive refers to is defined in that archive or in the archives below it, so nothing of a
# layer above (or beside) it can have crept in.
#   layer_stands_alone.sh <nm> <source root> "<its sources>" "<what it may include>" \
#                         [<its archive> <archives below>...]
# Sources are folders (every .h and .cpp under them) or files, relative to the root; what it may
# include is a list of path prefixes ("dsp/" for a folder, "dsp/bands.h" for one header).
set -eu
nm=$1 root=$2 sources=$3 allowed=$4
shift 4

outside=""
for source in $sources; do
  for file in $(find "$root/$source" -name '*.h' -o -name '*.cpp' | sort); do
    includes=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
    for included in $includes; do
      permitted=no
      for prefix in $allowed; do
        case $included in "$prefix"*) permitted=yes ;; esac
      done
      [ $permitted = yes ] || outside="$outside
  ${file#"$root"/}: $included"
    done
  done
done
if [ -n "$outside" ]; then
  echo "the layer includes project headers from outside itself and the layers below it"
  echo "(it may include $allowed):$outside"
  exit 1
fi
[ $# -gt 0 ] || { echo "the layer includes only itself and the layers below it"; exit 0; }

archive=$1
defined=$(mktemp) undefined=$(mktemp)
trap 'rm -f "$defined" "$undefined"' EXIT
for each in "$@"; do
  "$nm" -C --defined-only "$each" | awk 'NF >= 3 { $1 = ""; $2 = ""; print substr($0, 3) }'
done | sort -u >"$defined"
"$nm" -C --undefined-only "$archive" | awk '{ $1 = ""; print substr($0, 2) }' | grep '^tessivane::' |
  sort -u >"$undefined" || true
missing=$(comm -23 "$undefined" "$defined")
if [ -n "$missing" ]; then
  echo "$(basename "$archive") refers to project symbols defined neither there nor below:"
  echo "$missing"
  exit 1
fi
echo "the layer includes only itself and the layers below it;" \
  "$(basename "$archive") refers to $(wc -l <"$undefined") project symbols, all defined there or below"
