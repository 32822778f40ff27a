# Shell functions of the system test under a real systemd (systemd_test.sh):
# a cached Debian root file system, one booted
# container and the ways to reach into it. Sourced, not run. Everything the
# functions start is recorded in the SYSTEST_* variables, which
# systest_cleanup ends and removes whatever happened.

SYSTEST_CACHE=${DORVANE_SYSTEST_CACHE:-/var/cache/dorvane-systest}
SYSTEST_ROOTFS=""
SYSTEST_BUILD_PID=""
SYSTEST_SCRATCH=""
SYSTEST_NSPAWN_PID=""
SYSTEST_LEADER=""
SYSTEST_MERGED=""
SYSTEST_CGROUPS=""
# The container's name (its cgroups' too) and its network: by default none
# but its own loopback; a caller may name a network namespace to join
# (--network-namespace-path=...) and give each of several containers a name.
SYSTEST_MACHINE=dorvane-systest-$$
SYSTEST_NETWORK=--private-network
# Packages of the root file system besides the package's own dependencies.
SYSTEST_BASE_PACKAGES="systemd systemd-sysv"
# How mmdebstrap builds it (the harness test builds a smaller one).
SYSTEST_MMDEBSTRAP_OPTIONS=(--variant=minbase)
SYSTEST_LAST_SAID=""

say() {
  SYSTEST_LAST_SAID=$*
  printf '%s\n' "systemd test: $*"
}

# Ends the test with a clear message and, with a container up, what the
# service manager and the journal say about the daemon's units.
fail() {
  printf '%s\n' "systemd test: FAIL: $*" >&2
  if [ -n "$SYSTEST_LEADER" ] && [ -d "/proc/$SYSTEST_LEADER" ]; then
    in_ct systemctl --no-pager --full status 'dorvaneserviced*' >&2 || true
    in_ct journalctl --no-pager -n 60 -u 'dorvaneserviced*' >&2 || true
  fi
  exit 1
}

require_root_and_tools() {
  [ "$(id -u)" -eq 0 ] || fail "must run as root (it boots a container with systemd-nspawn)"
  local tool
  for tool in systemd-nspawn mmdebstrap nsenter nc dpkg-deb cpack flock mount findmnt setpriv unshare; do
    command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/bootstrap.sh"
  done
}

# Runs "$@" until it succeeds, for at most $1 seconds; fails naming $2.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || fail "not within ${seconds}s: $what"
    sleep 0.2
  done
}

# The same package with a higher version, as a later build would be: $1 in,
# $2 out.
repack_as_newer() {
  local unpacked="$SYSTEST_SCRATCH/newer"
  dpkg-deb -R "$1" "$unpacked"
  sed -i 's/^Version: .*/&+systest1/' "$unpacked/DEBIAN/control"
  dpkg-deb -b "$unpacked" "$2" >/dev/null
}

# The package names of $1's Depends, first alternative each, one a line.
package_dependencies() {
  dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' | grep .
}

# The host's own apt sources as one-line entries, for mmdebstrap.
host_apt_sources() {
  apt-get indextargets --format 'deb $(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
    sort -u
}

# Sets SYSTEST_ROOTFS to the cached root file system for the packages of
# $1's Depends plus the base packages.
cached_rootfs() {
  cached_rootfs_of "$({ package_dependencies "$1"; printf '%s\n' $SYSTEST_BASE_PACKAGES; } | sort -u)"
}

# Sets SYSTEST_ROOTFS to the cached root file system of this machine's
# release with the packages $1 (one a line), building it once with
# mmdebstrap from the host's apt sources. Its folder name is a hash of the
# release and the package list. One build at a time: a second run waits
# for the first's.
cached_rootfs_of() {
  local codename packages=$1 key rootfs lock
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  key=$(printf '%s %s\n' "$codename" "$packages" | sha256sum | cut -c1-16)
  rootfs="$SYSTEST_CACHE/rootfs-$key"
  mkdir -p "$SYSTEST_CACHE"
  exec {lock}>"$SYSTEST_CACHE/lock"
  if ! flock --nonblock "$lock"; then
    say "waiting for another run's build of the root file system in $SYSTEST_CACHE" >&2
    flock "$lock"
  fi
  [ -d "$rootfs" ] || build_rootfs "$codename" "$packages" "$rootfs"
  exec {lock}>&-
  SYSTEST_ROOTFS=$rootfs
}

