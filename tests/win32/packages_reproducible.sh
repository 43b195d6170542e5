#!/usr/bin/env bash
# Packages copies of the release's sources twice, in two other folders (one
# with a space), with other file times and permissions and two seconds apart,
# and checks that both give the build's zip and installer byte for byte, and
# that the zip holds its files in the fixed order, with the fixed time and no
# extra fields.
# Usage: packages_reproducible.sh SOURCE_DIR VERSION PUBLISHER EPOCH ZIP SETUP DSP_DLL VIS_DLL ART_DIR
set -euo pipefail
source=$1 version=$2 publisher=$3 epoch=$4 zip=$5 setup=$6 dsp=$7 vis=$8 art=$9
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

package() {  # FOLDER UMASK FILE-TIME
  local folder=$work/$1
  mkdir -p "$folder/src"
  (
    umask "$2"
    cp -r "$source/installer" "$source/LICENSE" "$source/CHANGELOG.md" "$folder/src/"
    cp "$dsp" "$vis" "$folder/"
    cp -r "$art" "$folder/art"
    find "$folder" -exec touch -d "$3" {} +
  )
  "$folder/src/installer/package.sh" "$folder/out" "$version" "$publisher" "$epoch" "$folder/src" \
    "$folder/$(basename "$dsp")" "$folder/$(basename "$vis")" "$folder/art"
}
package first 022 "2001-02-03 04:05:06"
sleep 2  # the second is packaged at another second of the clock, which must not show in it
package "second folder/deeper" 077 "now"

status=0
for made in "$zip" "$setup"; do
  for side in first "second folder/deeper"; do
    cmp "$made" "$work/$side/out/$(basename "$made")" ||
      { echo "$(basename "$made") differs when packaged in $side"; status=1; }
  done
done

expected_names=$'dsp_orlix.dll\nvis_quillet.dll\nREADME.txt\nLICENSE.txt\nCHANGELOG.txt'
[ "$(zipinfo -1 "$zip")" = "$expected_names" ] || { echo "zip entries: $(zipinfo -1 "$zip" | tr '\n' ' ')"; status=1; }
stamp=$(TZ=UTC date -d "@$(( epoch / 2 * 2 ))" +%Y%m%d.%H%M%S)
times=$(zipinfo -T "$zip" | awk 'NF == 8 && /^-/ { print $7 }' | sort -u)
[ "$times" = "$stamp" ] || { echo "zip times: $times, expected $stamp"; status=1; }
extra=$(zipinfo -v "$zip" | sed -n 's/^ *length of extra field: *//p' | sort -u)
[ "$extra" = "0 bytes" ] || { echo "zip extra fields: $extra"; status=1; }
exit $status
