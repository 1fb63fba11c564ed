#!/usr/bin/env bash
# What a portable binary asks of the system it runs on: no C library symbol of a version newer
# than GLIBC_2.17 (the oldest glibc still widely deployed, RHEL 7's), and no shared library beyond
# the C library's own (libc, libm, libdl, libpthread, the dynamic loader). Names every symbol and
# library over that line, for each binary.
# Usage: symbols_test.sh BINARY...   (OBJDUMP and READELF name the tools; LLVM's read every target)
set -euo pipefail
objdump=${OBJDUMP:-$(command -v llvm-objdump || command -v llvm-objdump-14)}
readelf=${READELF:-$(command -v llvm-readelf || command -v llvm-readelf-14)}
floor=2.17
allowed='^(libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|ld-linux[-a-z0-9_]*\.so\.[0-9]+)$'
faults=0
for binary in "$@"; do
  [ -f "$binary" ] || { echo "symbols: $binary is missing" >&2; faults=$((faults + 1)); continue; }
  newest=
  # Lines such as "0000000000000000  DF *UND*  0000000000000000 (GLIBC_2.29) pow".
  while read -r version symbol; do
    [ -n "$version" ] || continue
    if [ "$(printf '%s\n%s\n' "$floor" "$version" | sort -V | tail -n 1)" != "$floor" ]; then
      echo "symbols: $binary asks for $symbol@GLIBC_$version, newer than GLIBC_$floor" >&2
      faults=$((faults + 1))
    fi
    newest=$(printf '%s\n%s\n' "${newest:-0}" "$version" | sort -V | tail -n 1)
  done < <("$objdump" -T "$binary" | sed -n 's/.*(\?GLIBC_\([0-9][0-9.]*\))\? \{1,\}\([^ ]*\)$/\1 \2/p')
  needed=$("$readelf" -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for library in $needed; do
    if ! grep -qE "$allowed" <<<"$library"; then
      echo "symbols: $binary needs $library, which is not the C library's" >&2
      faults=$((faults + 1))
    fi
  done
  echo "symbols: $binary: newest GLIBC_${newest:-none}; needs $(echo $needed)"
done
if [ "$faults" -ne 0 ]; then
  echo "symbols: $faults faults" >&2
  exit 1
fi
