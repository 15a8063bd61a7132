#!/usr/bin/env bash
# Builds the libraries of the Windows leg for i686 from Debian's source packages, in the versions the
# Linux build uses (the installed -dev packages say which), into an install prefix:
#
#   cmake/win32-deps.sh [DEPS_DIR]     (default: .deps-win32 in the work tree, git-ignored)
#
# DEPS_DIR/prefix    include/, lib/ (static archives), lib/pkgconfig, lib/cmake: what the cross build uses
# DEPS_DIR/apt       a private apt setup whose deb-src entries are derived from the machine's sources
# DEPS_DIR/src       the unpacked source packages (never committed)
# DEPS_DIR/build     the build trees; DEPS_DIR/logs one log per library
#
# A finished prefix carries a stamp naming the versions; when it matches, nothing is done.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEPS=$(mkdir -p "${1:-$ROOT/.deps-win32}" && cd "${1:-$ROOT/.deps-win32}" && pwd)
PREFIX=$DEPS/prefix
JOBS=$(nproc 2>/dev/null || echo 2)
TOOLCHAIN=$ROOT/cmake/Toolchain-mingw-i686.cmake
TRIPLE=i686-w64-mingw32

# The Linux packages whose versions the Windows builds follow.
DEV_PACKAGES=(libjsoncpp-dev liblua5.3-dev libfmt-dev libspdlog-dev libgtest-dev)

declare -A SOURCE_OF
SOURCES=()
for dev in "${DEV_PACKAGES[@]}"; do
  pkgver=$(dpkg-query -W -f='${source:Package}=${source:Version}' "$dev" 2>/dev/null) || {
    echo "win32-deps: $dev is not installed; its version decides the Windows build" >&2
    exit 1
  }
  SOURCE_OF[$dev]=$pkgver
  SOURCES+=("$pkgver")
done

STAMP="$PREFIX/.brisvel-deps"
WANTED="${SOURCES[*]} $(sha1sum "$0" | cut -c1-12)"
if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$WANTED" ]; then
  echo "win32-deps: $PREFIX is up to date (${SOURCES[*]})"
  exit 0
fi

rm -rf "$PREFIX" "$DEPS/build" "$DEPS/src"
mkdir -p "$PREFIX" "$DEPS/build" "$DEPS/src" "$DEPS/logs"

# A private apt setup: the machine's deb entries as deb-src, its own lists and cache.
APT_DIR=$DEPS/apt
mkdir -p "$APT_DIR/sources.list.d" "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
: >"$APT_DIR/sources.list"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  sed -e 's/^Types:.*$/Types: deb-src/' "$f" >"$APT_DIR/sources.list.d/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
  sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >>"$APT_DIR/sources.list"
fi
for f in /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$APT_DIR/sources.list"
done
APT_OPTS=(-o "Dir::Etc::SourceList=$APT_DIR/sources.list" -o "Dir::Etc::SourceParts=$APT_DIR/sources.list.d"
          -o "Dir::State::Lists=$APT_DIR/lists" -o "Dir::Cache=$APT_DIR/cache" -o "APT::Sandbox::User=root")

echo "win32-deps: fetching ${SOURCES[*]}"
apt-get "${APT_OPTS[@]}" -qq update
(cd "$DEPS/src" && apt-get "${APT_OPTS[@]}" -qq source "${SOURCES[@]}" >"$DEPS/logs/apt-source.log" 2>&1) || {
  tail -20 "$DEPS/logs/apt-source.log" >&2
  exit 1
}

source_dir() {  # source_dir SOURCE_PACKAGE: the unpacked tree of a source package
  local dir
  dir=$(find "$DEPS/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -1)
  [ -n "$dir" ] || { echo "win32-deps: no unpacked source for $1" >&2; exit 1; }
  echo "$dir"
}

run_logged() {  # run_logged NAME COMMAND...: output to the library's log, shown on failure
  local name=$1; shift
  if ! "$@" >>"$DEPS/logs/$name.log" 2>&1; then
    echo "win32-deps: $name failed; the end of $DEPS/logs/$name.log:" >&2
    tail -30 "$DEPS/logs/$name.log" >&2
    exit 1
  fi
}

cmake_build() {  # cmake_build NAME SOURCE_DIR [cmake options...]
  local name=$1 src=$2; shift 2
  local build=$DEPS/build/$name
  echo "win32-deps: building $name"
  run_logged "$name" cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF "$@"
  run_logged "$name" cmake --build "$build" -j"$JOBS"
  run_logged "$name" cmake --install "$build"
}

export BRISVEL_WIN32_DEPS=$PREFIX
name_of() { echo "${SOURCE_OF[$1]%%=*}"; }

# JsonCpp: the static library, with its pkg-config file (jsoncpp.pc).
cmake_build jsoncpp "$(source_dir "$(name_of libjsoncpp-dev)")" -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
  -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON \
  -DJSONCPP_WITH_CMAKE_PACKAGE=ON

# Lua 5.3: the core and standard libraries as one static archive, laid out as Debian's lua5.3.pc has it.
build_lua() {
  local src build
  src=$(source_dir "$(name_of liblua5.3-dev)")/src
  build=$DEPS/build/lua
  mkdir -p "$build" "$PREFIX/include/lua5.3" "$PREFIX/lib/pkgconfig"
  echo "win32-deps: building lua"
  local objects=()
  for c in "$src"/*.c; do
    case $(basename "$c") in lua.c | luac.c) continue ;; esac
    local o=$build/$(basename "${c%.c}").o
    objects+=("$o")
    run_logged lua "$TRIPLE-gcc-posix" -O2 -Wall -DLUA_COMPAT_5_2 -c "$c" -o "$o"
  done
  rm -f "$PREFIX/lib/liblua5.3.a"
  run_logged lua "$TRIPLE-ar" rcs "$PREFIX/lib/liblua5.3.a" "${objects[@]}"
  cp "$src"/lua.h "$src"/luaconf.h "$src"/lualib.h "$src"/lauxlib.h "$src"/lua.hpp "$PREFIX/include/lua5.3/"
  local version=${SOURCE_OF[liblua5.3-dev]#*=}
  cat >"$PREFIX/lib/pkgconfig/lua5.3.pc" <<PC
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include/lua5.3

Name: Lua
Description: Lua language engine (i686 Windows, static)
Version: ${version%%-*}
Libs: -L\${libdir} -llua5.3
Cflags: -I\${includedir}
PC
}
build_lua

# fmt, then spdlog on it (as Debian builds spdlog: external fmt, compiled library).
cmake_build fmt "$(source_dir "$(name_of libfmt-dev)")" -DFMT_TEST=OFF -DFMT_DOC=OFF -DFMT_INSTALL=ON
cmake_build spdlog "$(source_dir "$(name_of libspdlog-dev)")" -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_SHARED=OFF \
  -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF -DSPDLOG_INSTALL=ON

# GoogleTest and GoogleMock; Windows threads inside gtest rather than pthreads.
cmake_build googletest "$(source_dir "$(name_of libgtest-dev)")" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
  -Dgtest_disable_pthreads=ON

echo "$WANTED" >"$STAMP"
echo "win32-deps: done (${SOURCES[*]}) in $PREFIX"
