#!/usr/bin/env bash
# Writes the release's two packages into OUT_DIR (emptied first):
#   orlix-plugins-VERSION.zip        the DLLs, README.txt, LICENSE.txt, CHANGELOG.txt
#   orlix-plugins-VERSION-setup.exe  the installer (makensis)
# Every file goes in with the time EPOCH (seconds since 1970, UTC), the same
# permissions and a fixed order, and the zip without extra fields, so that the
# same inputs give the same bytes whatever folder they lie in and whenever
# this runs. The build calls it (installer/CMakeLists.txt).
# Usage: package.sh OUT_DIR VERSION EPOCH SOURCE_DIR DSP_DLL VIS_DLL
set -euo pipefail
[ $# -eq 6 ] || { echo "usage: $0 OUT_DIR VERSION EPOCH SOURCE_DIR DSP_DLL VIS_DLL" >&2; exit 2; }
out=$1 version=$2 epoch=$3 source=$4 dsp=$5 vis=$6
name=orlix-plugins-$version
epoch=$(( epoch / 2 * 2 ))  # a zip counts time in steps of two seconds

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

# zip stores local time: UTC makes it the same everywhere. -X leaves out the
# extra fields (Unix times, owner), -D the folder entry.
(cd "$stage" && TZ=UTC zip -X -D -q -9 "../$name.zip" "${files[@]}")

# makensis stores each file's time (the fixed one) for the installed copy.
makensis -V2 -NOCD -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$out/$name-setup.exe" \
  "$source/installer/orlix-plugins.nsi" >"$out/makensis.log" || { cat "$out/makensis.log" >&2; exit 1; }
