#!/bin/sh
# The scenarios of sim/scenarios with the Linux bus-sim driving the Windows projector-host under Wine:
# the real Win32 transport against a real router. One at a time: the host reads the shell's
# local application-data folder of the Wine prefix, which every scenario (and the unit tests) share.
# The Windows host's log of each scenario is kept (LOGS, default build-win32/scenario-logs) and read
# back by bus-log (beside BUS_SIM): Windows line ends, real window handles; the scenario made from it
# is played again against the Windows host.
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
buslog=$(dirname "$sim")/bus-log
logs=${LOGS:-$here/build-win32/scenario-logs}
mkdir -p "$logs"
failed=0
play() {  # play NAME SCENARIO [bus-sim options]: one run against the Windows host
  name=$1; scenario=$2; shift 2
  out=$("$sim" --no-color --host "$bin/projector-host.exe" --host-emulator "$wine" --host-local-data "$data" \
    --window-helper "$bin/window-helper.exe" "$@" "$scenario" 2>&1)
  rc=$?
  if [ $rc -eq 0 ]; then
    echo "$out" | tail -n 1
  else
    echo "$out"
    echo "win32-scenarios: $name failed (exit code $rc)"
    failed=$((failed + 1))
  fi
  return $rc
}
for scenario in "$here"/sim/scenarios/*.json; do
  name=$(basename "$scenario" .json)
  rm -rf "$logs/$name".*
  play "$name" "$scenario" --host-log "$logs/$name.log" || continue
  # The Windows host's log, read back: the scenario's own data files, which the log does not hold.
  mkdir -p "$logs/$name.data"
  python3 - "$scenario" "$logs/$name.data" <<'PY'
import json, os, sys
for path, text in json.load(open(sys.argv[1])).get("data", {}).items():
    os.makedirs(os.path.dirname(os.path.join(sys.argv[2], path)), exist_ok=True)
    open(os.path.join(sys.argv[2], path), "w", newline="").write(text)
PY
  if ! grep -q "$(printf '\r')\$" "$logs/$name.log"; then
    echo "win32-scenarios: $name: the Windows host's log has no Windows line ends"
    failed=$((failed + 1))
  fi
  if ! "$buslog" --no-color --diagram "$logs/$name.svg" --scenario "$logs/$name.replay.json" --name "$name-from-log" \
      --data "$logs/$name.data" "$logs/$name.log" >"$logs/$name.bus-log.out" 2>&1; then
    cat "$logs/$name.bus-log.out"
    echo "win32-scenarios: bus-log could not read the Windows host's log of $name"
    failed=$((failed + 1))
    continue
  fi
  play "$name-from-log" "$logs/$name.replay.json" || true
done
[ $failed -eq 0 ]
