#!/usr/bin/env bash
# Runs a command with one X display for everything it starts under Wine:
# the current one, or a private Xvfb for the command's duration.
set -euo pipefail
if [ -n "${DISPLAY:-}" ]; then exec "$@"; fi
exec xvfb-run -a -s "-screen 0 1024x768x24" "$@"
