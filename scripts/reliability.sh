#!/usr/bin/env bash
# Runs the long reliability checks and writes docs/RELIABILITY.md from what
# they print: the fuzzers for FUZZ_SECONDS each, the soak of both DLLs in the
# host (SOAK_AUDIO_SECONDS of audio, SOAK_RENDERS renders), and the table of
# settings-file faults. Usage: scripts/reliability.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$root"
fuzz_seconds=${FUZZ_SECONDS:-300}
soak_audio=${SOAK_AUDIO_SECONDS:-3600}
soak_renders=${SOAK_RENDERS:-100000}
scripts/install-toolchain.sh
for preset in fuzz win32; do
  build_preset "$preset" >/dev/null
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fuzz_rows=""
for name in engine settings; do
  corpus="$work/corpus-$name"
  mkdir -p "$corpus"
  log="$work/fuzz-$name.log"
  status=held
  build/fuzz/tests/fuzz/leveler_${name}_fuzzer -max_total_time="$fuzz_seconds" -print_final_stats=1 \
    -artifact_prefix="$work/" "$corpus" "tests/fuzz/corpus/$name" >"$log" 2>&1 || status=FAILED
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  fuzz_rows+="| \`leveler_${name}_fuzzer\` | ${runs:-0} inputs | ${fuzz_seconds} s | $status |"$'\n'
done

in_bin() { (cd build/win32/bin && wine_run "$@"); }
soak_log="$work/soak.log"
soak_status=held
in_bin soak.exe "$soak_audio" "$soak_renders" >"$soak_log" 2>&1 || soak_status=FAILED
# Lines from Windows programs end in CR LF; a CR left in a value would break its table row.
soak_rows=$(tr -d '\r' <"$soak_log" | grep -E '^[a-z].*: ' | sed -E 's/^([^:]*): (.*)$/| \1 | \2 |/')

in_bin settings_faults_tests.exe >"$work/faults.log" 2>&1 || true
fault_rows=$(tr -d '\r' <"$work/faults.log" | sed -nE 's/^\[ +(OK|FAILED) +\] ([^ ]+) \(.*/| \2 | \1 |/p' |
  sed -e 's/| OK |$/| held |/')

{
  echo "# Reliability"
  echo
  echo "Produced by \`scripts/reliability.sh\` on $(date -u +%Y-%m-%d) (rerun it to refresh these figures;"
  echo "\`FUZZ_SECONDS\`, \`SOAK_AUDIO_SECONDS\` and \`SOAK_RENDERS\` set the durations)."
  echo
  echo "## Fuzzing the leveler's core (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)"
  echo
  echo "Arbitrary settings in and out of range, channel counts from -1 to 8, both block lengths, restarts and"
  echo "target changes interleaved, samples including NaN, infinities, denormals and huge values. Checked on"
  echo "every input: no out-of-bounds access, every gain finite and non-negative, the first gain after a restart"
  echo "from the seed and that block alone, \`sum\` and \`count\` equal to a recomputation from the store."
  echo
  echo "| Target | Cases | Duration | Result |"
  echo "|---|---|---|---|"
  printf '%s' "$fuzz_rows"
  echo
  echo "## Soak: both DLLs in the host under Wine"
  echo
  echo "$soak_audio s of audio through \`dsp_orlix.dll\` as fast as it runs, while a scripted user moves the"
  echo "sliders, toggles the window mode, presses Restart and closes and reopens the dialog; then $soak_renders"
  echo "renders of \`vis_quillet.dll\` with a stop and a start every 1,000. Result: $soak_status."
  echo
  echo "| Figure | Value |"
  echo "|---|---|"
  echo "$soak_rows"
  echo
  echo "## Settings-file faults"
  echo
  echo "Each case: no crash, the documented settings in force, nothing reported, nothing else in the file lost."
  echo
  echo "| Case | Result |"
  echo "|---|---|"
  echo "$fault_rows"
} > docs/RELIABILITY.md
echo "wrote docs/RELIABILITY.md (fuzzing: $(grep -c held <<<"$fuzz_rows") of 2 held; soak: $soak_status)"
