#!/usr/bin/env bash
# level_codec beside the ffmpeg programs it stands in for, side by side in each
# round (ROUNDS, default 3): CPU time of CALLS (default 50) probes of a 10-s
# FLAC as ffprobe, as level_codec probe and as probe requests to one
# level_codec serve; and a 10-minute FLAC decoded to the float WAV level.sh
# hands the host, CPU time (into /dev/null) and wall time (into a pipe); and
# CALLS 10-s files encoded by serve as level.sh's FLAC command asks, in-process
# and by the ffmpeg program, CPU time above a floor of the same serve and
# stand-in host with `cat` as the encoder.
# Prints each row's median ratio and the range over the rounds.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"
rounds=${ROUNDS:-3} calls=${CALLS:-50}
build_preset native level_codec >/dev/null
codec=$root/build/native/codec/level_codec
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-codec.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
short=$work/short.flac long=$work/long.flac
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=10" -ac 2 "$short"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=600" -ac 2 "$long"
short_wav=$work/short.wav
"$codec" decode "$short" >"$short_wav"

# Runs a command; sets `cpu` (user + system seconds of it and its children)
# and `wall`.
measure() {
  local times
  times=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 )
  read -r wall user system <<<"$times"
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.3f", u + s }')
}
ffprobe_calls() {
  for ((i = 0; i < calls; i++)); do
    ffprobe -v error -show_entries stream=index,codec_type,codec_name,channels,sample_rate,bits_per_raw_sample,bit_rate:stream_disposition=attached_pic:stream_tags:format=duration,bit_rate:format_tags \
      -of flat "file:$short"
  done
}
probe_calls() { for ((i = 0; i < calls; i++)); do "$codec" probe "$short"; done; }
serve_probes() {
  for ((i = 0; i < calls; i++)); do printf 'probe\0%s\0\0' "$short"; done | "$codec" serve -- cat
}
ffmpeg_decode() { ffmpeg -nostdin -v error -i "file:$long" -map 0:a:0 -c:a pcm_f32le -f wav pipe:1; }
codec_decode() { "$codec" decode "$long"; }
piped() { "$@" | cat; }
# CALLS files through one serve whose stand-in host hands the float WAV back,
# each encoded by level.sh's FLAC command with PROGRAM as its argv[0]: "ffmpeg"
# is encoded in-process, ffmpeg's full path is started as a program; "cat"
# reads it into nothing.
serve_encodes() {
  local program=$1 i encoder=()
  if [ "$program" = cat ]; then encoder=(sh -c 'cat >/dev/null')
  else encoder=("$program" -nostdin -v error -y -thread_queue_size 4096 -f wav -i pipe:0 -i "file:$short" -map 0:a
                -map_metadata 1 -sample_fmt s16 "file:$work/out.flac"); fi
  for ((i = 0; i < calls; i++)); do
    printf '%s\0' level "" "$work/host.log" "" "$work/encoder.log" 2 "$short_wav" - "${encoder[@]}" && printf '\0'
  done | "$codec" serve -- python3 "$root/tests/codec/fake_host.py" | { ! grep -vqx '0 0 0'; }  # every file encoded
}

declare -A ratios=()
per_file=""  # CPU seconds a file of the in-process encoding and of the program, each round
note() { ratios[$1]+="$(awk -v a="$2" -v b="$3" 'BEGIN { printf "%.3f", a / b }') "; }
for ((round = 1; round <= rounds; round++)); do
  measure ffprobe_calls; ffprobe_cpu=$cpu
  measure probe_calls; note "probe" "$cpu" "$ffprobe_cpu"
  measure serve_probes; note "serve" "$cpu" "$ffprobe_cpu"
  measure ffmpeg_decode; ffmpeg_cpu=$cpu
  measure codec_decode; note "decode_cpu" "$cpu" "$ffmpeg_cpu"
  measure piped ffmpeg_decode; ffmpeg_wall=$wall
  measure piped codec_decode; note "decode_wall" "$wall" "$ffmpeg_wall"
  measure serve_encodes cat; floor_cpu=$cpu
  measure serve_encodes "$(command -v ffmpeg)"; program_cpu=$cpu
  measure serve_encodes ffmpeg
  note "encode" "$(awk -v a="$cpu" -v f="$floor_cpu" 'BEGIN { print a - f }')" \
    "$(awk -v a="$program_cpu" -v f="$floor_cpu" 'BEGIN { print a - f }')"
  per_file+="$(awk -v a="$cpu" -v p="$program_cpu" -v f="$floor_cpu" -v n="$calls" \
    'BEGIN { printf "%.4f/%.4f", (a - f) / n, (p - f) / n }') "
  echo "round $round of $rounds done" >&2
done

row() {
  tr ' ' '\n' <<<"${ratios[$2]}" | sed '/^$/d' | sort -g |
    awk -v what="$1" '{ v[NR] = $1 } END { printf "%-62s %.2f (%.2f-%.2f)\n", what, v[int((NR + 1) / 2)], v[1], v[NR] }'
}
echo "level_codec ÷ ffmpeg's program, median (range) of $rounds rounds, $(nproc) cores"
row "$calls probes of a 10-s FLAC, CPU: level_codec probe ÷ ffprobe" probe
row "the same as probe requests to one level_codec serve ÷ ffprobe" serve
row "decoding a 10-minute FLAC, CPU: level_codec decode ÷ ffmpeg" decode_cpu
row "the same into a pipe, wall time" decode_wall
row "encoding $calls 10-s FLACs in serve, CPU: in-process ÷ ffmpeg" encode
echo "CPU seconds a file, in-process/ffmpeg, each round: $per_file"
