#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh build test windows hardening package
scripts/build.sh build
ctest --test-dir build --output-on-failure -j2
# The Release build with Make as well, and its unit tests.
scripts/build-release-make.sh build-release-make
# The Windows program, cross-built, and its tests under Wine.
scripts/test-windows.sh build-win build
# The same tests under ASan and UBSan, the session and the program under
# valgrind, and every fuzzer for 20 seconds (two at a time).
scripts/sanitize.sh build-asan
scripts/valgrind-e2e.sh build-valgrind
FUZZ_JOBS=2 fuzz/run.sh 20
# The known_hosts reader beside OpenSSH once more, on a fresh seed (printed,
# so that a difference can be repeated).
scripts/known-hosts-differential.sh build 60 "$RANDOM"
