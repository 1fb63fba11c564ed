#!/usr/bin/env bash
# The installed tree and the Debian package of a build, each put into a temporary folder: the
# layout is the documented one, the binaries are stripped, and the installed CLI finds the
# installed bundle by itself and prints an answer for every method.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

# Checks an installed prefix: the files, their stripping, and the CLI's answers.
check_prefix() {
  local prefix=$1 bundle=$1/lib/SystemInformationKVX/SystemInformationKVX.bundle/Contents
  for f in bin/kvx-sysinfo share/man/man1/kvx-sysinfo.1; do
    [ -f "$prefix/$f" ] || fail "$prefix/$f is missing"
  done
  for f in "$bundle/Info.plist" "$bundle/Linux/SystemInformationKVX.so" "$bundle/Frameworks/Carbon.framework/Carbon"; do
    [ -f "$f" ] || fail "$f is missing"
  done
  cmp -s "$bundle/Info.plist" "$build/SystemInformationKVX.bundle/Contents/Info.plist" || fail "Info.plist changed on install"
  for f in "$prefix/bin/kvx-sysinfo" "$bundle/Linux/SystemInformationKVX.so" "$bundle/Frameworks/Carbon.framework/Carbon"; do
    if readelf -S "$f" | grep -qE '\.(symtab|debug_info)'; then fail "$f is not stripped"; fi
  done
  local out
  out=$("$prefix/bin/kvx-sysinfo" --json) || fail "the installed kvx-sysinfo failed"
  local answers
  answers=$(grep -c '^  {"name": ' <<<"$out" || true)
  [ "$answers" -eq 57 ] || fail "the installed kvx-sysinfo printed $answers answers, not 57"
  "$prefix/bin/kvx-sysinfo" --value OSName | grep -qx 'Mac OS X' || fail "OSName is not Mac OS X"
}

cmake --install "$build" --prefix "$work/installed" >/dev/null
check_prefix "$work/installed"

(cd "$work" && cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" "$work"/package/_CPack_Packages/*/DEB/*.log >&2 2>/dev/null; fail "cpack -G DEB failed"; }
deb=$(ls "$work"/package/*.deb)
# The package is labelled with the architecture its binaries are built for.
header=$(readelf -h "$build/kvx-sysinfo")
case "$(sed -n 's/^ *Machine: *//p' <<<"$header")" in
  *X86-64*) want=amd64 ;;
  *80386*) want=i386 ;;
  AArch64) want=arm64 ;;
  ARM) if grep -q 'hard-float' <<<"$header"; then want=armhf; else want=armel; fi ;;
  *) want=unknown ;;
esac
got=$(dpkg-deb -f "$deb" Architecture)
[ "$got" = "$want" ] || fail "the package's architecture is $got, but its binaries are $want"
dpkg-deb -x "$deb" "$work/unpacked"
check_prefix "$work/unpacked/usr"
echo "package test: $(basename "$deb") installs and answers every method"
