#!/usr/bin/env bash
# The test harness as a developer meets it, at a terminal and after an
# interrupted run:
# - no step reads the terminal: the set-up (scripts/bootstrap.sh, here
#   installing a small package made for this check, whose maintainer script
#   notes whether its input is a terminal) and a root file system build run
#   on a pseudo-terminal, in a background process group as under a time
#   limit, where a read of the terminal would stop them until the limit;
# - a root file system build killed once its mounts are in place (SIGTERM
#   to the test, SIGKILL to the test alone, SIGKILL to its whole process
#   group) leaves no mount and no process behind, and the next run builds
#   it; a leftover with mounts in it, as older runs left them, is unmounted
#   and removed without deleting anything the mounts showed.
# The builds are small (one package, extracted) and go to a cache folder of
# the test's own, with the system test's own functions and traps. Root
# only; installs and purges the package dorvane-terminal-check.
#   tests/system/harness_test.sh
set -euo pipefail
SELF=$(realpath "$0")
cd "$(dirname "$0")/../.."
. scripts/lib.sh
exec </dev/null

# The package of the small root file system: present in every archive.
PACKAGE=netcat-openbsd
LIMIT=120

# build-rootfs <work> [block]: one small root file system build in
# <work>/cache, as the system test makes it. With "block", once its mounts
# are in place its extract hook writes their number to <work>/mounted and
# waits until it is killed.
if [ "${1:-}" = build-rootfs ]; then
  work=$2
  . tests/system/systemd_lib.sh
  SYSTEST_CACHE=$work/cache
  SYSTEST_MMDEBSTRAP_OPTIONS=(--variant=extract
    --setup-hook="mkdir -p \"\$1/proc\" \"\$1/sys\"; if [ -t 0 ]; then echo terminal; else echo none; fi >'$work/hook-input'")
  [ "${3:-}" != block ] ||
    SYSTEST_MMDEBSTRAP_OPTIONS+=(--extract-hook="grep -c \" \$1/\" /proc/self/mountinfo >'$work/mounted'; exec sleep 600")
  echo $$ >"$work/build.pid"
  systest_traps
  cached_rootfs_of $PACKAGE
  exit 0
fi

say() { printf '%s\n' "harness test: $*"; }
fail() {
  printf '%s\n' "harness test: FAIL: $*" >&2
  [ ! -s "$WORK/run.log" ] || sed 's/^/  | /' "$WORK/run.log" >&2
  exit 1
}

reason=$(rootfs_build_unavailable_reason)
[ -z "$reason" ] || skip_here "harness test" "$reason"
for tool in script mmdebstrap findmnt setpriv unshare dpkg-deb flock; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/bootstrap.sh"
done
# What the test mounts goes with it, however it ends.
[ -n "${HARNESS_OWN_MOUNTS:-}" ] || HARNESS_OWN_MOUNTS=1 exec unshare --mount --propagation private -- "$SELF"

WORK=$(mktemp -d /tmp/dorvane-harness.XXXXXX)
CACHE=$WORK/cache
OUTSIDE=$WORK/outside
BUILD_GROUP=""

cleanup() {
  local status=$? mount
  [ -z "$BUILD_GROUP" ] || kill -KILL -- -"$BUILD_GROUP" 2>/dev/null || true
  for mount in $(mounts_in "$WORK"); do umount --lazy "$mount" || true; done
  if dpkg-query -W dorvane-terminal-check >/dev/null 2>&1; then
    dpkg --purge dorvane-terminal-check >/dev/null || true
  fi
  rm -rf --one-file-system "$WORK"
  exit "$status"
}
trap cleanup EXIT

# The mount points below $1, deepest first.
mounts_in() { findmnt -rn -o TARGET | awk -v dir="$1" 'index($0, dir "/") == 1' | sort -r; }

# Runs "$@" until it succeeds, for at most $1 seconds; fails naming $2.
wait_for() {
  local seconds=$1 what=$2
  local deadline=$((SECONDS + seconds))
  shift 2
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "not within ${seconds}s: $what"
    sleep 0.1
  done
}

# Runs "$@" on a pseudo-terminal, its terminal and standard input, in a
# background process group of that terminal (timeout makes one), where
# reading the terminal stops it; its output goes to $WORK/run.log. Fails
# when it does not end within LIMIT seconds.
on_terminal() {
  local status=0
  script -qec "timeout --kill-after=5 $LIMIT $(printf '%q ' "$@")" /dev/null >"$WORK/run.log" 2>&1 ||
    status=$?
  [ "$status" -ne 124 ] && [ "$status" -ne 137 ] ||
    fail "$1 did not end within $LIMIT s on a terminal: it waits for the terminal (its output is below)"
  return "$status"
}

# A package whose maintainer script writes "terminal" to $2 when its
# standard input is a terminal, "none" when not; built as $1.
make_check_package() {
  local root=$WORK/check-package
  mkdir -p "$root/DEBIAN"
  printf '%s\n' "Package: dorvane-terminal-check" "Version: 1.0" "Architecture: all" \
    "Maintainer: dorvaneserviced developers <dev@localhost>" \
    "Description: checks that the set-up gives maintainer scripts no terminal" \
    " Installed and purged again by tests/system/harness_test.sh." >"$root/DEBIAN/control"
  printf '#!/bin/sh\nif [ -t 0 ]; then echo terminal; else echo none; fi >%s\n' "$2" >"$root/DEBIAN/postinst"
  chmod 0755 "$root/DEBIAN/postinst"
  dpkg-deb --build "$root" "$1" >/dev/null
}

