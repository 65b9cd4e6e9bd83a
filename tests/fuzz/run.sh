#!/usr/bin/env bash
# Runs every fuzz target of a build tree: first its kept regression inputs (regressions/<target>/),
# then fuzzing for the given seconds from the seeds the target writes itself and the corpus kept
# from long runs (corpus/<target>/, read only: new inputs go to the build tree's corpus), so that
# a short run starts where the long ones ended. A crash leaves its input in tests/fuzz/crashes/
# and fails the run.
# Usage: tests/fuzz/run.sh <build tree> <seconds per target> [target...]
set -uo pipefail
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
crashes=$here/crashes
mkdir -p "$crashes"
if [ $# -gt 0 ]; then targets=("$@"); else
  targets=(); for exe in "$build"/*_fuzz; do [ -x "$exe" ] && targets+=("$(basename "$exe")"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build"; exit 1; }
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for name in "${targets[@]}"; do
  exe=$build/$name
  corpus=$build/corpus/$name
  log=$build/$name.log
  mkdir -p "$corpus"
  OM_FUZZ_WRITE_SEEDS=$corpus "$exe" >/dev/null 2>&1 || { echo "$name: seeds not written"; failed+=("$name"); continue; }
  regressions=$here/regressions/$name
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    if ! "$exe" "$regressions"/* >"$log" 2>&1; then
      echo "$name: a regression input fails again (log: $log)"; tail -30 "$log"; failed+=("$name"); continue
    fi
  fi
  # Inputs up to 4 KiB; a single allocation over 256 MiB, or 2 GiB resident, is a finding: a
  # few bytes must never demand gigabytes.
  # A target may widen these in <target>.flags (the bomb target builds large objects legitimately
  # and checks the memory of its decodes itself); libFuzzer takes the last of a repeated flag.
  extra=$( [ -f "$here/$name.flags" ] && cat "$here/$name.flags" )
  "$exe" -max_total_time="$seconds" -max_len=4096 -timeout=20 -malloc_limit_mb=256 \
    -rss_limit_mb=2048 $extra -print_final_stats=1 -artifact_prefix="$crashes/$name-" "$corpus" \
    $( [ -d "$here/corpus/$name" ] && echo "$here/corpus/$name" ) >"$log" 2>&1
  rc=$?
  runs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  if [ $rc -ne 0 ]; then
    echo "$name: FAILED after ${runs:-?} runs (log: $log)"
    grep -E 'ERROR|invariant|SUMMARY|Test unit written' "$log" | head -20
    failed+=("$name")
  else
    echo "$name: ${seconds}s, ${runs:-?} runs, corpus $(ls "$corpus" | wc -l)"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then echo "fuzz failures: ${failed[*]}"; exit 1; fi
