#!/usr/bin/env bash
# scripts/build.sh as in `scripts/build.sh | grep …`: with its output a pipe,
# handed to it on a further descriptor too (as a caller's lock or the Wine
# session's own can be), the pipeline ends with the run: once the run has
# ended, nothing it started (Wine's server and desktop, the X server, all
# still closing down) holds the pipe's writing end. Runs in the test's own
# build tree, which ctest has built, so the build step has nothing to do.
# Usage: build_script_test.sh SOURCE_TREE BUILD_TREE
set -euo pipefail
out=$(mktemp)
trap 'rm -f "$out"' EXIT
{
  BUILD_DIR=$2 "$1/scripts/build.sh" 7>&1
  this=$BASHPID  # this side of the pipeline; a command substitution is another
  pipe=$(readlink "/proc/$this/fd/1")
  for process in /proc/[0-9]*; do
    [ "${process#/proc/}" != "$this" ] || continue
    for descriptor in "$process"/fd/*; do
      [ "$(readlink "$descriptor" 2>/dev/null)" = "$pipe" ] || continue
      flags=$(awk '/^flags/ {print $2}' "$process/fdinfo/${descriptor##*/}" 2>/dev/null) || continue
      if (( (8#${flags:-0} & 3) != 0 )); then  # open for writing
        echo "HELD: process ${process#/proc/} ($(tr '\0' ' ' <"$process/cmdline")) writes to the pipe as ${descriptor##*/}"
      fi
    done
  done
} 2>&1 | cat >"$out"
grep -q '^Time: ' "$out" || { cat "$out"; echo "FAILED: build.sh printed no Time line"; exit 1; }
if grep '^HELD: ' "$out"; then echo "FAILED: what build.sh started still holds its caller's pipe"; exit 1; fi
