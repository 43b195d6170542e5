#!/usr/bin/env bash
# Every test: installs what is missing, then the portable cores natively (also
# with AddressSanitizer and UndefinedBehaviorSanitizer) and the real DLLs in
# our host under Wine, with one X display for the dialog and pointer tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-toolchain.sh
for preset in native native-sanitize win32; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
ctest --preset native
ctest --preset native-sanitize
scripts/with-display.sh ctest --preset win32
