#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address + undefined sanitizers) and
# runs each one for a fixed time from its seed corpus in fuzz/corpus/<name>.
#   scripts/fuzz.sh            30 seconds per target
#   scripts/fuzz.sh 600        ten minutes per target
#   scripts/fuzz.sh 600 argv   one target
# New inputs go to build/fuzz/corpus/<name>; the seeds are never changed.
# Any crash, leak, time-out or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${1:-30}
ONLY=${2:-}
TARGETS=(log_rules argv format_string ini_settings expand_range)

scripts/bootstrap.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

for name in "${TARGETS[@]}"; do
  if [ -n "$ONLY" ] && [ "$ONLY" != "$name" ]; then continue; fi
  work=build/fuzz/corpus/$name
  mkdir -p "$work"
  echo "=== fuzz_$name for ${SECONDS_PER_TARGET}s"
  log=build/fuzz/fuzz_$name.log
  status=0
  "build/fuzz/fuzz/fuzz_$name" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 \
    -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/fuzz_$name-" "$work" "fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz_$name failed (status $status)"
    exit 1
  fi
done
