#!/usr/bin/env bash
# Takes docs/dialog.png: opens the leveler's configuration dialog in our host
# under Wine, levels a few seconds of a tone so that the statistics show, and
# saves the screen's picture of the dialog. Runs in a Wine prefix of its own in
# which Wine draws the window frames itself (an X display without a window
# manager draws none) and has its own fonts, "MS Sans Serif" and the caption
# buttons' Marlett among them. Fonts differ between Wine versions (Wine 10
# draws Wine's own bitmap "MS Sans Serif"), so the script says, and the PNG
# records as its Software text, which Wine took the picture.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-toolchain.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target dsp_orlix dialog_screenshot
root=$(pwd)
prefix="$root/build/win32/screenshot-wineprefix"
picture="$root/build/win32/dialog.bmp"
"$root/scripts/with-display.sh" bash -c '
  set -euo pipefail
  "$1/cmake/wine-run.sh" "$2" reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null
  cp /usr/share/wine/fonts/*.ttf "$2/drive_c/windows/Fonts/"
  "$1/cmake/wine-run.sh" "$2" "$1/build/win32/bin/dialog_screenshot.exe" "$1/build/win32/plugins/dsp_orlix.dll" "$3"
' _ "$root" "$prefix" "$picture"
wine_version=$(wine --version)
printf 'Software %s\n' "$wine_version" >"$picture.txt"
bmptopnm -quiet "$picture" | pnmtopng -quiet -compression 9 -text "$picture.txt" >docs/dialog.png
echo "wrote docs/dialog.png, taken under $wine_version on Debian $(cat /etc/debian_version)"
