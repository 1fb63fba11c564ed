#!/usr/bin/env bash
# Builds the plug-in bundle and the CLI (the tests are not built) and makes their Debian package in
# build/, after installing what that needs (./scripts/install-deps.sh package: the run set,
# dpkg-dev and file). Prints the package's name and the command that installs it with its
# dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh package
echo "package: configuring build/ (tests off)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target kvx-sysinfo
echo "package: cpack -G DEB in build/"
(cd build && cpack -G DEB >cpack.log 2>&1) || { cat build/cpack.log >&2; exit 1; }
deb=$(sed -n 's|^CPack: - package: .*/\([^/]*\.deb\) generated\.$|\1|p' build/cpack.log)
echo "package: build/$deb; install it with its dependencies: apt-get install ./build/$deb"
