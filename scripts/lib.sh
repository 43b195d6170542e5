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

# Runs a Windows program under Wine in the prefix of the win32 build tree
# `build` (default build/win32), with an X display of its own if none is set.
wine_run() { "$root/cmake/wine-run.sh" "${build:-$root/build/win32}/wineprefix" "$@"; }
