#!/usr/bin/env bash
# The portable stage of the test command. For each target (x86_64, i386, aarch64, armhf):
# the portable build and its Debian package (scripts/portable-build.sh), and the symbol versions
# and libraries its binaries ask for (tests/portable/symbols_test.sh). Then the amd64 package in
# fresh minbase roots of Debian 11 (bullseye), 12 (bookworm) and 13 (trixie), made by mmdebstrap
# from the machine's own mirror (scripts/portable-roots.sh): installed there with apt-get and its
# Depends alone, the CLI's answers equal the build tree's (the live figures and the root's own
# names and font aside), and the bundle's host programs run inside (every method, threads and
# forks, 500 load/unload cycles, forks during the first SystemFont). The arm64 and armhf packages
# the same in Debian 11 roots of their architecture, under the emulator (without the fork checks,
# as the emulator itself now and then forks with its locks held). Each root runs in a mount
# namespace of its own, so nothing is mounted on the machine; the roots' copies are removed.
#
# KVX_NO_I386=1 and KVX_NO_ARM=1 leave those targets out. Exit status 77 (skipped) where the
# sysroots or the roots cannot be made or used: not root, or no mount namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
export JOBS=${JOBS:-$(nproc)}
say() { echo "portable: $*"; }

targets=(x86_64)
[ "${KVX_NO_I386:-}" = 1 ] && say "i386 left out (KVX_NO_I386=1)" || targets+=(i386)
[ "${KVX_NO_ARM:-}" = 1 ] && say "aarch64 and armhf left out (KVX_NO_ARM=1)" || targets+=(aarch64 armhf)
declare -A deb
# A user other than root may lack what mmdebstrap needs to unpack the sysroots (subordinate ids).
if [ "$(id -u)" -ne 0 ] && ! ./scripts/sysroot.sh amd64 bullseye >/dev/null; then
  echo "portable: skipped: the sysroots cannot be made as this user (mmdebstrap failed; root can)"
  exit 77
fi
for target in "${targets[@]}"; do
  say "building $target"
  deb[$target]=$(./scripts/portable-build.sh "$target" --checks)
  tree=build-portable-$target
  bundle=$tree/SystemInformationKVX.bundle/Contents
  ./tests/portable/symbols_test.sh "$tree/kvx-sysinfo" "$bundle/Linux/SystemInformationKVX.so" \
    "$bundle/Frameworks/Carbon.framework/Carbon" "$bundle/Frameworks/Carbon.framework/FontMatch" \
    "$tree/kvx_root_host_life" "$tree/kvx_first_font_fork"
  say "package $target: ${deb[$target]}"
done

if [ "$(id -u)" -ne 0 ]; then
  echo "portable: the roots are skipped: installing a package in them needs root"
  exit 77
fi
if ! unshare --mount true 2>/dev/null; then
  echo "portable: the roots are skipped: no mount namespace can be made here"
  exit 77
fi
# Every root is tried; the stage fails after the last when one failed.
failures=0
./scripts/portable-roots.sh amd64 "${deb[x86_64]}" build-portable-x86_64 bullseye bookworm trixie ||
  failures=$((failures + 1))
# The ARM packages in Debian 11 roots of their architecture (Raspberry Pi OS Bullseye is built on
# it), under the emulator; where it cannot run them the roots are skipped, with the reason.
skipped=()
for target in aarch64 armhf; do
  [ -n "${deb[$target]:-}" ] || continue
  case $target in aarch64) arch=arm64 ;; armhf) arch=armhf ;; esac
  status=0
  log=build-portable-$target/roots.log
  ./scripts/portable-roots.sh "$arch" "${deb[$target]}" "build-portable-$target" bullseye >"$log" 2>&1 || status=$?
  cat "$log"
  case $status in
    0) ;;
    77) skipped+=("$arch: $(tail -n 1 "build-portable-$target/roots.log")") ;;
    *) failures=$((failures + 1)) ;;
  esac
done
for line in "${skipped[@]}"; do say "the $line"; done
if [ "$failures" -ne 0 ]; then
  say "FAILED: the package failed in a root (the lines above say which and why)"
  exit 1
fi
say "passed: ${#targets[@]} portable builds within GLIBC_2.17 and the C library; the packages in their roots"
