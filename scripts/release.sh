#!/usr/bin/env bash
# Makes the release in dist/: installs what is missing, builds the win32
# preset, runs all its tests (the shipped DLLs in our host under Wine, the
# installer and uninstaller, the packages' reproducibility), then copies the
# installer and the zip the build made and writes SHA256SUMS.
# The version is the project's, as the build configured it.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"
scripts/install-toolchain.sh
build_preset win32
scripts/with-display.sh ctest --preset win32

build=$root/build/win32
version=$(sed -n 's/^#define ORLIX_VERSION_TEXT "\(.*\)"$/\1/p' "$build/generated/version.h")
[ -n "$version" ] || { echo "no version in $build/generated/version.h" >&2; exit 1; }
packages=("orlix-plugins-$version-setup.exe" "orlix-plugins-$version.zip")
rm -rf dist
mkdir dist
for package in "${packages[@]}"; do cp "$build/release/$package" dist/; done
(cd dist && sha256sum "${packages[@]}" >SHA256SUMS)

echo
echo "Release $version in $root/dist:"
(cd dist && ls -l "${packages[@]}" SHA256SUMS | awk '{ printf "  %-36s %9s bytes\n", $NF, $5 }')
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "Note: the working tree has uncommitted changes; these packages are not those of commit $(git rev-parse --short HEAD)."
fi
