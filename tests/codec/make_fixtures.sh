#!/usr/bin/env bash
# Makes the codec tests' music files in FOLDER with ffmpeg's generators, one of
# each kind level.sh meets: "NAME FILE" lines on standard output.
# Usage: make_fixtures.sh FOLDER
set -euo pipefail
folder=$1
mkdir -p "$folder"
make() {
  local name=$1; shift
  ffmpeg -nostdin -v error -y "$@" || { echo "make_fixtures.sh: could not make $name" >&2; exit 1; }
}
tone="sine=frequency=440:duration=3:sample_rate=44100"
make cover -f lavfi -i "testsrc=size=64x64:duration=1" -frames:v 1 "$folder/cover.png"
make flac16 -f lavfi -i "$tone" -i "$folder/cover.png" -map 0:a -map 1:v -ac 2 -sample_fmt s16 -disposition:v attached_pic \
  -metadata title="A tone" -metadata artist="Test" -metadata:s:v comment="Cover (front)" -c:v png "$folder/tagged, pictured.flac"
make flac24 -f lavfi -i "sine=frequency=220:duration=3:sample_rate=48000" -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" \
  -sample_fmt s32 -bits_per_raw_sample 24 "$folder/surround.flac"
make mp3 -f lavfi -i "$tone" -ac 1 -c:a libmp3lame -b:a 128k "$folder/mono.mp3"
make vorbis -f lavfi -i "$tone" -ac 2 -c:a libvorbis -metadata:s:a:0 title="In the stream" "$folder/stream-tags.ogg"
make opus -f lavfi -i "sine=frequency=440:duration=3:sample_rate=48000" -ac 2 -c:a libopus "$folder/speech.opus"
make aac -f lavfi -i "$tone" -ac 2 -c:a aac -b:a 128k "$folder/aac.m4a"
make wav -f lavfi -i "$tone" -ac 2 -c:a pcm_s16le "$folder/plain.wav"
make float_wav -f lavfi -i "$tone" -ac 1 -c:a pcm_f32le "$folder/float.wav"
# Packets that do not decode in the middle, passed over as ffmpeg does.
cp "$folder/mono.mp3" "$folder/damaged.mp3"
dd if=/dev/zero of="$folder/damaged.mp3" bs=1 seek=16000 count=2000 conv=notrunc status=none
# Nearly every packet broken: more than two thirds failed fail the file.
python3 - "$folder/tagged, pictured.flac" "$folder/ruined.flac" <<'END'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
for i in range(9000, len(data), 50):
    data[i] ^= 0xFF
open(sys.argv[2], "wb").write(data)
END
printf 'not audio at all\n' >"$folder/notes.txt"
