# What the tests of scripts/level.sh share; sourced. Sets `level` (the
# script), BUILD_DIR (from the first argument) and a work folder of the
# test's own as the current folder.
level="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/level.sh"
in_terminal="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/ctrl_c_in_terminal.py"
export BUILD_DIR=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
check() { "$@" || { echo "FAILED: $*" >&2; exit 1; }; }
tag() { ffprobe -v error -show_entries "format_tags=$2:stream_tags=$2" -of csv=p=0 "$1" | tr -d ',\n'; }
duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }
channels() { ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 "$1"; }
# A sine of SECONDS into FILE, with the ffmpeg options that follow.
sine() { local seconds=$1 file=$2; shift 2; ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=220:duration=$seconds" "$@" "$file"; }
# The exit code of a command that may fail: `status=$(exit_code CMD...)`.
exit_code() { local status=0; "$@" >/dev/null 2>&1 || status=$?; echo $status; }
# Plug-in folders the host left in level.sh's Wine prefix.
plugin_folders() { ls -d "$BUILD_DIR"/level-wineprefix/drive_c/users/*/Temp/plugin-* 2>/dev/null || true; }
# level.sh's temporary files below FOLDER.
temporaries() { find "$1" -name '.*.level-*'; }
