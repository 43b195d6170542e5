#!/usr/bin/env bash
# scripts/level.sh as a user runs it on music files: another format in and
# out with the tags kept, a WAV out in 32-bit float, names in any script, and
# the refusals. Usage: level_script_test.sh BUILD_DIR
set -euo pipefail
level="$(cd "$(dirname "$0")/../.." && pwd)/scripts/level.sh"
export BUILD_DIR=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
check() { "$@" || { echo "FAILED: $*" >&2; exit 1; }; }
tag() { ffprobe -v error -show_entries "format_tags=$2:stream_tags=$2" -of csv=p=0 "$1" | tr -d ',\n'; }
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=220:duration=4" -ac 2 -ar 48000 -sample_fmt s16 \
  -metadata title="Ace ♠" -metadata artist="Motörhead" "Motörhead ♠ Ace.flac"
mkdir sub
(cd sub && "$level" "../Motörhead ♠ Ace.flac" "夜に駆ける.ogg" --target=20 --no-meter >../ogg.log)
check test -s "sub/夜に駆ける.ogg"
check test -s "sub/夜に駆ける.svg"
check [ "$(tag "sub/夜に駆ける.ogg" title)" = "Ace ♠" ]
check awk -v d="$(duration "sub/夜に駆ける.ogg")" 'BEGIN { exit !(d > 3.9 && d < 4.1) }'
check grep -q "Settings Frames=1000 Scale=20 " ogg.log

"$level" "$work/Motörhead ♠ Ace.flac" out.wav --quiet >wav.log
check [ "$(ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 out.wav)" = "pcm_f32le,48000,2" ]
check [ "$(tag out.wav artist)" = "Motörhead" ]
check test -s out.svg

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=220:duration=1" -ac 6 surround.flac
status=0
"$level" surround.flac out2.wav 2>refusal.txt || status=$?
check [ "$status" = 1 ]
check grep -q "surround.flac: 6 channels are not supported (mono or stereo)" refusal.txt
check test ! -e out2.wav
status=0
"$level" out.wav 2>/dev/null || status=$?
check [ "$status" = 2 ]
# Ctrl-C reaches the host as a console event: it removes what it had begun.
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=220:duration=120" -ac 2 long.wav
# With pointers destroyed as on Windows the meter runs about 15x realtime, so
# the run is still going when the interrupt comes.
"$level" long.wav long-out.wav --destroy-pointers >/dev/null 2>interrupt.txt &
script=$!
host_pid=""
for _ in $(seq 100); do
  for child in $(pgrep -P "$script" || true); do
    grep -q 'host\.exe' "/proc/$child/cmdline" 2>/dev/null && host_pid=$child
  done
  [ -n "$host_pid" ] && [ -e long-out.wav.partial-* ] 2>/dev/null && break
  sleep 0.1
done
check [ -n "$host_pid" ]
sleep 1
kill -INT "$host_pid"
status=0
wait "$script" || status=$?
check [ "$status" = 130 ]
check grep -q "host: interrupted; the unfinished output was removed" interrupt.txt
check [ -z "$(ls | grep '^long-out')" ]
echo "level.sh: all checks passed"
