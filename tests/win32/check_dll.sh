#!/usr/bin/env bash
# Checks what the player sees of a plug-in DLL before loading it.
# Usage: check_dll.sh DLL EXPORT ALLOWED_IMPORT...
set -euo pipefail
dll="$1"; export_name="$2"; shift 2
headers=$(i686-w64-mingw32-objdump -p "$dll")
fail() { echo "$dll: $*" >&2; exit 1; }

grep -q 'file format pei-i386' <<<"$headers" || fail "not a PE32 x86 image"
grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "not a graphical-subsystem image"
grep -Eq '^MajorSubsystemVersion[[:space:]]+4$' <<<"$headers" || fail "subsystem major version is not 4"
grep -Eq '^MinorSubsystemVersion[[:space:]]+0$' <<<"$headers" || fail "subsystem minor version is not 0"

exports=$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^\t\[/{print $NF} on && !/^\t\[/{on=0}' <<<"$headers")
[ "$exports" = "$export_name" ] || fail "exports '$exports', expected exactly '$export_name'"

imports=$(awk '/DLL Name:/{print $3}' <<<"$headers" | sort -u)
for dll_name in $imports; do
  allowed=no
  for a in "$@"; do [ "${dll_name,,}" = "${a,,}" ] && allowed=yes; done
  [ $allowed = yes ] || fail "imports $dll_name, allowed: $*"
done
echo "$dll: PE32 x86, subsystem windows 4.0, export $export_name, imports $(echo $imports)"
