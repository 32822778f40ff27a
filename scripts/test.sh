#!/usr/bin/env bash
# Sets everything up, builds and runs the whole test suite, then the system
# test of the Debian package under a real systemd (root only, see
# tests/system/systemd_test.sh).
#   scripts/test.sh            the debug build with its tests
#   PRESETS="ci asan tsan" scripts/test.sh   several builds one after the other
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh

JOBS=$(nproc)
for preset in ${PRESETS:-dev}; do
  echo "=== build and test: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
  ctest --preset "$preset" -j "$JOBS"
done

# Ten minutes at most; on the time-out it still powers off and cleans up.
echo "=== system test: the package under systemd"
timeout --kill-after=60 600 tests/system/systemd_test.sh
