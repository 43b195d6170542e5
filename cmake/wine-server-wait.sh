#!/usr/bin/env bash
# Waits until the Wine server of a prefix has ended; returns at once where
# none runs. Wine 10's `wineserver -w` can abort ("free(): invalid pointer")
# when the server ends just as it connects: the server is then gone or
# going, and the next wait tells which. Usage: wine-server-wait.sh PREFIX
for _ in 1 2 3 4 5; do
  WINEPREFIX=$1 wineserver -w 2>/dev/null && exit 0
done
echo "${0##*/}: Wine's server in $1 did not end" >&2
exit 1
