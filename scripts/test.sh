#!/usr/bin/env bash
# Sets everything up, then runs the parts of the test run: each build with
# its whole test suite, the harness test (tests/system/harness_test.sh: no
# step reads the terminal, and a root file system build that is killed
# leaves no mount behind and is redone), the system test of the Debian
# package under a real systemd (tests/system/systemd_test.sh), the fleet
# test of a pool of hosts behind HAProxy (tests/fleet/fleet_test.sh) and the
# container test of the image under podman (tests/container/container_test.sh).
# Where one of the last four cannot make its containers (not root, in a
# chroot, without the capabilities, read-only cgroups, a tool missing) it is
# skipped with one line saying why, unless the run requires it: with CI=true
# (as CI sets it) or DORVANE_REQUIRE_SYSTEM_TESTS=1 that line is a failure.
# No part reads the terminal, so a run at a terminal is the run CI makes.
# Every part runs, and the run ends with one summary: each part passed,
# skipped with its reason, or failed; the status is the first failure's.
#   scripts/test.sh            the debug build with its tests
#   PRESETS="ci asan tsan" scripts/test.sh   several builds one after the other
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
exec </dev/null

scripts/bootstrap.sh || {
  echo "=== set-up failed (scripts/bootstrap.sh, its messages are above): nothing was built or tested" >&2
  exit 1
}

JOBS=$(nproc)

# One build and its suite, then the cases it skipped and why.
build_and_test() {
  local preset=$1 status=0
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
  ctest --preset "$preset" -j "$JOBS" || status=$?
  ctest_skip_reasons "build/$preset"
  return "$status"
}

for preset in ${PRESETS:-dev}; do
  run_part "build and test: $preset" "" "" build_and_test "$preset"
done

run_part "harness test: no terminal input, a killed root file system build" \
  "$(rootfs_build_unavailable_reason)" 300 tests/system/harness_test.sh
# Ten minutes at most; on the time-out it still powers off and cleans up.
run_part "system test: the package under systemd" "$(nspawn_unavailable_reason)" 600 \
  tests/system/systemd_test.sh
run_part "fleet test: a pool of hosts behind HAProxy, failing" "$(nspawn_unavailable_reason)" 300 \
  tests/fleet/fleet_test.sh
run_part "container test: the image under podman" "$(podman_unavailable_reason)" 600 \
  tests/container/container_test.sh
part_summary
