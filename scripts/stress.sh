#!/usr/bin/env bash
# Runs the test suite as a small, busy machine would: pinned to two cores,
# each of which also runs a busy loop, several times in a row per build.
#   scripts/stress.sh                  the ci, asan and tsan builds, 3 runs each
#   PRESETS=tsan RUNS=5 scripts/stress.sh
# The builds must exist (scripts/test.sh or cmake --build --preset <name>).
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-3}
loops=()
stop_loops() { [ ${#loops[@]} -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true; }
trap stop_loops EXIT
for core in 0 1; do
  taskset -c "$core" sh -c 'while :; do :; done' &
  loops+=($!)
done

status=0
for preset in ${PRESETS:-ci asan tsan}; do
  for run in $(seq "$RUNS"); do
    echo "=== stress: $preset, run $run of $RUNS"
    taskset -c 0,1 ctest --preset "$preset" -j 2 --output-on-failure || status=1
  done
done
exit $status
