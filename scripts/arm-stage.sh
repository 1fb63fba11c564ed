#!/usr/bin/env bash
# One ARM stage of the test command: cross-builds the tree build-TARGET with clang for TARGET
# (aarch64 or armhf; cmake/toolchain-TARGET.cmake), with warnings as errors, and runs the whole
# test suite in it under qemu-user-static.
#
# The tests start programs of the target (the CLI, death tests, the package test), so the kernel
# must run foreign binaries: the stage re-runs itself in a user and mount namespace of its own,
# mounts a private binfmt_misc instance there (Linux 6.7 and later give each user namespace its
# own) and registers the emulator in it alone. Nothing is registered for the whole machine, and
# the registration ends with the stage.
#
# Usage: arm-stage.sh aarch64|armhf   (JOBS=N sets the parallelism; nproc by default)
# Exit status 77: skipped, as the kernel cannot run the target's programs in a namespace alone.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-}
case "$target" in
  aarch64)
    emulator=qemu-aarch64-static
    magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
    ;;
  armhf)
    emulator=qemu-arm-static
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
    ;;
  *) echo "usage: arm-stage.sh aarch64|armhf" >&2; exit 2 ;;
esac
# Any ABI byte, and both executables and shared objects (e_type 2 and 3).
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
binfmt=/proc/sys/fs/binfmt_misc
jobs=${JOBS:-$(nproc)}

if [ "${KVX_ARM_STAGE_NAMESPACE:-}" != "$target" ]; then
  interpreter=$(command -v "$emulator") || { echo "arm-stage: $emulator not found (qemu-user-static)" >&2; exit 1; }
  export KVX_ARM_STAGE_NAMESPACE=$target KVX_ARM_EMULATOR=$interpreter
  # Where no user namespace can be made (a chroot, a container that forbids them), the emulator
  # cannot be registered for the stage alone: the stage is skipped rather than touch the machine.
  if ! why=$(unshare --user --mount true 2>&1); then
    echo "arm-stage: skipped: no user namespace can be made here (${why:-unshare failed})" >&2
    exit 77
  fi
  # The namespace maps every user and group to itself, as the tests change to other users; its
  # maker writes the maps once the namespace exists, and the stage waits for them (10 s at most).
  unshare --user --mount --propagation private -- bash -c '
    for _ in $(seq 200); do
      [ -n "$(cat /proc/self/uid_map)" ] && [ -n "$(cat /proc/self/gid_map)" ] && exec "$@"
      sleep 0.05
    done
    echo "arm-stage: the namespace got no user map" >&2
    exit 1' arm-stage "$0" "$@" &
  child=$!
  mapped=
  for _ in $(seq 200); do
    if [ "$(readlink "/proc/$child/ns/user" 2>/dev/null)" != "$(readlink /proc/self/ns/user)" ]; then
      { echo "0 0 4294967295" >"/proc/$child/uid_map" && echo "0 0 4294967295" >"/proc/$child/gid_map"; } 2>/dev/null && mapped=1
      break
    fi
    sleep 0.05
  done
  # Only root can map every user (another user maps only itself), so for anyone else the stage
  # is skipped, as it is where no namespace can be made.
  if [ -z "$mapped" ]; then
    kill "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
    echo "arm-stage: skipped: the stage's namespace maps every user, which needs root (run by $(id -un))" >&2
    exit 77
  fi
  wait "$child"
  exit
fi

# Inside the namespace: a binfmt_misc of our own, else the stage is skipped (exit status 77)
# rather than touch the machine's.
if ! mount -t binfmt_misc kvx-binfmt "$binfmt" 2>/dev/null || [ ! -w "$binfmt/register" ]; then
  echo "arm-stage: skipped: this kernel ($(uname -r)) gives a user namespace no binfmt_misc of its own (Linux 6.7 or later does)" >&2
  exit 77
fi
# F: the interpreter is opened now, so it is found whatever the tests' mounts or working folder.
printf '%s' ":kvx-$target:M::$magic:$mask:$KVX_ARM_EMULATOR:F" >"$binfmt/register"

cmake -S . -B "build-$target" -DKVX_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$target.cmake" >/dev/null
cmake --build "build-$target" -j"$jobs"
# Tests learn that they run under the emulator (whose own memory grows with each thread it
# starts); a test that fails is run once more, as the emulator itself now and then fails to start
# a program on a loaded machine.
export KVX_UNDER_EMULATOR=$target
ctest --test-dir "build-$target" -j"$jobs" --output-on-failure --timeout 600 --repeat until-pass:2
