#!/usr/bin/env bash
# Installs the Debian packages the project needs, as one of three sets:
#   install-deps.sh run      building the bundle and the CLI, and the libraries the bundle loads
#                            when it runs (EGL, GLU; fontconfig)
#   install-deps.sh package  the run set and what making the Debian packages needs (cpack -G DEB:
#                            dpkg-shlibdeps from dpkg-dev, and file; the portable build's clang,
#                            lld, LLVM's tools and mmdebstrap)
#   install-deps.sh test     the package set and all the tests need: GoogleTest, Google Benchmark,
#                            clang with its sanitizer runtimes, clang-format, lintian, python3
#                            (for Ansible: the engines that read the CLI's fleet formats are
#                            not installed but unpacked from their packages by
#                            scripts/engines.sh, so that none of their services starts), and
#                            qemu-user-static and arch-test for the ARM stages (KVX_NO_ARM=1
#                            leaves them out); the i386 and ARM trees take their libraries from
#                            sysroots (scripts/sysroot.sh), so dpkg gets no architecture
# It says what it will change (the packages, the download) before changing it,
# and keeps the package manager's output in a log that it shows only on failure. Packages
# already present are left as they are.
set -euo pipefail

run=(g++ make cmake pkgconf libmd-dev libplist-dev libmnl-dev libfontconfig-dev libegl-dev libglu1-mesa)
# The packages are made from the portable build: clang and lld against a Debian 11 sysroot that
# mmdebstrap unpacks (scripts/sysroot.sh), LLVM's tools reading every target's binaries.
package=(dpkg-dev file clang lld llvm-14 mmdebstrap)
test=(build-essential binutils git libgtest-dev libbenchmark-dev fontconfig
      libgl-dev libglu1-mesa-dev clang libclang-rt-14-dev clang-format hyperfine lintian python3)
# The i386 and ARM test trees are built by clang and lld (of the package set) against sysroots
# that mmdebstrap unpacks (scripts/sysroot.sh), so dpkg gets no architecture and the i386 part
# needs no package of its own; the ARM programs run under qemu-user-static, whose foreign roots
# mmdebstrap makes after arch-test has checked that the emulator runs them.
i386=()
arm=(qemu-user-static arch-test)

say() { echo "install-deps: $*"; }

case "${1:-}" in
  run) want=("${run[@]}") ;;
  package) want=("${run[@]}" "${package[@]}") ;;
  test)
    want=("${run[@]}" "${package[@]}" "${test[@]}")
    [ "${KVX_NO_I386:-}" = 1 ] || want+=("${i386[@]}")
    [ "${KVX_NO_ARM:-}" = 1 ] || want+=("${arm[@]}") ;;
  *) echo "usage: install-deps.sh run|package|test" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Another user is told the one command that installs them, and the run stops.
if [ "$(id -u)" -ne 0 ]; then
  self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
  command=$(printf '%q %q' "$self" "$1")
  # The switches that left packages out are passed on, so that the command installs the same.
  [ "${KVX_NO_ARM:-}" = 1 ] && command="KVX_NO_ARM=1 $command"
  [ "${KVX_NO_I386:-}" = 1 ] && command="KVX_NO_I386=1 $command"
  if command -v sudo >/dev/null 2>&1; then
    command="sudo $command"
  else
    case $command in
      *"'"*) command="su root -c $(printf '%q' "$command")" ;;
      *) command="su root -c '$command'" ;;
    esac
  fi
  {
    say "these packages are missing: ${missing[*]}"
    say "installing them needs root; run this, then the same command again:"
    echo "    $command"
    say "(it runs apt-get update and apt-get install --no-install-recommends with those packages)"
  } >&2
  exit 1
fi

log=$(mktemp /tmp/kvx-install-deps.XXXXXX.log)
# Runs a package-manager step with its output in the log; on failure shows the log's end.
quietly() {
  if ! "$@" >>"$log" 2>&1; then
    say "'$*' failed; the end of its output (all of it is in $log):" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}
export DEBIAN_FRONTEND=noninteractive

say "updating the package lists (apt-get update)"
quietly apt-get update

# What apt would do, asked without doing it: the new packages and the sizes.
plan=$(LC_ALL=C apt-get install --assume-no --no-install-recommends "${missing[@]}" 2>&1 || true)
if grep -q '^E:' <<<"$plan"; then
  grep '^E:' <<<"$plan" >&2
  exit 1
fi
new=$(sed -n 's/.* \([0-9][0-9]*\) newly installed.*/\1/p' <<<"$plan")
download=$(sed -n 's/^Need to get \([^ ]* [kMG]*B\).*/\1/p' <<<"$plan")
disk=$(sed -n 's/^After this operation, \([^ ]* [kMG]*B\) of additional disk space.*/\1/p' <<<"$plan")
say "installing ${missing[*]}"
say "that is ${new:-?} new packages with their dependencies: ${download:-?} to download, ${disk:-?} of disk"
quietly apt-get install -y -q --no-install-recommends -o Dpkg::Use-Pty=0 "${missing[@]}"
say "installed ${new:-the} packages"
rm -f "$log"
