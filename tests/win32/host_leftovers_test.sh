#!/usr/bin/env bash
# What host.exe clears at its start: the plug-in folders in %TEMP% and the
# unfinished outputs of runs that were killed, and nothing else — not the
# folders and files of others with names like them, not what a link in such a
# folder or named like an unfinished output points to (a file too, which
# Wine 8 shows as that file), not what a run still going has begun. Runs in the build
# tree's Wine prefix, whose %TEMP% it shares with the other tests; its files
# go to a folder of its own. Usage: host_leftovers_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
unset TMPDIR  # as cmake/wine-run.sh does for Wine
host=$build/bin/host.exe
work=$(mktemp -d "$build/host-leftovers.XXXXXX")
temp=$(winepath -u "$(wine cmd /c 'echo %TEMP%' | tr -d '\r')")
planted=()  # what the test puts into %TEMP%
running=()
cleanup() {
  for pid in "${running[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work" "${planted[@]}"  # rm never follows a link
}
trap cleanup EXIT
cd "$work"
check() { "$@" || { echo "FAILED: $*" >&2; exit 1; }; }
two_hours_ago() { touch -d '2 hours ago' "$@"; }

# A streamed 16-bit stereo WAV (its header leaves the size open) of a
# gigabyte of silence that takes no room on the disk: hours of audio.
printf 'RIFF\377\377\377\377WAVEfmt \020\0\0\0\001\0\002\0\104\254\0\0\020\261\002\0\004\0\020\0data\377\377\377\377' >long.wav
truncate -s 1G long.wav

# Starts a run leveling long.wav into $1.wav and waits until it levels: for
# the line that says so, or for the run's end without it.
start_run() {
  : >"$1.log"  # there before tail looks for it
  wine "$host" level long.wav "$1.wav" --no-meter >>"$1.log" 2>&1 &
  running+=($!)
  grep -q -m1 '^Blocks of' < <(tail -n +1 -f --pid="$!" "$1.log") && return
  cat "$1.log" >&2
  echo "FAILED: the run into $1.wav did not start leveling" >&2
  exit 1
}
# The process stamp in the name of a run's unfinished output, and its plug-in
# folders (one per copy of a plug-in), a line each.
stamp_of() { local partial=("$1".wav.partial-*); echo "${partial[0]##*.partial-}"; }
folders_of() {
  for marker in "$temp"/plugin-*/made-by-host.txt; do
    grep -qsx "run $1"$'\r' "$marker" && dirname "$marker"
  done
  return 0
}

start_run killed
kill -9 "${running[0]}"
wait "${running[0]}" || true
killed=$(stamp_of killed)
mapfile -t killed_folders < <(folders_of "$killed")
check test "${#killed_folders[@]}" -ge 2  # the leveler's and its copy's for the statistics at least
planted+=("${killed_folders[@]}")
for folder in "${killed_folders[@]}"; do check test -f "$folder/dsp_orlix.dll"; done
killed_folder=${killed_folders[0]} other_killed_folder=${killed_folders[1]}
# Links put into the killed run's folders, in the place of their settings
# files too: neither they nor what they point to are the host's. Wine 8 shows
# a link to a file as that file, attributes and all, and deletes its target;
# an empty folder is what removing a link to one would delete.
mkdir outside-linked outside-empty && echo kept >outside-linked/photo.jpg
echo '[my settings]' >settings.ini && chmod 444 settings.ini
ln -s "$work/outside-linked" "$killed_folder/link"
rm "$killed_folder/plugin.ini" "$other_killed_folder/plugin.ini"
ln -s "$work/settings.ini" "$killed_folder/plugin.ini"
ln -s "$work/outside-empty" "$other_killed_folder/plugin.ini"

start_run alive
kill -STOP "${running[1]}"  # running, but writing no more until it is killed
alive=$(stamp_of alive)
mapfile -t alive_folders < <(folders_of "$alive")
planted+=("${alive_folders[@]}")

# Others' folders named like the host's, one with a link to a folder outside.
mkdir outside && echo kept >outside/photo.jpg
for name in plugin--notes plugin-7-x plugin-4000000000-photos plugin-99999-cache; do
  mkdir "$temp/$name"
  planted+=("$temp/$name")
  echo kept >"$temp/$name/file.txt"
done
ln -s "$work/outside" "$temp/plugin-99999-cache/link"
# Others' files named like unfinished outputs, one even with the killed run's stamp.
echo kept >report.docx.partial-2
echo kept >x.partial-0
echo "my notes" >"notes.txt.partial-$killed"
# A second of 16-bit mono at 8 kHz.
printf 'RIFF\244\076\0\0WAVEfmt \020\0\0\0\001\0\001\0\100\037\0\0\200\076\0\0\002\0\020\0data\200\076\0\0' >short.wav
head -c 16000 /dev/zero >>short.wav
# A link named like the killed run's unfinished output, to a song of the user's
# that begins as an output does.
cp short.wav song.wav
ln -s "$work/song.wav" "take.wav.partial-$killed"
two_hours_ago report.docx.partial-2 x.partial-0 "notes.txt.partial-$killed" song.wav ./*.wav.partial-* ./*.svg.partial-*
wine "$host" level short.wav out.wav --no-meter >out.log 2>&1 || { cat out.log >&2; exit 1; }
check grep -q 'in a temporary folder of its own' out.log
check test -z "$(grep -e 'plugin-' -e 'Temp' out.log)"

# The killed run's outputs are gone, and of its folders what it put there.
check test -z "$(ls -d killed.*.partial-* 2>/dev/null)"
check test ! -e "$killed_folder/dsp_orlix.dll"
check test ! -e "$other_killed_folder/dsp_orlix.dll"
for folder in "${killed_folders[@]:2}"; do check test ! -e "$folder"; done
check test -L "$killed_folder/link"
check test -L "$killed_folder/plugin.ini"
check test -L "$other_killed_folder/plugin.ini"
check grep -q kept outside-linked/photo.jpg
check grep -qx '\[my settings\]' settings.ini
check test "$(stat -c %a settings.ini)" = 444
check test -d outside-empty
check test -L "take.wav.partial-$killed"
check cmp -s short.wav song.wav
# The running one's are untouched: its settings file (which it no longer holds open) too.
check test -f "alive.svg.partial-$alive"
for folder in "${alive_folders[@]}"; do
  check test -f "$folder/plugin.ini"
  check test -f "$folder/made-by-host.txt"
done
# Everything of others' is as it was.
for name in plugin--notes plugin-7-x plugin-4000000000-photos plugin-99999-cache; do
  check grep -q kept "$temp/$name/file.txt"
done
check test -L "$temp/plugin-99999-cache/link"
check grep -q kept outside/photo.jpg
check grep -q kept report.docx.partial-2
check grep -q kept x.partial-0
check grep -q "my notes" "notes.txt.partial-$killed"

# Killed in its turn, the other run leaves nothing once the next run is done.
kill -9 "${running[1]}"
wait "${running[1]}" || true
two_hours_ago ./alive.*.partial-*
wine "$host" level short.wav out.wav --no-meter >out2.log 2>&1 || { cat out2.log >&2; exit 1; }
check test -z "$(ls -d alive.*.partial-* 2>/dev/null)"
for folder in "${alive_folders[@]}"; do check test ! -e "$folder"; done
echo "host leftovers: all checks passed"
