#!/usr/bin/env bash
# Levels your own music through dsp_orlix.dll and meters it through
# vis_quillet.dll in our host under Wine, from any folder, with ordinary paths:
#
#   scripts/level.sh IN OUT [options]              one file
#   scripts/level.sh IN_FOLDER OUT_FOLDER [options]  every audio file below IN_FOLDER
#   scripts/level.sh A B ... OUT_FOLDER [options]    these files into OUT_FOLDER
#
# `level.sh --help` lists the options. Inputs are anything Debian's ffmpeg
# decodes; a WAV goes to the host as it is, anything else is first decoded
# to a 32-bit float WAV of its own rate and channels. An output's extension
# names its format: .wav is written by the host, anything else by ffmpeg
# from the leveled WAV, with the input's tags and cover art.
#
# The host only ever sees files in a work folder of level.sh's own (links to
# the inputs, its outputs), so any name works; results reach their real names
# by a rename from a temporary name beside them, so an interrupted or killed
# run never leaves a complete-looking file. Its windows are on a private X
# server. BUILD_DIR picks another build tree of the win32 preset.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=${BUILD_DIR:-$root/build/win32}
prefix=$build/level-wineprefix own_prefix=1  # no other Wine program shares its session
me=$(basename "$0")

fail() { echo "$me: $*" >&2; exit 1; }
usage_error() { printf '%s: %s\n%s --help shows the usage\n' "$me" "$1" "$me" >&2; exit 2; }
lower() { tr '[:upper:]' '[:lower:]' <<<"$1"; }
is_wav() { [[ $(lower "$1") == *.wav ]]; }
extension() { local name=${1##*/}; [[ $name == ?*.* ]] && echo "${name##*.}"; }
# A file name Windows can open: the characters it refuses become "_".
windows_safe() { local name=${1//[<>:\"|?*\\]/_}; name=${name//[[:cntrl:]]/_}; echo "${name%[. ]}"; }
# What ffmpeg finds of the first audio stream, or of the file.
probe() { ffprobe -v error -select_streams "${3:-a:0}" -show_entries "$1" -of csv=p=0 "$2" 2>/dev/null | head -n 1; }
audio_extensions=" wav flac mp3 ogg oga opus m4a aac mp4 wma aif aiff aifc wv ape mka mp2 ac3 "

# ---- The host under Wine, and what it says in the user's words

built() {
  mkdir -p "$build"
  exec {lock}>"$build/.level-lock"
  flock "$lock"  # one build and one prefix set-up at a time
  [ -x "$build/bin/host.exe" ] || echo "$me: building the host and the plug-ins in $build (the first run takes a minute or two)" >&2
  if ! "$root/scripts/install-toolchain.sh" >"$work/build.log" 2>&1 ||
     ! build_win32 host >>"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    fail "building the host failed"
  fi
  if [ ! -f "$prefix/.initialized" ]; then
    echo "$me: preparing a Wine prefix for the host in $prefix (once, some seconds)" >&2
    env -u DISPLAY "$root/cmake/wine-prefix-init.sh" "$prefix" >>"$work/build.log" 2>&1 {lock}>&- ||
      { cat "$work/build.log" >&2; fail "preparing Wine failed"; }
    touch "$prefix/.initialized"
  fi
  exec {lock}>&-
  open_wine_session "$work"
}

# Wine reads its arguments in the locale's encoding: UTF-8 for names in any
# script. Ctrl-C is the host's to handle even where level.sh was started in
# the background, which ignores it: Wine would ignore it too.
host() {
  LC_ALL=C.UTF-8 perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "$ARGV[0]: $!\n"' \
    "$root/cmake/wine-run.sh" "$prefix" "$build/bin/host.exe" "$@" {wine_session}>&-
}

# Copies standard input to standard output as it comes (progress lines
# included), with the paths the host was handed (FROM TO pairs in the
# arguments) and its plug-in folders given as the user's own paths. Ignores
# Ctrl-C, so that the host's last words after one still get through.
translated() {
  perl -e '
    $SIG{INT} = "IGNORE"; $| = 1;
    my ($drive_c, %to) = @ARGV;
    my $from = join "|", map { quotemeta } sort { length $b <=> length $a } keys %to;
    sub mine { my $t = shift; $t =~ s/($from)/$to{$1}/g if $from ne "";
               $t =~ s{C:\\(users\\\S*)}{ (my $p = "$drive_c/$1") =~ tr{\\}{/}; $p }ge; $t }
    my $pending = "";
    while (sysread STDIN, my $chunk, 65536) {
      $pending .= $chunk;
      print mine($1) while $pending =~ s/^([^\r\n]*[\r\n])//;
    }
    print mine($pending);
  ' "$prefix/drive_c" "${names[@]}"
}

# The host's level options from its own usage: name -> its value's
# placeholder (N, M, DLL, FILE), or empty for a flag.
declare -A host_option=()
read_host_options() {
  local line
  while IFS= read -r line; do
    if [[ $line =~ ^\ \ (--[a-z-]+)\ ([A-Z]+)\  ]]; then host_option[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
    elif [[ $line =~ ^\ \ (--[a-z-]+)\  ]]; then host_option[${BASH_REMATCH[1]}]=""
    fi
  done < <(host level --help)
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
a plot beside OUT (OUT with .svg); a folder run writes no plots.

Options of $me:
  --jobs N       files leveled at once in a folder run (default: the cores, $(nproc) here)
  --format EXT   the outputs' format in a folder run (default: each input's own)
A folder run skips a file whose output is newer than it (so a stopped run goes on where it
was), shows one progress line on a terminal, and ends with a summary; one failing file does
not stop the others, and the exit code is 1 when any failed.

Options of the host, passed on to it for every file (--plot and --table for one file only):
EOF
  host level --help | sed -n '/^The leveler/,$p'
}

# ---- One file: link or decode, level, encode, deliver

# Moves SOURCE to DESTINATION by way of a temporary name beside it.
deliver() {
  local temporary
  temporary=$(temporary_beside "$2")
  mv -f "$1" "$temporary"
  mv -f "$temporary" "$2"
  : >"$pending"
}

# A new, empty temporary file beside PATH, with PATH's extension, which the
# exit removes unless it was renamed.
temporary_beside() {
  local name=${1##*/} temporary
  temporary=$(mktemp --suffix=".${name##*.}" "$(dirname "$1")/.${name%.*}.level-XXXXXX")
  printf '%s\0' "$temporary" >>"$pending"
  chmod "$(printf '%o' $((0666 & ~$(umask))))" "$temporary"  # as a file the user writes
  echo "$temporary"
}

# True once the run is being stopped, which marks it in `interrupted`: a
# worker looks before each step, as a step started after the stop's signals
# would not get one.
stopped() { [ -e "$work/stop" ] && interrupted=1; }

# Runs a step of a file; false when it fails, and marks an interruption
# (the host's exit 130 or ffmpeg's 255 after a signal) in `interrupted`.
step() {
  local status=0
  ! stopped || return 130
  "$@" || status=$?
  [ $status -eq 130 ] || [ $status -eq 255 ] && interrupted=1
  return $status
}

# The leveled WAV (HOST_OUT) in OUT's format, with IN's tags and cover art.
encode() {
  local in=$1 host_out=$2 out=$3 format quality=() cover=() tags=(-map_metadata 1) picture temporary
  format=$(lower "$(extension "$out")")
  # Tags live in the file (most formats) or in the audio stream (Ogg, Opus).
  [ -n "$(probe format_tags "$in" | tr -d ',')" ] || tags=(-map_metadata 1:s:a:0)
  case $format in
    mp3) quality=(-q:a 2) ;;
    ogg|oga) quality=(-c:a libvorbis -q:a 6) ;;
    opus) quality=(-b:a 160k) ;;
    m4a|aac|mp4) quality=(-c:a aac -b:a 256k) ;;
    flac) [ "$(probe stream=bits_per_raw_sample "$in")" = 16 ] && quality=(-sample_fmt s16) ;;
  esac
  case $format in
    mp3|flac|m4a|mp4)
      picture=$(ffprobe -v error -select_streams v -show_entries stream=index:stream_disposition=attached_pic \
                  -of csv=p=0 "$in" 2>/dev/null | awk -F, '$2 == 1 { print $1; exit }')
      [ -z "$picture" ] || cover=(-map "1:$picture" -c:v copy -disposition:v:0 attached_pic) ;;
  esac
  temporary=$(temporary_beside "$out")
  step ffmpeg -nostdin -v error -y -i "$host_out" -i "$in" -map 0:a "${cover[@]}" "${tags[@]}" "${quality[@]}" \
    "$temporary" || return
  mv -f "$temporary" "$out"
  : >"$pending"
}

