#!/usr/bin/env bash
# Checks that every C and C++ source is formatted as .clang-format says (clang-format --dry-run
# -Werror) and that no comment line passes 100 columns, naming each file that differs and how to
# fix it. The sources are git's (tracked, and new ones not ignored); without git, every one outside
# the build trees. CLANG_FORMAT names another clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format}
# The tree is kept in clang-format 14's layout; another version may lay some lines out otherwise.
kept=14
say() { echo "check-format: $*"; }

if ! command -v "$format" >/dev/null 2>&1; then
  say "$format is missing (./scripts/install-deps.sh test installs it: Debian package clang-format)" >&2
  exit 1
fi
version=$("$format" --version | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p')
[ "$version" = "$kept" ] || say "this is clang-format ${version:-of an unknown version}; the tree is kept in $kept's layout" >&2

files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  while IFS= read -r -d '' f; do
    [ -f "$f" ] && files+=("$f")
  done < <(git ls-files -z --cached --others --exclude-standard -- '*.c' '*.cc' '*.cpp' '*.h' | sort -zu)
else
  while IFS= read -r -d '' f; do
    files+=("${f#./}")
  done < <(find . -path './build*' -prune -o -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' \) \
             -print0 | sort -z)
fi
[ ${#files[@]} -gt 0 ] || { say "no sources found" >&2; exit 1; }

status=0
# clang-format names each file it would change in its warnings ("FILE:LINE:COLUMN: error: ...").
differing=$("$format" --dry-run -Werror "${files[@]}" 2>&1 >/dev/null |
            sed -n 's/^\(.*\):[0-9][0-9]*:[0-9][0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u) || true
if [ -n "$differing" ]; then
  say "$(wc -l <<<"$differing") of ${#files[@]} files are not formatted as .clang-format says:"
  sed 's/^/  /' <<<"$differing"
  say "format each with: $format -i FILE"
  status=1
fi
# Comment lines, counted in characters, not bytes.
long=$(LC_ALL=C.UTF-8 grep -nHE '^.{101}' "${files[@]}" | LC_ALL=C.UTF-8 grep -E '^[^:]+:[0-9]+:[[:space:]]*(//|/\*|\*)' |
       cut -d: -f1,2) || true
if [ -n "$long" ]; then
  say "these comment lines pass 100 columns (wrap them by hand; clang-format wraps only past 120):"
  sed 's/^/  /' <<<"$long"
  status=1
fi
[ $status -eq 0 ] && say "${#files[@]} files formatted, their comments within 100 columns"
exit $status
