#!/usr/bin/env bash
# Builds what the Windows program links that mingw-w64 does not bring:
# mbedTLS 2.28.3 and libssh 0.10.6 from Debian's source packages, and
# GoogleTest from Debian's sources under /usr/src, all static, cross-built.
# Everything goes into a cache folder outside the source tree (SWK_WIN_CACHE,
# default ~/.cache/swkicker-win); a finished build there is reused. Prints
# nothing but progress; the install prefix is $SWK_WIN_CACHE/prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/windows-env.sh
cache=$win_cache
prefix="$cache/prefix"
stamp="$prefix/.complete-3"

# The libssh built is the Debian revision the Linux program links (its
# libssh-dev), so both carry the same fixes and --version names the same
# revision on both; upstream's "0.10.6" alone cannot tell them apart.
# SWK_WIN_LIBSSH_REVISION names another revision on purpose, for when that
# one's sources cannot be fetched; nothing else is ever built in its place.
linux_revision=$(dpkg-query -W -f='${Version}' libssh-dev 2>/dev/null || true)
wanted=${SWK_WIN_LIBSSH_REVISION:-$linux_revision}
if [ -z "$wanted" ]; then
  echo "windows-deps.sh: libssh-dev is not installed, so there is no revision to match" \
       "(scripts/install-deps.sh build; or name one in SWK_WIN_LIBSSH_REVISION)" >&2
  exit 1
fi
if [ "$wanted" != "$linux_revision" ] && [ "$wanted" != release ]; then
  echo "windows-deps.sh: building libssh $wanted, chosen by SWK_WIN_LIBSSH_REVISION;" \
       "the Linux program links ${linux_revision:-no libssh-dev}" >&2
fi
mkdir -p "$cache"
# One build of the cache at a time: a second run waits for the first, then
# finds its libraries there or builds its own revision in turn.
exec 9>"$cache/.lock"
flock 9

# Debian's source packages, fetched through an apt configuration of this
# script's own, for this one fetch: deb-src copies of the system's lists
# (deb822 or one-line format) and their package lists in the cache folder.
# The machine's apt configuration and lists are left as they were. The
# suite is named below, since the security suite may not carry both
# packages.
apt_dir="$cache/apt"
rm -rf "$apt_dir"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
for list in /etc/apt/sources.list.d/*.sources; do
  # What older versions of this script added to the machine is not copied.
  case "$list" in */swkicker-deb-src.*) continue ;; esac
  [ -f "$list" ] && sed 's/^Types:.*/Types: deb-src/' "$list" >"$apt_dir/sources.list.d/${list##*/}"
done
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  case "$list" in */swkicker-deb-src.*) continue ;; esac
  [ -f "$list" ] &&
    sed -n 's/^deb /deb-src /p' "$list" >"$apt_dir/sources.list.d/$(basename "$list" .list)-src.list"
done
apt_private=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
             -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
             -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o APT::Sandbox::User=root)
# apt_lists: the private package lists, fetched once.
apt_lists() {
  [ -n "${apt_listed:-}" ] && return 0
  apt-get "${apt_private[@]}" update -qq
  apt_listed=1
}

# "release" stands for the revision of the release's own archive (bookworm),
# whose sources every mirror serves: what the Windows tests build on where a
# security update's sources cannot be fetched (scripts/test-windows.sh).
if [ "$wanted" = release ]; then
  apt_lists
  wanted=$(apt-get "${apt_private[@]}" source --print-uris -qq libssh/bookworm 2>/dev/null |
           sed -n "s/^'[^']*' libssh_\([^ ]*\)\.dsc .*/\1/p" | head -n 1)
  if [ -z "$wanted" ]; then
    echo "windows-deps.sh: the release's libssh source package is not listed" >&2
    exit 1
  fi
  echo "windows-deps.sh: building libssh $wanted, the release's;" \
       "the Linux program links ${linux_revision:-no libssh-dev}" >&2
