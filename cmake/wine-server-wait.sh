#!/usr/bin/env bash
# Waits until the Wine server of a prefix has ended; returns at once where
# none runs. Wine 10's `wineserver -w` can abort ("free(): invalid pointer")
# instead of waiting, around a server that is ending or has ended; the server
# is then watched in /proc until it is gone. Usage: wine-server-wait.sh PREFIX
prefix=$1
WINEPREFIX=$prefix wineserver -w 2>/dev/null && exit 0

# The process ids of the prefix's server: a wineserver whose environment
# names this prefix (a server inherits it from the program that started it).
servers() {
  local process
  for process in /proc/[0-9]*; do
    case $(cat "$process/comm" 2>/dev/null) in wineserver*) ;; *) continue ;; esac
    tr '\0' '\n' <"$process/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" && echo "${process#/proc/}"
  done
}
for server in $(servers); do
  while [ -e "/proc/$server" ] && [ "$(cut -d' ' -f3 "/proc/$server/stat" 2>/dev/null)" != Z ]; do sleep 0.1; done
done
exit 0
