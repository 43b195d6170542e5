#!/usr/bin/env bash
# The main job: installs what is missing, builds both plug-in DLLs into
# build/win32/plugins/ and levels a generated test signal through
# dsp_orlix.dll in our host under Wine, printing what the plug-in did.
# BUILD_DIR picks another build tree of the win32 preset.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=$(realpath -m "${BUILD_DIR:-$root/build/win32}")
"$root/scripts/install-toolchain.sh"
build_win32
echo
echo "Plug-ins built into $build/plugins:"
ls -1 "$build/plugins"
echo
cd "$build/bin"
work=$(mktemp -d)
trap 'close_wine_session; rm -rf "$work"' EXIT
open_wine_session "$work"  # a private X server, whose farewell nobody hears
# A window of 200 blocks (5 s) lets the leveler settle within each section of
# the one-minute signal; the plug-in's own default, 1000 blocks, takes 26 s.
wine_run host.exe level --window 200 --dsp ../plugins/dsp_orlix.dll --vis ../plugins/vis_quillet.dll
echo
echo "These files are in $build/bin, beside the generated input level-demo-input.wav."
