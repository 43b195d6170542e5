#!/usr/bin/env bash
# The main job: installs what is missing, builds both plug-in DLLs into
# build/win32/plugins/ and levels a generated test signal through
# dsp_orlix.dll in our host under Wine, printing what the plug-in did.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-toolchain.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32
echo
echo "Plug-ins built into $(pwd)/build/win32/plugins:"
ls -1 build/win32/plugins
echo
root=$(pwd)
cd build/win32/bin
# A window of 200 blocks (5 s) lets the leveler settle within each section of
# the one-minute signal; the plug-in's own default, 1000 blocks, takes 26 s.
"$root/scripts/with-display.sh" "$root/cmake/wine-run.sh" "$root/build/win32/wineprefix" \
  host.exe level --window 200 --dsp ../plugins/dsp_orlix.dll --vis ../plugins/quillet.dll
echo
echo "These files are in $root/build/win32/bin, beside the generated input level-demo-input.wav."