# The WAV the host reads for IN, in work folder DIR: a link to IN, or IN
# decoded. Sets `host_in`, or `reason` when it fails.
host_input() {
  local in=$1 dir=$2 channels
  if is_wav "$in"; then
    host_in="$dir/in/$(windows_safe "$(basename "$in")")"
    ln -s "$(realpath "$in")" "$host_in"
    return
  fi
  channels=$(probe stream=channels "$in")
  [ "${channels:-0}" -gt 0 ] || { reason="ffmpeg finds no audio in it"; return 1; }
  [ "$channels" -le 8 ] || { reason="$channels channels; the host takes up to 8"; return 1; }
  host_in="$dir/in/$(windows_safe "$(basename "${in%.*}")").wav"
  step ffmpeg -nostdin -v error -i "$in" -map 0:a:0 -c:a pcm_f32le "$host_in" 2>"$dir/ffmpeg.log" ||
    { reason="ffmpeg could not decode it: $(head -n 1 "$dir/ffmpeg.log")"; return 1; }
}

# host level on the work files with the user's options: what it says on
# standard output and error when VERBOSE, else its summary into DIR/log.
# Usage: run_host VERBOSE DIR HOST_ARGUMENTS...
run_host() {
  local verbose=$1 dir=$2
  shift 2
  if [ "$verbose" = 1 ]; then
    [ -t 1 ] && set -- "$@" --progress  # Wine does not show the host a terminal
    { host level "$@" "${host_args[@]}" 2>&1 1>&3 3>&- | translated >&2 3>&-; } 3>&1 | translated
  else
    host level "$@" "${host_args[@]}" --quiet 2>&1 | translated >"$dir/log"
  fi
}

