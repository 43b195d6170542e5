#!/usr/bin/env bash
# Levels your own music through dsp_orlix.dll and meters it through
# vis_quillet.dll in our host under Wine, from any folder, with ordinary paths:
#
#   scripts/level.sh IN OUT [options]              one file
#   scripts/level.sh IN_FOLDER OUT_FOLDER [options]  every audio file below IN_FOLDER
#   scripts/level.sh A B ... OUT_FOLDER [options]    these files into OUT_FOLDER
#
# `level.sh --help` lists the options. Inputs are anything Debian's ffmpeg
# decodes; a WAV goes to the host as it is, anything else is decoded with
# ffmpeg's libraries by level_codec (codec/) into the host's standard input
# as 32-bit float of its own rate and channels. An output's extension names
# its format: .wav is written by the host, anything else encoded as ffmpeg's
# command does it from the host's standard output, with the input's tags and
# cover art. So nothing of full length is ever written but the outputs. A
# folder run's job keeps one host and one level_codec server for all its
# files, which decodes and encodes in its own process.
#
# The host only ever sees names in a work folder of level.sh's own (links to
# the inputs and to the outputs' folders), so any name works; every result is
# written beside its real name under a hidden temporary one and renamed into
# place once complete, so an interrupted or killed run never leaves a
# complete-looking file, and a full disk fails the file instead of a copy.
# No output is ever an input. Its windows are on a private X server.
# BUILD_DIR picks another build tree of the win32 preset.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=${BUILD_DIR:-$root/build/win32}
codec=$root/build/native/codec/level_codec  # ffmpeg's libraries in a program of ours: see built()
prefix=$build/level-wineprefix own_prefix=1  # no other Wine program shares its session
me=$(basename "$0")

