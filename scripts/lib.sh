# Shell functions shared by the scripts: whether a test that needs more than
# a build machine (a booted container, a container engine) can run here, and
# running such a test or skipping it with one line that says why. Sourced,
# not run.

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

# Prints why this machine cannot boot a container with systemd as PID 1
# under systemd-nspawn; prints nothing when it can.
nspawn_unavailable_reason() {
  local missing
  missing=$(container_privileges_missing)
  if [ "$(id -u)" -ne 0 ]; then
    echo "not root (systemd-nspawn boots the container as root)"
  elif [ -n "$missing" ]; then
    echo "$missing"
  elif [ ! -w /sys/fs/cgroup ] && [ ! -w /sys/fs/cgroup/unified ]; then
    echo "the cgroup file system is read-only here"
  elif ! unshare --mount --pid --fork true 2>/dev/null; then
    echo "cannot make mount and PID namespaces"
  elif ! command -v systemd-nspawn >/dev/null; then
    echo "no systemd-nspawn (Debian package systemd-container, installed by scripts/bootstrap.sh)"
  fi
}

# Prints why podman cannot run the container test's containers and pods as
# root here; prints nothing when it can.
podman_unavailable_reason() {
  local missing
  missing=$(container_privileges_missing)
  if [ "$(id -u)" -ne 0 ]; then
    echo "not root (the container test runs podman as root)"
  elif [ -n "$missing" ]; then
    echo "$missing"
  elif ! unshare --mount --pid --net --fork true 2>/dev/null; then
    echo "cannot make mount, PID and network namespaces"
  fi
}

# run_or_skip <name> <reason> <command>...: runs the command under a heading;
# with a non-empty reason skips it in one line instead, or fails when the
# run requires it. Returns the command's status.
run_or_skip() {
  local name=$1 reason=$2
  shift 2
  if [ -n "$reason" ]; then
    if system_tests_required; then
      echo "=== $name: FAILED: required here (CI=true or DORVANE_REQUIRE_SYSTEM_TESTS=1), but $reason" >&2
      return 1
    fi
    echo "=== $name: skipped: $reason"
    return 0
  fi
  echo "=== $name"
  "$@"
}
