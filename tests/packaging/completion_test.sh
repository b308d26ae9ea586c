#!/usr/bin/env bash
# completion_test.sh TESSIVANE COMPLETION: the bash completion offers what the command's help
# lists: every command, every option of every command (read here from each --help on its own),
# the settings commands, every setting key after -s and after `settings set`, and the values
# a key lists.
set -euo pipefail
tool=$1 completion=$2
# shellcheck disable=SC1090
source "$completion"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The completions of a command line whose last word is being typed.
complete_line() {
  local line=$1
  COMP_LINE=$line COMP_POINT=${#line}
  # Split as bash does, at blanks and at '=', which stands as a word of its own (and is the
  # current word when the cursor follows it).
  read -r -a COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tessivane
  printf '%s\n' "${COMPREPLY[@]}"
}

# expect LINE WORD...: each WORD is among the completions of LINE.
expect() {
  local line=$1; shift
  local offered; offered=$(complete_line "$line")
  for word in "$@"; do
    grep -qxF -- "$word" <<<"$offered" || fail "'$line' does not offer '$word' (offers: $(tr '\n' ' ' <<<"$offered"))"
  done
}

# Every option word in a help text: --long and -x, wherever the help lists an option.
help_options() { grep -oE '^  (-[A-Za-z],)?--[a-z][a-z0-9-]*' <<<"$1" | tr ',' '\n' | sed 's/^ *//'; }

top=$("$tool" --help)
commands=$(awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 }' <<<"$top")
[ -n "$commands" ] || fail "no commands in tessivane --help"
# shellcheck disable=SC2086
expect "tessivane " $commands
# shellcheck disable=SC2046
expect "tessivane -" $(help_options "$top")
expect "tessivane pro" process

checked=0
for command in $commands settings\ show settings\ set settings\ reset settings\ export live\ setup live\ remove \
               live\ show live\ set; do
  help=$("$tool" $command --help)
  options=$(help_options "$help")
  # Each command also takes the options every command takes.
  # shellcheck disable=SC2086
  expect "tessivane $command -" $options $(help_options "$top")
  checked=$((checked + $(wc -w <<<"$options")))
done
expect "tessivane settings " show set reset export
expect "tessivane live " setup remove show set
expect "tessivane --defaults settings s" show set

# The setting keys: the first column of the table in `settings --help`.
keys=$("$tool" settings --help | awk '/^Settings, as KEY=VALUE/ { on = 1; next }
  on && seen && /^[^ ]/ { on = 0 }
  on && /^  [^ ]/ { seen = 1; sub(/^  /, ""); sub(/   .*/, ""); n = split($0, k, /, +/); for (i = 1; i <= n; ++i) { sub(/=.*/, "", k[i]); print k[i] "=" } }')
[ "$(wc -l <<<"$keys")" -ge 17 ] || fail "fewer keys than expected in settings --help: $keys"
# shellcheck disable=SC2086
expect "tessivane process -s " $keys
# shellcheck disable=SC2086
expect "tessivane settings set low.taps=901 " $keys
# shellcheck disable=SC2086
expect "tessivane live set high.delay=2ms " $keys
# shellcheck disable=SC2086
expect "tessivane settings export --lv2-preset x -s " $keys
expect "tessivane settings set cross" crossover= crossover.low= crossover.mid-low= crossover.mid-high= crossover.high=
expect "tessivane process -s adjust=" on off
expect "tessivane settings set adjust=o" on off
expect "tessivane process in.wav --format " pcm16 pcm24 float double
expect "tessivane process in.wav -t f" flac
# Every output type -t takes, read here from the help on its own.
types=$("$tool" process --help | grep -- '-t,--type' | sed 's/.*one of: //; s/ (.*//; s/,//g')
[ "$(wc -w <<<"$types")" -ge 11 ] || fail "fewer output types than expected in process --help: $types"
# shellcheck disable=SC2086
expect "tessivane process in.wav -t " $types raw pcm
# shellcheck disable=SC2086
expect "tessivane process -d out --ext " $types
# A value given with '=' or after a value option is not taken for a command.
expect "tessivane --settings=x.bin pro" process
expect "tessivane --module m.so settings s" show set
expect "tessivane process --format=" pcm16 float
expect "tessivane process --type=fl" flac
expect "tessivane --settings x.bin -s low.taps=9 settings s" show set

# The keys of the topology in force: a ways= on the line, else the one stored beside the
# settings file, else three ways'.
# refuse LINE WORD...: no WORD is among the completions of LINE.
refuse() {
  local line=$1; shift
  local offered; offered=$(complete_line "$line")
  for word in "$@"; do
    ! grep -qxF -- "$word" <<<"$offered" || fail "'$line' offers '$word', a key its topology does not have"
  done
}
config=$(mktemp -d)
export XDG_CONFIG_HOME=$config
expect "tessivane settings set " ways= low.mono= low.mute= low.invert= low.gain= mid.taps= vLevelLow=
refuse "tessivane settings set " sub.taps=
expect "tessivane settings set ways=4 " sub.taps= crossover.low-low= crossover.mid-high= high.mono=
refuse "tessivane settings set ways=4 " vLevelLow= crossover.mid-low-high=
expect "tessivane process -s ways=2 -s " low.taps= high.invert= crossover.high=
refuse "tessivane process -s ways=2 -s " mid.taps= sub.taps=
expect "tessivane settings set ways=" 2 3 4
expect "tessivane settings set sub.mono=" on off
refuse "tessivane live set ways=4 " sub.taps=
"$tool" settings set ways=4 >/dev/null || fail "settings set ways=4 failed"
expect "tessivane settings set " sub.taps= crossover.sub=
expect "tessivane process -s ways=3 -s " mid.taps=
"$tool" --settings "$config/other.bin" settings set ways=2 >/dev/null || fail "settings set ways=2 failed"
expect "tessivane --settings $config/other.bin settings set " high.taps=
refuse "tessivane --settings $config/other.bin settings set " sub.taps= mid.taps=
rm -rf "$config"

[ "$failures" -eq 0 ] || exit 1
echo "completion: $(wc -w <<<"$commands") commands, $checked command options, $(wc -l <<<"$keys") setting keys offered"
