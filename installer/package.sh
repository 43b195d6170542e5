#!/usr/bin/env bash
# Writes the release's two packages into OUT_DIR (emptied first):
#   orlix-plugins-VERSION.zip        the DLLs, README.txt, LICENSE.txt, CHANGELOG.txt
#   orlix-plugins-VERSION-setup.exe  the installer (makensis)
# Every file goes in with the time EPOCH (seconds since 1970, UTC), the same
# permissions and a fixed order, and the zip without extra fields, so that the
# same inputs give the same bytes whatever folder they lie in and whenever
# this runs. The build calls it (installer/CMakeLists.txt); ART_DIR holds the
# installer's icon and finish page picture, drawn by tools/make_pointers.
# Usage: package.sh OUT_DIR VERSION PUBLISHER EPOCH SOURCE_DIR DSP_DLL VIS_DLL ART_DIR
set -euo pipefail
usage="usage: $0 OUT_DIR VERSION PUBLISHER EPOCH SOURCE_DIR DSP_DLL VIS_DLL ART_DIR"
[ $# -eq 8 ] || { echo "$usage" >&2; exit 2; }
out=$1 version=$2 publisher=$3 epoch=$4 source=$5 dsp=$6 vis=$7 art=$8
name=orlix-plugins-$version
epoch=$(( epoch / 2 * 2 ))  # a zip counts time in steps of two seconds

# The DLLs and the installer name the publisher the build gives; LICENSE is
# written by hand, so it is held to the same name here.
copyright="Copyright (c) 2026 $publisher"
grep -qxF "$copyright" "$source/LICENSE" ||
  { echo "$source/LICENSE lacks the line \"$copyright\"" >&2; exit 1; }

rm -rf "$out"
stage=$out/stage
mkdir -p "$stage"
cp "$dsp" "$stage/dsp_orlix.dll"
cp "$vis" "$stage/vis_quillet.dll"
# The texts with Windows line ends, for Notepad; the read-me names the version.
for text in "installer/README.txt:README.txt" "LICENSE:LICENSE.txt" "CHANGELOG.md:CHANGELOG.txt"; do
  sed -e "s/@VERSION@/$version/g" -e 's/\r*$/\r/' "$source/${text%%:*}" >"$stage/${text#*:}"
done
files=(dsp_orlix.dll vis_quillet.dll README.txt LICENSE.txt CHANGELOG.txt)
(cd "$stage" && chmod 0644 "${files[@]}" && touch -d "@$epoch" "${files[@]}")
# The finish page's picture goes into the installer as a file, with its time.
mkdir "$stage/art"
cp "$art/orlix-plugins.ico" "$art/orlix-plugins-wizard.bmp" "$stage/art/"
touch -d "@$epoch" "$stage/art/"*

# zip stores local time: UTC makes it the same everywhere. -X leaves out the
# extra fields (Unix times, owner), -D the folder entry.
(cd "$stage" && TZ=UTC zip -X -D -q -9 "../$name.zip" "${files[@]}")

# makensis stores each file's time (the fixed one) for the installed copy.
makensis -V2 -NOCD -DVERSION="$version" -DPUBLISHER="$publisher" -DSTAGE="$stage" -DART="$stage/art" \
  -DOUTFILE="$out/$name-setup.exe" \
  "$source/installer/orlix-plugins.nsi" >"$out/makensis.log" || { cat "$out/makensis.log" >&2; exit 1; }
