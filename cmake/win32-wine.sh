#!/bin/sh
# Runs a Windows program under Wine in the suite's own 32-bit Wine prefix (the emulator of the cross
# build: ctest and the test discovery call it). Quiet unless WINEDEBUG says otherwise; no Mono or Gecko
# prompts. A program in a build tree finds the tree's DLLs (bin/, where LogLibrary.dll is) as Windows
# finds DLLs on the PATH; test programs live in tests-bin/, apart from the installation.
here=$(cd "$(dirname "$0")/.." && pwd)
: "${WINEPREFIX:=$here/.deps-win32/wine}"
: "${WINEDEBUG:=-all}"
WINEARCH=win32
WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
if [ $# -gt 0 ] && [ -d "$(dirname "$1")/../bin" ]; then
  bin=$(cd "$(dirname "$1")/../bin" && pwd)
  # Wine's drive Z: is the Linux root.
  WINEPATH="Z:$(echo "$bin" | tr / '\\')${WINEPATH:+;$WINEPATH}"
  export WINEPATH
fi
export WINEPREFIX WINEDEBUG WINEARCH WINEDLLOVERRIDES
exec wine "$@"