fail() { echo "$me: $*" >&2; exit 1; }
usage_error() { printf '%s: %s\n%s --help shows the usage\n' "$me" "$1" "$me" >&2; exit 2; }
# A file's steps are bash's own where they can be: a run of level.sh
# starts no program for what bash does itself, as each start costs a few
# milliseconds a file.
is_wav() { [[ ${1,,} == *.wav ]]; }
# The extension of PATH's name in lower case into `ext`, empty where it has none.
extension_of() { local name=${1##*/}; ext=""; [[ $name != ?*.* ]] || ext=${name##*.} ext=${ext,,}; }
# The folder of PATH into `folder`, as dirname gives it.
folder_of() { case $1 in */*) folder=${1%/*} folder=${folder:-/} ;; *) folder=. ;; esac; }
# A file name Windows can open, into `safe_name`: the characters it refuses
# become "_", and a device name (AUX, NUL, COM1, ... whatever follows a dot)
# gets a "_" before it.
windows_safe() {
  local name=${1//[<>:\"|?*\\]/_} stem
  name=${name//[[:cntrl:]]/_}
  name=${name%[. ]}
  stem=${name%%.*}
  [[ ${stem,,} =~ ^(con|prn|aux|nul|com[0-9]|lpt[0-9])\ *$ ]] && name=_$name
  safe_name=$name
}
# What ffmpeg's libraries find in a file, from level_codec's probe, into the
# array named: of its first audio stream channels (0 where it has none),
# rate, codec, bits, bitrate (else the file's, where Ogg and Opus keep it),
# sample format, the file's duration, `tags` (1 where it has tags other than
# the encoder's name), `file_tags` (1 where they are the file's, not the
# audio stream's) and `picture` (the stream index of its cover art, if any).
# A folder run's job asks its server; one file runs the probe.
# Usage: probe_into ARRAY PATH
probe_into() {
  local -n facts=$1
  local line
  if [ -n "${job_server_PID:-}" ]; then ask_job probe "$2" || answer=0; line=$answer
  else line=$("$codec" probe "$2") || line=0; fi
  # Tabs are blanks to `read`, which would run empty fields together.
  line=${line//$'\t'/$'\x1f'}
  facts=([channels]=0 [rate]="" [codec]="" [bits]="" [bitrate]="" [sample_format]="" [duration]="" [tags]=""
         [file_tags]="" [picture]="")
  IFS=$'\x1f' read -r 'facts[channels]' 'facts[rate]' 'facts[codec]' 'facts[bits]' 'facts[bitrate]' \
    'facts[duration]' 'facts[tags]' 'facts[file_tags]' 'facts[picture]' 'facts[sample_format]' <<<"$line"
  [[ ${facts[channels]} =~ ^[0-9]+$ ]] || facts[channels]=0
}
declare -A input=()
audio_extensions=" wav flac mp3 ogg oga opus m4a aac mp4 wma aif aiff aifc wv ape mka mp2 ac3 "

# ---- The host under Wine, and what it says in the user's words

built() {
  mkdir -p "$build"
  exec {lock}>"$build/.level-lock"
  flock "$lock"  # one build and one prefix set-up at a time
  [ -x "$build/bin/host.exe" ] || echo "$me: building the host and the plug-ins in $build (the first run takes a minute or two)" >&2
  if ! "$root/scripts/install-toolchain.sh" >"$work/build.log" 2>&1 ||
     ! build_win32 host >>"$work/build.log" 2>&1 || ! built_codec >>"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    fail "building the host failed"
  fi
  if ! wine_prefix_ready "$prefix"; then
    echo "$me: preparing a Wine prefix for the host in $prefix (once, some seconds)" >&2
    env -u DISPLAY "$root/cmake/wine-prefix-init.sh" "$prefix" >>"$work/build.log" 2>&1 {lock}>&- ||
      { cat "$work/build.log" >&2; fail "preparing Wine failed"; }
  fi
  exec {lock}>&-
  open_wine_session "$work"
}

# level_codec, native: build/native is one tree for every run, whichever
# win32 tree it uses.
built_codec() (
  mkdir -p "$root/build"
  exec 9>"$root/build/.level-native-lock"
  flock 9
  build_native level_codec
)

# Wine reads its arguments in the locale's encoding: UTF-8 for names in any
# script. Ctrl-C is the host's to handle even where level.sh was started in
# the background, which ignores it: Wine would ignore it too.
host() {
  LC_ALL=C.UTF-8 perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "$ARGV[0]: $!\n"' \
    "$root/cmake/wine-run.sh" "$prefix" "$build/bin/host.exe" "$@" {wine_session}>&-
}

# Copies standard input to standard output as it comes (progress lines
# included), the host's errors to standard error, with the paths the host
# was handed (FROM TO pairs in `names`) and its plug-in folders given as the
# user's own paths, and each line also into LOG if named; leaves out lines
# that match DROP_LINES. Ignores Ctrl-C, so that the host's last words after
# one still get through. Usage: translated LOG
translated() {
  DROP_LINES=${DROP_LINES:-} perl -e '
    $SIG{INT} = "IGNORE"; $| = 1;
    my ($log, $drive_c, %to) = @ARGV;
    my $drop = $ENV{DROP_LINES};
    my $copy;
    open($copy, ">>", $log) or die "$log: $!\n" if $log ne "";
    my $from = join "|", map { quotemeta } sort { length $b <=> length $a } keys %to;
    sub mine { my $t = shift; $t =~ s/($from)/$to{$1}/g if $from ne "";
               $t =~ s{C:\\(users\\\S*)}{ (my $p = "$drive_c/$1") =~ tr{\\}{/}; $p }ge; $t }
    sub said { my $t = mine(shift); print $copy $t if $copy;
               return if $drop ne "" && $t =~ /$drop/;
               if ($t =~ /^host(: | --help )/) { print STDERR $t } else { print $t } }
    my $pending = "";
    while (sysread STDIN, my $chunk, 65536) {
      $pending .= $chunk;
      said($1) while $pending =~ s/^([^\r\n]*[\r\n])//;
    }
    said($pending) if $pending ne "";
  ' "$1" "$prefix/drive_c" "${names[@]}"
}

# The host's usage, kept in the build tree and made again once host.exe is
# newer, as reading it takes a run of the host.
host_usage() {
  local kept=$build/.level-host-usage
  if [ ! -s "$kept" ] || [ "$build/bin/host.exe" -nt "$kept" ]; then
    host level --help >"$kept.$$" && mv -f "$kept.$$" "$kept" || { rm -f "$kept.$$"; fail "the host gave no usage"; }
  fi
  cat "$kept"
}

# The host's level options from its own usage: name -> its value's
# placeholder (N, M, DLL, FILE), or empty for a flag; and the default it
# names for a value.
declare -A host_option=() host_default=()
read_host_options() {
  local line name=""
  while IFS= read -r line; do
    if [[ $line =~ ^\ \ (--[a-z-]+)\ ([A-Z]+)\  ]]; then name=${BASH_REMATCH[1]} host_option[$name]=${BASH_REMATCH[2]}
    elif [[ $line =~ ^\ \ (--[a-z-]+)\  ]]; then name=${BASH_REMATCH[1]} host_option[$name]=""
    fi
    if [[ -n $name && -z ${host_default[$name]:-} && $line =~ default\ ([^ ;,=]+) ]]; then
      host_default[$name]=${BASH_REMATCH[1]}
    fi
  done < <(host_usage)
}

# What makes an output what it is, for its record: the leveler's settings
# (defaults named), the block size, the encoder's bitrate and the leveler
# DLL's digest. Options for the meter, the statistics or the screen change
# nothing in an output.
settings_of() {
  local i name
  local -A value=()
  for name in --target --cutoff --window --mode; do value[$name]=${host_default[$name]:-}; done
  for ((i = 0; i < ${#host_args[@]}; i++)); do
    name=${host_args[i]}
    case $name in
      --target|--cutoff|--window|--mode) value[$name]=${host_args[i + 1],,}; i=$((i + 1)) ;;
      --short) value[$name]=1 ;;
    esac
  done
  case ${value[--mode]} in 1) value[--mode]=sliding ;; 0) value[--mode]=fixed ;; esac
  printf 'target=%s cutoff=%s window=%s mode=%s short=%s bitrate=%s leveler=%s' "${value[--target]}" \
    "${value[--cutoff]}" "${value[--window]}" "${value[--mode]}" "${value[--short]:-0}" "${bitrate:-chosen}" \
    "$(sha256sum <"$dsp_file" | cut -c 1-16)"
}

show_help() {
  cat <<EOF
usage: $me IN OUT [options]                   level one file
       $me IN_FOLDER OUT_FOLDER [options]     every audio file below IN_FOLDER, into the
                                              same relative paths below OUT_FOLDER
       $me A B ... OUT_FOLDER [options]       these files into OUT_FOLDER
       $me --help | --version

Inputs are anything ffmpeg decodes (FLAC, MP3, Ogg Vorbis, Opus, AAC/M4A, WAV, ...), up to 8
channels. An output's extension names its format (.wav, .flac, .mp3, .ogg, .opus, .m4a, ...),
written with the input's tags and, where the format holds one, its cover art. One file gets
a plot beside OUT (OUT with .svg, none with --no-plot); a folder run writes no plots, and its
hosts level without the meter unless one of the meter's options is named. No output is ever
an input: such a run, an output folder that cannot be written and a format ffmpeg does not
write are refused before any work. Each output is written beside its name under a hidden
temporary name and renamed into place once complete.

Options of $me:
  --jobs N       files leveled at once in a folder run (default: the cores, $(nproc) here)
  --format EXT   the outputs' format in a folder run (default: each input's own)
  --bitrate K    kilobits per second of a lossy output (MP3, Ogg Vorbis, Opus, AAC), 8 to 512;
                 default: the input's own where it is of the same codec, else MP3 VBR -q 2
                 (about 190k), Vorbis -q 6 (about 190k), Opus 160k, AAC 256k
  --force        a folder run levels every file again, even those already done
A folder run keeps a record of what made each output (.level-records in OUT_FOLDER): it skips
an output made from the same input with the same settings and leveler, and levels again one
whose settings changed, so a stopped run goes on where it was. It shows one progress line on
a terminal and ends with a summary; one failing file does not stop the others, and the exit
code is 1 when any failed. Each run says how many samples went beyond full scale and what the
output's format did with them: an integer one (16-bit FLAC, a 16-bit WAV) clips them, a float
WAV keeps them, a lossy one keeps them in its encoding for the player to clip.

Options of the host, passed on to it for every file (--plot and --table for one file only):
EOF
  # level.sh names each stream for the host itself.
  host_usage | sed -n '/^The leveler/,$p' | sed '/^  --input-name /,/the results never depend on it$/d'
}

# ---- One file: link or decode, level, encode, deliver

# The system's reason for a failed write, from what a command said, in the
# user's words; else OTHERWISE.
write_failure() {
  case $1 in
    *"No space left on device"*) echo "no space left on the device" ;;
    *"Read-only file system"*) echo "its folder is on a read-only file system" ;;
    *"Permission denied"*) echo "no permission to write in its folder" ;;
    *"Disk quota exceeded"*) echo "the disk quota is used up" ;;
    *) echo "$2" ;;
  esac
}

# A new, empty hidden file beside PATH, with PATH's extension, into
# `temporary`; the exit removes it unless it was put in place. Its name is
# one the host can open (no character Windows refuses, no device name).
temporary_beside() {
  local name base suffix="" said letters=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 random tries folder
  windows_safe "${1##*/}"
  name=$safe_name base=$safe_name
  [[ $name == ?*.* ]] && base=${name%.*} suffix=.${name##*.}
  folder_of "$1"
  # Made as the user's own files are (0666 less the umask), and only where
  # no file has the name: noclobber creates with O_EXCL.
  for tries in 1 2 3 4 5 6 7 8; do
    random=""
    while [ ${#random} -lt 6 ]; do random+=${letters:SRANDOM % ${#letters}:1}; done
    temporary="$folder/.$base.level-$random$suffix"
    if said=$(set -C; { : >"$temporary"; } 2>&1); then
      printf '%s\0' "$temporary" >>"$pending"
      return 0
    fi
    [ -e "$temporary" ] || break  # not a clash of names: the folder refused it
  done
  said=${said##*: }  # bash's words after its "script: line N: PATH: "
  reason=$(write_failure "$said" "cannot create a file in its folder ($said)") reason_about=$1
  return 1
}

# A temporary beside PATH (see temporary_beside) that the host writes in
# place, and the name it opens it by, into `host_name`: through a link in
# work folder DIR to PATH's folder, as the folder's own name may be one
# Windows refuses.
temporary_for_host() {
  local path=$1 dir=$2 link
  temporary_beside "$path" || return
  link="$dir/to-$((links += 1))"
  ln -s "$(realpath -- "$(dirname -- "$temporary")")" "$link"
  host_name="Z:$link/${temporary##*/}"
}

# Renames TEMPORARY to its real name PATH, within their folder.
put_in_place() {
  local said
  if ! said=$(mv -f -T -- "$1" "$2" 2>&1); then
    reason=$(write_failure "$said" "cannot be renamed into place (${said#mv: })") reason_about=$2
    return 1
  fi
  local listed=() left=() name
  mapfile -d '' listed <"$pending"
  for name in "${listed[@]}"; do [ "$name" = "$1" ] || left+=("$name"); done
  if [ ${#left[@]} -eq 0 ]; then : >"$pending"; else printf '%s\0' "${left[@]}" >"$pending"; fi
}

# Removes the temporaries of a file that failed.
discard_temporaries() {
  [ -f "$pending" ] || return 0
  xargs -0 -r rm -f -- <"$pending"
  : >"$pending"
}

# True once the run is being stopped, which marks it in `interrupted`: a
# worker looks before each step, as a step started after the stop's signals
# would not get one.
stopped() { [ -e "$work/stop" ] && interrupted=1; }

# ffmpeg's options for OUT's format, into `quality`: for a lossy one
# `--bitrate` if given, else IN's own bitrate (from `input`) where IN is of
# the same codec, else a high quality (MP3 VBR -q 2, Vorbis -q 6, Opus 160k,
# AAC 256k); for FLAC, IN's 16 bits if it has them.
choose_quality() {
  local format=$1 codec high=()
  quality=()
  case $format in
    mp3) codec=mp3 high=(-q:a 2) ;;
    ogg|oga) codec=vorbis quality=(-c:a libvorbis) high=(-q:a 6) ;;
    opus) codec=opus high=(-b:a 160k) ;;
    m4a|aac|mp4) codec=aac quality=(-c:a aac) high=(-b:a 256k) ;;
    flac) [ "${input[bits]}" != 16 ] || quality=(-sample_fmt s16); return 0 ;;
    *) return 0 ;;
  esac
  if [ -n "$bitrate" ]; then quality+=(-b:a "${bitrate}k")
  elif [ "${input[codec]}" = "$codec" ] && [[ ${input[bitrate]} =~ ^[0-9]+$ ]]; then quality+=(-b:a "${input[bitrate]}")
  else quality+=("${high[@]}"); fi
}

# ffmpeg's command that encodes the leveled WAV on its standard input in
# OUT's format, with IN's tags and cover art, into `encoder`; sets `kept`
# (what of IN it keeps).
encoder_for() {
  local in=$1 out=$2 format quality=() cover=() tags=(-map_metadata 1)
  extension_of "$out"
  format=$ext
  choose_quality "$format"
  # Tags live in the file (most formats) or in the audio stream (Ogg, Opus).
  [ -n "${input[file_tags]}" ] || tags=(-map_metadata 1:s:a:0)
  kept=${input[tags]:+tags}  # what the user will find kept: tags other than the encoder's name, cover art
  case $format in
    mp3|flac|m4a|mp4)
      [ -z "${input[picture]}" ] || { cover=(-map "1:${input[picture]}" -c:v copy -disposition:v:0 attached_pic)
                                      kept=${kept:+$kept and }"cover art"; } ;;
  esac
  # ffmpeg reads its two inputs side by side, each through a queue: of 8
  # packets (its default) the pipe's runs dry while it reads IN, which made
  # a 10-minute FLAC take 20 s instead of 9; a long queue keeps it flowing.
  encoder=(ffmpeg -nostdin -v error -y -thread_queue_size 4096 -f wav -i pipe:0 -i "file:$in" -map 0:a "${cover[@]}"
           "${tags[@]}" "${quality[@]}" "file:$temporary")
}

