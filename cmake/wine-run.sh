#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's own prefix, quietly and
# without the Mono/Gecko installers. Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
# Uses $DISPLAY when set; otherwise starts a private Xvfb for the program.
set -euo pipefail
export WINEPREFIX="$1"; shift
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
if [ -n "${DISPLAY:-}" ]; then
  exec wine "$@"
fi
exec xvfb-run -a -s "-screen 0 1024x768x24" wine "$@"
