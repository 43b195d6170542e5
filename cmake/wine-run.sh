#!/usr/bin/env bash
# Runs a Windows program under Wine in the build tree's own prefix, quietly and
# without the Mono/Gecko installers, on $DISPLAY or a private Xvfb.
# Usage: wine-run.sh PREFIX PROGRAM [ARGS...]
set -euo pipefail
export WINEPREFIX="$1"; shift
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
# Wine finds its server under $TMPDIR where that is set, so a caller's own
# TMPDIR would start a second server on the same prefix; Debian 13's Wine 10
# crashes outright with any TMPDIR set (a segmentation fault, "free():
# invalid pointer" in wineserver).
unset TMPDIR
# Wine gets the standard three descriptors only: Wine's server and the
# desktop, started in the background by the first program that needs them,
# inherit what the program holds.
source "$(dirname "$0")/../scripts/lib.sh"
close_inherited_descriptors
exec "$(dirname "$0")/../scripts/with-display.sh" wine "$@"