# What the host said of the file in LOG: the audio's seconds into
# `audio_seconds`, the samples beyond full scale it counted into `beyond`.
read_host_log() {
  local line
  audio_seconds="" beyond=0
  while IFS= read -r line; do
    [[ ! $line =~ ^Time:\ [0-9.]+\ s\ for\ ([0-9.]+)\ s\ of\ audio ]] || audio_seconds=${BASH_REMATCH[1]}
    [[ ! $line =~ :\ ([0-9]+)\ samples\ beyond\ full\ scale ]] || beyond=${BASH_REMATCH[1]}
  done <"$1"
}

# What OUT's format did with the samples beyond full scale that the host
# counted (in DIR/log), and with channels it holds no room for, as lines
# into `format_notes`; OUT is probed only where either can be.
encoding_notes() {
  local out=$1 dir=$2 name audio_seconds beyond
  local -A made=([codec]="" [sample_format]="" [channels]="")
  read_host_log "$dir/log"
  extension_of "$out"
  name=${ext^^}
  [ "$beyond" = 0 ] && [ "${input[channels]}" -le 2 ] || probe_into made "$out"
  if [ "$beyond" = 0 ]; then format_notes=("Encoded as $name: no sample beyond full scale")
  elif [[ ${made[codec]} =~ ^(flac|alac|wavpack|tta|pcm_) ]]; then
    if [[ ${made[sample_format]} == [su]* ]]; then
      format_notes=("Clipped when encoding $name: $beyond samples beyond full scale (the leveler itself never limits)")
    else format_notes=("Encoded as $name in floating point: $beyond samples beyond full scale are kept"); fi
  else
    format_notes=("Encoded as $name: $beyond samples beyond full scale are kept in the encoding; a player decoding it to integers clips them")
  fi
  [ "${made[channels]:-${input[channels]}}" -ge "${input[channels]}" ] ||
    format_notes+=("Mixed down from ${input[channels]} channels to ${made[channels]}, as $name holds no more")
}

# host level on the work files with the user's options, its audio in and
# out through the standard streams where they are '-': what it says when
# VERBOSE (on descriptor `lines`, its errors on standard error), else its
# summary; either way also into DIR/log. Lines naming outputs before they
# are in place are left to level.sh.
# Usage: run_host VERBOSE DIR HOST_IN HOST_OUT HOST_ARGUMENTS...
run_host() {
  local verbose=$1 dir=$2 to_stream="" errors=2
  shift 2
  [ "$2" != - ] || to_stream=1
  if [ "$verbose" = 1 ]; then
    [ -t "$lines" ] && set -- "$@" --progress  # Wine does not show the host a terminal
    set -- "$@" "${host_args[@]}"
  else
    set -- "$@" "${host_args[@]}" --quiet
    exec {lines}>/dev/null
    errors=$lines
  fi
  # With OUT '-' the host's standard output is the audio, its lines on standard error.
  if [ -n "$to_stream" ]; then
    { host level "$@" 2>&1 1>&3 3>&- | translated "$dir/log" >&"$lines" 2>&"$errors" 3>&-; } 3>&1
  else
    host level "$@" 2>&1 | translated "$dir/log" >&"$lines" 2>&"$errors"
  fi
}

