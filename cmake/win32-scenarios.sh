#!/bin/sh
# Every scenario of sim/scenarios with Windows binaries alone under Wine: bus-sim.exe, with its router in
# process, plays it against projector-host.exe and the plug-in DLL, with window-helper.exe holding real
# windows. One at a time: the host reads the local application-data folder of the Wine prefix, which
# every scenario (and the unit tests) share. The Windows host's log of each scenario is kept (LOGS,
# default build-win32/scenario-logs) and read back by bus-log.exe and by the Linux bus-log (BUS_LOG): the
# timeline, the --json lines, the sequence diagram and the scenario made from the log are the same bytes
# once the Windows tools' CRLF line ends are read as LF. Each reads from a folder of its own beside the
# logs, with the same relative file names, which the timeline repeats. The scenario made from the log is
# played again by bus-sim.exe.
#
#   cmake/win32-scenarios.sh WIN32_BIN_DIR BUS_LOG
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "$1" && pwd)
buslog=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
wine=$here/cmake/win32-wine.sh
logs=${LOGS:-$here/build-win32/scenario-logs}
mkdir -p "$logs"
logs=$(cd "$logs" && pwd)
windows() {  # windows PATH: the Windows name of a Linux path (Wine's drive Z: is the Linux root)
  echo "Z:$1" | tr / '\\'
}
failed=0
play() {  # play NAME SCENARIO [bus-sim options]: one run of bus-sim.exe
  name=$1; scenario=$2; shift 2
  "$wine" "$bin/bus-sim.exe" --no-color --window-helper "$(windows "$bin/window-helper.exe")" "$@" \
    "$(windows "$scenario")" >"$logs/$name.sim.out" 2>&1 </dev/null
  rc=$?
  if [ $rc -eq 0 ]; then
    tail -n 1 "$logs/$name.sim.out"
  else
    cat "$logs/$name.sim.out"
    echo "win32-scenarios: $name failed (exit code $rc)"
    failed=$((failed + 1))
  fi
  return $rc
}
# read_log SIDE PROGRAM...: the host's log of $name read back by PROGRAM from the folder SIDE of the logs'
# folder (the same relative names on both sides) into SIDE/$name.timeline, .jsonl, .svg and .replay.json.
read_log() {
  side=$logs/$1; shift
  mkdir -p "$side"
  data=
  [ -d "$logs/$name.data" ] && data="--data ../$name.data"
  # shellcheck disable=SC2086 # $data is two words or none
  (cd "$side" && "$@" --no-color --diagram "$name.svg" --scenario "$name.replay.json" --name "$name-from-log" \
    $data "../$name.log" >"$name.timeline" 2>"$name.err" </dev/null &&
    "$@" --json "../$name.log" >"$name.jsonl" 2>>"$name.err" </dev/null)
}
for scenario in "$here"/sim/scenarios/*.json; do
  name=$(basename "$scenario" .json)
  rm -rf "$logs/$name".* "$logs/$name-from-log".* "$logs"/linux/"$name".* "$logs"/windows/"$name".*
  play "$name" "$scenario" --host-log "$(windows "$logs/$name.log")" || continue
  if ! grep -q "$(printf '\r')\$" "$logs/$name.log"; then
    echo "win32-scenarios: $name: the Windows host's log has no Windows line ends"
    failed=$((failed + 1))
  fi
  # The scenario's own data files, which the log does not hold, for the scenario made from it.
  python3 - "$scenario" "$logs/$name.data" <<'PY'
import json, os, sys
for path, text in json.load(open(sys.argv[1])).get("data", {}).items():
    os.makedirs(os.path.dirname(os.path.join(sys.argv[2], path)), exist_ok=True)
    open(os.path.join(sys.argv[2], path), "w", newline="").write(text)
PY
  if ! read_log linux "$buslog" || ! read_log windows "$wine" "$bin/bus-log.exe"; then
    cat "$logs/linux/$name.err" "$logs/windows/$name.err" 2>/dev/null
    echo "win32-scenarios: bus-log could not read the Windows host's log of $name"
    failed=$((failed + 1))
    continue
  fi
  same=0
  for kind in timeline jsonl svg replay.json; do
    tr -d '\r' <"$logs/windows/$name.$kind" >"$logs/windows/$name.$kind.lf"
    if cmp -s "$logs/linux/$name.$kind" "$logs/windows/$name.$kind.lf"; then
      same=$((same + 1))
    else
      diff -u "$logs/linux/$name.$kind" "$logs/windows/$name.$kind.lf" | head -n 20
      echo "win32-scenarios: $name: bus-log.exe's $kind differs from bus-log's"
      failed=$((failed + 1))
    fi
  done
  echo "$name: bus-log.exe and bus-log read the Windows host's log alike ($same of 4: timeline, --json," \
    "diagram, scenario)"
  play "$name-from-log" "$logs/windows/$name.replay.json" || true
done
[ $failed -eq 0 ]
