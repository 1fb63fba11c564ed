#!/usr/bin/env bash
# The bash completion as a person meets it: an interactive bash on a terminal of its own
# (script(1) gives it one), the completion loaded, keys typed. After each TAB (or two) the line
# keeps what was typed: the word grows or stays, never shrinks to the candidates' common start in
# another case. Each line is then run as the arguments of an echo, whose output says what the
# line had become.
# Usage: completion_test.sh SOURCE_DIR KVX_SYSINFO
set -euo pipefail
source_dir=$1
cli=$2
command -v script >/dev/null || { echo "completion test: skipped: no script(1) (bsdutils)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { printf 'completion test: %b\n' "$*" >&2; exit 1; }

mkdir "$work/bin"
ln -s "$cli" "$work/bin/kvx-sysinfo"
cat >"$work/rc" <<RC
PS1='$ '
PATH='$work/bin':\$PATH
source '$source_dir/cli/kvx-sysinfo.bash'
bind 'set bell-style none'
bind 'set page-completions off'
bind 'set completion-ignore-case off'
RC

# What is typed after "kvx-sysinfo ", TAB written \t, and what the line is then.
cases=(
  $'Mac\t'                 'kvx-sysinfo Mac'
  $'Mac\t\t'               'kvx-sysinfo Mac'
  $'mach\t'                'kvx-sysinfo mach'
  $'mach\t\t'              'kvx-sysinfo mach'
  $'machi\t'               'kvx-sysinfo MachineID'
  $'MacMo\t'               'kvx-sysinfo MacModel'
  $'MACA\t'                'kvx-sysinfo MACAddress'
  $'mac\t\t'               'kvx-sysinfo mac'
  $'cpu\t'                 'kvx-sysinfo CPU'
  $'_cpuc\t'               'kvx-sysinfo _CPUCount'
  $'WinProductK\t'         'kvx-sysinfo WinProductKey'
  $'WinProductKey\\(\t'    'kvx-sysinfo WinProductKey(path,name,keyStartIndex)'
  $'--lis\t'               'kvx-sysinfo --list'
  $'--liv\t'               'kvx-sysinfo --live'
  $'--json Is6\t'          'kvx-sysinfo --json Is64bitWindows'
)
# Each line: the keys, then Ctrl-A and an echo put before them, then Enter. The echo's output
# starts with a mark the typed keys do not hold ("R42:"), so the terminal's echo of the keys is
# never taken for it.
keys=
for ((i = 0; i < ${#cases[@]}; i += 2)); do keys+="kvx-sysinfo ${cases[i]}"$'\x01''echo R$((40+2)): '$'\r'; done
keys+=$'exit\r'
out=$(printf '%s' "$keys" | TERM=dumb INPUTRC=/dev/null HOME=$work timeout 60 \
        script -qec "bash --noprofile --rcfile '$work/rc' -i" /dev/null 2>&1) || fail "the interactive bash failed:\n$out"
# The echo's lines, without carriage returns and terminal controls.
got=$(tr '\r' '\n' <<<"$out" | sed -E 's/\x1b\[[0-9;?]*[A-Za-z@]//g; s/[[:cntrl:]]//g' | sed -n 's/^R42: //p')
want=
for ((i = 1; i < ${#cases[@]}; i += 2)); do want+="${cases[i]}"$'\n'; done
[ "$got"$'\n' = "$want" ] || fail "the lines after TAB differ (< expected, > got):\n$(diff <(printf '%s' "$want") <(printf '%s\n' "$got"))"
echo "completion test: $((${#cases[@]} / 2)) lines kept what was typed"
