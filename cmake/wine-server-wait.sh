#!/usr/bin/env bash
# Waits until the Wine server of a prefix has ended; returns at once where
# none runs. TMPDIR goes, as in wine-run.sh: with it Wine looks for another
# server, and Debian 13's wineserver aborts ("free(): invalid pointer").
# Usage: wine-server-wait.sh PREFIX
exec env -u TMPDIR WINEPREFIX="$1" wineserver -w
