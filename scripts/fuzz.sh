#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz, with warnings as errors, and runs each for a bounded time over a copy of its seed
# corpus. Fails when a target finds a crash, a leak or a broken invariant. FUZZ_SECONDS sets the
# time per target (default 20); the three targets run one after the other.
set -euo pipefail
cd "$(dirname "$0")/.."
KVX_NO_I386=1 ./scripts/install-deps.sh test
seconds=${FUZZ_SECONDS:-20}
targets=(plist strings registry)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_FUZZ=ON -DKVX_TESTS=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/%/_fuzz}"

status=0
for t in "${targets[@]}"; do
  work=build-fuzz/run/$t
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp fuzz/corpus/"$t"/* "$work/corpus/"
  echo "fuzz $t: ${seconds} s"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ./build-fuzz/fuzz/"$t"_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1; then
    echo "fuzz $t: failed; the input is in $work/artifacts, the log in $work/log" >&2
    grep -E '^\*\*\*|ERROR|SUMMARY' "$work/log" | head -5 >&2 || true
    status=1
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+ *DONE' "$work/log" | tail -2
  fi
done
[ $status -eq 0 ] && echo "fuzz: every target ran clean"
exit $status
