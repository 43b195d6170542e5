#!/usr/bin/env bash
# The host's leveled WAV, table and plot of its test signal, byte for byte
# what release 1.1.0's host made with the same settings: the leveler, the
# meter's spectrum rows behind the table's pointer column, the statistics
# copies and the writers may get faster, never different. With the defaults
# (the meter on), on one core (one statistics copy, no helper for the
# meter's rows), and with other settings through processShort.
# Usage: host_outputs_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
wine_run=$(cd "$(dirname "$0")/../../cmake" && pwd)/wine-run.sh
work=$(mktemp -d "$build/host-outputs.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
host() { "$wine_run" "$build/wineprefix" "$build/bin/host.exe" "$@" >/dev/null; }

host generate signal.wav --seconds 90
host level signal.wav defaults.wav --table defaults.txt --quiet
taskset -c 0 "$wine_run" "$build/wineprefix" "$build/bin/host.exe" \
  level signal.wav one-core.wav --plot one-core.svg --table one-core.txt --quiet >/dev/null
host level signal.wav other.wav --table other.txt --short --mode fixed --target 20 --window 200 --quiet
for file in wav txt svg; do cmp defaults.$file one-core.$file; done
sha256sum --check --quiet <<'DIGESTS'
4870ba70182b2b171e5de3086ffd9b7b5b41aaeac646c270de422af4ebdeaf28  signal.wav
92986bc1de434cf6a27dce6e2294c04e6b06b04473ce1bb05f7303eae54fb8f3  defaults.wav
69b2fd28e9273a8e372dc8748729fdbf497e3e15fc033638967616deff8760a9  defaults.txt
e149fe1b0566e4449a6153836429f46729480bdea4fee117844f67d1e4b4275c  defaults.svg
e1768f35b46fa57b3153ba026a292a15935231a75847ab54a28e3c70ad40876c  other.wav
bef0133063133871818c348ebf8239dbea443080335844d37399fff17fd9e04a  other.txt
fad046b0958eb6b0ef0b6196dc644424875842e33bebde755563932bd421b376  other.svg
DIGESTS
echo "host outputs: as release 1.1.0's"
