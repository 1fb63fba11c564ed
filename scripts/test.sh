#!/usr/bin/env bash
# Builds and runs every test three ways: 64-bit, i386 (-m32, the original word size), and 64-bit
# under AddressSanitizer + UndefinedBehaviorSanitizer with leak checking. Fails on the first
# failing build or test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)

build_and_test() {
  local dir=$1
  shift
  echo "=== $dir: configure and build"
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" 2>&1 | grep -E "warning|error" && { echo "$dir: the build is not clean"; return 1; }
  cmake --build "$dir" -j"$jobs" >/dev/null
  echo "=== $dir: test"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 300
}

build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo
build_and_test build-i386 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DKVX_SANITIZE=ON
FUZZ_SECONDS=15 ./scripts/fuzz.sh
echo "=== all builds and tests passed"
