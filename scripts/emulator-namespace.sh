#!/usr/bin/env bash
# Runs COMMAND where the kernel runs ARCH's programs through qemu-user-static, for this command
# alone: in a user, mount and process namespace of its own (every user mapped to itself), with a
# binfmt_misc instance of its own (Linux 6.7 and later give each user namespace one) in which
# alone the emulator is registered. Nothing is registered for the whole machine.
#
# Usage: emulator-namespace.sh arm64|armhf COMMAND...
# Exit status 77 (skipped), with the reason as the last line, where that cannot be made here.
set -euo pipefail
arch=${1:-}
shift || true
case "$arch" in
  arm64)
    emulator=qemu-aarch64-static
    magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
    ;;
  armhf)
    emulator=qemu-arm-static
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
    ;;
  *) echo "usage: emulator-namespace.sh arm64|armhf COMMAND..." >&2; exit 2 ;;
esac
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
binfmt=/proc/sys/fs/binfmt_misc

if [ "${KVX_EMULATOR_NAMESPACE:-}" != "$arch" ]; then
  interpreter=$(command -v "$emulator") || { echo "emulator: skipped: $emulator not found (qemu-user-static)"; exit 77; }
  export KVX_EMULATOR_NAMESPACE=$arch KVX_EMULATOR=$interpreter
  if ! why=$(unshare --user --mount --pid --fork true 2>&1); then
    echo "emulator: skipped: no user namespace can be made here (${why:-unshare failed})"
    exit 77
  fi
  # The maps are written from outside once the namespace exists; the command waits for them.
  unshare --user --mount --pid --fork --propagation private -- bash -c '
    for _ in $(seq 200); do
      [ -n "$(cat /proc/self/uid_map)" ] && [ -n "$(cat /proc/self/gid_map)" ] && exec "$@"
      sleep 0.05
    done
    echo "emulator: the namespace got no user map" >&2
    exit 1' emulator "$0" "$arch" "$@" &
  child=$!
  mapped=
  for _ in $(seq 200); do
    for p in $(pgrep -P "$child" 2>/dev/null) "$child"; do
      if [ "$(readlink "/proc/$p/ns/user" 2>/dev/null)" != "$(readlink /proc/self/ns/user)" ]; then
        if echo "0 0 4294967295" >"/proc/$p/uid_map" 2>/dev/null && echo "0 0 4294967295" >"/proc/$p/gid_map"; then
          mapped=1
        fi
        break 2
      fi
    done
    sleep 0.05
  done
  if [ -z "$mapped" ]; then
    kill "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
    echo "emulator: skipped: the users of the namespace cannot be mapped (that needs root)"
    exit 77
  fi
  wait "$child"
  exit
fi

# Inside: the namespace's own /proc (for its processes) and binfmt_misc.
mount -t proc proc /proc
if ! mount -t binfmt_misc kvx-binfmt "$binfmt" 2>/dev/null || [ ! -w "$binfmt/register" ]; then
  echo "emulator: skipped: this kernel ($(uname -r)) gives a user namespace no binfmt_misc of its own (Linux 6.7 or later does)"
  exit 77
fi
# F: the interpreter is opened now, so it is found from inside any root.
printf '%s' ":kvx-$arch:M::$magic:$mask:$KVX_EMULATOR:F" >"$binfmt/register"
exec "$@"
