#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's own prefix, quietly and
# without the Mono/Gecko installers, on $DISPLAY or a private Xvfb.
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
set -euo pipefail
export WINEPREFIX="$1"; shift
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
# Wine gets the standard three descriptors only: Wine's server and the
# desktop, started in the background by the first program that needs them,
# inherit what the program holds.
source "$(dirname "$0")/../scripts/lib.sh"
close_inherited_descriptors
exec "$(dirname "$0")/../scripts/with-display.sh" wine "$@"
