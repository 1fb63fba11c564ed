#!/usr/bin/env bash
# The installed tree and the Debian package of a build, each put into a temporary folder: the
# layout is the documented one, the binaries are stripped, and the installed CLI finds the
# installed bundle by itself and prints an answer for every method. The uninstall target removes
# exactly what the install put there, packaging in between. The package names a package for
# every library the product loads, lintian finds no error in it, and packaging stops when a tool
# its fields need is missing.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

# Checks an installed prefix: the files, their stripping, and the CLI's answers.
check_prefix() {
  local prefix=$1 bundle=$1/lib/SystemInformationKVX/SystemInformationKVX.bundle/Contents
  for f in bin/kvx-sysinfo share/man/man1/kvx-sysinfo.1.gz share/doc/systeminformationkvx/copyright \
           share/doc/systeminformationkvx/changelog.gz share/bash-completion/completions/kvx-sysinfo; do
    [ -f "$prefix/$f" ] || fail "$prefix/$f is missing"
  done
  for f in "$bundle/Info.plist" "$bundle/Linux/SystemInformationKVX.so" "$bundle/Frameworks/Carbon.framework/Carbon"; do
    [ -f "$f" ] || fail "$f is missing"
  done
  [ -x "$bundle/Frameworks/Carbon.framework/FontMatch" ] || fail "$bundle/Frameworks/Carbon.framework/FontMatch is missing"
  cmp -s "$bundle/Info.plist" "$build/SystemInformationKVX.bundle/Contents/Info.plist" || fail "Info.plist changed on install"
  gzip -dc "$prefix/share/man/man1/kvx-sysinfo.1.gz" | cmp -s - "$source/doc/kvx-sysinfo.1" || fail "the man page is not doc/kvx-sysinfo.1"
  for f in "$prefix/bin/kvx-sysinfo" "$bundle/Linux/SystemInformationKVX.so" "$bundle/Frameworks/Carbon.framework/Carbon" \
           "$bundle/Frameworks/Carbon.framework/FontMatch"; do
    if readelf -S "$f" | grep -qE '\.(symtab|debug_info)'; then fail "$f is not stripped"; fi
  done
  local out
  out=$("$prefix/bin/kvx-sysinfo" --json) || fail "the installed kvx-sysinfo failed"
  local answers
  answers=$(grep -c '^  {"name": ' <<<"$out" || true)
  [ "$answers" -eq 57 ] || fail "the installed kvx-sysinfo printed $answers answers, not 57"
  "$prefix/bin/kvx-sysinfo" --value OSName | grep -qx 'Mac OS X' || fail "OSName is not Mac OS X"
}

# Makes the package of the build into folder $1 with the PATH $2; the log in $1.log.
make_package() {
  (cd "$work" && PATH=$2 cpack -G DEB -B "$1" --config "$build/CPackConfig.cmake" >"$1.log" 2>&1)
}

# Install, package, uninstall: the prefix is left as it was. One prefix starts empty and is
# installed into twice; the other already has a bin/ folder with a file of someone else's, which
# stay.
for start in empty with-bin; do
  prefix=$work/prefix-$start
  mkdir -p "$prefix"
  [ "$start" = empty ] || { mkdir "$prefix/bin"; echo other >"$prefix/bin/other"; }
  before=$(cd "$prefix" && find . | sort)
  cmake --install "$build" --prefix "$prefix" >/dev/null
  [ "$start" = with-bin ] || cmake --install "$build" --prefix "$prefix" >/dev/null
  check_prefix "$prefix"
  manifest=$(md5sum <"$build/install_manifest.txt")
  make_package "$work/package-$start" "$PATH" || { cat "$work/package-$start.log" >&2; fail "cpack -G DEB failed"; }
  [ "$(md5sum <"$build/install_manifest.txt")" = "$manifest" ] || fail "cpack changed install_manifest.txt"
  cmake --build "$build" --target uninstall >"$work/uninstall.log" 2>&1 || { cat "$work/uninstall.log" >&2; fail "uninstall failed"; }
  after=$(cd "$prefix" && find . | sort)
  [ "$after" = "$before" ] || fail "after uninstall the prefix ($start) holds: $(diff <(echo "$before") <(echo "$after") | grep '^>' | tr '\n' ' ')"
done

