#!/usr/bin/env bash
# Builds the plug-in and the CLI, then prints every method's answer on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
KVX_NO_I386=1 ./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target kvx-sysinfo >/dev/null
exec ./build/kvx-sysinfo "$@"
