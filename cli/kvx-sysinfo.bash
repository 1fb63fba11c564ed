# bash completion for kvx-sysinfo: its options, and the method names, which it asks of the
# program being completed (of the bundle named by --plugin, when there is one).
_kvx_sysinfo() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]:-}
  local options="--method= --list --explain --json --value --sanitize --format= --output= --plugin= --version --help"
  # --method=NAME, --plugin=PATH and the like arrive as three words when '=' breaks words.
  if [[ $cur == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD-1]}
    cur=
  elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
    prev=${COMP_WORDS[COMP_CWORD-2]}
  fi
  case $cur in
    --method=* | --plugin=* | --format=* | --output=*)
      prev=${cur%%=*}
      cur=${cur#*=} ;;
  esac

  local i words_done=0 plugin=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --) words_done=1 ;;
      -p | --plugin) [[ -n ${COMP_WORDS[i+1]:-} ]] && plugin=(--plugin "${COMP_WORDS[i+1]}") ;;
      --plugin=*) plugin=(--plugin "${COMP_WORDS[i]#--plugin=}") ;;
    esac
  done

  case $prev in
    -f | --format)
      mapfile -t COMPREPLY < <(compgen -W "text json prometheus facts" -- "$cur")
      return ;;
    -p | --plugin | -o | --output)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return ;;
  esac
  if [[ $words_done == 0 && $cur == -* && $prev != -m && $prev != --method ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi

  # Method names, matched from the start without regard to case or spaces, as the program
  # matches them; quoted for the shell (one name has parentheses and commas).
  local program=${COMP_WORDS[0]} name want
  command -v "$program" >/dev/null 2>&1 || program=kvx-sysinfo
  want=${cur//\\/}
  want=${want// /}
  want=${want,,}
  COMPREPLY=()
  while IFS= read -r name; do
    name=${name// /}
    [[ ${name,,} == "$want"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
  done < <("$program" "${plugin[@]}" --list 2>/dev/null)
}
complete -F _kvx_sysinfo kvx-sysinfo
