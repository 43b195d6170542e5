#!/usr/bin/env bash
# The main job: installs what is missing, builds both plug-in DLLs into
# build/win32/plugins/ and levels a generated test signal through
# dsp_orlix.dll in our host under Wine, printing what the plug-in did.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"
scripts/install-toolchain.sh
build_preset win32
echo
echo "Plug-ins built into $(pwd)/build/win32/plugins:"
ls -1 build/win32/plugins
echo
cd build/win32/bin
# A window of 200 blocks (5 s) lets the leveler settle within each section of
# the one-minute signal; the plug-in's own default, 1000 blocks, takes 26 s.
wine_run host.exe level --window 200 --dsp ../plugins/dsp_orlix.dll --vis ../plugins/vis_quillet.dll
echo
echo "These files are in $root/build/win32/bin, beside the generated input level-demo-input.wav."
