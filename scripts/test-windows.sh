#!/usr/bin/env bash
# Builds the Windows program and its tests (scripts/build-windows.sh) and
# runs them under Wine: everything ctest lists in the Windows build (the
# unit tests, the Win32 console in tmux), then swKicker.exe with no console
# against the router simulator and, as root, OpenSSH's sshd
# (tests/windows_exe_test.sh), the release zip unpacked and run
# (scripts/windows-release.sh, tests/windows_release_test.sh), and in Wine's
# console in tmux
# (tests/program_wine_test.sh). The simulator is the native one, built in
# NATIVE_BUILD when missing, as is the native swKicker, whose --version names
# the libssh revision the exe's must name. Wine's prefix lives
# in the Windows build folder; one wineserver stays up for the whole run, or
# every test would pay about 2 s starting one.
# usage: scripts/test-windows.sh [WINDOWS_BUILD (build-win)] [NATIVE_BUILD (build)]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build test windows
dir=${1:-build-win}
native=${2:-build}
# Where the sources of the Linux program's libssh revision cannot be fetched
# (a security update whose sources the mirrors do not serve), the Windows
# tests run on the release's revision and say so; the exe's --version names
# the revision it has. A zip to ship is never made that way
# (scripts/windows-release.sh builds no other revision unless one is named).
source scripts/windows-env.sh
deps=0
scripts/build-windows.sh "$dir" || deps=$?
if [ "$deps" = 3 ]; then
  echo "NOTE: the Windows tests run on the release's libssh, not on the Linux program's" \
       "revision, whose sources could not be fetched" >&2
  SWK_WIN_LIBSSH_REVISION=release scripts/build-windows.sh "$dir"
  SWK_WIN_LIBSSH_REVISION=$(cat "$win_cache/prefix/libssh-revision")
  export SWK_WIN_LIBSSH_REVISION
elif [ "$deps" != 0 ]; then
  exit "$deps"
fi
if [ ! -x "$native/swKicker-router-sim" ] || [ ! -x "$native/swKicker" ]; then
  cmake -S . -B "$native" -G Ninja >/dev/null
  cmake --build "$native" --target swKicker-router-sim swKicker
fi

wine_up "$dir"
trap wine_down EXIT

status=0
ctest --test-dir "$dir" --output-on-failure -j2 || status=$?
bash tests/windows_exe_test.sh "$dir/swKicker.exe" "$native/swKicker-router-sim" || status=$?
# The release zip a Windows admin downloads: unpacked and run.
zip=$(scripts/windows-release.sh "$dir")
bash tests/windows_release_test.sh "$zip" "$native/swKicker-router-sim" \
    "$dir/testing/version_info.exe" "$native/swKicker" || status=$?
# The same exe in a real console: Wine's console in tmux.
bash tests/program_wine_test.sh "$dir/swKicker.exe" "$native/swKicker-router-sim" \
    "$dir/testing/process_watch.exe" || status=$?
exit "$status"
