#!/bin/sh
# The development ZIP of the cross build as a plug-in's developer uses it: unpacked into a new folder,
# the example plug-in it carries is cross-built against it alone, with the toolchain file it carries.
# The framework must be found in the ZIP, and neither the source tree, nor the build tree, nor the cross
# build's library prefix may appear in a compile or link command. Its LogLibrary.dll is the runtime
# ZIP's. The plug-in's DLL imports only system DLLs and LogLibrary.dll; the Linux bus-sim plays its
# scenario with the runtime ZIP's projector-host.exe under Wine, which loads it.
#
#   cmake/win32-sdk.sh BUS_SIM PACKAGES_DIR
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
sim=$1
packages=$(cd "$2" && pwd)
wine=$here/cmake/win32-wine.sh
work=$(mktemp -d /tmp/win32-sdk-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "win32-sdk: $*" >&2
  for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $log"; tail -n 30 "$log"; } >&2; done
  exit 1
}
# unpack ZIP NAME: the ZIP's one top folder, unpacked into $work/NAME
unpack() {
  mkdir "$work/$2"
  (cd "$work/$2" && unzip -q "$1") || fail "cannot unpack $1"
  set -- "$work/$2"/*
  [ $# -eq 1 ] && [ -d "$1" ] || fail "the ZIP has more than one top entry: $*"
  top=$1
}
set -- "$packages"/projectorbusiness-dev-*-win32.zip
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one development ZIP in $packages, found: $*"
unpack "$1" dev
dev=$top
set -- "$packages"/projectorbusiness-[0-9]*-win32.zip
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one runtime ZIP in $packages, found: $*"
unpack "$1" runtime
runtime=$top

# The plug-ins built against the ZIP run with the runtime ZIP's logging library: the same file.
cmp -s "$dev/bin/LogLibrary.dll" "$runtime/bin/LogLibrary.dll" ||
  fail "the development ZIP's LogLibrary.dll is not the runtime ZIP's"

# The example of the ZIP, built in a folder of its own with the ZIP's toolchain file and nothing else.
example=$dev/share/doc/projectorbusiness-dev/examples/greeter
build=$work/greeter-build
cmake -S "$example" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$dev/lib/cmake/BrisvelFramework/Toolchain-mingw-i686.cmake" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/configure.log" 2>&1 ||
  fail "configuring the example against the development ZIP failed"
cmake --build "$build" --verbose >"$work/build.log" 2>&1 || fail "building the example against the development ZIP failed"
found=$(sed -n 's/^BrisvelFramework_DIR:PATH=//p' "$build/CMakeCache.txt")
[ "$found" = "$dev/lib/cmake/BrisvelFramework" ] || fail "the example found the framework elsewhere than in the ZIP: $found"
# The commands, and the response files that the mingw compilers get their include folders and libraries in.
commands=$(find "$build/CMakeFiles" -name '*.rsp' -o -name link.txt)
deps=$(readlink -f "${BRISVEL_WIN32_DEPS:-$here/.deps-win32/prefix}")
for tree in "$here" "$(readlink -f "$here")" "$here/build-win32" "$deps"; do
  for file in "$build/compile_commands.json" "$work/build.log" $commands; do
    if grep -qF "$tree/" "$file"; then
      fail "the example's build uses $tree, in ${file#"$work"/}: $(grep -F "$tree/" "$file" | head -n 1 | cut -c1-300)"
    fi
  done
done
dll=$build/libGreeterPlugin.dll
[ -f "$dll" ] || fail "the example built no $(basename "$dll"): $(ls "$build")"

# What the DLL imports: what a Windows installation has, and the suite's logging library.
i686-w64-mingw32-objdump -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' >"$work/imports.txt"
while read -r name; do
  case $(echo "$name" | tr 'A-Z' 'a-z') in
    kernel32.dll | msvcrt.dll | ws2_32.dll | mswsock.dll | advapi32.dll | shell32.dll | shlwapi.dll | user32.dll |\
      loglibrary.dll) ;;
    *) fail "the example's DLL imports $name, which the host's folder does not hold ($(tr '\n' ' ' <"$work/imports.txt"))" ;;
  esac
done <"$work/imports.txt"

# The example's scenario: the runtime ZIP's host under Wine loads the DLL.
"$sim" --no-color --host "$runtime/bin/projector-host.exe" --host-emulator "$wine" --plugin "$dll" \
  "$example/greeter.json" >"$work/scenario.log" 2>&1 || fail "the example's scenario failed under Wine ($?)"
echo "win32-sdk: the example built against $(basename "$dev") alone ($(wc -l <"$work/imports.txt") DLLs imported)," \
  "$(tail -n 1 "$work/scenario.log")"
