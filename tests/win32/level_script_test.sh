#!/usr/bin/env bash
# scripts/level.sh as a user runs it on one music file: another format in and
# out with the tags and cover art kept, a WAV out in 32-bit float as the host
# makes it from the decoded file, names in any script and names Windows
# refuses, the same name for IN and OUT, the refusals (all said before
# level.sh exits), the help, and Ctrl-C in a terminal without X.
# Usage: level_script_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/level_test_lib.sh"

sine 4 "Motörhead ♠ Ace.flac" -ac 2 -ar 48000 -sample_fmt s16 -metadata title="Ace ♠" -metadata artist="Motörhead"
mkdir sub
(cd sub && "$level" "../Motörhead ♠ Ace.flac" "夜に駆ける.ogg" --target=20 --no-meter >../ogg.log)
check test -s "sub/夜に駆ける.ogg"
check test -s "sub/夜に駆ける.svg"
check [ "$(tag "sub/夜に駆ける.ogg" title)" = "Ace ♠" ]
check awk -v d="$(duration "sub/夜に駆ける.ogg")" 'BEGIN { exit !(d > 3.9 && d < 4.1) }'
check grep -q "Settings Frames=1000 Scale=20 " ogg.log
check grep -q "^Leveling ../Motörhead ♠ Ace.flac " ogg.log

# The user's display is never used (its dialog and meter on a private X
# server): a display that does not exist changes nothing.
DISPLAY=nowhere:0 "$level" "$work/Motörhead ♠ Ace.flac" out.wav --quiet >wav.log
check [ "$(ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 out.wav)" = "pcm_f32le,48000,2" ]
check [ "$(tag out.wav artist)" = "Motörhead" ]
check test -s out.svg

# The host levels what ffmpeg decodes into it as it would the decoded file:
# level.sh's float WAV and table from a FLAC are, byte for byte, the host's
# own from the same audio decoded to a file.
ffmpeg -nostdin -v error -i "Motörhead ♠ Ace.flac" -c:a pcm_f32le decoded.wav
"$(dirname "$level")/../cmake/wine-run.sh" "$BUILD_DIR/wineprefix" "$BUILD_DIR/bin/host.exe" \
  level decoded.wav direct.wav --table direct.txt --quiet >/dev/null
"$level" "Motörhead ♠ Ace.flac" streamed.wav --table streamed.txt --quiet >/dev/null
check cmp direct.wav streamed.wav
check cmp direct.txt streamed.txt

# Names Windows cannot open, as input and output; every message in the user's paths.
sine 2 plain.wav -ac 2
for name in 'what?' 'a:b' 'star*' 'pipe|x' 'lt<gt>' 'back\slash' '"quoted"'; do
  cp plain.wav "$name.wav"
  "$level" "$name.wav" "out-$name.wav" --no-meter >names.log 2>&1 || { cat names.log; check false; }
  check test -s "out-$name.wav"
  check test -s "out-$name.svg"
  check grep -qF "Leveling $name.wav " names.log
  check grep -qF "Leveled WAV: out-$name.wav" names.log
  check [ -z "$(grep -e 'Z:' -e 'C:\\' names.log)" ]
done
check [ -z "$(temporaries .)" ]

# The same base name for IN and OUT, in one folder or two.
mkdir a b leveled
cp "Motörhead ♠ Ace.flac" song.flac
cp song.flac a/x.flac
sine 2 rev.mp3 -ac 2
for pair in "song.flac song.mp3" "a/x.flac b/x.ogg" "rev.mp3 leveled/rev.mp3" "song.flac song.wav"; do
  read -r in out <<<"$pair"
  "$level" "$in" "$out" --no-meter >same.log 2>&1 || { cat same.log; check false; }
  check test -s "$out"
done

# Cover art stays where the format holds it.
ffmpeg -nostdin -v error -f lavfi -i "sine=duration=2" -f lavfi -i "color=c=red:s=32x32:d=1" -frames:v 1 \
  -map 0:a -map 1:v -c:v png -disposition:v attached_pic rev-cover.mp3
ffmpeg -nostdin -v error -i rev-cover.mp3 -map 0 -c:v copy -c:a flac rev-cover.flac
pictures() { ffprobe -v error -select_streams v -show_entries stream_disposition=attached_pic -of csv=p=0 "$1"; }
for pair in "rev-cover.mp3 cover-out.mp3" "rev-cover.flac cover-out.flac" "rev-cover.mp3 cover-out.m4a"; do
  read -r in out <<<"$pair"
  "$level" "$in" "$out" --no-meter >/dev/null
  check [ "$(pictures "$out")" = 1 ]
