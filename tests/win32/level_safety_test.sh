#!/usr/bin/env bash
# scripts/level.sh with a user's music at stake: no output is ever an input,
# every step of delivery is checked (a full disk, a read-only folder, a format
# no encoder takes, a process of a file's pipeline that fails), nothing of
# full length in the temporary folder, a rerun redoes what other settings made, what each
# format does with samples beyond full scale, lossy outputs at the input's
# bitrate, any file name a user has, and what it says.
# Usage: level_safety_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/level_test_lib.sh"

# A run that must fail: its exit code and a line it says.
fails() {  # EXPECTED_CODE EXPECTED_TEXT ARGS...
  local code=$1 text=$2 status=0
  shift 2
  "$level" "$@" >"$work/fails.txt" 2>&1 || status=$?
  [ "$status" = "$code" ] || { cat "$work/fails.txt"; check [ "$status" = "$code" ]; }
  grep -qF -- "$text" "$work/fails.txt" || { cat "$work/fails.txt"; check grep -qF -- "$text" "$work/fails.txt"; }
}
digest() { find "$@" -type f -print0 | sort -z | xargs -0 sha256sum; }

# ---- No output, plot or table is an input of its run: refused before any
# work, naming both, whatever the path's spelling.
mkdir -p music m2 "Album [2020]"
sine 2 music/a.wav -ac 2
sine 2 music/b.flac -ac 2
cp music/b.flac m2/a.flac
cp music/a.wav "Album [2020]/a.wav"
ln -s a.wav music/link.wav
before=$(digest music m2)
fails 1 "music: is the input folder music" music music
(cd music && fails 1 "./a.wav: is the input file a.wav" a.wav .)
fails 1 "music/a.wav: is the input file music/a.wav" music/a.wav music/b.flac music
fails 1 "m2/a.flac: is the input file m2/a.flac" m2/a.flac m2
fails 1 "m2/a.flac: is the input file m2/a.flac" m2/a.flac m2/
fails 1 "music/link.wav: is the input file music/a.wav" music/a.wav music/link.wav
fails 1 "music/a.wav: is the input file music/a.wav" music/a.wav out.wav --plot music/a.wav
fails 1 "music/a.wav: is the input file music/a.wav" music/a.wav out.wav --table music/a.wav
check [ "$(digest music m2)" = "$before" ]
check test ! -e out.wav
# An output folder inside the input folder is never read, whatever its name holds.
for run in 1 2; do "$level" "Album [2020]" "Album [2020]/leveled" --no-meter >album.txt; done
check [ "$(find "Album [2020]" -name '*.wav' | sort | tr '\n' '|')" = "Album [2020]/a.wav|Album [2020]/leveled/a.wav|" ]
check grep -q "skipped 1 already done" album.txt

# ---- Delivery: what can be known is refused before any work; a step that
# fails leaves nothing under a real name and no temporary, is counted and
# named with the system's reason, and the run exits 1.
fails 1 "x.xyz: ffmpeg writes no format by the extension .xyz" music/a.wav x.xyz
fails 1 "m3/a.xyz: ffmpeg writes no format by the extension .xyz" music/a.wav music/b.flac m3 --format xyz
check test ! -e x.xyz
check [ -z "$(ls -A m3)" ]
if [ "$(id -u)" = 0 ] && mkdir small readonly && mount -t tmpfs -o size=3M tmpfs small 2>/dev/null; then
  # The mounts go whatever happens, before the test's folder.
  trap 'umount "$work/small" 2>/dev/null || true; umount "$work/readonly" 2>/dev/null || true; rm -rf "$work"' EXIT
  mount -t tmpfs -o size=1M,ro tmpfs readonly
  sine 30 big.wav -ac 2 -c:a pcm_f32le  # 10 MB leveled
  mkdir music/nested
  cp big.wav music/nested/big.wav
  cp music/b.flac music/nested/b.flac
  # One job: b.flac, first, is written before big.wav fills the disk (at once,
  # either could meet it full).
  fails 1 "failed: music/nested/big.wav: no space left on the device" music/nested small --no-meter --jobs 1
  check grep -q "^Leveled 1 file .*failed 1" fails.txt
  check [ "$(cd small && find . -type f | sort | tr '\n' ' ')" = "./.level-records ./b.flac " ]
  fails 1 "small/big.wav: no space left on the device" big.wav small/big.wav --no-meter
  check test ! -e small/big.wav
  check test ! -e small/big.svg
  # level_codec's encoding on a full disk: FLAC of noise does not fit.
  ffmpeg -nostdin -v error -f lavfi -i "anoisesrc=d=60:a=0.5" -ac 2 noise.wav
  fails 1 "small/noise.flac: no space left on the device" noise.wav small/noise.flac --no-meter
  check test ! -e small/noise.flac
  check [ -z "$(temporaries small)" ]
  fails 1 "readonly: cannot be written" music/nested readonly --no-meter
  fails 1 "readonly/b.flac: cannot be written" music/b.flac readonly/b.flac --no-meter
  check [ -z "$(ls -A readonly)" ]
  umount small readonly
