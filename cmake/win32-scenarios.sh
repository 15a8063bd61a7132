#!/bin/sh
# The scenarios of sim/scenarios with the Linux bus-sim driving the Windows projector-host under Wine:
# the real Win32 transport against a real router. One at a time: the host reads the shell's
# local application-data folder of the Wine prefix, which every scenario (and the unit tests) share.
#
#   cmake/win32-scenarios.sh BUS_SIM WIN32_BIN_DIR
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
sim=$1
bin=$2
wine=$here/cmake/win32-wine.sh
# Where SHGetSpecialFolderPathW(CSIDL_LOCAL_APPDATA) leads in this prefix, as a Linux path.
folder=$("$wine" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
data=$(WINEPREFIX=${WINEPREFIX:-$here/.deps-win32/wine} winepath -u "$folder" 2>/dev/null)
if [ -z "$data" ] || [ ! -d "$data" ]; then
  echo "win32-scenarios: the Wine prefix has no local application-data folder ($folder)" >&2
  exit 1
fi
failed=0
for scenario in "$here"/sim/scenarios/*.json; do
  name=$(basename "$scenario" .json)
  out=$("$sim" --no-color --host "$bin/projector-host.exe" --host-emulator "$wine" --host-local-data "$data" \
    --window-helper "$bin/window-helper.exe" "$scenario" 2>&1)
  rc=$?
  if [ $rc -eq 0 ]; then
    echo "$out" | tail -n 1
  else
    echo "$out"
    echo "win32-scenarios: $name failed (exit code $rc)"
    failed=$((failed + 1))
  fi
done
[ $failed -eq 0 ]