# Builds the root file system $3 of the release $1 with the packages $2 in
# $3.partial, renamed to $3 once complete. mmdebstrap runs with no terminal
# input, in mount and PID namespaces of its own, which end with it: its
# mounts in the new tree (proc, sys, dev/pts, dev/shm) never show on the
# machine, and it and everything it started die with the test, even when
# the test is killed alone (the parent death signal) or with its whole
# process group.
build_rootfs() {
  local codename=$1 packages=$2 rootfs=$3 status=0
  local partial=$rootfs.partial sources=$rootfs.sources.list log=$rootfs.log
  remove_leftover "$partial"
  host_apt_sources >"$sources"
  [ -s "$sources" ] || fail "no apt sources on this machine (apt-get indextargets lists none)"
  say "building the root file system $rootfs (once), packages:" $packages >&2
  setpriv --pdeathsig KILL unshare --mount --pid --fork --kill-child --mount-proc \
    mmdebstrap "${SYSTEST_MMDEBSTRAP_OPTIONS[@]}" --include="$(printf '%s' "$packages" | tr '\n' ,)" \
    "$codename" "$partial" "$sources" </dev/null >"$log" 2>&1 &
  SYSTEST_BUILD_PID=$!
  wait "$SYSTEST_BUILD_PID" || status=$?
  SYSTEST_BUILD_PID=""
  if [ "$status" -ne 0 ]; then
    rm -rf --one-file-system "$partial"
    fail "mmdebstrap could not build the root file system (status $status): $(last_error "$log") (all its messages: $log)"
  fi
  mv "$partial" "$rootfs"
}

# mmdebstrap's last error lines in the log $1 (its own "E:" lines, else
# the log's last line).
last_error() {
  local errors
  errors=$(grep '^E: ' "$1" | tail -n 3 | tr '\n' ' ')
  printf '%s' "${errors:-$(tail -n 1 "$1")}"
}

# The mount points at or below the folder $1 in this mount namespace,
# deepest first.
mounts_below() {
  findmnt -rn -o TARGET | awk -v dir="$1" '$0 == dir || index($0, dir "/") == 1' | sort -r
}

# Removes the folder $1 that a stopped build left, unmounting first
# whatever is still mounted in it (a build killed before mmdebstrap ran in
# namespaces of its own left proc, sys and the machine's own /dev/shm
# there): a removal never crosses a mount. Says what it found.
remove_leftover() {
  local dir=$1 mounts mount
  [ -e "$dir" ] || return 0
  mounts=$(mounts_below "$dir")
  if [ -n "$mounts" ]; then
    say "an earlier run that was stopped left $dir with mounts in it; unmounting" $mounts >&2
    for mount in $mounts; do
      umount "$mount" 2>/dev/null || umount --lazy "$mount" || true
    done
    mounts=$(mounts_below "$dir")
    [ -z "$mounts" ] || fail "cannot unmount, in $dir:" $mounts
  else
    say "removing $dir, left by an earlier run that was stopped" >&2
  fi
  rm -rf --one-file-system "$dir" || fail "cannot remove $dir"
}

