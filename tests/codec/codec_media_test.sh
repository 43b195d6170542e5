#!/usr/bin/env bash
# level_codec probe and decode beside ffprobe and ffmpeg on one file of each
# kind level.sh meets: the same facts as level.sh read from ffprobe, and the
# same WAV bytes as ffmpeg's command line writes.
# Usage: codec_media_test.sh LEVEL_CODEC WORK_FOLDER
set -uo pipefail
codec=$1 work=$2
rm -rf "$work" && mkdir -p "$work" || exit 1
"$(dirname "$0")/make_fixtures.sh" "$work/music" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The facts as level.sh derived them from ffprobe, in level_codec's order,
# ffprobe's N/A (unknown) as an empty field.
ffprobe_facts() {
  local line key audio="" stream kind
  local -A found=() input=([channels]=0)
  while IFS= read -r line; do
    [[ $line =~ ^([^=]+)=\"?(.*[^\"]|)\"?$ ]] || continue
    found[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
  done < <(ffprobe -v error -show_entries stream=index,codec_type,codec_name,channels,sample_rate,bits_per_raw_sample,bit_rate:stream_disposition=attached_pic:stream_tags:format=duration,bit_rate:format_tags \
             -of flat "file:$1" 2>/dev/null)
  for key in "${!found[@]}"; do
    [ "${found[$key]}" != N/A ] || found[$key]=""
    [[ $key =~ ^streams\.stream\.([0-9]+)\.codec_type$ ]] || continue
    stream=${BASH_REMATCH[1]} kind=${found[$key]}
    if [ "$kind" = audio ] && { [ -z "$audio" ] || [ "$stream" -lt "$audio" ]; }; then audio=$stream; fi
    if [ "$kind" = video ] && [ "${found[streams.stream.$stream.disposition.attached_pic]:-}" = 1 ] &&
       { [ -z "${input[picture]:-}" ] || [ "$stream" -lt "${input[picture]}" ]; }; then input[picture]=$stream; fi
  done
  if [ -n "$audio" ]; then
    input[channels]=${found[streams.stream.$audio.channels]:-0}
    input[rate]=${found[streams.stream.$audio.sample_rate]:-}
    input[codec]=${found[streams.stream.$audio.codec_name]:-}
    input[bits]=${found[streams.stream.$audio.bits_per_raw_sample]:-}
    input[bitrate]=${found[streams.stream.$audio.bit_rate]:-}
    [[ ${input[bitrate]} =~ ^[0-9]+$ ]] || input[bitrate]=${found[format.bit_rate]:-}
    input[duration]=${found[format.duration]:-}
    for key in "${!found[@]}"; do
      [[ $key == format.tags.* ]] && input[file_tags]=1
      [[ $key == format.tags.* || $key == streams.stream.$audio.tags.* ]] && [[ ${key##*.} != [Ee][Nn][Cc][Oo][Dd][Ee][Rr] ]] &&
        input[tags]=1
    done
  else
    input[picture]=""
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "${input[channels]}" "${input[rate]:-}" "${input[codec]:-}" \
    "${input[bits]:-}" "${input[bitrate]:-}" "${input[duration]:-}" "${input[tags]:-}" "${input[file_tags]:-}" "${input[picture]:-}"
}

for file in "$work"/music/*; do
  name=${file##*/}
  [ "$name" != cover.png ] || continue
  expected=$(ffprobe_facts "$file") probed=$("$codec" probe "$file") ||
    fail "$name: probe exited $?"
  [ "$probed" = "$expected" ] || fail "$name: probe says '$probed', ffprobe '$expected'"

  ffmpeg -nostdin -v error -i "file:$file" -map 0:a:0 -c:a pcm_f32le -f wav pipe:1 >"$work/ffmpeg.wav" 2>"$work/ffmpeg.err"
  ffmpeg_status=$?
  "$codec" decode "$file" >"$work/decoded.wav" 2>"$work/decode.err"
  decode_status=$?
  if [ "$name" = notes.txt ]; then
    [ "$ffmpeg_status" -ne 0 ] || fail "ffmpeg decodes $name"
    [ "$decode_status" -eq 1 ] || fail "$name: decode exited $decode_status, not 1"
    grep -qx "$file: Invalid data found when processing input" "$work/decode.err" ||
      fail "$name: decode's error: $(cat "$work/decode.err")"
    [[ $probed == 0$'\t'* ]] || fail "$name: probe's channels not 0"
    continue
  fi
  if [ "$name" = ruined.flac ]; then
    [ "$ffmpeg_status" -ne 0 ] || fail "ffmpeg decodes $name"
    [ "$decode_status" -eq 1 ] && grep -Eqx "$file: [0-9]+ of [0-9]+ packets failed to decode" "$work/decode.err" ||
      fail "$name: decode exited $decode_status, saying: $(grep -v '^\[' "$work/decode.err")"
    continue
  fi
  [ "$ffmpeg_status" -eq 0 ] || fail "ffmpeg fails on $name"
  [ "$decode_status" -eq 0 ] || fail "$name: decode exited $decode_status: $(cat "$work/decode.err")"
  if [ -s "$work/ffmpeg.err" ]; then
    [ -s "$work/decode.err" ] || fail "$name: decode says nothing of what ffmpeg reports"
  else
    [ ! -s "$work/decode.err" ] || fail "$name: decode said: $(cat "$work/decode.err")"
  fi
  cmp "$work/ffmpeg.wav" "$work/decoded.wav" || fail "$name: decode differs from ffmpeg"
done

# A missing file: no audio, and the reason.
[ "$("$codec" probe "$work/missing.flac")" = $'0\t\t\t\t\t\t\t\t' ] || fail "missing file's probe"
"$codec" decode "$work/missing.flac" 2>"$work/decode.err" >/dev/null
[ $? -eq 1 ] && grep -qx "$work/missing.flac: No such file or directory" "$work/decode.err" ||
  fail "missing file's decode: $(cat "$work/decode.err")"

# A reader that stops early ends the decoding with 1, quietly.
"$codec" decode "$work/music/plain.wav" 2>"$work/decode.err" | head -c 100 >/dev/null
status=${PIPESTATUS[0]}
[ "$status" -eq 1 ] && [ ! -s "$work/decode.err" ] || fail "decode into a closed pipe: exit $status, $(cat "$work/decode.err")"

[ "$failures" -eq 0 ] && echo "all probes and decodes match ffprobe and ffmpeg"
exit $((failures > 0))
