#!/usr/bin/env bash
# Installs what building and testing the plug-ins needs on Debian, as root,
# and the further packages named as arguments (sox for scripts/bench-host.sh,
# debootstrap for scripts/test-in-debian.sh). Idempotent: packages already
# present are left alone.
set -euo pipefail

# clang and libclang-rt-dev come from the same Debian source, so the sanitizer
# and libFuzzer runtimes always match the release's default clang.
packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev googletest clang libclang-rt-dev
          nsis zip unzip
          g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 fonts-wine xvfb xauth
          netpbm python3 git)
packages+=(ffmpeg)  # scripts/level.sh's other formats, which the tests try
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
