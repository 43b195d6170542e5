#!/usr/bin/env bash
# Realtime factors of the host under Wine, as audio seconds per wall second,
# measured side by side in one run on one stereo 44.1 kHz file (10 minutes
# by default): a plain copy through the host's reader and writer (the floor),
# the pipeline without the meter (read, level, write) and with it (the meter
# on a thread of its own), the stages' own rates timed inside the pipeline,
# and two native tools on the same file: ffmpeg's dynaudnorm and sox's gain -n.
# Checks the pipeline against its targets: without the meter at least half the
# copy's rate, with it at least 0.9 of the meter stage's own rate. Then the
# whole command as a user runs it, in wall seconds: scripts/level.sh on the
# file (as FLAC) with the meter against --no-meter (target 1.5), and on a
# folder of 24 one-minute FLAC files in sub-folders against ffmpeg's
# dynaudnorm over the same files one after the other (target 2).
# Usage: [BUILD_DIR=build/win32] scripts/bench-host.sh [seconds of audio, default 600]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"
seconds=${1:-600}
build=${BUILD_DIR:-$root/build/win32}  # a build tree of the win32 preset
scripts/install-toolchain.sh sox || echo "(sox could not be installed: its row is left out)"
build_win32 host dsp_realtime >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# A Windows program of the build; what it says on failure is shown.
checked() { wine_run "$@" 2>>"$work/host.log" || { cat "$work/host.log" >&2; exit 1; }; }
host() { checked "$build/bin/host.exe" "$@"; }
# The "NNNx realtime" figures of a host report, in order.
factors() { grep -o '[0-9.]*x realtime' | sed 's/x realtime//'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r >= t ? "met" : "NOT met") }'; }
# Realtime factor of a native command on the file, from its wall time.
native() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v s="$seconds" -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", s / (b - a) }'
}

host generate bench.wav --seconds "$seconds" >/dev/null
copy=$(host copy bench.wav copy.wav | factors)
read -r alone leveler <<<"$(host level bench.wav leveled.wav --no-meter --quiet | grep '^Time:' | factors | tr '\n' ' ')"
read -r pipeline leveler_m spectrum render <<<"$(host level bench.wav leveled.wav --quiet | grep '^Time:' | factors | tr '\n' ' ')"
# The host reads the leveler's statistics from its open dialog, which makes
# the plug-in post a refresh per block; the player with the dialog closed
# does not pay that.
closed=$(checked "$build/bin/dsp_realtime.exe" "Z:$build/bin/dsp_orlix.dll" "$seconds" | factors)  # Z: is / under Wine
dynaudnorm=$(native ffmpeg -nostdin -y -i bench.wav -af dynaudnorm dynaudnorm.wav)
sox_gain=$(if command -v sox >/dev/null; then native sox bench.wav sox.wav gain -n; else echo "-"; fi)

echo "Realtime factors on $seconds s of 16-bit stereo 44.1 kHz (audio seconds per wall second), $(nproc) cores:"
printf '  %-52s %7sx\n' "plain copy through the host's reader and writer" "$copy"
printf '  %-52s %7sx   / copy = %s (target 0.5: %s)\n' "pipeline without the meter: read, level, write" "$alone" \
  "$(ratio "$alone" "$copy")" "$(verdict "$(ratio "$alone" "$copy")" 0.5)"
printf '  %-52s %7sx\n' "  of which the leveler alone, its dialog open" "$leveler"
printf '  %-52s %7sx\n' "    the same with its dialog closed (dsp_realtime)" "$closed"
printf '  %-52s %7sx   / meter = %s (target 0.9: %s)\n' "pipeline with the meter on its own thread" "$pipeline" \
  "$(ratio "$pipeline" "$render")" "$(verdict "$(ratio "$pipeline" "$render")" 0.9)"
printf '  %-52s %7sx\n' "  of which the spectrum rows" "$spectrum"
printf '  %-52s %7sx\n' "  the meter's own rate: quillet's render and its observer" "$render"
printf '  %-52s %7sx\n' "ffmpeg -af dynaudnorm (native)" "$dynaudnorm"
printf '  %-52s %7sx\n' "sox gain -n (native, reads the file twice)" "$sox_gain"

# The whole command, from a FLAC to a FLAC as a user runs it.
level() { BUILD_DIR=$build "$root/scripts/level.sh" "$@" >/dev/null 2>>"$work/level.log" || { cat "$work/level.log" >&2; exit 1; }; }
wall() {
  local start
  start=$(date +%s.%N)
  "$@"
  awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'
}
dynaudnorm_each() { local file; for file in "$@"; do ffmpeg -nostdin -v error -y -i "$file" -af dynaudnorm dynaudnorm.flac; done; }
ffmpeg -nostdin -v error -i bench.wav bench.flac
level bench.flac warm-up.flac --no-meter  # Wine's prefix and session once
metered=$(wall level bench.flac metered.flac)
unmetered=$(wall level bench.flac unmetered.flac --no-meter)
host generate minute.wav --seconds 60 >/dev/null
for n in $(seq 24); do
  mkdir -p "album/disc $((n % 4))"
  ffmpeg -nostdin -v error -i minute.wav "album/disc $((n % 4))/track $n.flac"
done
folder=$(wall level album album-out)
folder_unmetered=$(wall level album album-unmetered --no-meter)
dynaudnorm=$(wall dynaudnorm_each album/*/*.flac)

echo "Whole commands, wall seconds:"
printf '  %-52s %7s s\n' "level.sh on the file as FLAC, with the meter" "$metered"
printf '  %-52s %7s s   with / without = %s (target 1.5: %s)\n' "level.sh --no-meter" "$unmetered" \
  "$(ratio "$metered" "$unmetered")" "$(verdict 1.5 "$(ratio "$metered" "$unmetered")")"
printf '  %-52s %7s s\n' "level.sh on 24 one-minute FLAC files in 4 folders" "$folder"
printf '  %-52s %7s s   / ffmpeg = %s\n' "level.sh --no-meter on the same folder" "$folder_unmetered" \
  "$(ratio "$folder_unmetered" "$dynaudnorm")"
printf '  %-52s %7s s   level.sh / ffmpeg = %s (target 2: %s)\n' "ffmpeg -af dynaudnorm on each, one after the other" \
  "$dynaudnorm" "$(ratio "$folder" "$dynaudnorm")" "$(verdict 2 "$(ratio "$folder" "$dynaudnorm")")"
