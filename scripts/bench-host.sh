#!/usr/bin/env bash
# Realtime factors of the host under Wine, as audio seconds per wall second,
# measured side by side in one run on one stereo 44.1 kHz file (10 minutes
# by default): a plain copy through the host's reader and writer (the floor),
# the pipeline without the meter (read, level, write, the copies of the
# leveler that read their dialogs for the statistics beside it) and with it
# (the meter and its spectrum rows on threads of their own), the same with
# one such copy instead of the default and with pointers destroyed as Windows
# does, the stages' own rates timed inside the pipeline,
# and two native tools on the same file: ffmpeg's dynaudnorm and sox's gain -n.
# Checks the pipelines against their targets, as shares of the copy's rate:
# without the meter 0.5, with it 0.4.
# Then the whole command as a user runs it, in wall seconds: scripts/level.sh
# on the file (as FLAC) with the meter against --no-meter (target 1.5), and on
# a folder of 24 one-minute FLAC files in sub-folders (its hosts leveling
# alone, as a folder run's do, and with the meter named) against ffmpeg's
# dynaudnorm over the same files one after the other (target 2).
# Usage: [BUILD_DIR=build/win32] scripts/bench-host.sh [seconds of audio, default 600]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"
seconds=${1:-600}
build=${BUILD_DIR:-$root/build/win32}  # a build tree of the win32 preset
scripts/install-toolchain.sh sox || echo "bench-host: sox could not be installed; its row is left out" >&2
build_win32 host >/dev/null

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
# A leveling run's "Time:" line, and its realtime factors on one line.
time_line() { host level bench.wav leveled.wav --quiet "$@" | grep '^Time:'; }
factors_of() { factors <<<"$1" | tr '\n' ' '; }
# Three rounds, each with a copy beside the pipelines, so that a change in the
# machine's load moves the copy and them alike: each figure is the median of
# its rounds, each share of the copy's rate the median of the rounds' shares.
declare -A figure=()  # name:round -> realtime factor
rounds=3
for round in $(seq "$rounds"); do
  figure[copy:$round]=$(host copy bench.wav copy.wav | factors)
  unmetered_line=$(time_line --no-meter)
  read -r "figure[alone:$round]" "figure[leveler:$round]" "figure[statistics:$round]" <<<"$(factors_of "$unmetered_line")"
  read -r "figure[pipeline:$round]" _ "figure[spectrum:$round]" "figure[render:$round]" _ <<<"$(factors_of "$(time_line)")"
  read -r "figure[one_dialog:$round]" _ <<<"$(factors_of "$(time_line --dialogs 1)")"
done
copies=$(grep -o "from [a-z0-9]* cop[a-z]*'s\? dialogs\?" <<<"$unmetered_line")
# Slow, and against no target: once.
read -r "figure[destroyed:1]" _ <<<"$(factors_of "$(time_line --destroy-pointers)")"
figure[dynaudnorm:1]=$(native ffmpeg -nostdin -y -i bench.wav -af dynaudnorm dynaudnorm.wav)
! command -v sox >/dev/null || figure[sox_gain:1]=$(native sox bench.wav sox.wav gain -n)

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# One row: what, the median of a figure's rounds, and optionally the median
# share of the copy's rate with its range, against a target.
row() {
  local name=$2 values=() shares=() round share sorted
  for round in $(seq "$rounds"); do
    [ -n "${figure[$name:$round]:-}" ] || continue
    values+=("${figure[$name:$round]}")
    shares+=("$(ratio "${figure[$name:$round]}" "${figure[copy:$round]}")")
  done
  printf '  %-58s %7sx' "$1" "$(median "${values[@]}")"
  if [ -n "${3:-}" ]; then
    share=$(median "${shares[@]}")
    sorted=$(printf '%s\n' "${shares[@]}" | sort -g)
    printf '   / copy = %s (%s-%s; target %s: %s)' "$share" "$(head -1 <<<"$sorted")" "$(tail -1 <<<"$sorted")" "$3" \
      "$(verdict "$share" "$3")"
  fi
  echo
}
echo "Realtime factors on $seconds s of 16-bit stereo 44.1 kHz (audio seconds per wall second), $(nproc) cores,"
echo "medians of $rounds rounds:"
row "plain copy through the host's reader and writer" copy
row "pipeline without the meter: read, level, write" alone 0.5
row "  of which the leveler alone (its dialog closed)" leveler
row "  the statistics $copies (times summed)" statistics
row "pipeline with the meter, its rows and renders on threads" pipeline 0.4
row "  the spectrum rows (time on both threads summed)" spectrum
row "  the meter's own rate: quillet's render and its observer" render
row "pipeline with the meter, one copy for the statistics" one_dialog
row "pipeline with the meter, pointers destroyed as on Windows" destroyed
row "ffmpeg -af dynaudnorm (native)" dynaudnorm
[ -z "${figure[sox_gain:1]:-}" ] || row "sox gain -n (native, reads the file twice)" sox_gain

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
folder_metered=$(wall level album album-metered --vis "$build/bin/vis_quillet.dll")
dynaudnorm_wall=$(wall dynaudnorm_each album/*/*.flac)

echo "Whole commands, wall seconds:"
printf '  %-52s %7s s\n' "level.sh on the file as FLAC, with the meter" "$metered"
printf '  %-52s %7s s   with / without = %s (target 1.5: %s)\n' "level.sh --no-meter" "$unmetered" \
  "$(ratio "$metered" "$unmetered")" "$(verdict 1.5 "$(ratio "$metered" "$unmetered")")"
printf '  %-52s %7s s\n' "level.sh on 24 one-minute FLAC files in 4 folders" "$folder"
printf '  %-52s %7s s   / ffmpeg = %s\n' "the same with the meter named (--vis)" "$folder_metered" \
  "$(ratio "$folder_metered" "$dynaudnorm_wall")"
printf '  %-52s %7s s   level.sh / ffmpeg = %s (target 2: %s)\n' "ffmpeg -af dynaudnorm on each, one after the other" \
  "$dynaudnorm_wall" "$(ratio "$folder" "$dynaudnorm_wall")" "$(verdict 2 "$(ratio "$folder" "$dynaudnorm_wall")")"
