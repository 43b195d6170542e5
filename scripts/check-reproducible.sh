#!/usr/bin/env bash
# Builds the two plug-in DLLs twice from the committed tree, in two folders of
# different names and one after the other, and fails unless both builds give
# the same bytes: nothing of the folder or the time may end up in a DLL.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"
dlls=(dsp_orlix.dll vis_quillet.dll)
work=$(mktemp -d /tmp/reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT

build() {
  local tree="$work/$1"
  mkdir -p "$tree"
  git archive HEAD | tar -x -C "$tree"
  (cd "$tree" && build_preset win32 dsp_orlix quillet >/dev/null)
}

build first
sleep 1  # the second build runs at another second, should a clock get in
build second-in-a-longer-folder-name
for dll in "${dlls[@]}"; do
  a="$work/first/build/win32/plugins/$dll"
  b="$work/second-in-a-longer-folder-name/build/win32/plugins/$dll"
  if ! cmp -s "$a" "$b"; then
    echo "$dll differs between two builds of the same commit:" >&2
    cmp -l "$a" "$b" | head -5 >&2
    exit 1
  fi
  echo "$dll: the same $(stat -c %s "$a") bytes from both builds ($(sha256sum "$a" | cut -c1-16)…)"
done
