#!/usr/bin/env bash
# Makes the four Debian packages of what we ship (amd64, i386, arm64, armhf) from the portable
# build (scripts/portable-build.sh: clang against a Debian 11 sysroot, so the bundle, its Carbon
# library and the CLI run on any Linux with glibc 2.17 or later), after installing what that needs
# (./scripts/install-deps.sh package: the run set, dpkg-dev, file, clang, lld, LLVM's tools and
# mmdebstrap). Prints where each package is and the command that installs it with its
# dependencies. KVX_PACKAGE_TARGETS="x86_64 i386 aarch64 armhf" chooses the targets.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh package
made=()
for target in ${KVX_PACKAGE_TARGETS:-x86_64 i386 aarch64 armhf}; do
  echo "package: the portable $target build in build-portable-$target (tests off)"
  made+=("$(./scripts/portable-build.sh "$target" 2>"build-portable-$target.log")") ||
    { tail -n 30 "build-portable-$target.log" >&2; exit 1; }
  rm -f "build-portable-$target.log"
done
for deb in "${made[@]}"; do
  echo "package: ${deb#"$PWD/"}"
done
echo "package: install one with its dependencies (after apt-get update): apt-get install ./PATH.deb"
