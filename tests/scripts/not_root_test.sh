#!/usr/bin/env bash
# The set-up scripts run by a user other than root, with packages missing: they print the one
# command that installs them (with sudo where there is sudo, else through su) and stop before
# building anything; the switches that leave packages out are passed on in that command. `id`
# and `dpkg-query` are stand-ins here: the user is 1000, every package is missing.
# Usage: not_root_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
# The caller's own switches do not reach the scripts unless a check sets them.
for v in $(compgen -e); do case $v in KVX_NO_*) unset "$v" ;; esac; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { printf 'not-root test: %b\n' "$*" >&2; exit 1; }

# A folder of commands: the few the scripts need before they stop, and the stand-ins.
bin=$work/bin
mkdir -p "$bin"
for tool in bash dirname basename grep cat env nproc mkdir tee sed tail awk sleep; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
printf '#!/bin/sh\n[ "$1" = -u ] && echo 1000 || echo "uid=1000"\n' >"$bin/id"
printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query"
for tool in cmake apt-get dpkg; do printf '#!/bin/sh\necho "%s ran" >>"%s/ran"\n' "$tool" "$work" >"$bin/$tool"; done
# The stand-ins alone: chmod through the links would reach the system's own tools.
chmod +x "$bin/id" "$bin/dpkg-query" "$bin/cmake" "$bin/apt-get" "$bin/dpkg"

check() {  # "[VARIABLE=VALUE...] SCRIPT [ARGUMENT]" EXPECTED_COMMAND
  local out status=0 script settings=()
  read -ra script <<<"$1"
  while [[ ${script[0]} == *=* ]]; do settings+=("${script[0]}"); script=("${script[@]:1}"); done
  out=$(cd "$work" && env "${settings[@]}" PATH="$bin" KVX_TEST_LOGS="$work/logs" bash "$source_dir/scripts/${script[0]}" "${script[@]:1}" 2>&1) || status=$?
  [ "$status" -ne 0 ] || fail "$1 went on without the packages:\n$out"
  grep -qxF "    $2" <<<"$out" || fail "$1 did not print '$2':\n$out"
  grep -qF "these packages are missing: g++ make cmake" <<<"$out" || fail "$1 did not name the packages:\n$out"
  [ ! -e "$work/ran" ] || fail "$1 ran $(cat "$work/ran")"
}
deps=$(cd "$source_dir/scripts" && pwd)/install-deps.sh
check run.sh "su root -c '$deps run'"
check test.sh "su root -c '$deps test'"
check "KVX_NO_I386=1 KVX_NO_ARM=1 test.sh" "su root -c 'KVX_NO_I386=1 KVX_NO_ARM=1 $deps test'"
printf '#!/bin/sh\nexit 1\n' >"$bin/sudo"
chmod +x "$bin/sudo"
check run.sh "sudo $deps run"
check "install-deps.sh test" "sudo $deps test"
check "KVX_NO_ARM=1 install-deps.sh test" "sudo KVX_NO_ARM=1 $deps test"
echo "not-root test: the install command is printed, and nothing else runs"
