#!/usr/bin/env bash
# Makes (once) the sysroot that a portable or foreign build compiles and links against: a Debian
# root of SUITE for ARCH holding the C library, the C++ runtime and the -dev packages the build
# needs, unpacked by mmdebstrap --variant=extract (no package's scripts run, so no emulator is
# needed and nothing of the machine changes: dpkg gets no architecture). Absolute links inside are
# made relative, so that the compiler and linker find their targets inside the root.
#
# Usage: sysroot.sh ARCH [SUITE]   ARCH: amd64, i386, arm64 or armhf; SUITE: bullseye by default.
#        sysroot.sh --mirror        prints the Debian mirror the roots come from
# Prints the root's path. The roots are kept under build-sysroots/ (KVX_SYSROOTS to put them
# elsewhere); one that is complete for the same packages is used as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-}
suite=${2:-bullseye}
# The machine's own Debian mirror, for another suite.
mirror=$(sed -n 's|^URIs: *\(https\?://[^ ]*/debian\)/\?$|\1|p; s|^deb  *\(\[[^]]*\] *\)\?\(https\?://[^ ]*/debian\)/\? .*|\2|p' \
           /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null | head -n 1 || true)
mirror=${mirror:-http://deb.debian.org/debian}
if [ "$arch" = --mirror ]; then
  echo "$mirror"
  exit 0
fi
case "$arch" in amd64 | i386 | arm64 | armhf) ;; *) echo "usage: sysroot.sh amd64|i386|arm64|armhf [SUITE]" >&2; exit 2 ;; esac
case "$suite" in
  bullseye) cxx=10 ;;
  bookworm) cxx=12 ;;
  trixie) cxx=14 ;;
  *) echo "sysroot: no C++ runtime known for $suite" >&2; exit 2 ;;
esac
# What the product and its tests build against.
packages=(libc6-dev "libstdc++-$cxx-dev" "libgcc-$cxx-dev" libmd-dev libplist-dev libmnl-dev libfontconfig-dev
          libegl-dev libgl-dev libglu1-mesa-dev libgtest-dev libgmock-dev libbenchmark-dev)
list=$(printf '%s\n' "${packages[@]}" | sort | tr '\n' ' ')
roots=${KVX_SYSROOTS:-build-sysroots}
root=$(mkdir -p "$roots" && cd "$roots" && pwd)/$suite-$arch
stamp=$root/.kvx-sysroot

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$list" ]; then
  echo "$root"
  exit 0
fi

command -v mmdebstrap >/dev/null || { echo "sysroot: mmdebstrap is missing (./scripts/install-deps.sh installs it)" >&2; exit 1; }
rm -rf "$root" "$root.new"
log=$root.log
echo "sysroot: making $root ($suite, $arch) from $mirror" >&2
if ! mmdebstrap --variant=extract --architectures="$arch" --include="$(IFS=,; echo "${packages[*]}")" \
       "$suite" "$root.new" "$mirror" >"$log" 2>&1; then
  echo "sysroot: mmdebstrap failed; the end of its output (all of it is in $log):" >&2
  tail -n 20 "$log" >&2
  rm -rf "$root.new"
  exit 1
fi
find "$root.new" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root.new$target")" "$link"
done
echo "$list" >"$root.new/.kvx-sysroot"
mv "$root.new" "$root"
rm -f "$log"
echo "$root"
