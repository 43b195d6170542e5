#!/usr/bin/env bash
# scripts/level.sh on a folder and on several files into a folder: the same
# relative paths, each file in its own format (or --format's) with its tags,
# a failing file among good ones, the samples one file leveled alone gets,
# what is done skipped on a rerun, and Ctrl-C through a terminal, after which
# a rerun goes on where it stopped.
# Usage: level_folder_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/level_test_lib.sh"

mkdir -p "music/Album ♠/CD 1" "music/odd?names"
sine 2 "music/Album ♠/CD 1/01 one.flac" -ac 2 -metadata title="One"
sine 2 "music/Album ♠/two.mp3" -ac 2 -metadata title="Two"
sine 2 "music/odd?names/three:3.ogg" -ac 1 -metadata title="Three"
sine 2 music/four.wav -ac 2
echo "not audio" >"music/Album ♠/broken.flac"
echo "notes" >music/notes.txt

status=0
"$level" music leveled --no-meter --jobs 2 >run1.txt 2>&1 || status=$?
check [ "$status" = 1 ]
for file in "Album ♠/CD 1/01 one.flac" "Album ♠/two.mp3" "odd?names/three:3.ogg" four.wav; do
  check test -s "leveled/$file"
  check awk -v d="$(duration "leveled/$file")" 'BEGIN { exit !(d > 1.9 && d < 2.1) }'
done
check [ "$(tag "leveled/Album ♠/CD 1/01 one.flac" title)" = One ]
check [ "$(tag "leveled/odd?names/three:3.ogg" title)" = Three ]
check [ "$(channels "leveled/odd?names/three:3.ogg")" = 1 ]
check test ! -e "leveled/Album ♠/broken.flac"
check test ! -e leveled/notes.txt
check [ -z "$(find leveled -name '*.svg')" ]
check grep -q "^Leveled 4 files .*skipped 0 .*failed 1" run1.txt
check grep -qF "failed: music/Album ♠/broken.flac: ffmpeg finds no audio in it" run1.txt

# A folder run's hosts level alone (no plot, so no statistics copies, and no
# meter): the same samples as one file leveled with its plot and the meter.
"$level" music/four.wav four-alone.wav >/dev/null
check cmp leveled/four.wav four-alone.wav
"$level" music/four.wav four-no-plot.wav --no-plot >/dev/null
check test ! -e four-no-plot.svg
# A job's server decodes and encodes what one file's run hands to level_codec
# decode and encode: the same bytes (Ogg's are not, as its stream's serial
# number is drawn at random each time).
for file in "Album ♠/CD 1/01 one.flac" "Album ♠/two.mp3"; do
  "$level" "music/$file" "alone.${file##*.}" --no-plot >/dev/null
  check cmp "leveled/$file" "alone.${file##*.}"
done

# A rerun levels only what changed since: an input touched is leveled again.
touch music/four.wav
status=0
"$level" music leveled --no-meter >run2.txt 2>&1 || status=$?
check [ "$status" = 1 ]
check grep -q "^Leveled 1 file .*; skipped 3 already done with these settings; failed 1" run2.txt

# Several files into a folder, in one format; the output folder inside the input folder.
"$level" "music/Album ♠/two.mp3" music/four.wav music/into --format opus --no-meter >run3.txt
check test -s music/into/two.opus
check test -s music/into/four.opus
check [ "$(tag music/into/two.opus title)" = Two ]
rm -r music/into "music/Album ♠/broken.flac"
"$level" music music/leveled --no-meter >run4.txt
check grep -q "^Leveled 4 files" run4.txt

# Ctrl-C once the first file is done (the meter as slow as on Windows, so
# that the others are still to do): exit 130, what was done stays complete,
# nothing half-written, and a rerun finishes the rest.
mkdir long
for n in 1 2 3; do sine 30 "long/$n.wav" -ac 2; done
status=0
env -u DISPLAY "$in_terminal" "1 of 3 files" "$level" long long-out --jobs 1 --destroy-pointers >interrupt.txt || status=$?
[ "$status" = 130 ] || { cat interrupt.txt; check [ "$status" = 130 ]; }
check grep -q "interrupted; the unfinished files were removed" interrupt.txt
check [ -z "$(temporaries long-out)" ]
check [ -z "$(plugin_folders)" ]
done_before=$(find long-out -name '*.wav' | wc -l)
check [ "$done_before" -ge 1 ]
"$level" long long-out --jobs 1 --no-meter >rerun.txt
check grep -q "^Leveled $((3 - done_before)) files\? .*skipped $done_before " rerun.txt
echo "level.sh on folders: all checks passed"
