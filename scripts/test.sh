#!/usr/bin/env bash
# Sets everything up, builds and runs the whole test suite, then the system
# test of the Debian package under a real systemd
# (tests/system/systemd_test.sh) and the container test of the image under
# podman (tests/container/container_test.sh). Where either cannot make its
# containers (not root, in a chroot, without the capabilities, a tool
# missing) it is skipped with one line saying why, unless the run requires
# it: with CI=true (as CI sets it) or DORVANE_REQUIRE_SYSTEM_TESTS=1 that
# line is a failure (scripts/lib.sh).
#   scripts/test.sh            the debug build with its tests
#   PRESETS="ci asan tsan" scripts/test.sh   several builds one after the other
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

scripts/bootstrap.sh

JOBS=$(nproc)
for preset in ${PRESETS:-dev}; do
  echo "=== build and test: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
  ctest --preset "$preset" -j "$JOBS"
done

# Ten minutes at most; on the time-out it still powers off and cleans up.
run_or_skip "system test: the package under systemd" "$(nspawn_unavailable_reason)" \
  timeout --kill-after=60 600 tests/system/systemd_test.sh
run_or_skip "container test: the image under podman" "$(podman_unavailable_reason)" \
  timeout --kill-after=30 600 tests/container/container_test.sh
