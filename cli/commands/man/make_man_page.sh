#!/usr/bin/env bash
# make_man_page.sh TESSIVANE INCLUDE OUT: writes the man page tessivane(1) to OUT with
# help2man, from the built command's help: the top help as DESCRIPTION and OPTIONS, each
# command's help (and each settings command's) under COMMANDS, the setting keys under
# SETTINGS, then the hand-written sections of INCLUDE.
set -euo pipefail
tool=$1 include=$2 out=$3

commands_of() {
  awk '/^[A-Za-z].*:$/ { section = $0; next } section == "Subcommands:" && /^  [a-z]/ { print $1 }' <<<"$1"
}
# A help text as preformatted roff: backslashes escaped, no line read as a request.
verbatim() { echo '.nf'; sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; echo '.fi'; }
# A help text up to its setting-key table, which SETTINGS gives once.
before_keys() { sed '/^Settings, as KEY=VALUE/,$d'; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  echo '[COMMANDS]'
  for command in $(commands_of "$("$tool" --help)"); do
    echo ".SS \"tessivane $command\""
    "$tool" "$command" --help | before_keys | verbatim
    if [ "$command" = settings ]; then
      for sub in $(commands_of "$("$tool" settings --help)"); do
        echo ".SS \"tessivane settings $sub\""
        "$tool" settings "$sub" --help | before_keys | verbatim
      done
    fi
  done
  echo '[SETTINGS]'
  "$tool" settings --help | sed -n '/^Settings, as KEY=VALUE/,$p' | verbatim
  echo
  cat "$include"
} >"$work/include.h2m"

help2man --no-info --section 1 --source "tessivaneF3" --manual "User Commands" \
  --name "cross stereo audio files over into three bands with the tessivaneF3 component" \
  --include "$work/include.h2m" --output "$work/tessivane.1" "$tool"
mv "$work/tessivane.1" "$out"
