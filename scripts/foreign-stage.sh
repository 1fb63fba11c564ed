#!/usr/bin/env bash
# One foreign stage of the test command: builds the tree build-TARGET with clang for TARGET
# (i386, aarch64 or armhf; cmake/toolchain-TARGET.cmake) against a Debian 12 sysroot of the
# target (scripts/sysroot.sh, made once under build-sysroots/), with warnings as errors, and runs
# the whole test suite in it; the ARM programs under qemu-user-static.
#
# dpkg gets no architecture. The tests start programs of the target (the CLI, death tests, the
# package test), which need the target's libraries where its dynamic loader looks: the stage
# re-runs itself in a user and mount namespace of its own (every user mapped to itself, as the
# tests change to other users), where the sysroot's libraries are laid under /usr/lib, a read-only
# overlay below the machine's own files. For ARM it also mounts a private binfmt_misc instance
# there (Linux 6.7 and later give each user namespace its own) and registers the emulator in it
# alone. Nothing is mounted or registered for the whole machine; all of it ends with the stage.
#
# Usage: foreign-stage.sh i386|aarch64|armhf   (JOBS=N sets the parallelism; nproc by default)
#        foreign-stage.sh TARGET --run COMMAND...  runs COMMAND there instead, with KVX_SYSROOT
#                                                 set (scripts/bench.sh's i386 figures)
# Exit status 77: skipped, with the reason as the last line, where the namespace cannot be made.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-}
emulator=
case "$target" in
  i386) arch=i386 ;;
  aarch64)
    arch=arm64
    emulator=qemu-aarch64-static
    magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
    ;;
  armhf)
    arch=armhf
    emulator=qemu-arm-static
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
    ;;
  *) echo "usage: foreign-stage.sh i386|aarch64|armhf" >&2; exit 2 ;;
esac
# Any ABI byte, and both executables and shared objects (e_type 2 and 3).
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
binfmt=/proc/sys/fs/binfmt_misc
jobs=${JOBS:-$(nproc)}
say() { echo "foreign-stage: $*"; }

if [ "${KVX_FOREIGN_STAGE_NAMESPACE:-}" != "$target" ]; then
  interpreter=
  if [ -n "$emulator" ]; then
    interpreter=$(command -v "$emulator") || { say "$emulator not found (qemu-user-static)" >&2; exit 1; }
  fi
  # A user other than root may lack what mmdebstrap needs to unpack it (subordinate ids): skipped.
  if ! sysroot=$(./scripts/sysroot.sh "$arch" bookworm); then
    [ "$(id -u)" -eq 0 ] && exit 1
    say "skipped: the $arch sysroot cannot be made as this user (mmdebstrap failed; root can)"
    exit 77
  fi
  export KVX_FOREIGN_STAGE_NAMESPACE=$target KVX_FOREIGN_EMULATOR=$interpreter KVX_FOREIGN_SYSROOT=$sysroot
  # Where no user namespace can be made (a chroot, a container that forbids them), the stage is
  # skipped rather than touch the machine.
  if ! why=$(unshare --user --mount true 2>&1); then
    say "skipped: no user namespace can be made here (${why:-unshare failed})"
    exit 77
  fi
  # The maps are written from outside once the namespace exists; the stage waits for them (10 s
  # at most).
  unshare --user --mount --propagation private -- bash -c '
    for _ in $(seq 200); do
      [ -n "$(cat /proc/self/uid_map)" ] && [ -n "$(cat /proc/self/gid_map)" ] && exec "$@"
      sleep 0.05
    done
    echo "foreign-stage: the namespace got no user map" >&2
    exit 1' foreign-stage "$0" "$@" &
  child=$!
  mapped=
  for _ in $(seq 200); do
    if [ "$(readlink "/proc/$child/ns/user" 2>/dev/null)" != "$(readlink /proc/self/ns/user)" ]; then
      if echo "0 0 4294967295" 2>/dev/null >"/proc/$child/uid_map" && echo "0 0 4294967295" >"/proc/$child/gid_map"; then
        mapped=1
      fi
      break
    fi
    sleep 0.05
  done
  if [ -z "$mapped" ]; then
    kill "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
    say "skipped: the users of the stage's namespace cannot be mapped (that needs root)"
    exit 77
  fi
  wait "$child"
  exit
fi