deb=$(ls "$work"/package-empty/*.deb)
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

# Every library the product loads, linked (NEEDED) or opened by name at run time (the sonames in
# its text), belongs to a package the .deb names: the linked ones in Depends, the others in
# Depends or Recommends.
field() { dpkg-deb -f "$deb" "$1" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//'; }
depends=$(field Depends)
recommends=$(field Recommends)
arch=$(dpkg-deb -f "$deb" Architecture)
package_of() {
  dpkg -S "*/$1" 2>/dev/null | sed -n "s/^\([^:,]*\):$arch: .*/\1/p" | sort -u | head -n 1
}
binaries=("$work/unpacked/usr/bin/kvx-sysinfo"
          "$work/unpacked/usr/lib/SystemInformationKVX/SystemInformationKVX.bundle/Contents/Linux/SystemInformationKVX.so"
          "$work/unpacked/usr/lib/SystemInformationKVX/SystemInformationKVX.bundle/Contents/Frameworks/Carbon.framework/Carbon"
          "$work/unpacked/usr/lib/SystemInformationKVX/SystemInformationKVX.bundle/Contents/Frameworks/Carbon.framework/FontMatch")
linked=$(for b in "${binaries[@]}"; do readelf -d "$b" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; done | sort -u)
opened=$(for b in "${binaries[@]}"; do strings -a "$b" | grep -E '^lib[A-Za-z0-9_+.-]*\.so(\.[0-9]+)+$'; done | sort -u)
# (Where dpkg knows no package of the binaries' architecture, as for a tree built against a
# sysroot, the libraries cannot be looked up here: the linked ones are the C library's alone, which
# the portable stage's symbol test holds, and the opened ones come from the same table as the
# fields.)
if [ "$(dpkg --print-architecture)" != "$arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  linked= opened=
  echo "package test: no $arch packages on this machine to look the libraries up in"
fi
for soname in $(printf '%s\n%s\n' "$linked" "$opened" | sort -u); do
  package=$(package_of "$soname")
  [ -n "$package" ] || fail "no installed $arch package holds $soname"
  if grep -qx "$soname" <<<"$linked"; then
    grep -qx "$package" <<<"$depends" || fail "$soname is linked but its package $package is not in Depends: $(dpkg-deb -f "$deb" Depends)"
  else
    grep -qx "$package" <<<"$(printf '%s\n%s\n' "$depends" "$recommends")" ||
      fail "$soname is opened at run time but its package $package is in neither Depends nor Recommends"
  fi
done
# What an answer needs is required: the system font's fontconfig. libmnl, which only makes the
# interfaces' reading faster, is recommended; libmd is linked in.
grep -qx libfontconfig1 <<<"$depends" || fail "libfontconfig1 is not in Depends: $(dpkg-deb -f "$deb" Depends)"
grep -qx libmnl0 <<<"$recommends" || fail "libmnl0 is not in Recommends: $(dpkg-deb -f "$deb" Recommends)"
if grep -qx libmd0 <<<"$(printf '%s\n%s\n' "$depends" "$recommends")"; then fail "the package names libmd0, which is linked in"; fi

# The changelog's latest entry is this version; lintian finds no error.
version=$(dpkg-parsechangelog -l "$source/packaging/changelog" -S Version)
[ "$version" = "$(dpkg-deb -f "$deb" Version)" ] || fail "packaging/changelog's latest version is $version, the package's $(dpkg-deb -f "$deb" Version)"
# lintian's temporary files go into the test's folder (it leaves some behind in TMPDIR).
TMPDIR=$work lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }

# Without dpkg-shlibdeps (or file) on the PATH, packaging stops with a message naming the package
# to install, and makes nothing. A tree built against a sysroot takes its Depends from the
# binaries' symbol versions, and needs file alone.
tools=(dpkg-shlibdeps file)
if grep -q '^set(CPACK_KVX_BINARIES ' "$build/CPackConfig.cmake"; then tools=(file); fi
for tool in "${tools[@]}"; do
  bin=$work/path-without-$tool
  mkdir "$bin"
  for f in /usr/bin/* /bin/*; do
    name=$(basename "$f")
    [ "$name" = "$tool" ] || ln -sf "$f" "$bin/$name"
  done
  if make_package "$work/package-without-$tool" "$bin"; then fail "cpack made a package without $tool"; fi
  grep -q "packaging needs $tool (Debian package" "$work/package-without-$tool.log" ||
    { cat "$work/package-without-$tool.log" >&2; fail "cpack without $tool did not say what is missing"; }
  if ls "$work/package-without-$tool"/*.deb >/dev/null 2>&1; then fail "a package was made without $tool"; fi
done
echo "package test: $(basename "$deb") installs, uninstalls and answers every method; its fields cover the $(printf '%s\n%s\n' "$linked" "$opened" | sort -u | wc -l) libraries it loads"
