#!/bin/sh
# The Windows packages of the cross build under Wine: the NSIS installer installs silently into a new
# folder, every component (the runtime and the tools); the ZIP holds exactly what it installed (less the
# uninstaller) under its one top folder; the installed tools tell their version; the
# installed projector-host.exe, run in place, registers with the Linux bus-router, then with the installed
# bus-router.exe, and stops cleanly on Ctrl+C (cmake/host-on-router.sh); the uninstaller takes the files
# away again.
#
#   cmake/win32-packages.sh BUS_ROUTER PACKAGES_DIR
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
router=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
packages=$(cd "$2" && pwd)
wine=$here/cmake/win32-wine.sh
work=$(mktemp -d /tmp/win32-packages-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "win32-packages: $*" >&2
  for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; } >&2; done
  exit 1
}
set -- "$packages"/*.exe
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one installer in $packages, found: $*"
installer=$1
set -- "$packages"/projectorbusiness-[0-9]*.zip  # the development ZIP is another package
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one ZIP in $packages, found: $*"
zip=$1

# The silent install: /D= comes last, unquoted, a Windows path (Wine's drive Z: is the Linux root).
target=$work/installed
windows_target="Z:$(echo "$target" | tr / '\\')"
"$wine" "$installer" /S "/D=$windows_target" >"$work/install.log" 2>&1 || fail "the installer failed ($?)"
[ -f "$target/bin/projector-host.exe" ] && [ -f "$target/Uninstall.exe" ] || fail "nothing installed in $target"

# The ZIP: one top folder holding the same files with the same bytes.
mkdir "$work/zip"
(cd "$work/zip" && unzip -q "$zip") || fail "cannot unpack $zip"
set -- "$work/zip"/*
[ $# -eq 1 ] && [ -d "$1" ] || fail "the ZIP has more than one top entry: $(ls "$work/zip")"
top=$1
(cd "$target" && find . -type f ! -path ./Uninstall.exe | sort) >"$work/installed.list"
(cd "$top" && find . -type f | sort) >"$work/zip.list"
diff -u "$work/zip.list" "$work/installed.list" >"$work/files.log" || fail "the ZIP and the installation differ"
# What /S installs: every component, the runtime (the host, the plug-in, the logging library and the
# sample configuration) and the tools (the router, the simulator and the log reader).
{
  for file in projector-host.exe ProjectorBusiness.dll LogLibrary.dll bus-router.exe bus-sim.exe bus-log.exe; do
    echo "./bin/$file"
  done
  (cd "$here/conf" && find . -type f | sed 's|^\./|./bin/conf/|')
} | sort >"$work/expected.list"
diff -u "$work/expected.list" "$work/installed.list" >"$work/expected.log" ||
  fail "the installation is not what /S installs: $(cat "$work/expected.log")"
# The installed tools start in place (their DLLs beside them) and tell their version.
for tool in bus-sim bus-log bus-router; do
  "$wine" "$target/bin/$tool.exe" --version >"$work/$tool-version.log" 2>&1 </dev/null ||
    fail "the installed $tool.exe --version failed"
  grep -q "^$tool [0-9]" "$work/$tool-version.log" || fail "the installed $tool.exe: $(cat "$work/$tool-version.log")"
done
while read -r file; do
  cmp -s "$top/$file" "$target/$file" || fail "$file differs between the ZIP and the installation"
done <"$work/installed.list"

# The installed host on the Linux bus, in place, then on the installed Windows router.
"$here/cmake/host-on-router.sh" "$router" "$wine" "$target/bin/projector-host.exe" >"$work/host.log" 2>&1 ||
  fail "the installed host on bus-router"
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$wine" "$target/bin/bus-router.exe" >"$work/bus-router"
chmod +x "$work/bus-router"
"$here/cmake/host-on-router.sh" "$work/bus-router" "$wine" "$target/bin/projector-host.exe" \
  >"$work/host-windows-router.log" 2>&1 || fail "the installed host on the installed bus-router.exe"

# The silent uninstall; _?= keeps the uninstaller in place, so that it ends before Wine returns.
"$wine" "$target/Uninstall.exe" /S "_?=$windows_target" >"$work/uninstall.log" 2>&1 || fail "the uninstaller failed"
left=$(cd "$target" && find . -type f ! -path ./Uninstall.exe)
[ -z "$left" ] || fail "the uninstaller left: $left"
echo "win32-packages: $(basename "$installer") installed $(wc -l <"$work/installed.list") files, the same as" \
  "$(basename "$zip"); the installed tools started; the installed host registered on the Linux and the" \
  "installed Windows router and stopped on Ctrl+C; uninstalled"
