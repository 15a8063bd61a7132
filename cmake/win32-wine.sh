#!/bin/sh
# Runs a Windows program under Wine in the suite's own 32-bit Wine prefix (the emulator of the
# cross build). Quiet unless WINEDEBUG says otherwise; no Mono or Gecko prompts.
here=$(cd "$(dirname "$0")/.." && pwd)
: "${WINEPREFIX:=$here/.deps-win32/wine}"
: "${WINEDEBUG:=-all}"
WINEARCH=win32
WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
export WINEPREFIX WINEDEBUG WINEARCH WINEDLLOVERRIDES
exec wine "$@"
