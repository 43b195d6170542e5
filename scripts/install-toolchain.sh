#!/usr/bin/env bash
# Installs what building and testing the plug-ins needs on Debian, as root,
# and the further packages named as arguments (sox for scripts/bench-host.sh,
# debootstrap for scripts/test-in-debian.sh), or with the argument compare,
# what scripts/compare.sh needs: the other levelers and the Debian packages
# holding its recordings. Idempotent: packages already present are left alone.
set -euo pipefail

# clang and libclang-rt-dev come from the same Debian source, so the sanitizer
# and libFuzzer runtimes always match the release's default clang.
packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev googletest clang libclang-rt-dev
          nsis zip unzip
          g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 fonts-wine xvfb xauth
          netpbm python3 git)
packages+=(ffmpeg)  # scripts/level.sh's other formats, which the tests try
# level_codec: level.sh's probing, decoding and encoding with ffmpeg's libraries in-process
packages+=(pkg-config libavformat-dev libavcodec-dev libavfilter-dev libavutil-dev libswresample-dev)
for extra in "$@"; do
  case $extra in
    compare) packages+=(sox mplayer lincity-ng-data wesnoth-1.16-music neverball-data warzone2100-music
                        fillets-ng-data-cs fillets-ng-data-nl) ;;
    *) packages+=("$extra") ;;
  esac
done

# One query for all of them, 0.02 s where one per package took 0.3 s, as "name arch
# status" lines; a name counts as installed with or without its architecture.
declare -A installed=()
while read -r name arch status; do
  if [[ $status == *"ok installed" ]]; then installed[$name]=1 installed[$name:$arch]=1; fi
done < <(dpkg-query -W -f='${Package} ${Architecture} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
