#!/usr/bin/env bash
# make_completion.sh TESSIVANE LOGIC OUT: writes the bash completion of tessivane to OUT, its
# word lists read from the built command's own help (the commands, each command's options, the
# options that take a value, the setting keys), followed by the completion function in LOGIC.
# Read from the help at each build, the lists cannot fall behind the command.
set -euo pipefail
tool=$1 logic=$2 out=$3

# The names in the Options: section of a help text, one per line; with "values", only those
# of options that take a value (their help line names a type: TEXT, UINT, KEY=VALUE, ...).
options_of() {
  awk -v want="${2:-all}" '
    /^[A-Za-z].*:$/ { section = $0; next }
    section == "Options:" && /^  -/ {
      takes = ($2 ~ /^[A-Z][A-Z=_]*$/)
      if (want == "values" && !takes) next
      n = split($1, names, ",")
      for (i = 1; i <= n; ++i) print names[i]
    }' <<<"$1"
}

# The names in the Subcommands: section of a help text.
commands_of() {
  awk '/^[A-Za-z].*:$/ { section = $0; next } section == "Subcommands:" && /^  [a-z]/ { print $1 }' <<<"$1"
}

words() { tr '\n' ' ' | sed 's/ $//'; }

top_help=$("$tool" --help)
settings_help=$("$tool" settings --help)
commands=$(commands_of "$top_help" | words)
settings_commands=$(commands_of "$settings_help" | words)
live_commands=$(commands_of "$("$tool" live --help)" | words)
[ -n "$commands" ] && [ -n "$settings_commands" ] && [ -n "$live_commands" ] ||
  { echo "make_completion.sh: no commands in the help of $tool" >&2; exit 1; }

value_options=$(options_of "$top_help" values)
cases=""
for command in $commands; do
  names=("$command")
  [ "$command" = settings ] && for sub in $settings_commands; do names+=("settings $sub"); done
  [ "$command" = live ] && for sub in $live_commands; do names+=("live $sub"); done
  for name in "${names[@]}"; do
    # shellcheck disable=SC2086
    help=$("$tool" $name --help)
    value_options+=$'\n'$(options_of "$help" values)
    cases+="    '$name') echo '$(options_of "$help" | words)' ;;"$'\n'
  done
done

# The setting keys: the first column of the key table under "Settings, as KEY=VALUE" (whose
# heading may run on over lines of its own), each key up to its '='; a value list written a|b
# is offered after the key's '='.
keys=$(awk '/^Settings, as KEY=VALUE/ { on = 1; next }
            on && /^  [^ ]/ {
              seen = 1
              line = $0; sub(/^  /, "", line); sub(/   .*/, "", line)
              n = split(line, entries, /, +/)
              for (i = 1; i <= n; ++i) { sub(/=.*/, "", entries[i]); print entries[i] }
            }
            on && seen && /^[^ ]/ { on = 0 }' <<<"$settings_help" | words)
[ -n "$keys" ] || { echo "make_completion.sh: no setting keys in $tool settings --help" >&2; exit 1; }
for key in $keys; do
  [[ $key =~ ^[A-Za-z][A-Za-z.-]*$ ]] ||
    { echo "make_completion.sh: '$key' read as a setting key: the key table of settings --help changed its layout" >&2; exit 1; }
done
key_values=$(awk '/^Settings, as KEY=VALUE/ { on = 1; next }
                  on && /^  [a-zA-Z.-]+=[a-z]+(\|[a-z]+)+ / {
                    split($1, kv, "="); gsub(/\|/, " ", kv[2]); print "    " kv[1] ") echo \x27" kv[2] "\x27 ;;"
                  }' <<<"$settings_help")

# The keys of each topology, from the lists under "Keys of each topology:" (a line starting
# "two ways:", "three ways:" or "four ways:", then lines of keys of that topology); for three
# ways only those the table above does not give.
topology_keys() {
  awk -v want="$1" '/^Keys of each topology:/ { on = 1; next }
                    on && /^[^ ]/ { on = 0 }
                    on { if ($2 == "ways:") { topology = $1; $1 = ""; $2 = "" }
                         if (topology == want) for (i = 1; i <= NF; ++i) if ($i != "") print $i }' <<<"$settings_help"
}
keys_2=$(topology_keys two | words)
keys_4=$(topology_keys four | words)
keys_3_more=$(topology_keys three | grep -vxF -f <(tr ' ' '\n' <<<"$keys") | words)
[ -n "$keys_2" ] && [ -n "$keys_4" ] && [ -n "$keys_3_more" ] ||
  { echo "make_completion.sh: no keys of each topology in $tool settings --help" >&2; exit 1; }

# The output types: the list after "one of: " in the help of process -t, up to its " (".
types=$("$tool" process --help | awk '/^  -t,--type/ { sub(/.*one of: /, ""); sub(/ \(.*/, ""); gsub(/,/, ""); print }')
[ -n "$types" ] || { echo "make_completion.sh: no output types in the help of $tool process -t" >&2; exit 1; }

tmp=$(mktemp "$out.XXXXXX")
trap 'rm -f "$tmp"' EXIT
{
  echo "# bash completion for tessivane $("$tool" --version | awk '{print $2}'), generated from its help by"
  echo "# cli/commands/completion/make_completion.sh: do not edit; edit the help or the logic below."
  echo "_tessivane_commands='$commands'"
  echo "_tessivane_settings_commands='$settings_commands'"
  echo "_tessivane_live_commands='$live_commands'"
  echo "_tessivane_global_options='$(options_of "$top_help" | words)'"
  echo "_tessivane_value_options=' $(sort -u <<<"$value_options" | grep . | words) '"
  echo "_tessivane_keys='$keys'"
  echo "_tessivane_keys_2='$keys_2'"
  echo "_tessivane_keys_3_more='$keys_3_more'"
  echo "_tessivane_keys_4='$keys_4'"
  echo "_tessivane_types='$types'"
  echo "# The options of one command ('settings set', 'live set' for the commands of those two)."
  echo "_tessivane_options_for() {"
  echo "  case \$1 in"
  printf '%s' "$cases"
  echo "  esac"
  echo "}"
  echo "# The values a setting key takes, where the help lists them."
  echo "_tessivane_key_values() {"
  echo "  case \$1 in"
  [ -n "$key_values" ] && echo "$key_values"
  echo "  esac"
  echo "}"
  echo
  cat "$logic"
} >"$tmp"
chmod 644 "$tmp"
mv "$tmp" "$out"
trap - EXIT
