# Shell functions shared by the scripts: apt-get that never waits for an
# answer; the release package; whether a test that needs more than a build
# machine (a booted container, a container engine) can run here; and
# running the parts of a test run, each passed, skipped with its reason or
# failed, with one summary at the end. Sourced, not run.

# Runs apt-get, through sudo when not root, so that it never waits for an
# answer: no terminal on its standard input (apt would hand it to dpkg and
# wait on it), no questions from debconf or dpkg (a changed configuration
# file keeps the local one), and at most two minutes' wait for another apt
# or dpkg to finish.
apt_get() {
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
    -o DPkg::Lock::Timeout=120 "$@" </dev/null
}

# release_package <dir>: builds the tree's Debian package in the release
# build <dir> (no tests, no benchmarks; its output in <dir>.log) and prints
# the package's path. The build is incremental, so a folder that holds this
# tree's build already is only packed again: the system test makes
# build/systest, and the lint gate and the container test take the package
# from there.
release_package() {
  local dir=$1
  mkdir -p "$(dirname "$dir")"
  {
    cmake --preset release -B "$dir" -DDORVANE_BUILD_TESTS=OFF -DDORVANE_BUILD_BENCH=OFF &&
      cmake --build "$dir" -j "$(nproc)" &&
      rm -f "$dir"/*.deb &&
      (cd "$dir" && cpack -G DEB)
  } >"$dir.log" 2>&1 || {
    echo "the package build in $dir failed, see $dir.log" >&2
    return 1
  }
  ls "$dir"/dorvaneserviced_*.deb
}

# True when the run must not skip such tests: in CI (CI=true, as CI services
# set it) or when DORVANE_REQUIRE_SYSTEM_TESTS=1 asks for it.
system_tests_required() {
  [ "${CI:-}" = true ] || [ "${DORVANE_REQUIRE_SYSTEM_TESTS:-}" = 1 ]
}

# True when this process holds the capability numbered $1 (CapEff).
has_capability() {
  local mask
  mask=$(awk '/^CapEff:/ { print $2 }' /proc/self/status 2>/dev/null)
  [ -n "$mask" ] && [ $(((0x$mask >> $1) & 1)) -eq 1 ]
}

# True when this process runs in a chroot: its / is not that of PID 1 or,
# where PID 1's root cannot be read, no mount is mounted on its /.
in_chroot() {
  if [ -r /proc/1/root/. ]; then
    [ "$(stat -Lc %d:%i /)" != "$(stat -Lc %d:%i /proc/1/root/.)" ]
  else
    ! awk '$5 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo
  fi
}

# Prints why this process, as root, cannot make containers at all (no /proc,
# a chroot, no CAP_SYS_ADMIN); prints nothing when it can.
container_privileges_missing() {
  local cap_sys_admin=21
  if [ ! -r /proc/self/mountinfo ]; then
    echo "no /proc here (a chroot without it?)"
  elif in_chroot; then
    echo "in a chroot, where containers cannot be made"
  elif ! has_capability "$cap_sys_admin"; then
    echo "no CAP_SYS_ADMIN (a container without the capabilities to mount and make namespaces)"
  fi
}

# Prints why this machine cannot build a root file system with mmdebstrap
# in mount and PID namespaces of its own, as the system test and the harness
# test do; prints nothing when it can.
rootfs_build_unavailable_reason() {
  local missing
  missing=$(container_privileges_missing)
  if [ "$(id -u)" -ne 0 ]; then
    echo "not root (the root file system is built, and the container booted, as root)"
  elif [ -n "$missing" ]; then
    echo "$missing"
  elif ! unshare --mount --pid --fork true 2>/dev/null; then
    echo "cannot make mount and PID namespaces"
  fi
}

# Prints why this machine cannot boot a container with systemd as PID 1
# under systemd-nspawn; prints nothing when it can.
nspawn_unavailable_reason() {
  local reason
  reason=$(rootfs_build_unavailable_reason)
  if [ -n "$reason" ]; then
    echo "$reason"
  elif [ ! -w /sys/fs/cgroup ] && [ ! -w /sys/fs/cgroup/unified ]; then
    echo "the cgroup file system is read-only here"
  elif ! command -v systemd-nspawn >/dev/null; then
    echo "no systemd-nspawn (Debian package systemd-container, installed by scripts/bootstrap.sh)"
  fi
}

# Prints why podman cannot run the container test's containers and pods as
# root here; prints nothing when it can.
podman_unavailable_reason() {
  local missing cgroup_error
  missing=$(container_privileges_missing)
  if [ "$(id -u)" -ne 0 ]; then
    echo "not root (the container test runs podman as root)"
  elif [ -n "$missing" ]; then
    echo "$missing"
  elif ! unshare --mount --pid --net --fork true 2>/dev/null; then
    echo "cannot make mount, PID and network namespaces"
  elif cgroup_error=$(cgroup_hierarchy_not_writable) && [ -n "$cgroup_error" ]; then
    echo "podman cannot make its cgroups here ($cgroup_error)"
  fi
}

# Prints the error of the first cgroup hierarchy below whose root this
# process cannot make a cgroup, as podman makes its own there (the
# containers.conf of the tests manages cgroups directly); prints nothing
# when it can in every one. A hybrid layout whose version 1 controllers
# are read-only is such a case.
cgroup_hierarchy_not_writable() {
  local hierarchy probe error
  for hierarchy in $(findmnt -rn -t cgroup,cgroup2 -o TARGET); do
    probe=$hierarchy/dorvane-probe-$$
    if ! error=$(LC_ALL=C mkdir "$probe" 2>&1); then
      echo "${error#mkdir: }"
      return
    fi
    rmdir "$probe"
  done
}

# --- the parts of a test run -------------------------------------------------
# A part is one command of the run (a build with its suite, the system test,
# the container test). It passes with status 0; it is skipped with status
# PART_SKIPPED after skip_here has said why; any other status is a failure.
# run_part records each one for part_summary.

PART_SKIPPED=77
PART_RESULTS=()
PART_FIRST_FAILURE=0
PART_PID=""
PART_STATUS=0
PART_INTERRUPTED=""

# skip_here <who> <reason>: ends a part that finds it cannot run here with
# one line saying why (the reason also goes to the file DORVANE_SKIP_NOTE
# names, for the summary), or fails it where the run requires it.
skip_here() {
  local who=$1 reason=$2
  if system_tests_required; then
    echo "$who: FAIL: required here (CI=true or DORVANE_REQUIRE_SYSTEM_TESTS=1), but $reason" >&2
    exit 1
  fi
  echo "$who: skipped: $reason"
  [ -z "${DORVANE_SKIP_NOTE:-}" ] || printf '%s\n' "$reason" >"$DORVANE_SKIP_NOTE"
  exit "$PART_SKIPPED"
}

# run_part <name> <reason> <seconds> <command>...: runs one part and records
# how it ended. A non-empty reason skips it without running it (a failure
# where the run requires it). The command runs with no terminal input, in a
# process group of its own, for at most <seconds> when that is not empty;
# the time limit and an interruption of the run (Ctrl-C, SIGTERM, SIGHUP)
# end the whole group. An interruption ends the run after the summary.
run_part() {
  local name=$1 reason=$2 limit=$3
  shift 3
  if [ -n "$reason" ]; then
    if system_tests_required; then
      part_ended "$name" 1 "failed: required here (CI=true or DORVANE_REQUIRE_SYSTEM_TESTS=1), but $reason"
    else
      part_ended "$name" 0 "skipped: $reason"
    fi
    return 0
  fi
  echo "=== $name"
  local note started=$SECONDS
  note=$(mktemp)
  [ -z "$limit" ] || set -- timeout --kill-after=60 "$limit" "$@"
  set -m
  DORVANE_SKIP_NOTE=$note "$@" </dev/null &
  PART_PID=$!
  set +m
  wait_for_part
  local took="in $((SECONDS - started)) s" skip_reason
  skip_reason=$(cat "$note")
  rm -f "$note"
  if [ -n "$PART_INTERRUPTED" ]; then
    part_ended "$name" $((128 + $(kill -l "$PART_INTERRUPTED"))) "failed: interrupted by SIG$PART_INTERRUPTED $took"
    part_summary || exit
  elif [ "$PART_STATUS" -eq 0 ]; then
    part_ended "$name" 0 "passed $took"
  elif [ "$PART_STATUS" -eq "$PART_SKIPPED" ]; then
    part_ended "$name" 0 "skipped: $skip_reason"
  elif [ -n "$limit" ] && { [ "$PART_STATUS" -eq 124 ] || [ "$PART_STATUS" -eq 137 ]; }; then
    part_ended "$name" "$PART_STATUS" "failed: stopped at its time limit of $limit s (its last lines above say where)"
  else
    part_ended "$name" "$PART_STATUS" "failed with status $PART_STATUS $took"
  fi
}

# Waits for the part PART_PID and sets PART_STATUS; a signal to the run
# meanwhile goes to the part's whole group, and sets PART_INTERRUPTED.
wait_for_part() {
  trap 'end_part_group INT' INT
  trap 'end_part_group TERM' TERM
  trap 'end_part_group HUP' HUP
  PART_STATUS=0
  wait "$PART_PID" || PART_STATUS=$?
  # A trapped signal ends the wait early: wait again for the part's end.
  while kill -0 "$PART_PID" 2>/dev/null; do
    PART_STATUS=0
    wait "$PART_PID" || PART_STATUS=$?
  done
  trap - INT TERM HUP
  # What an interrupted part left running in its group (its background
  # jobs ignore SIGINT).
  [ -z "$PART_INTERRUPTED" ] || kill -TERM -- -"$PART_PID" 2>/dev/null || true
  PART_PID=""
}

# Ends the running part's process group with the signal $1.
end_part_group() {
  PART_INTERRUPTED=$1
  [ -z "$PART_PID" ] || kill -"$1" -- -"$PART_PID" 2>/dev/null || true
}

# part_ended <name> <status> <result>: says how the part ended and records
# it; the first non-zero status becomes the run's.
part_ended() {
  echo "=== $1: $3"
  PART_RESULTS+=("$1: $3")
  if [ "$PART_FIRST_FAILURE" -eq 0 ] && [ "$2" -ne 0 ]; then
    PART_FIRST_FAILURE=$2
  fi
}

# Prints every part's result and returns the status of the first failure.
part_summary() {
  echo "=== summary"
  printf '  %s\n' "${PART_RESULTS[@]}"
  echo "=== status $PART_FIRST_FAILURE"
  return "$PART_FIRST_FAILURE"
}

# Prints each test case of the last ctest run in the build folder $1 that
# was skipped, with the reason it gave (a GoogleTest GTEST_SKIP message),
# under a heading; nothing when none was skipped.
ctest_skip_reasons() {
  awk -v build="$1" '
    /^[0-9]+\/[0-9]+ Test: / { name = substr($0, index($0, " Test: ") + 7); why = ""; inside = 0; next }
    /^\[  SKIPPED \] / { inside = 0 }
    inside { why = why (why == "" ? "" : " ") $0 }
    /: Skipped$/ { inside = 1 }
    /^Skip (regular expression found|return code)/ {
      if (!heading++) print "ctest: cases skipped in " build ", and why:"
      print "  " name ": " (why == "" ? "(it gave no reason)" : why)
    }' "$1/Testing/Temporary/LastTest.log" 2>/dev/null || true
}