else
  echo "level.sh safety: a full disk and a read-only folder skipped (they need root and mount)"
fi

# ---- One pipeline per file, ffmpeg decoding into the host and encoding
# from it: nothing of full length in the temporary folder (its decoded
# float WAV alone would take 10 MB), and the failure of any process of the
# pipeline fails the file, leaving nothing.
sine 30 long.flac -ac 2
if [ "$(id -u)" = 0 ] && mkdir tiny-tmp && mount -t tmpfs -o size=2M tmpfs tiny-tmp 2>/dev/null; then
  # Lazily: Wine's server, whose folder is there, ends after level.sh.
  trap 'umount -l "$work/tiny-tmp" 2>/dev/null || true; rm -rf "$work"' EXIT
  TMPDIR=$work/tiny-tmp "$level" long.flac long-out.flac --no-meter >tiny.txt 2>&1 || { cat tiny.txt; check false; }
  check awk -v d="$(duration long-out.flac)" 'BEGIN { exit !(d > 29.9 && d < 30.1) }'
  umount -l tiny-tmp
else
  echo "level.sh safety: the small temporary folder skipped (it needs root and mount)"
fi
mkdir shim
cat >shim/ffmpeg <<'SHIM'
#!/usr/bin/env bash
# ffmpeg as it is, failing at its end where its arguments hold $FAILING_FFMPEG,
# or with its output on a full disk (/dev/full) where $FULL_DISK is set.
arguments=("$@")
if [ -n "${FULL_DISK:-}" ]; then
  out=${arguments[-1]}
  unset 'arguments[-1]'
  arguments+=(-f "${out##*.}" file:/dev/full)