fi
[ -e "$stamp" ] && [ "$(cat "$prefix/libssh-revision" 2>/dev/null)" = "$wanted" ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
mkdir -p "$cache/src"

# fetch_libssh REVISION: libssh's source package of exactly that Debian
# revision into the current folder, or a stop with the reason. First through
# apt, which checks each file against the signed index; failing that (a
# mirror may list a security update whose sources it does not serve), the
# same files from security.debian.org and snapshot.debian.org, each checked
# against the hash the signed index gives, or, for a revision the index no
# longer lists, against snapshot's own; the tarballs are then checked against
# the .dsc when unpacked (and its signature, where debian-keyring is there).
fetch_libssh() {
  local revision=$1 dsc="libssh_${1#*:}.dsc"
  apt_lists
  if apt-get "${apt_private[@]}" source -qq --download-only "libssh=$revision" 2>"$cache/apt.err"; then
    return 0
  fi
  echo "apt could not fetch libssh $revision: $(tail -n 1 "$cache/apt.err")" >&2
  rm -f libssh_*
  # 'URI' NAME SIZE SHA256:HEX, one line a file, from the signed index.
  local listed
  listed=$(apt-get "${apt_private[@]}" source -qq --print-uris "libssh=$revision" 2>/dev/null |
           grep "^'" || true)
  # NAME SHA1 URL-PATH, one line a file, from snapshot.debian.org.
  local snapshot
  snapshot=$(curl -fsS -m 60 "https://snapshot.debian.org/mr/package/libssh/${revision//+/%2B}/srcfiles?fileinfo=1" 2>/dev/null |
    python3 -c '
import json, sys
for sha1, seen in json.load(sys.stdin)["fileinfo"].items():
    print(seen[0]["name"], sha1, "%s/%s" % (seen[0]["path"], seen[0]["name"]))
' 2>/dev/null || true)
  local name sha256 sha1 uri path url got ok
  if [ -n "$listed" ]; then
    while read -r uri name _ sha256; do
      uri=${uri//\'/}
      sha256=${sha256#SHA256:}
      sha1=$(awk -v n="$name" '$1 == n { print $2 }' <<<"$snapshot")
      ok=
      # The upstream tarball a security update shares with the release may
      # sit in the main archive only.
      path=${uri#*/debian-security/}
      for url in "$uri" "https://security.debian.org/debian-security/$path" \
                 "http://deb.debian.org/debian/${path/#pool\/updates\//pool/}" \
                 ${sha1:+"https://snapshot.debian.org/file/$sha1"}; do
        curl -fsS -m 300 -o "$name" "$url" 2>/dev/null || continue
        got=$(sha256sum "$name" | cut -d ' ' -f 1)
        [ "$got" = "$sha256" ] && { ok=1; break; }
        echo "$url: SHA-256 $got, the signed index says $sha256" >&2
      done
      [ -n "$ok" ] || { rm -f "$name"; break; }
    done <<<"$listed"
  elif [ -n "$snapshot" ]; then
    while read -r name sha1 _; do
      ok=
      if curl -fsS -m 300 -o "$name" "https://snapshot.debian.org/file/$sha1" 2>/dev/null &&
         [ "$(sha1sum "$name" | cut -d ' ' -f 1)" = "$sha1" ]; then
        ok=1
      fi
      [ -n "$ok" ] || { rm -f "$name"; break; }
    done <<<"$snapshot"
  fi
  if [ -z "${ok:-}" ] || [ ! -f "$dsc" ]; then
    echo "windows-deps.sh: the sources of libssh $revision could not be fetched: not" \
         "from the machine's apt sources, nor from security.debian.org or" \
         "snapshot.debian.org. No other revision is built in its place. To build another" \
         "one on purpose, name it: SWK_WIN_LIBSSH_REVISION=VERSION (the exe's --version" \
         "then names that revision)." >&2
    # Told apart from other failures: scripts/test-windows.sh then tests on
    # the release's revision, and says so.
    exit 3
  fi
}

cd "$cache/src"
if ! compgen -G 'mbedtls-2.28.3*/' >/dev/null; then
  rm -rf mbedtls*
  apt_lists
  apt-get "${apt_private[@]}" source -qq mbedtls/bookworm
fi
libssh_src="$cache/src/libssh-$wanted"
if [ ! -e "$libssh_src/.unpacked" ]; then
  rm -rf libssh*
  fetch_libssh "$wanted"
  # dpkg-source checks every file against the checksums the .dsc lists.
  dpkg-source -q -x "libssh_${wanted#*:}.dsc" "$libssh_src" >/dev/null
  touch "$libssh_src/.unpacked"
fi
rm -rf "$apt_dir"
mbedtls_src=$(ls -d "$cache"/src/mbedtls-2.28.3*/ | head -n 1)
# Anything left by an older or unfinished build is built again, once the
# sources are here: sources that cannot be fetched leave the libraries built
# before as they were.
rm -rf "$prefix" "$cache/build"
mkdir -p "$cache/build"

toolchain="$root/cmake/windows-x86_64.cmake"
# Built for size, each function and datum in a section of its own, so the
# exe's linker keeps only what is used.
cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSWK_WIN_DEPS="$prefix"
             -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_INSTALL_PREFIX="$prefix"
             -DCMAKE_C_FLAGS="-ffunction-sections -fdata-sections"
             -DCMAKE_CXX_FLAGS="-ffunction-sections -fdata-sections"
             -DBUILD_SHARED_LIBS=OFF)

# mbedTLS: libssh's crypto needs its threading layer, or ssh_init() fails
# and the only sign is "Failed to set socket non-blocking".
echo "building mbedTLS"
python3 "$mbedtls_src/scripts/config.py" -f "$mbedtls_src/include/mbedtls/config.h" \
    set MBEDTLS_THREADING_C
python3 "$mbedtls_src/scripts/config.py" -f "$mbedtls_src/include/mbedtls/config.h" \
    set MBEDTLS_THREADING_PTHREAD
cmake -S "$mbedtls_src" -B "$cache/build/mbedtls" "${cmake_cross[@]}" \
    -DENABLE_TESTING=OFF -DENABLE_PROGRAMS=OFF \
    -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DUSE_SHARED_MBEDTLS_LIBRARY=OFF >/dev/null
cmake --build "$cache/build/mbedtls" >/dev/null
cmake --install "$cache/build/mbedtls" >/dev/null

echo "building libssh"
cmake -S "$libssh_src" -B "$cache/build/libssh" "${cmake_cross[@]}" \
    -DWITH_MBEDTLS=ON -DMBEDTLS_ROOT_DIR="$prefix" \
    -DWITH_GSSAPI=OFF -DWITH_SERVER=OFF -DWITH_EXAMPLES=OFF -DWITH_NACL=OFF \
    -DWITH_PCAP=OFF -DWITH_SFTP=OFF -DWITH_ZLIB=OFF -DWITH_SYMBOL_VERSIONING=OFF \
    -DUNIT_TESTING=OFF -DCLIENT_TESTING=OFF -DSERVER_TESTING=OFF >/dev/null
cmake --build "$cache/build/libssh" >/dev/null
cmake --install "$cache/build/libssh" >/dev/null

echo "building GoogleTest"
cmake -S /usr/src/googletest -B "$cache/build/googletest" "${cmake_cross[@]}" \
    -Dgtest_disable_pthreads=OFF >/dev/null
cmake --build "$cache/build/googletest" >/dev/null
cmake --install "$cache/build/googletest" >/dev/null

# The Debian revision built, which the exe's --version names
# (app/CMakeLists.txt reads it).
sed -n 's/^Version: //p' "$cache/src/libssh_${wanted#*:}.dsc" >"$prefix/libssh-revision"
touch "$stamp"
echo "Windows dependencies ready in $prefix"
