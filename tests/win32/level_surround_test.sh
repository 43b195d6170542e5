#!/usr/bin/env bash
# scripts/level.sh on 5.1 audio: six channels in, six leveled channels out.
# Usage: level_surround_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/level_test_lib.sh"

sine 3 surround.flac -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0"
"$level" surround.flac leveled.flac >surround.log 2>&1 || { cat surround.log; check false; }
check [ "$(channels leveled.flac)" = 6 ]
check awk -v d="$(duration leveled.flac)" 'BEGIN { exit !(d > 2.9 && d < 3.1) }'
echo "level.sh on 5.1: all checks passed"
