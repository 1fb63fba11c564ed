#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, 64-bit and i386 alike.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

native=(build-essential cmake pkgconf git file binutils
        libgtest-dev libbenchmark-dev libmd-dev libplist-dev libmnl-dev
        libfontconfig-dev fontconfig libgl-dev libglu1-mesa-dev libegl-dev
        clang libclang-rt-14-dev)
i386=(gcc-multilib g++-multilib
      libgtest-dev:i386 libmd-dev:i386 libplist-dev:i386 libmnl-dev:i386
      libfontconfig-dev:i386 libgl-dev:i386 libglu1-mesa-dev:i386 libegl-dev:i386)

want=("${native[@]}")
[ "${KVX_NO_I386:-}" = 1 ] || want+=("${i386[@]}")

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: these packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi
case " ${missing[*]}" in *:i386*)
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 ;;
esac
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
