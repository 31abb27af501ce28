#!/usr/bin/env bash
# Builds the Debian package with CPack: BUILD/swkicker_<version>_<arch>.deb
# (BUILD is build/ unless given). Prints the package's path. On a fresh
# clone it installs what building needs first (as root, or through sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
# A folder already set up is only brought up to date, not configured again.
if [ -f "$dir/build.ninja" ]; then
  cmake --build "$dir" >/dev/null
else
  # A fresh clone: the packages building needs (the compiler, CMake, libssh,
  # dpkg-dev for the package's dependencies), and a folder for what the
  # package holds, without the tests and benchmarks, so that neither
  # GoogleTest, Google Benchmark nor libvterm is needed.
  scripts/install-deps.sh build >&2
  cmake -S . -B "$dir" -G Ninja -DSWK_BUILD_TESTS=OFF -DSWK_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$dir" >/dev/null
fi
rm -f "$dir"/swkicker_*.deb
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log" >&2; exit 1; }
deb=$(ls "$dir"/swkicker_*.deb)
echo "$deb"
