#!/usr/bin/env bash
# Creates a build tree's Wine prefix once. Windows are left unmanaged, so that
# without a window manager (Xvfb) Wine does not wait for one when a window
# closes. Usage: wine-prefix-init.sh PREFIX
set -euo pipefail
run="$(dirname "$0")/wine-run.sh"
"$run" "$1" wineboot --init
"$run" "$1" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
