# The completion of `tessivane`: commands, each command's options, the setting keys after -s
# and `settings set` (with the values a key lists), file and folder names where an option or
# a command takes them. It needs bash alone, not the bash-completion package.
_tessivane() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # The whole word under the cursor, '=' included (bash splits words at '=').
  local line=${COMP_LINE:0:COMP_POINT}
  local whole=${line##*[[:space:]]}

  local command= sub= i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [ "$word" = = ]; then
      ((i++))  # the value of --option=value
      continue
    fi
    case $_tessivane_value_options in
      *" $word "*) ((i++)); continue ;;
    esac
    [[ $word == -* ]] && continue
    if [ -z "$command" ]; then
      command=$word
    elif [ "$command" = settings ] && [ -z "$sub" ]; then
      sub=$word
    fi
  done

  # A setting: after -s, or any word after `settings set`.
  if [[ $prev == -s || $prev == --set || ($command == settings && $sub == set && $whole != -*) ]]; then
    if [[ $whole == *=* ]]; then
      local values
      values=$(_tessivane_key_values "$(tr '[:upper:]' '[:lower:]' <<<"${whole%%=*}")")
      cur=${whole#*=}
      # Bash's own current word is what follows the '='.
      COMPREPLY=($(compgen -W "$values" -- "$cur"))
    else
      COMPREPLY=($(compgen -S = -W "$_tessivane_keys" -- "$cur"))
      compopt -o nospace 2>/dev/null
    fi
    return 0
  fi

  # The value of an option.
  if [ "$prev" = = ] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  case $prev in
    -d | --out-dir | --out)
      COMPREPLY=($(compgen -d -- "$cur"))
      return 0 ;;
    --format)
      if [ "$command" = kernels ]; then
        COMPREPLY=($(compgen -W 'double float' -- "$cur"))
      else
        COMPREPLY=($(compgen -W 'pcm16 pcm24 float double' -- "$cur"))
      fi
      return 0 ;;
    -t | --type | --ext)
      COMPREPLY=($(compgen -W 'wav flac aiff caf w64 rf64 au ogg opus mp3' -- "$cur"))
      return 0 ;;
    --rate)
      COMPREPLY=($(compgen -W '44100 48000 88200 96000 176400 192000' -- "$cur"))
      return 0 ;;
  esac
  case $_tessivane_value_options in
    *" $prev "*)
      COMPREPLY=($(compgen -f -- "$cur"))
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
  if [[ $cur == -* ]]; then
    local name=$command
    [ -n "$sub" ] && name="settings $sub"
    COMPREPLY=($(compgen -W "$(_tessivane_options_for "$name") $_tessivane_global_options" -- "$cur"))
    return 0
  fi
  # Inputs and outputs: file names.
  COMPREPLY=($(compgen -f -- "$cur"))
  compopt -o filenames 2>/dev/null
  return 0
}
complete -F _tessivane tessivane