done

# Refusals: one line naming the problem, already written when level.sh exits,
# before any decoding (junk.flac would be refused as no audio), touching nothing.
echo "not audio" >junk.flac
echo "mine" >v1.svg
mkdir v1.0 locked
chmod a-w locked
refusal() {  # EXPECTED_CODE EXPECTED_TEXT ARGS...
  local code=$1 text=$2 status=0
  shift 2
  "$level" "$@" >/dev/null 2>refusal.txt || status=$?
  check [ "$status" = "$code" ]
  check grep -qF -- "$text" refusal.txt
}
refusal 2 "unknown option --taget" junk.flac o.flac --taget 20
refusal 2 "--target 99: out of range" junk.flac o.flac --target 99
refusal 2 "IN and OUT are needed" out.wav
refusal 2 "--plot and --no-plot contradict each other" song.flac o.flac --no-plot --plot p.svg
refusal 1 "v1.0/leveled: has no extension" song.flac v1.0/leveled
refusal 1 "song.flac: is the input file" song.flac ./song.flac
refusal 1 "missing.flac: cannot open it for reading" missing.flac o.wav
refusal 1 "junk.flac: ffmpeg finds no audio in it" junk.flac o.wav
refusal 1 "host: junk.flac: cannot load it" song.flac o.flac --dsp junk.flac
[ "$(id -u)" = 0 ] || refusal 1 "locked/o.flac: cannot be written" song.flac locked/o.flac
check [ "$(cat v1.svg)" = mine ]
check [ -z "$(find v1.0 locked -mindepth 1)" ]
check test ! -e o.flac
check test ! -e o.wav

"$level" --help >help.txt
check grep -q "IN_FOLDER OUT_FOLDER" help.txt
check grep -q -- "--jobs N" help.txt
check grep -q -- "--target N" help.txt

# A signal before the outputs are in place stops the run: exit 130, its
# message, nothing left (no output, no temporary, no plug-in folder, no work
# folder of level.sh's in its TMPDIR). Each is sent once level.sh is seen under way: its work folder made
# (before it starts the host), or the host's progress line on a terminal.
# With pointers destroyed as on Windows the meter runs about 15x realtime, so
# the run is still going then.
sine 120 long.wav -ac 2
mkdir interrupted tmp
interrupted_run() {  # EXPECTED_MESSAGE COMMAND...
  local message=$1 status=0
  shift
  TMPDIR=$work/tmp "$@" >interrupt.txt 2>&1 || status=$?
  [ "$status" = 130 ] && grep -q "$message" interrupt.txt ||
    { cat interrupt.txt; check [ "$status" = 130 ]; check grep -q "$message" interrupt.txt; }
  check [ -z "$(ls -A interrupted)" ]
  check [ -z "$(compgen -G "tmp/tmp.*")" ]
  check [ -z "$(plugin_folders)" ]
}
# TERM while it gets ready, before any file is opened.
term_at_start() {
  "$level" long.wav "interrupted/start out.flac" --destroy-pointers &
  local run=$!
  until compgen -G "$work/tmp/tmp.*/build.log" >/dev/null || ! kill -0 $run 2>/dev/null; do sleep 0.05; done
  kill -TERM $run
  wait $run
}
interrupted_run "interrupted" term_at_start
# Ctrl-C in a terminal without X, with the host alone and with ffmpeg
# decoding into it and encoding from it, and a TERM to level.sh alone (as a
# parent program sends it), which reaches the host too. Either way the host
# is the one stopped: ffmpeg ends with its pipes, so no write of the host's
# fails first.
ffmpeg -nostdin -v error -i long.wav long.flac
interrupted_run "host: interrupted; the unfinished output was removed" \
  env -u DISPLAY "$in_terminal" "% of" "$level" long.wav "interrupted/kn out.wav" --destroy-pointers
interrupted_run "host: interrupted; the unfinished output was removed" \
  env -u DISPLAY "$in_terminal" "% of" "$level" long.flac "interrupted/kn out.mp3" --destroy-pointers
interrupted_run "host: interrupted; the unfinished output was removed" \
  "$in_terminal" --term "% of" "$level" long.wav "interrupted/term out.flac" --destroy-pointers
echo "level.sh: all checks passed"
