# The completion of `tessivane`: commands, each command's options, the setting keys after -s,
# `settings set` and `live set` (with the values a key lists), file and folder names where an option or
# a command takes them. It needs bash alone, not the bash-completion package.
# The topology of the command line: its last ways=N (after -s or `settings set`), else the one
# stored beside the settings file (--settings FILE, or the default place), else 3. The stored
# one is the "ways" record of FILE.speaker: name length 4, "ways", data length 4, N, read as hex.
_tessivane_ways() {
  local i ways= file= hex
  for ((i = 1; i + 2 < ${#COMP_WORDS[@]}; i++)); do
    if [ "${COMP_WORDS[i]}" = ways ] && [ "${COMP_WORDS[i + 1]}" = = ] && [ "$i" -ne "$COMP_CWORD" ]; then
      ways=${COMP_WORDS[i + 2]}
    fi
  done
  for ((i = 1; i + 1 < ${#COMP_WORDS[@]}; i++)); do
    if [ "${COMP_WORDS[i]}" = --settings ]; then
      file=${COMP_WORDS[i + 1]}
      [ "$file" = = ] && file=${COMP_WORDS[i + 2]}
    fi
  done
  case $ways in
    2 | 3 | 4) echo "$ways"; return ;;
  esac
  [ -n "$file" ] || file=${XDG_CONFIG_HOME:-$HOME/.config}/tessivane/settings.bin
  if [ -r "$file.speaker" ]; then
    hex=$(od -An -tx1 -v "$file.speaker" 2>/dev/null | tr -d ' \n')
    case $hex in
      *0400000077617973040000000[234]000000*)
        hex=${hex#*0400000077617973040000000}
        echo "${hex:0:1}"
        return ;;
    esac
  fi
  echo 3
}

_tessivane() {
  # Bash splits words at '=': "--format=fl" arrives as "--format" "=" "fl", and with the
  # cursor just after the '=' the current word is "=" itself. `start` is where the word
  # under the cursor begins; `cur` is the part after its '=', if it has one.
  local cur=${COMP_WORDS[COMP_CWORD]} start=$COMP_CWORD assigned=
  if [ "$cur" = = ]; then
    cur= start=$((COMP_CWORD - 1)) assigned=1
  elif ((COMP_CWORD > 1)) && [ "${COMP_WORDS[COMP_CWORD - 1]}" = = ]; then
    start=$((COMP_CWORD - 2)) assigned=1
  fi
  local first=${COMP_WORDS[start]} before=
  ((start > 0)) && before=${COMP_WORDS[start - 1]}

  local command= sub= i word
  for ((i = 1; i < start; i++)); do
    word=${COMP_WORDS[i]}
    case $_tessivane_value_options in
      *" $word "*)
        # Its value, written after a space or after '='.
        [ "${COMP_WORDS[i + 1]}" = = ] && ((i++))
        ((i++))
        continue ;;
    esac
    if [ "$word" = = ]; then
      ((i++))  # the value of an --option=value
      continue
    fi
    [[ $word == -* ]] && continue
    if [ -z "$command" ]; then
      command=$word
    elif [[ $command == settings || $command == live ]] && [ -z "$sub" ]; then
      sub=$word
    fi
  done

  # A setting: after -s, or any word after `settings set` or `live set`.
  if [[ $before == -s || $before == --set || ($command == settings || $command == live) && $sub == set && $first != -* ]]; then
    if [ -n "$assigned" ]; then
      local key values
      key=$(tr '[:upper:]' '[:lower:]' <<<"$first")
      values=$(_tessivane_key_values "$key")
      if [ -z "$values" ]; then
        case $key in
          ways) values='2 3 4' ;;
          *.mute | *.invert | *.mono) values='on off' ;;
        esac
      fi
      COMPREPLY=($(compgen -W "$values" -- "$cur"))
    else
      # The keys of the topology in force; `live` plays the component's three ways alone.
      local keys=$_tessivane_keys
      if [ "$command" != live ]; then
        case $(_tessivane_ways) in
          2) keys=$_tessivane_keys_2 ;;
          4) keys=$_tessivane_keys_4 ;;
          *) keys+=" $_tessivane_keys_3_more" ;;
        esac
      fi
      COMPREPLY=($(compgen -S = -W "$keys" -- "$cur"))
      compopt -o nospace 2>/dev/null
    fi
    return 0
  fi

  # The value of an option: after it, or after its '='.
  local option=$before
  [ -n "$assigned" ] && option=$first
  case $option in
    -d | --out-dir | --out)
      COMPREPLY=($(compgen -d -- "$cur"))
      compopt -o filenames 2>/dev/null
      return 0 ;;
    --format)
      if [ "$command" = kernels ]; then
        COMPREPLY=($(compgen -W 'double float' -- "$cur"))
      else
        COMPREPLY=($(compgen -W 'pcm16 pcm24 float double' -- "$cur"))
      fi
      return 0 ;;
    -t | --type | --ext)
      COMPREPLY=($(compgen -W "$_tessivane_types" -- "$cur"))
      return 0 ;;
    --rate)
      COMPREPLY=($(compgen -W '44100 48000 88200 96000 176400 192000' -- "$cur"))
      return 0 ;;
  esac
  case $_tessivane_value_options in
    *" $option "*)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return 0 ;;
  esac

  if [ -z "$command" ]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$_tessivane_global_options" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$_tessivane_commands" -- "$cur"))
    fi
    return 0
  fi
  if [ "$command" = settings ] && [ -z "$sub" ] && [[ $cur != -* ]]; then
    COMPREPLY=($(compgen -W "$_tessivane_settings_commands" -- "$cur"))
    return 0
  fi
  if [ "$command" = live ] && [ -z "$sub" ] && [[ $cur != -* ]]; then
    COMPREPLY=($(compgen -W "$_tessivane_live_commands" -- "$cur"))
    return 0
  fi
  if [[ $cur == -* ]]; then
    local name=$command
    [ -n "$sub" ] && name="$command $sub"
    COMPREPLY=($(compgen -W "$(_tessivane_options_for "$name") $_tessivane_global_options" -- "$cur"))
    return 0
  fi
  # Inputs and outputs: file names.
  COMPREPLY=($(compgen -f -- "$cur"))
  compopt -o filenames 2>/dev/null
  return 0
}
complete -F _tessivane tessivane
