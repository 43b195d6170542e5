#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's own prefix, quietly and
# without the Mono/Gecko installers, on $DISPLAY or a private Xvfb.
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
set -euo pipefail
export WINEPREFIX="$1"; shift
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
exec "$(dirname "$0")/../scripts/with-display.sh" wine "$@"
