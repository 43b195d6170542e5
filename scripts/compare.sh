#!/usr/bin/env bash
# Compares the leveler with the levelers people use, on real recordings from
# Debian packages, and writes LEVELING.md and leveling-*.svg into the build
# tree's leveling/ folder, or with --docs over the committed docs/ pages.
# Builds four programmes (a shuffled playlist, speech, an orchestral piece, a
# step test), levels each with dsp_orlix.dll in our host under Wine (defaults
# and the settings tried for the guide) and, side by side in the same run,
# with ffmpeg's dynaudnorm, loudnorm and speechnorm, sox gain -n and MPlayer's
# volnorm, and measures every output with ffmpeg. Takes some minutes.
# Usage: [BUILD_DIR=build/win32] [JOBS=N] [COMPARE_WORK=DIR] scripts/compare.sh [--docs]
# JOBS: levelers run at once (default: the cores, at most 6).
# COMPARE_WORK keeps the programmes and outputs in DIR, and a rerun into it
# takes the outputs measured there as they are (for work on the page).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"
build=${BUILD_DIR:-$root/build/win32}  # a build tree of the win32 preset
case "${1:-}" in
  "") pages=$build/leveling ;;
  --docs) pages=$root/docs ;;
  *) echo "usage: scripts/compare.sh [--docs]   (--docs: rewrite docs/LEVELING.md and its charts)" >&2; exit 2 ;;
esac
scripts/install-toolchain.sh compare
[ -x "$build/bin/host.exe" ] && [ -f "$build/bin/dsp_orlix.dll" ] || build_win32
if [ -n "${COMPARE_WORK:-}" ]; then
  work=$(realpath -m "$COMPARE_WORK")
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
# One X display and one wineserver for all the host runs.
PYTHONPATH="$root/scripts" scripts/with-display.sh python3 -m leveling.compare \
  --root "$root" --build "$build" --work "$work" --pages "$pages" --jobs "${JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}"