# Boots a fresh overlay of the root file system $1 with systemd as PID 1,
# without network (unless SYSTEST_NETWORK says otherwise), and waits until
# its start-up has finished.
boot_container() {
  SYSTEST_SCRATCH=${SYSTEST_SCRATCH:-$(mktemp -d /tmp/dorvane-systest.XXXXXX)}
  mkdir -p "$SYSTEST_SCRATCH"/{upper,work,merged}
  mount -t overlay overlay \
    -o "lowerdir=$1,upperdir=$SYSTEST_SCRATCH/upper,workdir=$SYSTEST_SCRATCH/work" \
    "$SYSTEST_SCRATCH/merged" || fail "cannot mount an overlay on $1"
  SYSTEST_MERGED="$SYSTEST_SCRATCH/merged"
  make_own_cgroups
  # nspawn starts in the test's own cgroups (it puts the container below
  # them), so that two runs never share one and cleanup finds all of it.
  # nspawn and with it the container die with the test, however it ends.
  setsid sh -c 'for g in $1; do echo $$ >"$g/cgroup.procs"; done; shift; exec "$@"' sh \
    "$SYSTEST_CGROUPS" setpriv --pdeathsig KILL systemd-nspawn --quiet --boot "$SYSTEST_NETWORK" --register=no --keep-unit \
    --machine="$SYSTEST_MACHINE" --directory="$SYSTEST_MERGED" \
    </dev/null >"$SYSTEST_SCRATCH/console.log" 2>&1 &
  SYSTEST_NSPAWN_PID=$!
  wait_until 30 "the container's init started" container_leader_known
  # Asked again and again: until the container's manager listens, systemctl
  # fails at once instead of waiting.
  local deadline=$((SECONDS + 120))
  until system_started; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      # The scratch folder goes with the clean-up: show what the boot said.
      in_ct systemctl --no-pager list-jobs >&2 || true
      tail -n 40 "$SYSTEST_SCRATCH/console.log" >&2 || true
      fail "the container's systemd did not finish starting within 120s (its console is above)"
    fi
    sleep 0.2
  done
}

# A new cgroup below the test's own in each hierarchy that systemd uses:
# the unified one and, on a hybrid host, the named systemd one.
make_own_cgroups() {
  local unified=/sys/fs/cgroup named=""
  if [ "$(stat -fc %T /sys/fs/cgroup)" != cgroup2fs ]; then
    unified=/sys/fs/cgroup/unified
    named=/sys/fs/cgroup/systemd
  fi
  local mine
  mine="$unified$(sed -n 's/^0:://p' /proc/self/cgroup)/$SYSTEST_MACHINE"
  mkdir "$mine" || fail "cannot make the cgroup $mine"
  SYSTEST_CGROUPS=$mine
  if [ -n "$named" ]; then
    mine="$named$(sed -n 's/^[0-9]*:name=systemd://p' /proc/self/cgroup)/$SYSTEST_MACHINE"
    mkdir "$mine" || fail "cannot make the cgroup $mine"
    SYSTEST_CGROUPS="$SYSTEST_CGROUPS $mine"
  fi
}

# Ends whatever still runs in the test's cgroups, by pid, and removes them
# with the ones the container made inside.
remove_own_cgroups() {
  local top pid
  for top in $SYSTEST_CGROUPS; do
    [ -d "$top" ] || continue
    for pid in $(find "$top" -name cgroup.procs -exec cat {} + 2>/dev/null); do
      kill -KILL "$pid" 2>/dev/null || true
    done
    find "$top" -depth -type d -exec rmdir {} + 2>/dev/null ||
      { sleep 1; find "$top" -depth -type d -exec rmdir {} + 2>/dev/null; } ||
      say "could not remove the cgroup $top" >&2
  done
  SYSTEST_CGROUPS=""
}

container_leader_known() {
  SYSTEST_LEADER=$(cat "/proc/$SYSTEST_NSPAWN_PID/task/$SYSTEST_NSPAWN_PID/children" 2>/dev/null |
    awk '{print $1}')
  [ -n "$SYSTEST_LEADER" ] && [ "$(cat "/proc/$SYSTEST_LEADER/comm" 2>/dev/null)" = systemd ]
}

# True once the container's start-up has finished. "degraded" also counts:
# a unit of the base system may fail in a container.
system_started() {
  in_ct systemctl is-system-running 2>/dev/null | grep -qxE 'running|degraded'
}

