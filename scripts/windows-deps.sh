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
stamp="$prefix/.complete-2"
[ -e "$stamp" ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# Anything left by an older or unfinished build is built again.
rm -rf "$prefix" "$cache/build"
mkdir -p "$cache/src" "$cache/build"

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
cd "$cache/src"
if ! compgen -G 'mbedtls-2.28.3*/' >/dev/null || ! compgen -G 'libssh-0.10.6*/' >/dev/null; then
  rm -rf ./*
  apt-get "${apt_private[@]}" update -qq
  apt-get "${apt_private[@]}" source -qq libssh/bookworm mbedtls/bookworm
fi
rm -rf "$apt_dir"
mbedtls_src=$(ls -d "$cache"/src/mbedtls-2.28.3*/ | head -n 1)
libssh_src=$(ls -d "$cache"/src/libssh-0.10.6*/ | head -n 1)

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
sed -n 's/^Version: //p' "$cache"/src/libssh_*.dsc | head -n 1 >"$prefix/libssh-revision"
touch "$stamp"
echo "Windows dependencies ready in $prefix"