# Levels IN into OUT (and PLOT, TABLE if given) in work folder DIR, saying
# what happens on standard output when VERBOSE, else into DIR/log. Sets
# `reason` when it fails. Usage: level_file IN OUT DIR VERBOSE [PLOT [TABLE]]
level_file() {
  local in=$1 out=$2 dir=$3 verbose=$4 plot=${5:-} table=${6:-} host_in host_out names=() status=0
  mkdir -p "$dir/in" "$dir/out"
  host_input "$in" "$dir" || return
  host_out="$dir/out/$(windows_safe "$(basename "${out%.*}")").wav"
  ! stopped || return 130
  names=("${link_names[@]}" "Z:$host_in" "$in" "Z:$host_out" "$out" "Z:$dir/out/plot.svg" "${plot:-the plot}"
         "Z:$dir/out/table.txt" "$table")
  is_wav "$out" || names+=("Leveled WAV: Z:$host_out" "Leveled:     $out")
  run_host "$verbose" "$dir" "Z:$host_in" "Z:$host_out" --plot "Z:$dir/out/plot.svg" \
    ${table:+--table "Z:$dir/out/table.txt"} || status=$?
  if [ $status -ne 0 ]; then
    [ $status -eq 130 ] && interrupted=host
    reason=$(sed -n 's/^host: //p' "$dir/log" 2>/dev/null | tail -n 1) || true
    reason=${reason#"$in: "}
    return $status
  fi
  # The renames that follow ignore Ctrl-C, as a worker's commands do: once
  # begun, the delivery ends.
  ! stopped || return 130
  if is_wav "$out"; then
    deliver "$host_out" "$out"
  else
    encode "$in" "$host_out" "$out" || { reason="ffmpeg could not write this format"; return 1; }
    [ "$verbose" = 0 ] || echo "Encoded by ffmpeg from the leveled WAV, with the tags and cover art of $in"
  fi
  [ -z "$plot" ] || deliver "$dir/out/plot.svg" "$plot"
  [ -z "$table" ] || deliver "$dir/out/table.txt" "$table"
}

# ---- Many files: a queue, some workers, a progress line and a summary

# The next file's number for a worker, or false when none is left.
next_file() {
  local number
  {
    flock 9
    number=$(<"$work/next")
    echo $((number + 1)) >"$work/next"
  } 9>"$work/queue.lock"
  [ "$number" -lt ${#inputs[@]} ] && [ ! -e "$work/stop" ] && echo "$number"
}

# One result line per file: what happened, its audio seconds, its number, why.
result() { local why=${4:-}; printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "${why//[$'\t\n']/ }" >>"$work/results"; }

level_one() {
  local i=$1 in=${inputs[$1]} out=${outputs[$1]} reason="" interrupted=""
  if [ -n "${clash[$i]:-}" ]; then
    result failed 0 "$i" "the same output as ${inputs[${clash[$i]}]}"
  elif [ -e "$out" ] && [ "$out" -nt "$in" ]; then
    result skipped 0 "$i"
  elif mkdir -p "$(dirname "$out")" && level_file "$in" "$out" "$work/$i" 0; then
    result leveled "$(sed -n 's/^Time: [0-9.]* s for \([0-9.]*\) s of audio.*/\1/p' "$work/$i/log")" "$i"
  elif [ -n "$interrupted" ]; then
    result interrupted 0 "$i"
  else
    result failed 0 "$i" "${reason:-see $out}"
  fi
  rm -rf "${work:?}/$i"
}

worker() {
  local i
  pending="$work/pending-$BASHPID"
  while i=$(next_file); do level_one "$i"; done
}

clock() { printf '%d:%02d:%02d' $(($1 / 3600)) $(($1 / 60 % 60)) $(($1 % 60)); }

# Counts of the results so far, and their audio seconds: leveled skipped failed seconds.
tally() {
  awk -F'\t' '{ n[$1]++; s += $2 } END { printf "%d %d %d %d\n", n["leveled"], n["skipped"], n["failed"], s }' \
    "$work/results"
}

progress() {
  local leveled skipped failed seconds done elapsed=$((SECONDS - started)) left=""
  read -r leveled skipped failed seconds <<<"$(tally)"
  done=$((leveled + skipped + failed))
  [ "$leveled" -eq 0 ] || left=", about $(clock $((elapsed * (${#inputs[@]} - done) / (leveled + failed + 1)))) left"
  printf '\r%d of %d files, %s of audio leveled%s   ' "$done" ${#inputs[@]} "$(clock "$seconds")" "$left"
}

# Each result as a line, from result line FROM on (for logs, where no progress line shows).
report_lines() {
  tail -n +"$1" "$work/results" | while IFS=$'\t' read -r what _ i why; do
    echo "$what: ${outputs[$i]}${why:+: $why}"
  done
}

summary() {
  local leveled skipped failed seconds
  read -r leveled skipped failed seconds <<<"$(tally)"
  [ -t 1 ] && printf '\r%75s\r' ""
  printf 'Leveled %d files (%s of audio), skipped %d already done, failed %d; %s wall time\n' "$leveled" \
    "$(clock "$seconds")" "$skipped" "$failed" "$(clock $((SECONDS - started)))"
  awk -F'\t' '$1 == "failed" { print $3 "\t" $4 }' "$work/results" | while IFS=$'\t' read -r i why; do
    echo "  failed: ${inputs[$i]}: $why"
  done
  [ "$failed" -eq 0 ]
}

level_all() {
  local jobs=$1 shown=1 count
  echo 0 >"$work/next"
  : >"$work/results"
  working=1
  for _ in $(seq "$jobs"); do worker & workers+=($!); done
  [ -z "$interrupted" ] || stop  # a signal came before every worker was known
  while kill -0 "${workers[@]}" 2>/dev/null; do
    if [ -t 1 ]; then progress; else
      count=$(wc -l <"$work/results")
      [ "$count" -lt "$shown" ] || { report_lines "$shown"; shown=$((count + 1)); }
    fi
    sleep 0.2
  done
  wait "${workers[@]}" || true
  [ -t 1 ] || report_lines "$shown"
  summary
}

# ---- The command line

# Inputs and their outputs for a folder run: DESTINATION then the sources.
plan_folder() {
  local destination=$1 source file inside
  shift
  for source in "$@"; do
    if [ -d "$source" ]; then
      [ "$source" = / ] || source=${source%/}
      # Outputs inside the input folder are no inputs of a rerun.
      inside=$(realpath -m "$destination")
      [[ $inside == "$(realpath "$source")"/* ]] && inside="$source/${inside#"$(realpath "$source")"/}" || inside=""
      while IFS= read -r -d '' file; do
        [[ $audio_extensions == *" $(lower "$(extension "$file")") "* ]] || continue
        add_file "$file" "$destination/${file#"$source"/}"
      done < <(find "$source" ${inside:+-path "$inside" -prune -o} -type f -print0 | sort -z)
    else
      [ -f "$source" ] && [ -r "$source" ] || fail "$source: cannot open it for reading (missing or not readable)"
      add_file "$source" "$destination/${source##*/}"
    fi
  done
  [ ${#inputs[@]} -gt 0 ] || fail "$*: no audio files in it"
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
  local in=$1 out=$2 name
  [ -f "$in" ] && [ -r "$in" ] || fail "$in: cannot open it for reading (missing or not readable)"
  [ ! -d "$out" ] || fail "$out: is a folder; name the output file"
  [ -n "$(extension "$out")" ] || fail "$out: has no extension to name its format (.wav, .flac, .mp3, ...); to level into a folder, create it first"
  [ -d "$(dirname "$out")" ] && [ -w "$(dirname "$out")" ] || fail "$out: cannot be written (missing folder or no permission)"
  for name in "$plot" "$table"; do
    [ -z "$name" ] || [ "$name" = - ] || [ -d "$(dirname "$name")" ] && [ -w "$(dirname "$name")" ] ||
      fail "$name: cannot be written (missing folder or no permission)"
  done
  ! [ "$in" -ef "$out" ] || fail "$out: is the input file; the output needs a name of its own"
  [ "$(realpath -m "$out")" != "$(realpath -m "$plot")" ] || fail "$out: is also the plot; name the plot with --plot"
  [ -z "$table" ] && return
  ! [ "$in" -ef "$table" ] || fail "$table: is the input file; the table needs a name of its own"
  for name in "$out" "$plot"; do
    [ "$(realpath -m "$table")" != "$(realpath -m "$name")" ] || fail "$table: is also $name"
  done
}

# The host checks its own options: a run on a file that is not there stops
# at its options or else at the file, before anything else.
check_host_options() {
  local status=0 said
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
    *) link="$work/links/${#host_args[@]}/$(windows_safe "$(basename "$value")")"
       mkdir -p "$(dirname "$link")"
       ln -s "$(realpath -m "$value")" "$link"
       host_args+=("$name" "Z:$link")
       link_names+=("Z:$link" "$value") ;;
  esac
}

# Every process below the PIDs given, into `found`, from /proc (a minimal
# system has no ps). It runs in the signal trap, so it starts no subshell: a
# subshell of a trap would run the exit trap too.
descendants() {
  local file line parent pid queue=("$@")
  local -A children=()
  found=()
  for file in /proc/[0-9]*/stat; do
    { read -r line <"$file"; } 2>/dev/null || continue
    read -r _ parent _ <<<"${line##*) }"
    children[$parent]+=" ${line%% *}"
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
      [[ $told == *" $pid "* ]] || { kill -INT "$pid" 2>/dev/null; told+="$pid "; }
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
    echo "$me: interrupted; nothing was written" >&2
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
      --jobs|--format) [ $# -ge 2 ] || usage_error "$1 needs a value"; set -- "$1=$2" "${@:3}"; continue ;;
      --jobs=*) jobs=${1#*=}; [[ $jobs =~ ^[1-9][0-9]*$ ]] || usage_error "--jobs $jobs: a number of files at once, 1 or more" ;;
      --format=*) format=$(lower "${1#*=}"); format=${format#.}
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
  [ -n "$plot" ] || plot="${out%"$base"}${base%.*}.svg"  # from the file name alone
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
  local status=0 reason="" interrupted=""
  level_file "$1" "$2" "$work/file" 1 "$plot" "$table" || status=$?
  [ $status -ne 0 ] || return 0
  [ "$interrupted" != host ] || return 130  # the host said so
  [ -z "$interrupted" ] || { echo "$me: interrupted; $2 was not written" >&2; return 130; }
  [ -z "$reason" ] || echo "$me: $1: $reason" >&2
  return $status
}

# The SOURCES into DESTINATION; the exit code says whether any failed.
level_folder() {
  local destination=$1 status=0
  shift
  [ -z "$plot$table" ] || usage_error "--plot and --table are for one file; a folder run writes no plots"
  [ -d "$destination" ] || mkdir -p "$destination" || fail "$destination: cannot create the folder"
  plan_folder "$destination" "$@"
  started=$SECONDS
  local running=$((jobs < ${#inputs[@]} ? jobs : ${#inputs[@]}))
  # Files leveled at once keep the cores busy: a second copy of the leveler
  # for the statistics would only take their time.
  [ "$running" -eq 1 ] || [[ " ${host_args[*]} " == *" --dialogs "* ]] || host_args+=(--dialogs 1)
  level_all "$running" || status=1
  [ -z "$interrupted" ] && return $status
  echo "$me: interrupted; the unfinished files were removed, and a rerun goes on where this one stopped" >&2
  return 130
}

work="" workers=() found=() interrupted="" working=""
trap finish EXIT
trap interrupt INT TERM HUP
work=$(mktemp -d)
files=() host_args=() link_names=() inputs=() outputs=() clash=() format="" jobs=$(nproc) plot="" table=""
case "${1:-}" in -h|--help|--version) ;; *) [ $# -ge 2 ] || usage_error "IN and OUT are needed" ;; esac
built
case "${1:-}" in
  -h|--help) show_help; exit 0 ;;
  --version) host --version; exit 0 ;;
esac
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
