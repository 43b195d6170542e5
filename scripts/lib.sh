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

# Runs a Windows program under Wine in the prefix `prefix` (default: the one
# of the win32 build tree `build`), with an X display of its own if none is set.
wine_run() { "$root/cmake/wine-run.sh" "${prefix:-${build:-$root/build/win32}/wineprefix}" "$@"; }

# Opens a Wine session of this shell's own in `prefix`: a private X server
# (never the user's display, so nothing a user clicks or closes reaches the
# programs' windows) and a Windows program kept waiting on a pipe, so that
# every program started meanwhile finds Wine warm. Wine's server and its
# background processes (the desktop among them) are started by a program
# without the caller's files or pipes, so none of them holds one open.
# Usage: open_wine_session WORK_FOLDER (a folder of the caller's, removed by it)
open_wine_session() {
  local folder=$1 number
  wine_prefix=${prefix:-${build:-$root/build/win32}/wineprefix}
  mkfifo "$folder/display" "$folder/session"
  setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$folder/display" </dev/null >/dev/null 2>&1 &
  wine_display_server=$!
  read -r number <"$folder/display" || true
  [ -n "$number" ] || { echo "${0##*/}: could not start a private X server (Xvfb)" >&2; return 1; }
  export DISPLAY=:$number
  mkdir -p "$wine_prefix/sessions"
  (flock 9; : >"$wine_prefix/sessions/$$") 9>"$wine_prefix/sessions/.lock"
  wine_run cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  setsid "$root/cmake/wine-run.sh" "$wine_prefix" cmd.exe /q <"$folder/session" >/dev/null 2>&1 &
  exec {wine_session}>"$folder/session"
}

# Ends the session open_wine_session opened, if any. In a prefix of the
# caller's alone (`own_prefix` set), the last session ends Wine there; the X server goes once Wine has let go of it, so
# nobody hears its farewell.
close_wine_session() {
  [ -n "${wine_session:-}" ] || return 0
  exec {wine_session}>&-
  unset wine_session
  (
    flock 9
    rm -f "$wine_prefix/sessions/$$"
    local other
    for other in "$wine_prefix"/sessions/*; do
      [ -e "$other" ] || continue
      kill -0 "${other##*/}" 2>/dev/null && return 0  # another run still uses it
      rm -f "$other"
    done
    [ -z "${own_prefix:-}" ] || WINEPREFIX=$wine_prefix wineserver -k
  ) 9>"$wine_prefix/sessions/.lock" || true
  setsid bash -c 'WINEPREFIX=$1 wineserver -w; kill "$2"' _ "$wine_prefix" "$wine_display_server" \
    </dev/null >/dev/null 2>&1 &
}
