#!/usr/bin/env bash
# Builds the plug-in bundle and the CLI (the tests are not built), then prints every method's
# answer on this machine. Arguments go to kvx-sysinfo (try --help or --explain).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh run
echo "run: configuring build/ (tests off)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target kvx-sysinfo
echo "run: ./build/kvx-sysinfo $*"
exec ./build/kvx-sysinfo "$@"
