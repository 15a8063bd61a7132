#!/bin/sh
# The Windows packages of the cross build under Wine: the NSIS installer installs silently into a new
# folder; the ZIP holds exactly what it installed (less the uninstaller) under its one top folder; the
# installed projector-host.exe, run in place, tells the version in its start-up line, registers with
# the Linux bus-router and stops cleanly on Ctrl+C (SIGINT, which Wine turns into CTRL_C_EVENT); the
# uninstaller takes the files away again.
#
#   cmake/win32-packages.sh BUS_ROUTER PACKAGES_DIR
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
router=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
packages=$(cd "$2" && pwd)
wine=$here/cmake/win32-wine.sh
work=$(mktemp -d /tmp/win32-packages-XXXXXX)
router_pid=
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill -KILL "$host_pid" 2>/dev/null
  [ -n "$router_pid" ] && kill -TERM "$router_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "win32-packages: $*" >&2
  for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; } >&2; done
  exit 1
}
# wait_for SECONDS COMMAND...: polls until COMMAND succeeds; false when SECONDS pass first.
wait_for() {
  deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

set -- "$packages"/*.exe
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one installer in $packages, found: $*"
installer=$1
set -- "$packages"/*.zip
[ $# -eq 1 ] && [ -f "$1" ] || fail "expected one ZIP in $packages, found: $*"
zip=$1
version=$("$router" --version | cut -d' ' -f2)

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
while read -r file; do
  cmp -s "$top/$file" "$target/$file" || fail "$file differs between the ZIP and the installation"
done <"$work/installed.list"

# The installed host on the Linux bus, in place.
LOG4_LEVEL=info "$router" --listen tcp://127.0.0.1:0 --address-file "$work/bus.address" >"$work/router.log" 2>&1 &
router_pid=$!
wait_for 10 test -s "$work/bus.address" || fail "bus-router did not start"
address=$(cat "$work/bus.address")
# The host's exit code lands in host.rc once Wine ends.
(
  "$wine" "$target/bin/projector-host.exe" --router "$address" >"$work/host.log" 2>&1 &
  echo $! >"$work/host.pid"
  wait $!
  echo $? >"$work/host.rc.tmp" && mv "$work/host.rc.tmp" "$work/host.rc"
) &
wait_for 10 test -s "$work/host.pid" || fail "the host did not start"
host_pid=$(cat "$work/host.pid")
wait_for 60 grep -q "Business_ProjectorApp registered" "$work/router.log" ||
  fail "the installed host did not register with bus-router"
grep -q "projector-host $version " "$work/host.log" || fail "the host's start-up line lacks its version $version"
kill -INT "$host_pid"
wait_for 30 test -f "$work/host.rc" || fail "the installed host did not stop within 30 s of Ctrl+C"
host_pid=
rc=$(cat "$work/host.rc")
[ $rc -eq 0 ] || fail "the installed host ended with exit code $rc on Ctrl+C"
grep -q "plug-in Business_ProjectorApp stopped" "$work/host.log" || fail "the host did not stop its plug-in"

# The silent uninstall; _?= keeps the uninstaller in place, so that it ends before Wine returns.
"$wine" "$target/Uninstall.exe" /S "_?=$windows_target" >"$work/uninstall.log" 2>&1 || fail "the uninstaller failed"
left=$(cd "$target" && find . -type f ! -path ./Uninstall.exe)
[ -z "$left" ] || fail "the uninstaller left: $left"
echo "win32-packages: $(basename "$installer") installed $(wc -l <"$work/installed.list") files, the same as" \
  "$(basename "$zip"); the installed host $version registered and stopped on Ctrl+C; uninstalled"
