#!/usr/bin/env bash
# Levels your own music through dsp_orlix.dll and meters it through
# vis_quillet.dll in our host under Wine, from any folder, with ordinary paths:
#
#   scripts/level.sh IN OUT [options of host level, e.g. --target 20 --no-meter]
#
# IN is anything Debian's ffmpeg decodes (FLAC, MP3, Ogg Vorbis, Opus,
# AAC/M4A, WAV, ...). A WAV goes to the host as it is; anything else is first
# decoded to a 32-bit float WAV of its own rate and channels, so that nothing
# is lost. OUT's extension names its format: .wav is written by the host,
# anything else by ffmpeg from the leveled WAV; either way with IN's tags.
# The plot goes beside OUT (OUT with .svg) unless --plot says otherwise.
# Builds what is missing first, and installs ffmpeg when another format needs it.
# BUILD_DIR picks another build tree of the win32 preset.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=${BUILD_DIR:-$root/build/win32}
me=$(basename "$0")

fail() { echo "$me: $*" >&2; exit "${code:-1}"; }
usage() { echo "usage: $me IN OUT [options of host level]; $me --help shows them"; }
lower() { tr '[:upper:]' '[:lower:]' <<<"$1"; }
is_wav() { [[ $(lower "$1") == *.wav ]]; }
# Relative paths stay relative to where the user stands (Wine starts in the
# same folder); absolute ones go through Wine's drive Z:, which is /.
windows_path() { case $1 in /*) echo "Z:$1" ;; *) echo "$1" ;; esac; }

built() {
  if ! "$root/scripts/install-toolchain.sh" >"$work/build.log" 2>&1 ||
     ! build_win32 host >>"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    fail "building the host failed"
  fi
}

# Wine reads its arguments in the locale's encoding: UTF-8 for names in any
# script. A private X server's farewell is no news to the user.
host() {
  LC_ALL=C.UTF-8 wine_run "$build/bin/host.exe" "$@" 2> >(grep -v '^X connection to .* broken' >&2)
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP  # the host removes its own unfinished files; EXIT removes ours

case "${1:-}" in
  -h|--help) built; host level --help; exit 0 ;;
  --version) built; host --version; exit 0 ;;
esac
[ $# -ge 2 ] || { usage >&2; exit 2; }
in=$1 out=$2
shift 2
[ -f "$in" ] && [ -r "$in" ] || fail "$in: cannot open it for reading (missing or not readable)"
[ -d "$(dirname "$out")" ] || fail "$out: cannot be written (missing folder)"
[ -d "$out" ] && fail "$out: is a folder; name the output file"

# The host's own path options, as Windows paths (Wine's Z: is /).
options=() plot_given=""
while [ $# -gt 0 ]; do
  case "$1" in
    --plot|--table|--dsp|--vis)
      [ $# -ge 2 ] || { code=2 fail "$1 needs a value"; }
      [ "$1" = --plot ] && plot_given=1
      options+=("$1" "$(windows_path "$2")")
      shift 2 ;;
    --plot=*|--table=*|--dsp=*|--vis=*)
      [[ $1 == --plot=* ]] && plot_given=1
      options+=("${1%%=*}" "$(windows_path "${1#*=}")")
      shift ;;
    *) options+=("$1"); shift ;;
  esac
done
[ -t 1 ] && options+=(--progress)  # Wine does not show the host a terminal

needs_ffmpeg=""
is_wav "$in" && is_wav "$out" || needs_ffmpeg=1
if [ -n "$needs_ffmpeg" ] && ! command -v ffmpeg >/dev/null; then
  "$root/scripts/install-toolchain.sh" ffmpeg >&2 || fail "ffmpeg is needed for $(is_wav "$in" && echo "$out" || echo "$in") and could not be installed"
fi
built

host_in=$in
if ! is_wav "$in"; then
  channels=$(ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 "$in" 2>/dev/null || true)
  [ -n "$channels" ] || fail "$in: ffmpeg finds no audio in it"
  [ "$channels" -le 2 ] || fail "$in: $channels channels are not supported (mono or stereo)"
  host_in="$work/$(basename "${in%.*}").wav"
  ffmpeg -nostdin -v error -i "$in" -map 0:a:0 -c:a pcm_f32le "$host_in" || fail "$in: ffmpeg could not decode it"
fi

host_out=$out
if ! is_wav "$out"; then
  host_out="$work/$(basename "${out%.*}").wav"
  [ -n "$plot_given" ] || options+=(--plot "$(windows_path "${out%.*}.svg")")
fi
status=0
host level "$(windows_path "$host_in")" "$(windows_path "$host_out")" "${options[@]}" || status=$?
[ $status -eq 0 ] || exit $status

if ! is_wav "$out"; then
  # Tags live in the file (most formats) or in the audio stream (Ogg, Opus).
  tags=(-map_metadata 1)
  [ -n "$(ffprobe -v error -show_entries format_tags -of csv=p=0 "$in" | tr -d ',')" ] || tags=(-map_metadata 1:s:a:0)
  quality=()
  case $(lower "${out##*.}") in
    mp3) quality=(-q:a 2) ;;
    ogg|oga) quality=(-c:a libvorbis -q:a 6) ;;
    opus) quality=(-b:a 160k) ;;
    m4a|aac|mp4) quality=(-c:a aac -b:a 256k) ;;
    flac) [ "$(ffprobe -v error -select_streams a:0 -show_entries stream=bits_per_raw_sample -of csv=p=0 "$in")" = 16 ] &&
            quality=(-sample_fmt s16) ;;
  esac
  ffmpeg -nostdin -v error -y -i "$host_out" -i "$in" -map 0:a "${tags[@]}" "${quality[@]}" "$work/encoded.${out##*.}" ||
    fail "$out: ffmpeg could not write this format"
  mv -f "$work/encoded.${out##*.}" "$out"
  echo "Encoded:     $out (from the leveled WAV, with the tags of $in)"
fi
