#!/usr/bin/env bash
# Builds the benchmarks and runs them, each in one run, writing the tables as Markdown to
# build/bench-table.md:
#   - every method through the built bundle beside the cheapest correct primitive for its fact,
#     interleaved and repeated (methods_bench; extra arguments go to it, Google Benchmark flags);
#   - each method's first call in a fresh process beside its primitive's first run in a fresh
#     process, interleaved at random (cold_bench);
#   - the whole dump: kvx-sysinfo beside kvx_floor, the same 57 answers by the cheapest correct
#     calls, run in pairs (cold_bench --dump), then beside lscpu and fc-match (hyperfine);
#   - a host's resident memory before and after every method once (kvx_host_memory);
#   - the GL capability test's first call with a display, over fixture trees (kvx_gl_first).
# With KVX_BENCH_I386=1 the whole dump is also run in pairs in the i386 tree (build-i386).
set -euo pipefail
cd "$(dirname "$0")/.."
KVX_NO_I386=1 ./scripts/install-deps.sh test
build=build
table=$build/bench-table.md

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" \
  --target methods_bench kvx-sysinfo kvx_soak kvx_floor cold_bench kvx_host_memory kvx_gl_first scale_bench >/dev/null
[ -x "$build/methods_bench" ] || { echo "bench: Google Benchmark (libbenchmark-dev) is missing" >&2; exit 1; }

"$build/methods_bench" --table="$table" "$@"

section() { echo; echo "$1"; echo; }
{
  section "First calls, each in a fresh process (cold_bench):"
  "$build/cold_bench"
  section "The whole dump beside the floor program, in pairs (x64):"
  "$build/cold_bench" --dump "$build/kvx-sysinfo" "$build/kvx_floor"
  if [ "${KVX_BENCH_I386:-}" = 1 ]; then
    section "The whole dump beside the floor program, in pairs (i386):"
    # Built against the i386 sysroot and run where its libraries are (scripts/foreign-stage.sh).
    ./scripts/foreign-stage.sh i386 --run bash -c '
      set -e
      cmake -S . -B build-i386 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake \
        -DKVX_SYSROOT="$KVX_SYSROOT" >/dev/null
      cmake --build build-i386 -j"$(nproc)" --target kvx-sysinfo kvx_floor cold_bench >/dev/null
      build-i386/cold_bench --dump build-i386/kvx-sysinfo build-i386/kvx_floor'
  fi
  section "A host's resident memory, five fresh processes (kvx_host_memory):"
  for _ in 1 2 3 4 5; do "$build/kvx_host_memory"; done
  section "The GL capability test's first call with a connected display (kvx_gl_first):"
  "$build/kvx_gl_first"
} | tee -a "$table"

if ! command -v hyperfine >/dev/null; then
  echo "bench: hyperfine is missing; the comparison with lscpu and fc-match is skipped" >&2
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
