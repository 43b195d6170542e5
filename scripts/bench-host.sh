#!/usr/bin/env bash
# Realtime factors of the host under Wine, as audio seconds per wall second,
# measured side by side in one run on one 10-minute stereo 44.1 kHz file:
# a plain copy through the host's reader and writer (the floor), the whole
# pipeline (read, level, meter, write) with the leveler's and the meter's
# shares timed inside it, and ffmpeg's dynaudnorm on the same file. Installs
# Debian's ffmpeg when it is missing and this runs as root.
# Usage: [BUILD_DIR=build/win32] scripts/bench-host.sh [seconds of audio, default 600]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-600}
build=${BUILD_DIR:-$root/build/win32}  # a build tree of the win32 preset
if [ ! -x "$build/bin/host.exe" ]; then
  cmake --preset win32 -B "$build" >/dev/null
  cmake --build "$build"
fi
if ! command -v ffmpeg >/dev/null && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  echo "Installing Debian's ffmpeg for the comparison..."
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ffmpeg; } \
    >/dev/null || echo "ffmpeg could not be installed; its row is left out"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
wine_run() {
  "$root/scripts/with-display.sh" "$root/cmake/wine-run.sh" "$build/wineprefix" "$@" \
    2>>"$work/host.log" || { cat "$work/host.log" >&2; exit 1; }
}
host() { wine_run "$build/bin/host.exe" "$@"; }
# The "NNNx realtime" figures of a host report, in order.
factors() { grep -o '[0-9]*x realtime' | sed 's/x realtime//'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

host generate bench.wav --seconds "$seconds" >/dev/null
copy=$(host copy bench.wav copy.wav | factors)
level_report=$(host level bench.wav leveled.wav | grep '^Time:')
read -r pipeline leveler spectrum render <<<"$(echo "$level_report" | factors | tr '\n' ' ')"
# The host reads the leveler's statistics from its open dialog, which makes
# the plug-in post a refresh per block; the player with the dialog closed
# does not pay that.
closed=$(wine_run "$build/bin/dsp_realtime.exe" "Z:$build/bin/dsp_orlix.dll" "$seconds" | factors)  # Z: is / under Wine

echo "Realtime factors on $seconds s of 16-bit stereo 44.1 kHz (audio seconds per wall second):"
printf '  %-48s %8sx\n' "plain copy through the host's reader and writer" "$copy"
printf '  %-48s %8sx   copy / pipeline = %s\n' "whole pipeline: read, level, meter, write" "$pipeline" "$(ratio "$copy" "$pipeline")"
printf '  %-48s %8sx\n' "  of which the leveler alone (processLong)" "$leveler"
printf '  %-48s %8sx\n' "    the same with its dialog closed" "$closed"
printf '  %-48s %8sx\n' "  of which the spectrum rows" "$spectrum"
printf '  %-48s %8sx\n' "  of which quillet's render (and its observer)" "$render"
if command -v ffmpeg >/dev/null; then
  rtime=$(ffmpeg -hide_banner -nostdin -benchmark -i bench.wav -af dynaudnorm -y dynaudnorm.wav 2>&1 |
          sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p')
  ffmpeg_factor=$(awk -v s="$seconds" -v t="$rtime" 'BEGIN { printf "%.0f", s / t }')
  printf '  %-48s %8sx   pipeline / ffmpeg = %s\n' "ffmpeg -af dynaudnorm (native)" "$ffmpeg_factor" \
    "$(ratio "$pipeline" "$ffmpeg_factor")"
else
  echo "  (ffmpeg not installed: no dynaudnorm row)"
fi