# Inside the namespace. For ARM, a binfmt_misc of our own, else the stage is skipped rather than
# touch the machine's.
if [ -n "$emulator" ]; then
  if ! mount -t binfmt_misc kvx-binfmt "$binfmt" 2>/dev/null || [ ! -w "$binfmt/register" ]; then
    say "skipped: this kernel ($(uname -r)) gives a user namespace no binfmt_misc of its own (Linux 6.7 or later does)"
    exit 77
  fi
  # F: the interpreter is opened now, so it is found whatever the tests' mounts or working folder.
  printf '%s' ":kvx-$target:M::$magic:$mask:$KVX_FOREIGN_EMULATOR:F" >"$binfmt/register"
  # Tests learn that they run under the emulator (whose own memory grows with each thread it
  # starts).
  export KVX_UNDER_EMULATOR=$target
fi
# The target's libraries where its loader looks (/usr/lib/TRIPLE, and /lib through the machine's
# /lib -> usr/lib), the machine's own files above them unchanged.
lowers=/usr/lib:$KVX_FOREIGN_SYSROOT/usr/lib
[ -L "$KVX_FOREIGN_SYSROOT/lib" ] || lowers+=:$KVX_FOREIGN_SYSROOT/lib
if ! mount -t overlay kvx-target-libraries -o "lowerdir=$lowers" /usr/lib 2>/dev/null; then
  say "skipped: no overlay can be mounted in the stage's namespace (Linux 5.11 or later allows it)"
  exit 77
fi
# The target's dynamic loader is the sysroot's: the machine may have one of its own by that name
# (Debian's libc6-i386 puts a loader at /usr/lib/ld-linux.so.2 that searches /usr/lib32 alone,
# where the sysroot's libraries are not), so the sysroot's is laid over it here.
case $target in
  i386) loader=ld-linux.so.2 ;;
  aarch64) loader=ld-linux-aarch64.so.1 ;;
  armhf) loader=ld-linux-armhf.so.3 ;;
esac
# The sysroot's loader, its links followed within the sysroot.
ours=
for folder in "$KVX_FOREIGN_SYSROOT/usr/lib" "$KVX_FOREIGN_SYSROOT/lib"; do
  [ -e "$folder/$loader" ] || [ -L "$folder/$loader" ] || continue
  ours=$folder/$loader
  for _ in 1 2 3 4 5 6 7 8; do
    [ -L "$ours" ] || break
    next=$(readlink "$ours")
    case $next in
      /*) ours=$KVX_FOREIGN_SYSROOT$next ;;
      *) ours=$(dirname "$ours")/$next ;;
    esac
  done
  break
done
theirs=$(readlink -f "/usr/lib/$loader" 2>/dev/null || true)
if [ -n "$ours" ] && [ -f "$ours" ] && [ -n "$theirs" ] && [ -f "$theirs" ] && ! cmp -s "$ours" "$theirs"; then
  if ! mount --bind "$ours" "$theirs" 2>/dev/null; then
    say "skipped: the sysroot's $loader cannot be laid over this machine's $theirs in the stage's namespace"
    exit 77
  fi
fi
if [ "${2:-}" = --run ]; then
  shift 2
  KVX_SYSROOT=$KVX_FOREIGN_SYSROOT exec "$@"
fi
# A tree configured otherwise before (another compiler or sysroot: CMake reads a toolchain file
# only when a tree is first configured) is made afresh; it is the stage's own build tree.
stamp="toolchain-$target.cmake $KVX_FOREIGN_SYSROOT"
if [ -f "build-$target/CMakeCache.txt" ] && [ "$(cat "build-$target/kvx-stage-toolchain" 2>/dev/null)" != "$stamp" ]; then
  say "build-$target was configured with another toolchain or sysroot: building it afresh"
  rm -rf "build-$target"
fi
mkdir -p "build-$target"
printf '%s\n' "$stamp" >"build-$target/kvx-stage-toolchain"
cmake -S . -B "build-$target" -DKVX_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$target.cmake" -DKVX_SYSROOT="$KVX_FOREIGN_SYSROOT" >/dev/null
cmake --build "build-$target" -j"$jobs"
# A test that fails is run once more: the emulator itself now and then fails to start a program
# on a loaded machine, and a test has now and then failed once under load.
ctest --test-dir "build-$target" -j"$jobs" --output-on-failure --timeout 600 --repeat until-pass:2