check_setup_reads_no_terminal() {
  make_check_package "$WORK/dorvane-terminal-check.deb" "$WORK/postinst-input"
  on_terminal scripts/bootstrap.sh "$WORK/dorvane-terminal-check.deb" || fail "scripts/bootstrap.sh failed"
  [ "$(cat "$WORK/postinst-input" 2>/dev/null)" = none ] ||
    fail "scripts/bootstrap.sh ran dpkg with the terminal as the maintainer scripts' input"
  dpkg --purge dorvane-terminal-check >/dev/null
  say "ok - the set-up on a terminal: apt and dpkg ran, nothing read the terminal"
}

# Starts a blocked build in a process group of its own (as a time limit
# runs it) and waits until its mounts are in place.
start_blocked_build() {
  rm -f "$WORK/mounted" "$WORK/build.pid"
  set -m
  timeout 300 "$SELF" build-rootfs "$WORK" block >"$WORK/run.log" 2>&1 &
  BUILD_GROUP=$!
  set +m
  wait_for 90 "the build's mounts in place" build_mounted
  [ "$(cat "$WORK/mounted")" -ge 1 ] || fail "the blocked build had no mounts in place"
}

build_mounted() {
  kill -0 "$BUILD_GROUP" 2>/dev/null || fail "the blocked build ended before its mounts were in place"
  [ -s "$WORK/mounted" ]
}

# Kills the blocked build the way $1 says and checks that nothing of it
# stays: no process (the cache's lock is free again), no mount.
kill_build() {
  case $1 in
    "SIGTERM to the test") kill -TERM "$(cat "$WORK/build.pid")" ;;
    "SIGKILL to the test alone") kill -KILL "$(cat "$WORK/build.pid")" ;;
    "SIGKILL to its process group") kill -KILL -- -"$BUILD_GROUP" ;;
  esac
  wait "$BUILD_GROUP" 2>/dev/null || true
  BUILD_GROUP=""
  wait_for 30 "every process of the build killed by $1 ended" flock --nonblock "$CACHE/lock" true
  [ -z "$(mounts_in "$CACHE")" ] || fail "the build killed by $1 left mounts: $(mounts_in "$CACHE")"
  ls -d "$CACHE"/rootfs-*.partial >/dev/null 2>&1 || fail "the build killed by $1 left no partial tree"
}

# Mounts in the partial tree what older builds, killed with their mounts on
# the machine, left there: the machine's own /dev/shm (here a folder outside
# the cache with a file in it), proc and sys.
plant_old_mounts() {
  local partial
  partial=$(ls -d "$CACHE"/rootfs-*.partial)
  mkdir -p "$OUTSIDE" "$partial/dev/shm" "$partial/proc" "$partial/sys"
  echo "a file of the machine's" >"$OUTSIDE/machine-file"
  mount --bind "$OUTSIDE" "$partial/dev/shm"
  mount -t proc proc "$partial/proc"
  mount -t sysfs sysfs "$partial/sys"
}

# The next run, on a terminal, removes what the killed one left and builds.
check_rerun_builds() {
  on_terminal "$SELF" build-rootfs "$WORK" || fail "the run after the build killed by $1 failed"
  [ "$(cat "$WORK/hook-input")" = none ] || fail "mmdebstrap ran with the terminal as its input"
  ls -d "$CACHE"/rootfs-????????????????/etc >/dev/null 2>&1 ||
    fail "the run after the build killed by $1 made no root file system"
  ! ls -d "$CACHE"/rootfs-*.partial >/dev/null 2>&1 || fail "the partial tree is still there"
  [ -z "$(mounts_in "$CACHE")" ] || fail "mounts are left after the rerun: $(mounts_in "$CACHE")"
  grep -q "left by an earlier run\|left .* with mounts in it" "$WORK/run.log" ||
    fail "the rerun did not say what it found"
}

check_killed_build_is_redone() {
  local old_mounts=${2:-}
  start_blocked_build
  kill_build "$1"
  [ "$1" != "SIGTERM to the test" ] || grep -q "stopped by SIGTERM; the last step it reported: building" \
    "$WORK/run.log" || fail "the test stopped by SIGTERM did not say where it was"
  [ -z "$old_mounts" ] || plant_old_mounts
  check_rerun_builds "$1"
  if [ -n "$old_mounts" ]; then
    grep -q "unmounting" "$WORK/run.log" || fail "the rerun did not say that it unmounted the old mounts"
    [ -f "$OUTSIDE/machine-file" ] || fail "removing the leftover deleted a file outside the cache"
  fi
  rm -rf --one-file-system "$CACHE"/rootfs-*
  say "ok - a build killed by $1 leaves no mount or process; the next run on a terminal builds${old_mounts:+ ($old_mounts)}"
}

check_setup_reads_no_terminal
check_killed_build_is_redone "SIGTERM to the test"
check_killed_build_is_redone "SIGKILL to the test alone"
check_killed_build_is_redone "SIGKILL to its process group" with-old-mounts
say "PASS"
