#!/usr/bin/env bash
# Realtime factors of the host under Wine, as audio seconds per wall second,
# measured side by side in one run on one stereo 44.1 kHz file (10 minutes
# by default): a plain copy through the host's reader and writer (the floor),
# the pipeline without the meter (read, level, write) and with it (the meter
# and its spectrum rows on threads of their own), the same with pointers
# destroyed as Windows does, the stages' own rates timed inside the pipeline,
# and two native tools on the same file: ffmpeg's dynaudnorm and sox's gain -n.
# Checks the pipelines against their targets, as shares of the copy's rate:
# without the meter 0.5, with it 0.4.
# Then the whole command as a user runs it, in wall seconds: scripts/level.sh
# on the file (as FLAC) with the meter against --no-meter (target 1.5), and on
# a folder of 24 one-minute FLAC files in sub-folders against ffmpeg's
# dynaudnorm over the same files one after the other (target 2).
# Usage: [BUILD_DIR=build/win32] scripts/bench-host.sh [seconds of audio, default 600]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"
seconds=${1:-600}
build=${BUILD_DIR:-$root/build/win32}  # a build tree of the win32 preset
scripts/install-toolchain.sh sox || echo "bench-host: sox could not be installed; its row is left out" >&2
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
destroyed=$(host level bench.wav leveled.wav --quiet --destroy-pointers | grep '^Time:' | factors | head -1)
# The host reads the leveler's statistics from its open dialog, which makes
# the plug-in post a refresh per block; the player with the dialog closed
# does not pay that.
closed=$(checked "$build/bin/dsp_realtime.exe" "Z:$build/bin/dsp_orlix.dll" "$seconds" | factors)  # Z: is / under Wine
dynaudnorm=$(native ffmpeg -nostdin -y -i bench.wav -af dynaudnorm dynaudnorm.wav)
sox_gain=$(! command -v sox >/dev/null || native sox bench.wav sox.wav gain -n)

# One row: what, its realtime factor, and optionally its share of the copy's
# rate against a target.
row() {
  printf '  %-58s %7sx' "$1" "$2"
  [ -z "${3:-}" ] || printf '   / copy = %s (target %s: %s)' "$(ratio "$2" "$copy")" "$3" "$(verdict "$(ratio "$2" "$copy")" "$3")"
  echo
}
echo "Realtime factors on $seconds s of 16-bit stereo 44.1 kHz (audio seconds per wall second), $(nproc) cores:"
row "plain copy through the host's reader and writer" "$copy"
row "pipeline without the meter: read, level, write" "$alone" 0.5
row "  of which the leveler alone, its dialog open" "$leveler"
row "    the same with its dialog closed (dsp_realtime)" "$closed"
row "pipeline with the meter, its rows and renders on threads" "$pipeline" 0.4
row "  the spectrum rows (time on both threads summed)" "$spectrum"
row "  the meter's own rate: quillet's render and its observer" "$render"
row "pipeline with the meter, pointers destroyed as on Windows" "$destroyed"
row "ffmpeg -af dynaudnorm (native)" "$dynaudnorm"
[ -z "$sox_gain" ] || row "sox gain -n (native, reads the file twice)" "$sox_gain"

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
dynaudnorm_wall=$(wall dynaudnorm_each album/*/*.flac)

echo "Whole commands, wall seconds:"
printf '  %-52s %7s s\n' "level.sh on the file as FLAC, with the meter" "$metered"
printf '  %-52s %7s s   with / without = %s (target 1.5: %s)\n' "level.sh --no-meter" "$unmetered" \
  "$(ratio "$metered" "$unmetered")" "$(verdict 1.5 "$(ratio "$metered" "$unmetered")")"
printf '  %-52s %7s s\n' "level.sh on 24 one-minute FLAC files in 4 folders" "$folder"
printf '  %-52s %7s s   / ffmpeg = %s\n' "level.sh --no-meter on the same folder" "$folder_unmetered" \
  "$(ratio "$folder_unmetered" "$dynaudnorm_wall")"
printf '  %-52s %7s s   level.sh / ffmpeg = %s (target 2: %s)\n' "ffmpeg -af dynaudnorm on each, one after the other" \
  "$dynaudnorm_wall" "$(ratio "$folder" "$dynaudnorm_wall")" "$(verdict 2 "$(ratio "$folder" "$dynaudnorm_wall")")"
