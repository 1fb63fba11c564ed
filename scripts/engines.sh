#!/usr/bin/env bash
# Fetches the engines that the fleet tests run (the node exporter, Prometheus and promtool,
# ansible-core with its Python modules, jq, systemd-analyze) as Debian packages WITHOUT
# installing them: `apt-get download` of the named packages, and of the shared libraries they
# depend on that this machine lacks, unpacked with `dpkg-deb -x` into a folder of the checkout
# that git ignores (build-engines/, or $KVX_ENGINES_DIR). Nothing is installed, no service is
# started or enabled, dpkg's state stays as it is, and root is not needed. Each engine gets a
# launcher in build-engines/bin that runs it from the unpacked tree (with its libraries, and the
# system's python3 for Ansible), checked by running it once; the tests run those launchers.
# A second run finds them and does nothing. Usage: engines.sh [--force]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${KVX_ENGINES_DIR:-$PWD/build-engines}
say() { echo "engines: $*"; }

# The packages, by engine. python3 itself is the system's (install-deps.sh test installs it):
# the modules of these packages are built for Debian's python3 of the same release.
packages=(prometheus-node-exporter                                   # prometheus-node-exporter
          prometheus                                                 # prometheus, promtool
          ansible-core python3-jinja2 python3-markupsafe python3-packaging python3-resolvelib
          python3-yaml                                               # ansible
          jq libjq1 libonig5                                         # jq
          systemd libsystemd-shared)                                 # systemd-analyze
launchers=(prometheus-node-exporter prometheus promtool ansible jq systemd-analyze)
signature="packages: ${packages[*]}; launchers: ${launchers[*]}; in $dir"

cached=1
[ "${1:-}" != --force ] && [ "$(cat "$dir/stamp" 2>/dev/null)" = "$signature" ] || cached=0
for l in "${launchers[@]}"; do [ -x "$dir/bin/$l" ] || cached=0; done
if [ "$cached" = 1 ]; then
  say "cached in $dir ($(du -sh "$dir" | cut -f1)): ${launchers[*]} (--force fetches them again)"
  exit 0
fi

if ! command -v apt-get >/dev/null || ! command -v dpkg-deb >/dev/null; then
  say "needs apt-get and dpkg-deb (a Debian system)" >&2
  exit 1
fi

mkdir -p "$dir"
work=$(mktemp -d "$dir/.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/log

# Installed on this machine, as dpkg knows it (read only).
installed() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^ii'; }

# The shared libraries the named packages depend on (their first alternative), and theirs, that
# this machine lacks; Debian's own python3 and the web assets of Prometheus's console are left
# out (the tests use its API alone).
want=("${packages[@]}")
queue=("${packages[@]}")
while [ ${#queue[@]} -gt 0 ]; do
  deps=$(apt-cache depends --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
           --no-enhances "${queue[@]}" 2>>"$log" |
         awk '/^ *\|?(Pre)?Depends: / { if (!alternative) print $2; alternative = ($1 ~ /^\|/); next }
              { alternative = 0 }' | sort -u) || true  # an unknown package: apt-get download says so
  queue=()
  for p in $deps; do
    case $p in lib*) ;; *) continue ;; esac
    case $p in libjs-* | libpython*) continue ;; esac
    case " ${want[*]} " in *" $p "*) continue ;; esac
    installed "$p" && continue
    want+=("$p")
    queue+=("$p")
  done
done
extra=$(( ${#want[@]} - ${#packages[@]} ))
say "fetching ${#want[@]} Debian packages into $dir without installing them$(
  [ "$extra" = 0 ] || echo " ($extra of them libraries this machine lacks: ${want[*]:${#packages[@]}})")"

start=$SECONDS
mkdir "$work/debs"
if ! (cd "$work/debs" && apt-get download "${want[@]}") >>"$log" 2>&1; then
  say "apt-get download failed; the end of its output:" >&2
  tail -n 20 "$log" >&2
  say "(package lists missing? 'apt-get update' as root, or ./scripts/install-deps.sh test, fetches them)" >&2
  exit 1
fi
fetched=$(du -sm "$work/debs" | cut -f1)
mkdir "$work/root"
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
say "fetched ${fetched} MB in $((SECONDS - start)) s, unpacked $(du -sm "$work/root" | cut -f1) MB"

# The launchers run the engines from where the tree will be.
root=$dir/root
for multiarch in "$work"/root/usr/lib/*-linux-gnu*; do multiarch=$(basename "$multiarch"); break; done
libs=$root/usr/lib/$multiarch:$root/lib/$multiarch
mkdir "$work/bin"
launcher() {
  printf '#!/bin/sh\n# Runs %s from the unpacked Debian packages (scripts/engines.sh).\n%s\n' "$1" "$2" >"$work/bin/$1"
  chmod 755 "$work/bin/$1"
}
for program in prometheus-node-exporter prometheus promtool; do
  launcher "$program" "exec \"$root/usr/bin/$program\" \"\$@\""
done
launcher jq "LD_LIBRARY_PATH=\"$libs\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}\" exec \"$root/usr/bin/jq\" \"\$@\""
launcher systemd-analyze \
  "LD_LIBRARY_PATH=\"$root/usr/lib/$multiarch/systemd:$libs\" exec \"$root/usr/bin/systemd-analyze\" \"\$@\""
# -S: the unpacked modules alone, never an Ansible or a module the system has installed.
launcher ansible "PYTHONPATH=\"$root/usr/lib/python3/dist-packages\" exec /usr/bin/python3 -S \"$root/usr/bin/ansible\" \"\$@\""

# In place, then each launcher run once (Ansible's own files in the scratch folder, not in HOME);
# the ones that fail are named and removed.
rm -rf "${dir:?}/root" "${dir:?}/bin" "${dir:?}/stamp"
mv "$work/root" "$work/bin" "$dir/"
failed=()
for l in "${launchers[@]}"; do
  if version=$(HOME=$work ANSIBLE_LOCAL_TEMP=$work/tmp "$dir/bin/$l" --version 2>&1 </dev/null); then
    say "$(printf '%-25s %s' "$l" "$(head -n 1 <<<"$version")")"
  else
    needs=
    [ "$l" != ansible ] || needs=" (it runs on /usr/bin/python3, which install-deps.sh test installs)"
    say "$l does not run from the unpacked packages$needs:" >&2
    tail -n 5 <<<"$version" | sed 's/^/  | /' >&2
    rm -f "$dir/bin/$l"
    failed+=("$l")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  say "the tests that need ${failed[*]} will be skipped" >&2
  exit 1
fi
echo "$signature" >"$dir/stamp"
rm -rf "$work"
say "ready in $dir/bin ($(du -sh "$dir" | cut -f1) in all); nothing was installed"