# The reason a file failed, into `reason` (and `reason_about`), from the
# statuses of its pipeline: the decoder (if any), the host, the encoder (if
# any); marks an interruption in `interrupted`. Usage: pipeline_failed IN OUT DIR DECODER HOST ENCODER
pipeline_failed() {
  local in=$1 out=$2 dir=$3 decoder=$4 host_status=$5 encoder=$6 said
  [ "$host_status" -ne 130 ] || { interrupted=host; return; }
  # Whatever failed once the run is being stopped failed by the stop.
  ! stopped || return 0
  [ "$decoder" -ne 255 ] && [ "$encoder" -ne 255 ] || { interrupted=1; return; }
  said=$(sed -n 's/^host: //p' "$dir/log" 2>/dev/null | tail -n 1) || true
  # A process that fails makes its neighbours fail too: the cause is the
  # encoder where the host lost its reader, the decoder where the host found
  # its input short.
  if [ "$encoder" -ne 0 ] && { [ "$host_status" -eq 0 ] || [[ $said == *"its reader has gone"* ]]; }; then
    said=$(head -n 1 "$dir/encode.log")
    said=${said//"file:$out_temporary"/$out} said=${said//"file:$in"/$in} said=${said//pipe:0/the leveled audio}
    reason=$(write_failure "$(<"$dir/encode.log")" "ffmpeg could not write it${said:+: $said}") reason_about=$out
  elif [ "$decoder" -ne 0 ] && { [ "$host_status" -eq 0 ] || [[ $said == "$in: "* ]]; }; then
    said=$(head -n 1 "$dir/ffmpeg.log")
    said=${said//"file:$in"/$in}
    reason="ffmpeg could not decode it${said:+: $said}"
  else
    reason=${said#"$in: "}
    [[ $reason != *"writing failed"* ]] || ! is_wav "$out" || no_room_for "$out" "$dir" || true
  fi
}

# The host can tell only that a write failed: where OUT's folder has less
# room than the output needs (as much as the host's input in 32-bit float
# or its own format, whose format it keeps), says that there is no space
# left, in `reason`.
no_room_for() {
  local out=$1 dir=$2 need free
  if [ -e "$dir/in/$host_file" ]; then need=$(stat -L -c %s -- "$dir/in/$host_file")
  else need=$(awk -v d="${input[duration]}" -v r="${input[rate]}" -v c="${input[channels]}" 'BEGIN { printf "%d", d * r * c * 4 }')
  fi
  free=$(($(stat -f -c '%a * %S' -- "$(dirname -- "$out")")))
  [ "$free" -lt "$need" ] || return 1
  reason="no space left on the device (the output needs $(((need + 999999) / 1000000)) MB, $((free / 1000000)) MB are free)"
  reason_about=$out
}

# level_file's pipeline in a folder run's job (with level_file's locals): the
# same decoder, host and encoder, their statuses into `statuses`, the host's
# lines into DIR/log as the host says them (in the user's words where the
# file failed, as only its reason is read then).
level_in_job() {
  local arguments=("$host_source" "$host_out" "${stream_options[@]}" "${plot_option[@]}" "${host_args[@]}" --quiet)
  if ask_job level "${decoding:+$in}" "$dir/log" "$dir/ffmpeg.log" "$dir/encode.log" ${#arguments[@]} "${arguments[@]}" "${encoder[@]}"
  then read -r -a statuses <<<"$answer"
  else statuses=(0 1 0)  # the server has gone: the host with it
  fi
  [ "${statuses[*]}" = "0 0 0" ] || ! [ -f "$dir/log" ] || {
    translated "$dir/log.translated" <"$dir/log" >/dev/null 2>&1
    mv -f "$dir/log.translated" "$dir/log"
  }
}

# Levels IN into OUT (and PLOT, TABLE if given) in work folder DIR, saying
# what happens on standard output when VERBOSE, else into DIR/log. A WAV
# input the host reads through a link to it; any other level_codec decodes
# into the host's standard input as it goes, and for any output but a WAV
# the host's standard output goes on into the encoder (level_codec encodes
# as ffmpeg's command would; in a folder run, the job's server), so no
# full-length copy is kept anywhere. The host and the encoder write beside
# each output under a temporary name, renamed into place at the end. Sets `reason` (and
# `reason_about`, the file it is about, if not IN) when it fails; every
# process of the pipeline must succeed. Usage: level_file IN OUT DIR VERBOSE [PLOT [TABLE]]
level_file() {
  local in=$1 out=$2 dir=$3 verbose=$4 plot=${5:-} table=${6:-} host_in host_file host_out plot_option=(--no-plot) host_table="" \
        host_name temporary out_temporary="" plot_temporary="" table_temporary="" names=() links=0 kept="" \
        decoding="" encoder=() lines statuses=() stream_options=() host_source
  mkdir -p "$dir/in"
  # The host names IN by a name Windows can open, under IN's own where it can.
  windows_safe "${in##*/}"
  host_file=$safe_name
  host_in="Z:$dir/in/$host_file" host_source=$host_in
  if is_wav "$in"; then
    ln -s "$(realpath -- "$in")" "$dir/in/$host_file"
  else
    probe_into input "$in"
    [ "${input[channels]}" -gt 0 ] || { reason="ffmpeg finds no audio in it"; return 1; }
    [ "${input[channels]}" -le 8 ] || { reason="${input[channels]} channels; the host takes up to 8"; return 1; }
    decoding=1 host_source=- stream_options=(--input-name "$host_in")
    # The probed length is for the progress line only; the results do not depend on it.
    local seconds=${input[duration]}
    [[ $seconds =~ [1-9] && $seconds =~ ^([0-9]+)(\.[0-9]*)?$ ]] &&
      { [ "$((10#${BASH_REMATCH[1]}))" -lt 86400 ] || [[ $seconds =~ ^0*86400(\.0*)?$ ]]; } &&
      stream_options+=(--input-seconds "$seconds")
  fi
  ! stopped || return 130
  if is_wav "$out"; then
    temporary_for_host "$out" "$dir" || return; out_temporary=$temporary host_out=$host_name
  else
    [ -n "$decoding" ] || probe_into input "$in"
    temporary_beside "$out" || return; out_temporary=$temporary host_out=-
    encoder_for "$in" "$out"
  fi
  if [ -n "$plot" ]; then temporary_for_host "$plot" "$dir" || return; plot_temporary=$temporary plot_option=(--plot "$host_name"); fi
  if [ -n "$table" ]; then temporary_for_host "$table" "$dir" || return; table_temporary=$temporary host_table=$host_name; fi
  names=("${link_names[@]}" "$host_in" "$in")
  [ -z "$plot" ] || names+=("${plot_option[1]}" "$plot")
  [ "$host_out" = - ] || names+=("$host_out" "$out")
  [ -z "$table" ] || names+=("$host_table" "$table")
  local drop='^(Leveled WAV|Plot|Table): '
  is_wav "$out" || drop+='|^(Written as|Clipped when) '  # of the leveled audio, not of OUT
  if [ "$verbose" = 1 ]; then
    [ -z "$decoding" ] || echo "Decoding $in with ffmpeg into the host as it levels"
    [ ${#encoder[@]} -eq 0 ] || echo "Encoding $out with ffmpeg from the host's output as it levels"
  fi
  ! stopped || return 130
  if [ -n "${job_server_PID:-}" ]; then
    level_in_job
  else
    exec {lines}>&1
    # The decoder's and the encoder's places are held by `:` where there is none.
    # Both run in a session of their own, which neither a terminal's Ctrl-C nor
    # the stop reaches: a stop is the host's, and they end with their pipes once
    # it has ended. An encoder stopped first would make the host's write fail.
    if [ -n "$decoding" ]; then
      setsid -w "$codec" decode "$in" 2>"$dir/ffmpeg.log"
    else :; fi |
      DROP_LINES=$drop run_host "$verbose" "$dir" "$host_source" "$host_out" \
        "${stream_options[@]}" "${plot_option[@]}" ${table:+--table "$host_table"} |
      if [ ${#encoder[@]} -gt 0 ]; then setsid -w "$codec" encode -- "${encoder[@]}" 2>"$dir/encode.log"; else :; fi
    statuses=("${PIPESTATUS[@]}")
    exec {lines}>&-
    # The ffmpeg program (for a format level_codec does not encode itself)
    # exits 0 when its file's last write (the trailer) fails, a full disk's
    # at the end: that file is incomplete.
    [ "${statuses[2]}" != 0 ] || [ ! -s "$dir/encode.log" ] || ! grep -q "Error writing trailer" "$dir/encode.log" ||
      statuses[2]=1
  fi
  if [ "${statuses[*]}" != "0 0 0" ]; then
    pipeline_failed "$in" "$out" "$dir" "${statuses[@]}"
    return 1
  fi
  # The renames that follow ignore Ctrl-C, as a worker's commands do: once
  # begun, the delivery ends.
  ! stopped || return 130
  put_in_place "$out_temporary" "$out" || return
  if is_wav "$out"; then
    [ "$verbose" = 0 ] || echo "Leveled WAV: $out"
  else
    local format_notes=() note
    encoding_notes "$out" "$dir"
    if [ "$verbose" = 1 ]; then
      printf '%s\n' "${format_notes[@]}"
      [ -z "$kept" ] || echo "With the $kept of $in"
      echo "Leveled:     $out"
    else
      for note in "${format_notes[@]}"; do [[ $note == *": no sample beyond full scale" ]] || notes+=${notes:+; }$note; done
    fi
  fi
  [ -z "$plot" ] || put_in_place "$plot_temporary" "$plot" || return
  [ -z "$table" ] || put_in_place "$table_temporary" "$table" || return
  [ "$verbose" = 0 ] || [ -z "$plot" ] || echo "Plot:        $plot"
  [ "$verbose" = 0 ] || [ -z "$table" ] || echo "Table:       $table"
}

# ---- Many files: a queue, some workers, a progress line and a summary

# The next file's number for a worker into `next`, or false when none is left.
next_file() {
  {
    flock 9
    read -r next <"$work/next"
    echo $((next + 1)) >"$work/next"
  } 9>"$work/queue.lock"
  [ "$next" -lt ${#inputs[@]} ] && [ ! -e "$work/stop" ]
}

# One result line per file: what happened, its audio seconds, its number, why.
result() { local why=${4:-}; printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "${why//[$'\t\n']/ }" >>"$work/results"; }

# The size and time of files, what a record says an output was made from
# and is, into `identities`, a line each.
# One call for all where every file is there, else one each: a missing
# file's identity is empty.
identities() {
  local file
  mapfile -t identities < <(stat -L -c '%s %.9Y' -- "$@" 2>/dev/null)
  [ ${#identities[@]} -ne $# ] || return 0
  identities=()
  for file in "$@"; do identities+=("$(stat -L -c '%s %.9Y' -- "$file" 2>/dev/null)"); done
}

# The records of a folder run's outputs, in OUT_FOLDER/.level-records: for
# each output (by its path below OUT_FOLDER), the identity of its input, the
# settings and leveler, and its own identity, as NUL-terminated fields; the
# last record of an output counts.
declare -A record=()
read_records() {
  local file="$destination/.level-records" path made
  [ -f "$file" ] || return 0
  while IFS= read -r -d '' path && IFS= read -r -d '' made; do record[$path]=$made; done <"$file"
}

# Adds output I's record; false (with `reason`) when it cannot be written.
keep_record() {
  local i=$1 said
  local identities=()
  identities "${inputs[$i]}" "${outputs[$i]}"
  said=$(
    exec 2>&1 9>"$work/records.lock"
    flock 9 && printf '%s\0%s\t%s\t%s\0' "${outputs[$i]#"$destination"/}" "${identities[0]}" "$settings" \
      "${identities[1]}" >>"$destination/.level-records"
  ) || { reason=$(write_failure "$said" "${said#*: }"); return 1; }
}

# How output I stands, into `stand`: "done" when its record says it was
# made from its input as it is, with these settings, and it is as it was
# made; "changed" when it was made with other settings; else empty.
made_before() {
  local i=$1 made=${record[${outputs[$1]#"$destination"/}]:-} from with what identities=()
  stand=""
  [ -n "$made" ] && [ -e "${outputs[$i]}" ] || return 0
  IFS=$'\t' read -r from with what <<<"$made"
  if [ "$with" != "$settings" ]; then stand=changed; return 0; fi
  identities "${inputs[$i]}" "${outputs[$i]}"
  [ "$from" != "${identities[0]}" ] || [ "$what" != "${identities[1]}" ] || stand=done
}

level_one() {
  local i=$1 in=${inputs[$1]} out=${outputs[$1]} reason="" reason_about="" interrupted="" said stand="" notes="" folder \
        audio_seconds beyond
  [ -n "$force" ] || made_before "$i"
  if [ -n "${clash[$i]:-}" ]; then
    result failed 0 "$i" "the same output as ${inputs[${clash[$i]}]}"
  elif [ "$stand" = done ]; then
    result skipped 0 "$i"
  elif folder_of "$out" && [ ! -d "$folder" ] && ! said=$(mkdir -p -- "$folder" 2>&1); then
    result failed 0 "$i" "$(write_failure "$said" "cannot create its folder (${said#mkdir: })")"
  elif level_file "$in" "$out" "$work/$i" 0; then
    keep_record "$i" || notes="${notes:+$notes; }its record was not kept: $reason"
    read_host_log "$work/$i/log"
    if [ "$stand" = changed ]; then stand=redone; else stand=leveled; fi
    result "$stand" "$audio_seconds" "$i" "$notes"
  elif [ -n "$interrupted" ]; then
    result interrupted 0 "$i"
  else
    discard_temporaries
    result failed 0 "$i" "${reason:-see $out}"
  fi
  rm -rf "${work:?}/$i"
}

# A folder run's job: a server (level_codec serve) that keeps one host
# (host batch) for all of the job's files and decodes them with ffmpeg's
# libraries in its own process, so that a file starts no Wine program and no
# ffmpeg but its encoder. It answers each request on its standard output.
start_job_server() {
  coproc job_server {
    LC_ALL=C.UTF-8 exec "$codec" serve -- "$root/cmake/wine-run.sh" "$prefix" "$build/bin/host.exe" batch \
      2>>"$work/server-$BASHPID.log" {wine_session}>&- {worker_ended}>&-
  }
}

# Sends the job's server a request of the fields given; its answer into
# `answer`. False where the server has gone (the worker ignores SIGPIPE).
ask_job() {
  { printf '%s\0' "$@" && printf '\0'; } >&"${job_server[1]}" 2>/dev/null &&
    IFS= read -r answer <&"${job_server[0]}"
}

end_job_server() {
  local pid=${job_server_PID:-} input=${job_server[1]:-}
  [ -z "$input" ] || exec {input}>&-
  [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
}

worker() {
  local next
  pending="$work/pending-$BASHPID"
  # Ctrl-C is the host's to handle: the worker waits for its answer (a
  # builtin's wait would end at the signal), and a closed pipe to the server
  # is a failed request.
  trap '' INT PIPE
  start_job_server
  while next_file; do
    [ -n "${job_server_PID:-}" ] && kill -0 "$job_server_PID" 2>/dev/null || start_job_server
    level_one "$next"
  done
  end_job_server
  echo >&"$worker_ended"
}

clock() { printf '%d:%02d:%02d' $(($1 / 3600)) $(($1 / 60 % 60)) $(($1 % 60)); }

# Counts of the results so far, and their audio seconds: leveled (redone
# among them) redone skipped failed seconds.
tally() {
  awk -F'\t' '{ n[$1]++; s += $2 }
    END { printf "%d %d %d %d %d\n", n["leveled"] + n["redone"], n["redone"], n["skipped"], n["failed"], s }' \
    "$work/results"
}

# "1 file", "2 files".
files() { [ "$1" = 1 ] && echo "1 file" || echo "$1 files"; }

progress() {
  local leveled skipped failed seconds done elapsed=$((SECONDS - started)) left=""
  read -r leveled _ skipped failed seconds <<<"$(tally)"
  done=$((leveled + skipped + failed))
  [ "$leveled" -eq 0 ] || left=", about $(clock $((elapsed * (${#inputs[@]} - done) / (leveled + failed + 1)))) left"
  printf '\r%d of %s, %s of audio leveled%s   ' "$done" "$(files ${#inputs[@]})" "$(clock "$seconds")" "$left"
}

# Each result as a line, from result line FROM on, up to line TO if given
# (for logs, where no progress line shows).
report_lines() {
  local results=() line what i why
  mapfile -t -s $(($1 - 1)) ${2:+-n $(($2 - $1 + 1))} results <"$work/results"
  for line in "${results[@]}"; do
    IFS=$'\t' read -r what _ i why <<<"$line"
    echo "$what: ${outputs[$i]}${why:+: $why}"
  done
}

summary() {
  local leveled redone skipped failed seconds
  read -r leveled redone skipped failed seconds <<<"$(tally)"
  [ -t 1 ] && printf '\r%75s\r' ""
  printf 'Leveled %s (%s of audio), %d of them redone as their settings changed; skipped %d already done with these settings; failed %d; %s wall time\n' \
    "$(files "$leveled")" "$(clock "$seconds")" "$redone" "$skipped" "$failed" "$(clock $((SECONDS - started)))"
  awk -F'\t' '$1 == "failed" { print $3 "\t" $4 }' "$work/results" | while IFS=$'\t' read -r i why; do
    echo "  failed: ${inputs[$i]}: $why"
  done
  [ "$failed" -eq 0 ]
}

level_all() {
  local jobs=$1 shown=1 count
  echo 0 >"$work/next"
  : >"$work/results"
  # Each worker says here that it has ended, so that the run ends with the
  # last one rather than at the next look.
  mkfifo "$work/ended"
  exec {worker_ended}<>"$work/ended"
  working=1
  for _ in $(seq "$jobs"); do worker & workers+=($!); done
  [ -z "$interrupted" ] || stop  # a signal came before every worker was known
  while kill -0 "${workers[@]}" 2>/dev/null; do
    if [ -t 1 ]; then progress; else
      count=$(wc -l <"$work/results")
      [ "$count" -lt "$shown" ] || { report_lines "$shown" "$count"; shown=$((count + 1)); }
    fi
    read -r -t 0.2 -u "$worker_ended" _ || true
  done
  wait "${workers[@]}" || true
  [ -t 1 ] || report_lines "$shown"
  summary
}

# ---- The command line

# PATH without the slashes that end it.
trimmed() { local path=$1; while [[ $path == ?*/ ]]; do path=${path%/}; done; echo "$path"; }

# True when a file can be made in PATH's folder, or in the folder it is
# created below.
can_write_beside() {
  local folder
  folder=$(dirname -- "$1")
  while [ ! -e "$folder" ]; do folder=$(dirname -- "$folder"); done
  [ -d "$folder" ] && [ -w "$folder" ]
}

# Fails unless ffmpeg writes a format by OUT's extension. What ffmpeg wrote
# is kept in the build tree (.level-formats, an extension a line) while
# that is newer than ffmpeg, as each check costs a start of ffmpeg.
check_format() {
  local out=$1 name known=$build/.level-formats line ffmpeg_program
  is_wav "$out" && return
  extension_of "$out"
  name=$ext
  if [ -z "$formats_read" ]; then
    formats_read=1
    ffmpeg_program=$(command -v ffmpeg) || ffmpeg_program=""
    if [ -n "$ffmpeg_program" ] && [ "$known" -nt "$ffmpeg_program" ]; then
      while IFS= read -r line; do format_checked[$line]=1; done <"$known"
    fi
  fi
  [ -z "${format_checked[$name]:-}" ] || return 0
  ffmpeg -nostdin -v error -f lavfi -i anullsrc -t 0.01 -y "file:$work/format-check.$name" >/dev/null 2>&1 ||
    fail "$out: ffmpeg writes no format by the extension .$name (.wav, .flac, .mp3, .ogg, .opus, .m4a, ...)"
  format_checked[$name]=1
  echo "$name" >>"$known" 2>/dev/null || true  # a build tree that cannot be written only costs the check again
}
declare -A format_checked=()
formats_read=""

# Fails when an output (PATHS given after the inputs' count and the inputs)
# is one of the inputs, as the same file by device and inode (so links and
# other spellings count). Usage: refuse_inputs_as_outputs COUNT INPUTS... OUTPUTS...
refuse_inputs_as_outputs() {
  local count=$1 i id existing=()
  local -A input_of=()
  shift
  local given=("$@") ids=()
  mapfile -d '' ids < <(printf '%s\0' "${given[@]:0:count}" | xargs -0 stat -L --printf '%d:%i\0' -- 2>/dev/null)
  [ ${#ids[@]} -eq "$count" ] || fail "an input went missing while the run was planned"
  for ((i = 0; i < count; i++)); do input_of[${ids[i]}]=${given[i]}; done
  for ((i = count; i < ${#given[@]}; i++)); do [ ! -e "${given[i]}" ] || existing+=("${given[i]}"); done
  [ ${#existing[@]} -gt 0 ] || return 0
  mapfile -d '' ids < <(printf '%s\0' "${existing[@]}" | xargs -0 stat -L --printf '%d:%i\0' -- 2>/dev/null)
  for ((i = 0; i < ${#existing[@]}; i++)); do
    id=${ids[i]:-}
    [ -z "${input_of[$id]:-}" ] ||
      fail "${existing[i]}: is the input file ${input_of[$id]}; its output needs a name of its own"
  done
}

# Inputs and their outputs for a folder run: DESTINATION then the sources.
# An output folder inside an input folder is left out (by device and inode,
# whatever characters its path holds); links to files are followed.
plan_folder() {
  local destination=$1 source file folder top
  local -A folders=()
  shift
  for source in "$@"; do
    source=$(trimmed "$source")
    if [ -d "$source" ]; then
      [ ! "$source" -ef "$destination" ] ||
        fail "$destination: is the input folder $source; name another folder for the outputs"
      top=$source
      [[ $top != -* ]] || top=./$top  # a name, not an option of find
      while IFS= read -r -d '' file; do
        extension_of "$file"
        [[ $audio_extensions == *" $ext "* ]] || continue
        add_file "$file" "$destination/${file#"$top"/}"
      done < <(find "$top" -samefile "$destination" -prune -o -xtype f -print0 | sort -z)
    else
      [ -f "$source" ] && [ -r "$source" ] || fail "$source: cannot open it for reading (missing or not readable)"
      add_file "$source" "$destination/${source##*/}"
    fi
  done
  [ ${#inputs[@]} -gt 0 ] || fail "$*: no audio files in it"
  refuse_inputs_as_outputs ${#inputs[@]} "${inputs[@]}" "${outputs[@]}"
  for file in "${outputs[@]}"; do
    check_format "$file"
    folder=${file%/*}
    [ -n "${folders[$folder]:-}" ] && continue
    folders[$folder]=1
    can_write_beside "$file" ||
      fail "$folder: cannot be written (no permission, or a read-only file system)"
  done
}

declare -A output_of=()
add_file() {
  local out=$2
  [ -z "$format" ] || out="${out%.*}.$format"
  [ -z "${output_of[$out]:-}" ] || clash[${#inputs[@]}]=${output_of[$out]}
  output_of[$out]=${#inputs[@]}
  inputs+=("$1") outputs+=("$out")
}

# Checks made before any work on one file: IN, OUT, the plot and a table file.
check_one_file() {
  local in=$1 out=$2 name written=()
  [ -f "$in" ] && [ -r "$in" ] || fail "$in: cannot open it for reading (missing or not readable)"
  [ ! -d "$out" ] || fail "$out: is a folder; name the output file"
  extension_of "$out"
  [ -n "$ext" ] || fail "$out: has no extension to name its format (.wav, .flac, .mp3, ...); to level into a folder, create it first"
  for name in "$out" "$plot" "$table"; do
    [ -n "$name" ] && [ "$name" != - ] || continue
    written+=("$name")
    [ -d "$(dirname -- "$name")" ] && can_write_beside "$name" ||
      fail "$name: cannot be written (missing folder, no permission, or a read-only file system)"
  done
  refuse_inputs_as_outputs 1 "$in" "${written[@]}"
  [ -z "$plot" ] || [ "$(realpath -m -- "$out")" != "$(realpath -m -- "$plot")" ] ||
    fail "$out: is also the plot; name the plot with --plot"
  if [ -n "$table" ] && [ "$table" != - ]; then
    for name in "$out" ${plot:+"$plot"}; do
      [ "$(realpath -m -- "$table")" != "$(realpath -m -- "$name")" ] || fail "$table: is also $name"
    done
  fi
  check_format "$out"
}

# The host checks its own options, where there are any: a run on a file
# that is not there stops at its options or else at the file, before
# anything else.
check_host_options() {
  local status=0 said
  [ ${#host_args[@]} -gt 0 ] || return 0
  said=$(host level "Z:$work/none.wav" "Z:$work/none-out.wav" "${host_args[@]}" 2>&1) || status=$?
  [ $status -ne 2 ] || usage_error "$(sed -n '1s/^host: //p' <<<"$said")"
}

# A host option's value as the host can open it: a link in the work folder
# for a DLL, a work file for an output (delivered at the end).
host_path_option() {
  local name=$1 value=$2 link
  case $name in
    --plot) plot=$value ;;
    --table) [ "$value" = - ] && host_args+=(--table -) || table=$value ;;
    *) [ "$name" != --dsp ] || dsp_file=$value
       windows_safe "${value##*/}"
       link="$work/links/${#host_args[@]}/$safe_name"
       mkdir -p "$(dirname "$link")"
       ln -s "$(realpath -m -- "$value")" "$link"
       host_args+=("$name" "Z:$link")
       link_names+=("Z:$link" "$value") ;;
  esac
}

# Every process below the PIDs given in level.sh's session, into `found`,
# from /proc (a minimal system has no ps). It runs in the signal trap, so it
# starts no subshell: a subshell of a trap would run the exit trap too.
descendants() {
  local file line parent session pid queue=("$@") own_session
  local -A children=()
  found=()
  read -r line </proc/$$/stat
  read -r _ _ _ own_session _ <<<"${line##*) }"
  for file in /proc/[0-9]*/stat; do
    { read -r line <"$file"; } 2>/dev/null || continue
    read -r _ parent _ session _ <<<"${line##*) }"
    if [ "$session" = "$own_session" ]; then children[$parent]+=" ${line%% *}"; fi
  done
  while [ ${#queue[@]} -gt 0 ]; do
    for pid in ${children[${queue[0]}]:-}; do found+=("$pid") queue+=("$pid"); done
    queue=("${queue[@]:1}")
  done
}

# True while process PID runs (not ended, nor a zombie waiting to be reaped).
alive() {
  local line
  { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 1
  line=${line##*) }
  [ "${line%% *}" != Z ]
}

# Stops the workers: the host and ffmpeg of each file are told as Ctrl-C
# would tell them (a terminal's Ctrl-C reaches them anyway; a signal to
# level.sh alone does not), and so is every step a worker starts until it
# sees the stop. Returns once every worker has ended.
stop() {
  local told=" " pid worker running
  : >"$work/stop"
  while :; do
    descendants "${workers[@]}"
    for pid in "${found[@]}"; do
      [[ $told == *" $pid "* ]] || { kill -INT "$pid" 2>/dev/null || true; told+="$pid "; }  # it may have ended since
    done
    running=""
    for worker in "${workers[@]}"; do alive "$worker" && running=1; done
    [ -n "$running" ] || return 0
    sleep 0.1
  done
}

# A signal: before the workers start there is nothing to keep, so the run
# ends at once; after, the workers are stopped and the run ends as they do.
interrupt() {
  trap '' INT TERM HUP
  interrupted=1
  if [ -z "$working" ]; then
    echo "$me: interrupted; nothing was written" >&"$user_stderr"
    exit 130
  fi
  stop
}

finish() {
  local status=$?
  set +e
  trap '' INT TERM HUP
  [ ${#workers[@]} -eq 0 ] || wait "${workers[@]}" 2>/dev/null || true
  [ -n "$work" ] || exit $status
  cat "$work"/pending-* 2>/dev/null | xargs -0 -r rm -f --
  # A signal while the session opened may leave its X server alone.
  [ -n "${wine_session:-}" ] || [ -z "${wine_display_server:-}" ] || kill "$wine_display_server" 2>/dev/null
  close_wine_session
  rm -rf "$work"
  exit $status
}

# Sorts the command line into files, level.sh's options and the host's.
parse_arguments() {
  local name value
  while [ $# -gt 0 ]; do
    case $1 in
      --jobs|--format|--bitrate) [ $# -ge 2 ] || usage_error "$1 needs a value"; set -- "$1=$2" "${@:3}"; continue ;;
      --bitrate=*) bitrate=${1#*=}
                   [[ $bitrate =~ ^[1-9][0-9]*$ ]] && [ "$bitrate" -ge 8 ] && [ "$bitrate" -le 512 ] ||
                     usage_error "--bitrate $bitrate: kilobits per second of a lossy output, 8 to 512" ;;
      --force) force=1 ;;
      --jobs=*) jobs=${1#*=}; [[ $jobs =~ ^[1-9][0-9]*$ ]] || usage_error "--jobs $jobs: a number of files at once, 1 or more" ;;
      --format=*) format=${1#*=} format=${format,,} format=${format#.}
                  [[ $format =~ ^[a-z0-9]+$ ]] || usage_error "--format ${1#*=}: an extension such as flac" ;;
      -h|--help) show_help; exit 0 ;;
      --) shift; files+=("$@"); break ;;
      --*)
        name=${1%%=*}
        if [ -z "${host_option[$name]:-}" ]; then
          host_args+=("$1")  # a flag, or an option the host will refuse
        else
          if [[ $1 == *=* ]]; then value=${1#*=}; else [ $# -ge 2 ] || usage_error "$1 needs a value"; value=$2; shift; fi
          case ${host_option[$name]} in
            DLL|FILE) host_path_option "$name" "$value" ;;
            *) host_args+=("$name" "$value") ;;
          esac
        fi ;;
      *) files+=("$1") ;;
    esac
    shift
  done
}

# IN to OUT, saying what happens as the host does; the exit code is the run's.
level_single() {
  local in=$1 out=$2 base=${2##*/} status=0
  [ -z "$format" ] || usage_error "--format is for folder runs; OUT's extension names the format"
  # The plot from the file name alone, unless the user asked for none.
  if [[ " ${host_args[*]} " == *" --no-plot "* ]]; then
    [ -z "$plot" ] || usage_error "--plot and --no-plot contradict each other"
  else
    [ -n "$plot" ] || plot="${out%"$base"}${base%.*}.svg"
  fi
  check_one_file "$in" "$out"
  pending="$work/pending-single"
  working=1
  level_file_said "$in" "$out" &
  workers=($!)
  [ -z "$interrupted" ] || stop  # a signal came before the worker was known
  while kill -0 "${workers[0]}" 2>/dev/null; do status=0; wait "${workers[0]}" || status=$?; done
  [ -n "$interrupted" ] || return $status
  [ $status -ne 0 ] || { echo "$me: interrupted after $out was written; it is complete" >&2; return 0; }
  return 130
}

level_file_said() {
  local status=0 reason="" reason_about="" interrupted=""
  level_file "$1" "$2" "$work/file" 1 "$plot" "$table" || status=$?
  [ $status -ne 0 ] || return 0
  [ "$interrupted" != host ] || return 130  # the host said so
  [ -z "$interrupted" ] || { echo "$me: interrupted; $2 was not written" >&2; return 130; }
  [ -z "$reason" ] || echo "$me: ${reason_about:-$1}: $reason" >&2
  return $status
}

# The SOURCES into DESTINATION; the exit code says whether any failed.
level_folder() {
  local status=0
  destination=$(trimmed "$1")
  shift
  [ -z "$plot$table" ] || usage_error "--plot and --table are for one file; a folder run writes no plots"
  [ -d "$destination" ] || mkdir -p -- "$destination" || fail "$destination: cannot create the folder"
  plan_folder "$destination" "$@"
  read_records
  settings=$(settings_of)
  started=$SECONDS
  local running=$((jobs < ${#inputs[@]} ? jobs : ${#inputs[@]}))
  # A folder run keeps no plot or table, so nothing would show the copies'
  # statistics (the host runs none without them) or the meter's work: its
  # hosts level alone, with the meter only where its options are named.
  [[ " ${host_args[*]} " =~ " --"(no-meter|vis|destroy-pointers)" " ]] || host_args+=(--no-meter)
  level_all "$running" || status=1
  [ -z "$interrupted" ] && return $status
  echo "$me: interrupted; the unfinished files were removed, and a rerun goes on where this one stopped" >&2
  return 130
}

work="" workers=() found=() interrupted="" working=""
# The trap can run inside a step whose errors go to a log (the build's): its
# word goes to the user's standard error all the same.
exec {user_stderr}>&2
trap finish EXIT
trap interrupt INT TERM HUP
work=$(mktemp -d)
files=() host_args=() link_names=() inputs=() outputs=() clash=() format="" jobs=$(nproc) plot="" table=""
bitrate="" force="" destination="" settings="" dsp_file=$build/bin/dsp_orlix.dll
[ $# -gt 0 ] || usage_error "IN and OUT are needed"
built
case "${1:-}" in
  -h|--help) show_help; exit 0 ;;
  --version) host --version; exit 0 ;;
esac
host_usage >/dev/null  # made here, where a failure ends the run
read_host_options
parse_arguments "$@"
check_host_options
[ ${#files[@]} -ge 2 ] || usage_error "IN and OUT are needed"
destination=${files[-1]}
unset 'files[-1]'
status=0
if [ ${#files[@]} -eq 1 ] && [ ! -d "${files[0]}" ] && [ ! -d "$destination" ]; then
  level_single "${files[0]}" "$destination" || status=$?
else
  level_folder "$destination" "${files[@]}" || status=$?
fi
exit $status
