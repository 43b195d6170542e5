#!/usr/bin/env bash
# scripts/level.sh beside ffmpeg's dynaudnorm on the same work, as wall-time
# ratios of the two commands timed one after the other in each round, so that
# a change in the machine's load moves both alike:
#   - 240 files of 10 s (FLAC in 4 folders), ffmpeg on every core it may use
#     (xargs -P "$(nproc)", as a skilled user runs it), on all cores and under
#     taskset -c 0,1;
#   - 24 one-minute files under taskset -c 0,1, ffmpeg file by file;
#   - one 10-minute FLAC, FLAC to FLAC;
#   - and, without ffmpeg, the host's own time ("Time:") with the meter
#     against --no-meter on a 10-minute float WAV (what level.sh hands it),
#     under taskset -c 0,1 and on all cores.
# "taskset -c 0,1" is around the whole command, Wine's server included. Each
# row gives the median ratio of its rounds, their range, and the goal.
# Usage: [BUILD_DIR=build/win32] [ROUNDS=3] scripts/bench-level.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"
build=${BUILD_DIR:-$root/build/win32}  # a build tree of the win32 preset
rounds=${ROUNDS:-3}
all_cores=0-$(($(nproc) - 1))
[ "$(nproc)" -ge 2 ] || { echo "bench-level: needs 2 cores or more" >&2; exit 1; }
build_win32 host >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# A step that fails shows what it said and stops the benchmark.
checked() { "$@" >>"$work/log" 2>&1 || { cat "$work/log" >&2; echo "bench-level: failed: $*" >&2; exit 1; }; }
level_on() {  # level.sh on the cores given
  local cores=$1
  shift
  BUILD_DIR=$build checked taskset -c "$cores" "$root/scripts/level.sh" "$@"
}
seconds_of() {  # wall seconds of a command
  local start
  start=$(date +%s.%N)
  "$@"
  awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'
}
dynaudnorm() { checked ffmpeg -nostdin -v error -y -i "$1" -af dynaudnorm "$2"; }
# ffmpeg over a folder's FLAC files into OUT, JOBS at once.
dynaudnorm_folder() {
  local from=$1 to=$2 jobs=$3
  find "$from" -name '*.flac' -printf '%P\0' |
    xargs -0 -P "$jobs" -I{} sh -c 'mkdir -p "$(dirname "$2/$1")" && ffmpeg -nostdin -v error -y -i "$3/$1" -af dynaudnorm "$2/$1"' \
      _ {} "$to" "$from" || { echo "bench-level: ffmpeg failed on $from" >&2; exit 1; }
}
fresh() { rm -rf "$@"; }

# The inputs: the host's test signal, cut into files with varied content.
checked wine_run "$build/bin/host.exe" generate long.wav --seconds 600
checked ffmpeg -nostdin -v error -i long.wav long.flac
checked ffmpeg -nostdin -v error -i long.wav -c:a pcm_f32le long-float.wav
for n in $(seq 0 239); do
  mkdir -p "short/disc $((n % 4))"
  checked ffmpeg -nostdin -v error -ss $((n % 60 * 10)) -t 10 -i long.wav "short/disc $((n % 4))/track $n.flac"
done
for n in $(seq 0 23); do
  mkdir -p "minutes/disc $((n % 4))"
  checked ffmpeg -nostdin -v error -ss $((n % 10 * 60)) -t 60 -i long.wav "minutes/disc $((n % 4))/track $n.flac"
done
level_on "$all_cores" long.flac warm-up.flac --no-meter  # level.sh's Wine prefix, made once
checked "$root/cmake/wine-prefix-init.sh" "$build/wineprefix"  # the host's, as the tests make it

declare -A ratio=()  # row:round -> level.sh / ffmpeg (or meter / no meter)
# One round of a row: the two commands one after the other, their ratio.
side_by_side() {
  local row=$1 round=$2 ours theirs
  shift 2
  theirs=$(seconds_of "${reference[@]}")
  ours=$(seconds_of "$@")
  ratio[$row:$round]=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
  echo "  round $round, $row: $ours s against $theirs s" >&2
}
# The host's own "Time:" seconds. Wine's server starts under the same cores
# once the one before has gone.
host_time() {
  local cores=$1
  shift
  taskset -c "$cores" "$root/cmake/wine-run.sh" "$build/wineprefix" "$build/bin/host.exe" level long-float.wav \
    leveled.wav --quiet "$@" 2>>"$work/log" | sed -n 's/^Time: \([0-9.]*\) s .*/\1/p'
}
meter_ratio() {
  local row=$1 round=$2 cores=$3 with without
  "$root/cmake/wine-server-wait.sh" "$build/wineprefix"
  without=$(host_time "$cores" --no-meter)
  with=$(host_time "$cores")
  ratio[$row:$round]=$(awk -v a="$with" -v b="$without" 'BEGIN { printf "%.2f", a / b }')
  echo "  round $round, $row: $with s against $without s" >&2
}

for round in $(seq "$rounds"); do
  fresh out ref
  reference=(dynaudnorm_folder short ref "$(nproc)")
  side_by_side many_all "$round" level_on "$all_cores" short out
  fresh out ref
  reference=(taskset -c 0,1 bash -c "$(declare -f dynaudnorm_folder); dynaudnorm_folder short ref \"\$(nproc)\"")
  side_by_side many_two "$round" level_on 0,1 short out
  fresh out ref
  reference=(taskset -c 0,1 bash -c "$(declare -f dynaudnorm_folder); dynaudnorm_folder minutes ref 1")
  side_by_side minutes_two "$round" level_on 0,1 minutes out
  fresh out.flac
  reference=(dynaudnorm long.flac ref.flac)
  side_by_side long "$round" level_on "$all_cores" long.flac out.flac
  meter_ratio meter_two "$round" 0,1
  meter_ratio meter_all "$round" "$all_cores"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
row() {
  local what=$1 name=$2 goal=$3 values=() sorted round
  for round in $(seq "$rounds"); do values+=("${ratio[$name:$round]}"); done
  sorted=$(printf '%s\n' "${values[@]}" | sort -g)
  printf '| %s | %s (%s–%s) | ≤ %s |\n' "$what" "$(median "${values[@]}")" "$(head -1 <<<"$sorted")" \
    "$(tail -1 <<<"$sorted")" "$goal"
}
echo "level.sh ÷ ffmpeg -af dynaudnorm, wall time, median (range) of $rounds rounds, $(nproc) cores:"
echo "| work | ratio | goal |"
echo "|---|---|---|"
row "240 files of 10 s, ffmpeg on every core (xargs -P \$(nproc)), $(nproc) cores" many_all 1.5
row "the same under taskset -c 0,1" many_two 1.5
row "24 one-minute files under taskset -c 0,1, ffmpeg file by file" minutes_two 1.3
row "one 10-minute FLAC" long 1.5
row "with the meter ÷ without it, host time, taskset -c 0,1" meter_two 1.3
row "with the meter ÷ without it, host time, $(nproc) cores" meter_all 1.3
