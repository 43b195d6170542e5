#!/usr/bin/env bash
# Creates a Wine prefix with the settings every Windows program of ours runs
# under, then marks it PREFIX/.initialized with their name (scripts/lib.sh's
# wine_prefix_settings). Windows are left unmanaged, so that without a
# window manager (Xvfb) Wine does not wait for one when a window closes
# (about 2 s for each statistics dialog the host closes). The services Wine
# starts with its server for plug-and-play devices, the event log, the
# network and the mount manager (which watches for drives coming and going;
# the prefix's drives are links in its dosdevices folder) start only when a
# program asks for one: none of ours does, and starting them made each Wine
# start about 0.45 s longer (a cold cmd.exe took 1.18-1.30 s, now
# 0.72-0.77 s).
# Usage: wine-prefix-init.sh PREFIX
set -euo pipefail
# Both steps on one display: a private one where none is set.
[ -n "${DISPLAY:-}" ] || exec "$(dirname "$0")/../scripts/with-display.sh" "$0" "$@"
source "$(dirname "$0")/../scripts/lib.sh"
run="$(dirname "$0")/wine-run.sh"
"$run" "$1" wineboot --init
"$run" "$1" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
on_demand=3  # a service's Start value: when asked for
for service in PlugPlay Eventlog NDIS nsiproxy MountMgr; do
  "$run" "$1" reg add "HKLM\\System\\CurrentControlSet\\Services\\$service" /v Start /t REG_DWORD /d $on_demand /f >/dev/null
done
# Wine's server and its desktop outlive wineboot, on this display. A program
# started next on another display would join them, and fail once this
# display has gone (X's BadWindow, under Wine 10), so they end first.
"$(dirname "$0")/wine-server-wait.sh" "$1"
echo "$wine_prefix_settings" >"$1/.initialized"
