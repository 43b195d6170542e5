# What the project's scripts share; sourced, not run. Sets `root`, the
# repository's top folder.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Configures a preset's build tree of the source tree in the current folder
# and builds it, or only the targets named. Usage: build_preset PRESET [TARGET...]
build_preset() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" ${1:+--target "$@"}
}

# Builds targets of the win32 preset in the build tree `build` (default
# build/win32, which BUILD_DIR may move), configuring it first if it is new.
# Usage: build_win32 [TARGET...]
build_win32() {
  local tree=${build:-$root/build/win32}
  [ -f "$tree/build.ninja" ] || (cd "$root" && cmake --preset win32 -B "$tree" >/dev/null)
  cmake --build "$tree" ${1:+--target "$@"}
}

# Builds targets of the native preset in build/native, configuring it first
# if it is new. Usage: build_native [TARGET...]
build_native() {
  [ -f "$root/build/native/build.ninja" ] || (cd "$root" && cmake --preset native >/dev/null)
  cmake --build "$root/build/native" ${1:+--target "$@"}
}

# Closes every descriptor of this shell above the standard three, for a
# program about to start in the background: what it inherits it holds as
# long as it runs, so that a caller's pipe would not see its end, nor a lock
# its release. (255 is a script bash reads, closed on exec anyway.)
close_inherited_descriptors() {
  local descriptor
  for descriptor in /proc/$BASHPID/fd/*; do
    descriptor=${descriptor##*/}
    if [ "$descriptor" -gt 2 ] && [ "$descriptor" -ne 255 ]; then eval "exec $descriptor>&-"; fi
  done
}

# The settings cmake/wine-prefix-init.sh gives a prefix, as its mark names
# them: a prefix marked otherwise, by an earlier version, is set up again.
# Change it with those settings.
wine_prefix_settings="unmanaged windows, devices, network and mounts on demand"

# True where PREFIX has the settings of wine_prefix_settings.
# Usage: wine_prefix_ready PREFIX
wine_prefix_ready() {
  local mark=""
  [ ! -f "$1/.initialized" ] || mark=$(<"$1/.initialized")
  [ "$mark" = "$wine_prefix_settings" ]
}

# Makes a Wine prefix with the settings the tests' prefix has, once
# (cmake/wine-prefix-init.sh, which marks it done). Usage: prepare_wine_prefix PREFIX
prepare_wine_prefix() {
  ! wine_prefix_ready "$1" || return 0
  mkdir -p "$1"
  (
    flock 9  # one preparation at a time
    ! wine_prefix_ready "$1" || exit 0
    echo "${0##*/}: preparing a Wine prefix in $1 (once, some seconds)" >&2
    said=$("$root/cmake/wine-prefix-init.sh" "$1" 2>&1) ||
      { printf '%s\n%s: preparing the Wine prefix in %s failed\n' "$said" "${0##*/}" "$1" >&2; exit 1; }
  ) 9<"$1"
}

# Runs a Windows program under Wine in the prefix `prefix` (default: the one
# of the win32 build tree `build`), prepared first if it is new, with an X
# display of its own if none is set.
wine_run() {
  local where=${prefix:-${build:-$root/build/win32}/wineprefix}
  prepare_wine_prefix "$where"
  "$root/cmake/wine-run.sh" "$where" "$@"
}

# Opens a Wine session of this shell's own in `prefix`: a private X server
# (never the user's display, so nothing a user clicks or closes reaches the
# programs' windows) and a Windows program kept waiting on a pipe, so that
# every program started meanwhile finds Wine warm. Wine's server and its
# background processes (the desktop among them) are started by a program
# without the caller's files or pipes, so none of them holds one open.
# Usage: open_wine_session WORK_FOLDER (a folder of the caller's, removed by it)
open_wine_session() {
  local folder=$1 number answer
  wine_prefix=${prefix:-${build:-$root/build/win32}/wineprefix}
  mkfifo "$folder/display" "$folder/session" "$folder/answer"
  (close_inherited_descriptors; exec setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$folder/display") \
    </dev/null >/dev/null 2>&1 &
  wine_display_server=$!
  read -r number <"$folder/display" || true
  [ -n "$number" ] || { echo "${0##*/}: could not start a private X server (Xvfb)" >&2; return 1; }
  export DISPLAY=:$number
  prepare_wine_prefix "$wine_prefix"
  mkdir -p "$wine_prefix/sessions"
  # Where no other session of ours runs, a Wine server still running in the
  # prefix is someone else's or an ending one, its desktop on another display:
  # this session's programs would join it, or start Wine's background
  # processes anew with their own descriptors. It ends first.
  (
    flock 9
    alone=1
    for other in "$wine_prefix"/sessions/*; do
      [ -e "$other" ] || continue
      if kill -0 "${other##*/}" 2>/dev/null; then alone=""; else rm -f "$other"; fi
    done
    [ -z "$alone" ] || "$root/cmake/wine-server-wait.sh" "$wine_prefix"
    : >"$wine_prefix/sessions/$$"
  ) 9>"$wine_prefix/sessions/.lock"
  # The waiting program keeps Wine's server up: once it has answered, a
  # program started next finds the server and the desktop running (the
  # desktop started by the warm-up below, whose only files are the session's
  # own pipes) and starts nothing in the background itself.
  setsid "$root/cmake/wine-run.sh" "$wine_prefix" cmd.exe /q <"$folder/session" >"$folder/answer" 2>/dev/null &
  exec {wine_session}>"$folder/session"
  # Its first command is the warm-up, a program that starts the desktop; the
  # answer comes once that has ended.
  echo "cmd.exe /c exit & echo started" >&"$wine_session"
  read -r answer <"$folder/answer" || { echo "${0##*/}: could not start Wine (cmd.exe) in $wine_prefix" >&2; return 1; }
}

# Ends the session open_wine_session opened, if any. In a prefix of the
# caller's alone (`own_prefix` set), the last session ends Wine there; the X
# server goes once Wine has let go of it, so nobody hears its farewell. All
# of it but the session's own end goes on in the background, so that nobody
# waits for Wine's end; it holds the sessions' lock while it decides, so a
# run opening a session meanwhile is either seen (and keeps the server) or
# waits for the server's end.
close_wine_session() {
  [ -n "${wine_session:-}" ] || return 0
  exec {wine_session}>&-
  unset wine_session
  (
    set +e  # the X server goes whatever the steps before say
    close_inherited_descriptors
    trap '' INT TERM HUP
    (
      flock 9
      rm -f "$wine_prefix/sessions/$$"
      for other in "$wine_prefix"/sessions/*; do
        [ -e "$other" ] || continue
        kill -0 "${other##*/}" 2>/dev/null && exit 0  # another run still uses it
        rm -f "$other"
      done
      [ -z "${own_prefix:-}" ] || env -u TMPDIR WINEPREFIX="$wine_prefix" wineserver -k  # TMPDIR: as wine-run.sh
    ) 9>"$wine_prefix/sessions/.lock" || true
    "$root/cmake/wine-server-wait.sh" "$wine_prefix"
    kill "$wine_display_server"
  ) </dev/null >/dev/null 2>&1 &
}
