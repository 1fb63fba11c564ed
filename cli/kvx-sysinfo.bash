# bash completion for kvx-sysinfo: its options, and the method names, which it asks of the
# program being completed (of the bundle named by --plugin, when there is one).
_kvx_sysinfo() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]:-}
  local options="--method= --list --explain --json --value --live --sanitize --format= --output= --plugin= --version --help"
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

  # Method names, matched from the start without regard to spaces, as the program matches them;
  # quoted for the shell (one name has parentheses and commas). The word keeps what was typed:
  # the names that start with it as typed; else those that start with it in another case, as
  # they are where they share at least the word's length (bash puts in the candidates' common
  # start), else each as the word followed by the rest of the name, which the program takes
  # alike, as it ignores case.
  local program=${COMP_WORDS[0]} name typed common as_typed=() other=() offered=()
  command -v "$program" >/dev/null 2>&1 || program=kvx-sysinfo
  typed=${cur//\\/}
  typed=${typed// /}
  while IFS= read -r name; do
    name=${name// /}
    if [[ $name == "$typed"* ]]; then
      as_typed+=("$name")
    elif [[ ${name,,} == "${typed,,}"* ]]; then
      other+=("$name")
    fi
  done < <("$program" "${plugin[@]}" --list 2>/dev/null)
  if ((${#as_typed[@]})); then
    offered=("${as_typed[@]}")
  elif ((${#other[@]})); then
    common=${other[0]}
    for name in "${other[@]}"; do
      while [[ $name != "$common"* ]]; do common=${common%?}; done
    done
    if ((${#common} >= ${#typed})); then
      offered=("${other[@]}")
    else
      for name in "${other[@]}"; do offered+=("$typed${name:${#typed}}"); done
    fi
  fi
  COMPREPLY=()
  for name in "${offered[@]}"; do COMPREPLY+=("$(printf '%q' "$name")"); done
}
complete -F _kvx_sysinfo kvx-sysinfo
