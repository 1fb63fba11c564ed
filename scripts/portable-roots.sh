#!/usr/bin/env bash
# Installs a portable package in fresh minbase roots of Debian suites and runs it there: apt-get
# install ./FILE.deb with its Depends alone; the CLI's answers equal those of the build tree's CLI
# on this machine (the live figures, and the names and font that come from the root's own files,
# aside); --explain says that libmnl, left out with the Recommends, is missing; the bundle's host
# programs: every method's answer (the same as the build tree's), 8 threads calling every method
# while children are forked, 500 load/unload cycles, and forks during the first SystemFont.
#
# Each suite's root is made once by mmdebstrap --variant=minbase from the machine's own mirror
# and kept as a tarball under build-sysroots/ (KVX_SYSROOTS); each run unpacks a fresh copy into
# build-portable-roots/, enters it in a mount namespace of its own (its /proc, /sys, /dev and
# /run/udev mounted there alone, gone with the namespace) and removes it after.
#
# Usage: portable-roots.sh ARCH DEB TREE SUITE...   (TREE: the portable build tree of DEB)
# Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=$1 deb=$2 tree=$3
shift 3
say() { echo "roots: $*"; }
# A foreign root runs under the emulator, in a namespace of its own (exit status 77 where that
# cannot be made); the build tree's own programs there take their libraries from its sysroot.
emulated=
tree_run=()
case "$arch" in
  arm64 | armhf)
    if [ "${KVX_EMULATOR_NAMESPACE:-}" != "$arch" ]; then
      exec ./scripts/emulator-namespace.sh "$arch" "$0" "$arch" "$deb" "$tree" "$@"
    fi
    emulated=1
    tree_run=(env "QEMU_LD_PREFIX=$(sed -n 's/^KVX_SYSROOT:[A-Z]*=//p' "$tree/CMakeCache.txt")")
    ;;
esac
roots=${KVX_SYSROOTS:-build-sysroots}
mkdir -p "$roots"
mirror=$(./scripts/sysroot.sh --mirror)
work=$(mkdir -p build-portable-roots && cd build-portable-roots && pwd)
fail() { echo "roots: $*" >&2; exit 1; }

# The answers to compare: every method's, but for the figures that change by themselves and the
# names and font that a root's own files give.
comparable() {
  grep -vE '"name": "(AvailableRAM|CPUSpeed|_CPUSpeedHz|_CurrentProcessorSpeed|UserName|ComputerName|DomainName|SystemFont)"' "$1" || true
}
host_comparable() {
  grep -vE '^(AvailableRAM|CPUSpeed|_CPUSpeedHz|_CurrentProcessorSpeed|UserName|ComputerName|DomainName|SystemFont)	' "$1" || true
}

bundle=$(cd "$tree" && pwd)/SystemInformationKVX.bundle
"${tree_run[@]}" "$tree/kvx-sysinfo" --json >"$work/expected.json"
"${tree_run[@]}" "$tree/kvx_root_host_life" answers "$bundle" >"$work/expected-host.txt"

failed=()
for suite in "$@"; do
  tarball=$roots/minbase-$suite-$arch.tar
  if [ ! -f "$tarball" ]; then
    say "making the $suite $arch minbase root (mmdebstrap, from $mirror)"
    # In the emulator's namespace no device node can be made: the root's /dev is the machine's.
    mmdebstrap --variant=minbase --format=tar --architectures="$arch" --skip=cleanup/apt/lists \
      ${emulated:+--mode=root --skip=output/mknod} "$suite" "$tarball.new" "$mirror" \
      >"$tarball.log" 2>&1 || { tail -n 20 "$tarball.log" >&2; rm -f "$tarball.new"; fail "mmdebstrap failed ($tarball.log)"; }
    mv "$tarball.new" "$tarball"
    rm -f "$tarball.log"
  fi
  root=$work/$suite-$arch
  rm -rf "$root"
  mkdir -p "$root"
  # Its /dev is the machine's, mounted in the namespace (no device node is made).
  tar -xf "$tarball" -C "$root" --exclude="./dev/*"
  mkdir -p "$root/kvx"
  cp "$deb" "$tree/kvx_root_host_life" "$tree/kvx_first_font_fork" "$root/kvx/"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  cat >"$root/kvx/check.sh" <<CHECK
set -e
export DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin
cd /kvx
echo "in \$(. /etc/os-release && echo "\$PRETTY_NAME"), \$(ldd --version | head -n 1)"
apt-get install -y -q --no-install-recommends -o Dpkg::Use-Pty=0 ./$(basename "$deb") >/kvx/apt.log 2>&1 ||
  { cat /kvx/apt.log; exit 1; }
dpkg-query -W -f='\${Package} \${Version} \${Status}\n' systeminformationkvx
kvx-sysinfo --json >/kvx/answers.json
COLUMNS=1000 kvx-sysinfo --explain MACAddress >/kvx/explain.txt
b=/usr/lib/SystemInformationKVX/SystemInformationKVX.bundle
/kvx/kvx_root_host_life answers \$b >/kvx/host.txt
/kvx/kvx_root_host_life reload 500 \$b >/kvx/reload.txt
cat /kvx/reload.txt
if [ -n "$emulated" ]; then
  echo "the memory bound and the fork checks are left out under the emulator: its own memory grows with each"
  echo "thread it starts, and it now and then forks with its own locks held"
  exit 0
fi
# As the host-life test holds it: under half a KiB per cycle.
sed -n 's/.*growth per cycle: \([0-9.-]*\) KiB.*/\1/p' /kvx/reload.txt | awk '{ exit !(\$1 < 0.5) }' ||
  { echo "the resident memory grew over the cycles"; exit 1; }
/kvx/kvx_root_host_life fork \$b 100
/kvx/kvx_first_font_fork \$b 20 >/kvx/first-font.txt ||
  { cat /kvx/first-font.txt; echo "a fork during the first SystemFont left the host waiting"; exit 1; }
tail -n 1 /kvx/first-font.txt
CHECK
  say "$suite $arch: installing $(basename "$deb") and running it"
  status=0
  env -u QEMU_LD_PREFIX unshare --mount --propagation private -- bash -c '
    set -e
    root=$1
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    if [ -d /run/udev ]; then mkdir -p "$root/run/udev" && mount --bind /run/udev "$root/run/udev"; fi
    exec chroot "$root" /bin/sh /kvx/check.sh' roots "$root" || status=$?
  # Each root is checked to the end; the failures are listed after the last.
  if [ "$status" -ne 0 ]; then
    failed+=("$suite $arch: the checks in the root failed (status $status)")
  elif ! diff <(comparable "$work/expected.json") <(comparable "$root/kvx/answers.json") >&2; then
    failed+=("$suite $arch: the CLI's answers differ from the build tree's")
  elif ! diff <(host_comparable "$work/expected-host.txt") <(host_comparable "$root/kvx/host.txt") >&2; then
    failed+=("$suite $arch: the host's answers differ from the build tree's")
  elif ! grep -q 'libmnl.so.0 cannot be loaded' "$root/kvx/explain.txt"; then
    cat "$root/kvx/explain.txt" >&2
    failed+=("$suite $arch: --explain MACAddress does not say that libmnl is missing")
  else
    say "$suite $arch: $(grep -c '"name"' "$root/kvx/answers.json") answers as in the build tree; host checks passed"
  fi
  rm -rf "$root"
done
rm -rf "$work"
if [ ${#failed[@]} -ne 0 ]; then
  printf 'roots: %s\n' "${failed[@]}" >&2
  exit 1
fi
