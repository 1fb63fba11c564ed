#!/usr/bin/env bash
# Builds the benchmark and runs it: every method through the built bundle beside the cheapest
# correct primitive for its fact, interleaved and repeated, then the whole dump (kvx-sysinfo)
# beside lscpu and fc-match in one hyperfine run. Prints the tables and writes them as Markdown
# to build/bench-table.md. Extra arguments go to the benchmark (Google Benchmark flags).
set -euo pipefail
cd "$(dirname "$0")/.."
KVX_NO_I386=1 ./scripts/install-deps.sh test
build=build
table=$build/bench-table.md

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target methods_bench kvx-sysinfo kvx_soak >/dev/null
[ -x "$build/methods_bench" ] || { echo "bench: Google Benchmark (libbenchmark-dev) is missing" >&2; exit 1; }

"$build/methods_bench" --table="$table" "$@"

if ! command -v hyperfine >/dev/null; then
  echo "bench: hyperfine is missing; the whole-dump comparison is skipped" >&2
  exit 0
fi
font="fc-match -f '%{family[0]}' system-ui"
csv=$(mktemp)
trap 'rm -f "$csv"' EXIT
hyperfine -N --warmup 30 --runs 300 --export-csv "$csv" "$build/kvx-sysinfo" lscpu "$font"
# Medians, in the order given: the dump first.
{
  echo
  echo "| whole dump (hyperfine, one run) | ratio of medians | ratio of means |"
  echo "|---|---:|---:|"
  awk -F, 'NR == 2 { median = $4; mean = $2 }
           NR > 2 { printf "| kvx-sysinfo / %s | %.2f | %.2f |\n", $1, median / $4, mean / $2 }' "$csv"
} | tee -a "$table"
echo
echo "(written to $table)"
