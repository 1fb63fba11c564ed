#!/usr/bin/env bash
# Makes the portable build of what we ship for one target, and its Debian package: the bundle
# (with its Carbon library) and the CLI, built by clang against a Debian 11 (bullseye) sysroot
# (scripts/sysroot.sh), so they ask for no C library newer than glibc 2.17 and no library beyond
# the C library's own. The tree is build-portable-TARGET; the package is made there by cpack.
#
# Usage: portable-build.sh TARGET [--checks]   TARGET: x86_64, i386, aarch64 or armhf
#   --checks  also builds the host programs that the portable stage runs inside other systems'
#             roots (kvx_root_host_life, kvx_first_font_fork)
# Prints the package's path as its last line. JOBS=N sets the parallelism (nproc by default).
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-}
case "$target" in
  x86_64) arch=amd64 ;;
  i386) arch=i386 ;;
  aarch64) arch=arm64 ;;
  armhf) arch=armhf ;;
  *) echo "usage: portable-build.sh x86_64|i386|aarch64|armhf [--checks]" >&2; exit 2 ;;
esac
targets=(kvx-sysinfo)
checks=OFF
if [ "${2:-}" = --checks ]; then
  checks=ON
  targets+=(kvx_root_host_life kvx_first_font_fork)
fi
jobs=${JOBS:-$(nproc)}
sysroot=$(./scripts/sysroot.sh "$arch" bullseye)
tree=build-portable-$target
echo "portable-build: $tree against $sysroot" >&2
cmake -S . -B "$tree" -DCMAKE_TOOLCHAIN_FILE=cmake/portable.cmake -DKVX_TARGET="$target" -DKVX_SYSROOT="$sysroot" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_TESTS=OFF -DKVX_ROOT_CHECKS=$checks -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$tree" -j"$jobs" --target "${targets[@]}" >&2
(cd "$tree" && cpack -G DEB >cpack.log 2>&1) || { cat "$tree/cpack.log" >&2; exit 1; }
deb=$(sed -n 's|^CPack: - package: \(.*\.deb\) generated\.$|\1|p' "$tree/cpack.log")
[ -f "$deb" ] || { echo "portable-build: cpack made no package (see $tree/cpack.log)" >&2; exit 1; }
echo "$deb"
