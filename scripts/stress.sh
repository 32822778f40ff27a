#!/usr/bin/env bash
# Runs the test suite as a small, busy machine would: pinned to a few cores
# (two by default), each of which also runs a busy loop, several times in a
# row per build. CORES lists the cores, comma-separated; pick ones that
# nothing else on the machine is pinned to.
#   scripts/stress.sh                  the ci, asan and tsan builds, 3 runs each, cores 0,1
#   PRESETS=tsan RUNS=5 CORES=6,7 scripts/stress.sh
# The builds must exist (scripts/test.sh or cmake --build --preset <name>).
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-3}
CORES=${CORES:-0,1}
IFS=, read -r -a cores <<<"$CORES"
loops=()
stop_loops() { [ ${#loops[@]} -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true; }
trap stop_loops EXIT
for core in "${cores[@]}"; do
  taskset -c "$core" sh -c 'while :; do :; done' &
  loops+=($!)
done

status=0
for preset in ${PRESETS:-ci asan tsan}; do
  for run in $(seq "$RUNS"); do
    echo "=== stress: $preset, run $run of $RUNS, cores $CORES"
    taskset -c "$CORES" ctest --preset "$preset" -j "${#cores[@]}" --output-on-failure || status=1
  done
done
exit $status