# Runs a command inside the container, with a clean environment.
in_ct() {
  nsenter --target "$SYSTEST_LEADER" --all -- \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}

# Writes standard input to the file $1 in the container, root-owned, mode $2.
put_file() {
  in_ct sh -c "cat >'$1' && chmod $2 '$1'"
}

# Sends the request lines $2... to port $1 inside the container's network
# and prints the replies (the host's nc in the container's namespace).
ask() {
  local port=$1
  shift
  printf '%s\n' "$@" QUIT | nsenter --target "$SYSTEST_LEADER" --net -- nc -w 5 127.0.0.1 "$port"
}

unit_property() { in_ct systemctl show --property="$2" --value "$1"; }

# Tells the load clients (tests/system/pool_client.sh) that watch the stop
# file $1 to stop, and waits for them: the pids after it, children of this
# shell.
stop_pool_clients() {
  local stop=$1 pid
  shift
  touch "$stop"
  for pid in "$@"; do wait "$pid" || true; done
  rm -f "$stop"
}

# Runs the test again as the one process of a mount namespace of its own
# (unless it is that already), so that what it mounts (the container's
# overlay) goes with it however it ends. $1 is the test's path, then its
# arguments.
systest_own_mount_namespace() {
  [ -z "${SYSTEST_OWN_MOUNTS:-}" ] || return 0
  local test=$1
  shift
  SYSTEST_OWN_MOUNTS=1 exec unshare --mount --propagation private -- "$test" "$@"
}

# The test's traps: the clean-up on every exit; SIGTERM (as a time limit
# sends it), SIGINT and SIGHUP end it with a line saying where it was.
systest_traps() {
  trap systest_cleanup EXIT
  trap 'systest_stopped TERM' TERM
  trap 'systest_stopped INT' INT
  trap 'systest_stopped HUP' HUP
}

systest_stopped() {
  trap - TERM INT HUP
  fail "stopped by SIG$1; the last step it reported: ${SYSTEST_LAST_SAID:-none yet}"
}

# Ends a running root file system build, powers the container off (or
# ends nspawn and its init by pid), removes the cgroups, unmounts and
# removes the scratch folder. Safe to call more than once.
systest_cleanup() {
  if [ -n "$SYSTEST_BUILD_PID" ]; then
    # Its child, mmdebstrap, and all it started die with it.
    kill -KILL "$SYSTEST_BUILD_PID" 2>/dev/null || true
    wait "$SYSTEST_BUILD_PID" 2>/dev/null || true
    SYSTEST_BUILD_PID=""
  fi
  if [ -n "$SYSTEST_NSPAWN_PID" ] && kill -0 "$SYSTEST_NSPAWN_PID" 2>/dev/null; then
    kill -TERM "$SYSTEST_NSPAWN_PID" 2>/dev/null || true
    local i
    for i in $(seq 1 75); do
      kill -0 "$SYSTEST_NSPAWN_PID" 2>/dev/null || break
      sleep 0.2
    done
    if kill -0 "$SYSTEST_NSPAWN_PID" 2>/dev/null; then
      [ -n "$SYSTEST_LEADER" ] && kill -KILL "$SYSTEST_LEADER" 2>/dev/null
      kill -KILL "$SYSTEST_NSPAWN_PID" 2>/dev/null || true
    fi
    wait "$SYSTEST_NSPAWN_PID" 2>/dev/null || true
  fi
  SYSTEST_NSPAWN_PID=""
  SYSTEST_LEADER=""
  remove_own_cgroups
  if [ -n "$SYSTEST_MERGED" ] && mountpoint -q "$SYSTEST_MERGED"; then
    umount "$SYSTEST_MERGED" 2>/dev/null || umount --lazy "$SYSTEST_MERGED"
  fi
  SYSTEST_MERGED=""
  if [ -n "$SYSTEST_SCRATCH" ]; then
    rm -rf --one-file-system "$SYSTEST_SCRATCH"
    SYSTEST_SCRATCH=""
  fi
}
