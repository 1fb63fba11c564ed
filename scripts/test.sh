#!/usr/bin/env bash
# Builds every tree once, with warnings as errors, and runs the whole test suite in it:
#   64-bit   gcc, RelWithDebInfo (also builds and checks the installed tree and the Debian package)
#   i386     gcc -m32, the plug-in's original word size
#   asan     gcc, Debug, AddressSanitizer + UndefinedBehaviorSanitizer with leak checking
#   tsan     clang, RelWithDebInfo, ThreadSanitizer
#   fuzz     clang libFuzzer targets, 15 s each (scripts/fuzz.sh)
# One line per stage when it starts and when it passes, with its duration; stops at the first
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test
jobs=$(nproc)
summary=()
started=$SECONDS

build_and_test() {
  local dir=$1
  shift
  # Chained: a function run as a condition does not stop at a failing command by itself.
  cmake -S . -B "$dir" -DKVX_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null &&
    cmake --build "$dir" -j"$jobs" &&
    ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 300
}

with_clang() { CC=clang CXX=clang++ "$@"; }

# stage NAME COMMAND...: runs the command, timing it.
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "=== $name: started"
  if ! "$@"; then
    echo "=== $name: FAILED after $((SECONDS - start)) s"
    exit 1
  fi
  summary+=("$(printf '%-7s passed in %4d s' "$name" $((SECONDS - start)))")
  echo "=== ${summary[-1]}"
}

stage 64-bit build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage i386 build_and_test build-i386 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake
stage aarch64 env JOBS="$jobs" ./scripts/arm-stage.sh aarch64
stage armhf env JOBS="$jobs" ./scripts/arm-stage.sh armhf
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
stage asan build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DKVX_SANITIZE=ON
unset ASAN_OPTIONS UBSAN_OPTIONS
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
stage tsan with_clang build_and_test build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_TSAN=ON
unset TSAN_OPTIONS
stage fuzz env FUZZ_SECONDS=15 ./scripts/fuzz.sh

echo "=== summary"
printf '  %s\n' "${summary[@]}"
echo "=== all stages passed in $((SECONDS - started)) s"
