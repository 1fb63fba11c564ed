#!/usr/bin/env bash
# The floor program prints what kvx-sysinfo prints, line for line, except the answers that the
# machine changes from one moment to the next (free memory, the current clock): of those only the
# declaration and the kind of answer must agree.
# Usage: floor_test.sh KVX_FLOOR KVX_SYSINFO
set -euo pipefail
floor=$("$1")
# The dump's closing hints are not answers.
cli=$("$2" | sed '/^(fixed on Linux): /,$d')
live='^(AvailableRAM|CPUSpeed|_CPUSpeedHz|_CurrentProcessorSpeed) '
# A live line's declaration and answer's form: digits (and their unit) become 9, a lone -1 stays.
shape() { sed -E "/$live/{s/  +/  /;s/[0-9]+(\.[0-9]+)?( \(.*\))?\$/9/}"; }
if ! diff <(shape <<<"$floor") <(shape <<<"$cli"); then
  echo "floor test: kvx_floor and kvx-sysinfo differ (< floor, > kvx-sysinfo)" >&2
  exit 1
fi
# Each of the 57 answers starts a line with its declaration; a long one has its answer below it.
lines=$(grep -c '^[^ ]' <<<"$floor")
[ "$lines" -eq 57 ] || { echo "floor test: $lines answers, not 57" >&2; exit 1; }
# One method alone prints its line of the whole dump.
[ "$("$1" HardDiscSerial)" = "$(grep '^HardDiscSerial ' <<<"$floor")" ] || { echo "floor test: one method alone differs" >&2; exit 1; }
