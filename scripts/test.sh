#!/usr/bin/env bash
# Every test: installs what is missing, then the portable cores natively (also
# with AddressSanitizer and UndefinedBehaviorSanitizer, and a minute of
# fuzzing), two builds of the DLLs that must be byte-identical, and the real
# DLLs in our host under Wine, with one X display for the dialog and pointer
# tests.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"
scripts/install-toolchain.sh
for preset in native native-sanitize fuzz win32; do
  echo "=== $preset"
  build_preset "$preset"
done
ctest --preset native
ctest --preset native-sanitize
ctest --preset fuzz
scripts/check-reproducible.sh
scripts/with-display.sh ctest --preset win32