fi
status=0
PATH=${PATH#*shim:} ffmpeg "${arguments[@]}" || status=$?
[ -z "${FAILING_FFMPEG:-}" ] || [[ " $* " != *" $FAILING_FFMPEG "* ]] || exit 1
exit $status
SHIM
chmod +x shim/ffmpeg
# Past its header, nearly every frame broken: more than two thirds of the
# packets fail to decode, which fails the file.
python3 - music/b.flac ruined.flac <<'END'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
for i in range(9000, len(data), 50):
    data[i] ^= 0xFF
open(sys.argv[2], "wb").write(data)
END
# The ffmpeg program encodes what level_codec does not (WavPack here): a
# short file on a full disk fails only at its trailer, where ffmpeg says so
# and exits 0.
sine 0.2 short.flac -ac 2
for case in "ruined.flac|||flac|ffmpeg could not decode it" "music/b.flac|pipe:0||wv|ffmpeg could not write it" \
            "short.flac||1|wv|failed.wv: no space left on the device"; do
  IFS='|' read -r input failing full format said <<<"$case"
  FAILING_FFMPEG=$failing FULL_DISK=$full PATH=$work/shim:$PATH fails 1 "$said" "$input" "failed.$format" --no-meter
  check test ! -e "failed.$format"
  check test ! -e failed.svg
  check [ -z "$(temporaries .)" ]
done

# ---- A rerun skips only what was made from the same input with the same
# settings and leveler; other settings redo it, and so does --force.
"$level" music/nested/b.flac music/a.wav out1 --no-meter >run1.txt
"$level" music/nested/b.flac music/a.wav out1 --no-meter >run2.txt
check grep -q "^Leveled 0 files .*; skipped 2 already done with these settings" run2.txt
cp out1/a.wav default.wav
"$level" music/nested/b.flac music/a.wav out1 --target 45 --window 250 --no-meter >run3.txt
check grep -q "^Leveled 2 files .*2 of them redone as their settings changed; skipped 0 " run3.txt
! cmp -s default.wav out1/a.wav || check false  # leveled again, to another level
"$level" music/nested/b.flac music/a.wav out1 --target=45 --window 250 --mode sliding --no-meter >run4.txt
check grep -q "^Leveled 0 files .*skipped 2 already done" run4.txt
"$level" music/nested/b.flac music/a.wav out1 --target 45 --window 250 --force --no-meter >run5.txt
check grep -q "^Leveled 2 files .*0 of them redone" run5.txt

# ---- Samples beyond full scale: counted in every run, and what the output
# format did with them said.
# 3 s quiet, then loud: the gain raised for the quiet part takes the loud one far beyond full scale.
ffmpeg -nostdin -v error -f lavfi -i "aevalsrc='if(lt(t,3),0.02,0.9)*sin(2*PI*220*t)':d=4" -sample_fmt s16 peaky16.flac
for case in "out16.flac|Clipped when encoding FLAC: [1-9][0-9]* samples beyond full scale" \
            "out16.mp3|Encoded as MP3: [1-9][0-9]* samples beyond full scale are kept in the encoding" \
            "out32.wav|Written as 32-bit float: [1-9][0-9]* samples beyond full scale, kept"; do
  "$level" peaky16.flac "${case%%|*}" --target 50 --window 50 --no-meter >clip.txt
  grep -q "${case#*|}" clip.txt || { cat clip.txt; check false; }
done

# ---- Lossy outputs keep the input's bitrate for the same codec, or take --bitrate.
bitrate() { ffprobe -v error -show_entries format=bit_rate -of csv=p=0 "$1"; }
ffmpeg -nostdin -v error -f lavfi -i "anoisesrc=d=6:a=0.1" -ac 2 -b:a 96k noise.mp3
for case in "keep.mp3 96000" "chosen.mp3 160000 --bitrate 160"; do
  read -r out rate option <<<"$case"
  "$level" noise.mp3 "$out" ${option:+$option} --no-meter >/dev/null
  check awk -v b="$(bitrate "$out")" -v r="$rate" 'BEGIN { exit !(b > 0.85 * r && b < 1.15 * r) }'
done

# ---- Any file a user has: ":" and quotes in non-WAV names, names of
# Windows devices, names starting with "-", links to files in a folder.
mkdir names links
sine 2 'names/a:b "q" <x>|y*.flac' -ac 2
for name in aux.wav nul.wav com1.flac con.flac prn.x.wav -a.wav -b.flac; do
  cp "music/$( [[ $name == *.wav ]] && echo a.wav || echo b.flac)" "names/$name"
done
ln -s ../music/a.wav links/one.wav
ln -s ../music/b.flac links/two.flac
"$level" names names-out --no-meter >names.txt 2>&1 || { cat names.txt; check false; }
check grep -q "^Leveled 8 files" names.txt
check test -s 'names-out/a:b "q" <x>|y*.flac'
"$level" links links-out --no-meter >links.txt
check grep -q "^Leveled 2 files" links.txt
(cd names && "$level" --no-meter -- -a.wav -b.flac -o >../dash.txt) || { cat dash.txt; check false; }
check test -s names/-o/-a.wav
check test -s names/-o/-b.flac
"$level" 'names/a:b "q" <x>|y*.flac' 'a:b out.flac' --no-meter >colon.txt
check test -s 'a:b out.flac'

# ---- What it says.
fails 2 "unknown option --bogus" --bogus
fails 2 "--jobs needs a value" --jobs
sine 2 plain.flac -ac 2
sine 2 surround.flac -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0"
"$level" plain.flac plain.mp3 --no-meter >plain.txt
! grep -q "With the tags" plain.txt || check false
check grep -q "plain.flac through" plain.svg  # the plot names the user's file
# Each stage as it happens (decoding and encoding go on while the host
# levels); the output named once it is in place.
check [ "$(grep -o -e '^Decoding' -e '^Leveling' -e '^Encoding' -e '^Leveled:' plain.txt | tr '\n' ' ')" = \
        "Decoding Encoding Leveling Leveled: " ]
"$level" surround.flac surround.mp3 --no-meter >surround.txt
check grep -q "Mixed down from 6 channels to 2, as MP3 holds no more" surround.txt
mkdir -p m4/sub
cp plain.flac m4/sub/b.flac
"$level" ./m4/ m4-out >m4.txt
check grep -qxF "leveled: m4-out/sub/b.flac" m4.txt
check grep -q "^Leveled 1 file " m4.txt
echo "level.sh safety: all checks passed"
