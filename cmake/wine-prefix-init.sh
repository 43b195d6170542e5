#!/usr/bin/env bash
# Creates a Wine prefix with the settings every Windows program of ours runs
# under, then marks it PREFIX/.initialized. Windows are left unmanaged, so
# that without a window manager (Xvfb) Wine does not wait for one when a
# window closes (about 2 s for each statistics dialog the host closes).
# Usage: wine-prefix-init.sh PREFIX
set -euo pipefail
# Both steps on one display: a private one where none is set.
[ -n "${DISPLAY:-}" ] || exec "$(dirname "$0")/../scripts/with-display.sh" "$0" "$@"
run="$(dirname "$0")/wine-run.sh"
"$run" "$1" wineboot --init
"$run" "$1" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
# Wine's server and its desktop outlive wineboot, on this display. A program
# started next on another display would join them, and fail once this
# display has gone (X's BadWindow, under Wine 10), so they end first.
"$(dirname "$0")/wine-server-wait.sh" "$1"
touch "$1/.initialized"
