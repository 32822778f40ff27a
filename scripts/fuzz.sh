#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address + undefined sanitizers) and
# runs each one for a fixed time from its seed corpus in fuzz/corpus/<name>,
# two targets at a time (FUZZ_JOBS sets how many).
#   scripts/fuzz.sh            30 seconds per target
#   scripts/fuzz.sh 600        ten minutes per target
#   scripts/fuzz.sh 600 argv   one target
# New inputs go to build/fuzz/corpus/<name>; the seeds are never changed.
# Every selected target runs; any crash, leak, time-out or sanitizer report
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${1:-30}
ONLY=${2:-}
AT_A_TIME=${FUZZ_JOBS:-2}
TARGETS=(log_rules argv format_string ini_settings expand_range)

scripts/bootstrap.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

# Runs target $1 for the set time, its output in its log.
fuzz_target() {
  local name=$1 work=build/fuzz/corpus/$1
  mkdir -p "$work"
  "build/fuzz/fuzz/fuzz_$name" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 \
    -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/fuzz_$name-" "$work" "fuzz/corpus/$name" >"build/fuzz/fuzz_$name.log" 2>&1
}

# Says how target $1 ended with status $2 (its log's end when it failed);
# fails when it did.
report() {
  local name=$1 status=$2 log=build/fuzz/fuzz_$1.log
  echo "=== fuzz_$name"
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz_$name failed (status $status)"
    return 1
  fi
}

selected=()
for name in "${TARGETS[@]}"; do
  if [ -z "$ONLY" ] || [ "$ONLY" = "$name" ]; then selected+=("$name"); fi
done
[ ${#selected[@]} -gt 0 ] || {
  echo "fuzz.sh: no target '$ONLY' (the targets: ${TARGETS[*]})" >&2
  exit 2
}

# The targets of a batch run side by side; an interrupted run ends them.
running=()
trap '[ ${#running[@]} -eq 0 ] || kill "${running[@]}" 2>/dev/null; exit 130' INT TERM
failed=0
for ((first = 0; first < ${#selected[@]}; first += AT_A_TIME)); do
  batch=("${selected[@]:first:AT_A_TIME}")
  echo "=== for ${SECONDS_PER_TARGET}s side by side: ${batch[*]}"
  running=()
  for name in "${batch[@]}"; do
    fuzz_target "$name" &
    running+=($!)
  done
  for i in "${!batch[@]}"; do
    status=0
    wait "${running[i]}" || status=$?
    report "${batch[i]}" "$status" || failed=1
  done
  running=()
done
exit "$failed"
