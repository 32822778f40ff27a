# Shell functions of the system test under a real systemd (systemd_test.sh):
# building the package, a cached Debian root file system, one booted
# container and the ways to reach into it. Sourced, not run. Everything the
# functions start is recorded in the SYSTEST_* variables, which
# systest_cleanup ends and removes whatever happened.

SYSTEST_CACHE=${DORVANE_SYSTEST_CACHE:-/var/cache/dorvane-systest}
SYSTEST_SCRATCH=""
SYSTEST_NSPAWN_PID=""
SYSTEST_LEADER=""
SYSTEST_MERGED=""
SYSTEST_CGROUPS=""
# Packages of the root file system besides the package's own dependencies.
SYSTEST_BASE_PACKAGES="systemd systemd-sysv"

say() { printf '%s\n' "systemd test: $*"; }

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
  for tool in systemd-nspawn mmdebstrap nsenter nc dpkg-deb cpack flock mount; do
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

# Builds the tree's package in $1 (release build, no tests) and prints its path.
build_package() {
  local build_dir=$1
  mkdir -p "$(dirname "$build_dir")"
  cmake --preset release -B "$build_dir" -DDORVANE_BUILD_TESTS=OFF -DDORVANE_BUILD_BENCH=OFF \
    >"$build_dir.log" 2>&1 || fail "configure failed, see $build_dir.log"
  cmake --build "$build_dir" -j "$(nproc)" >>"$build_dir.log" 2>&1 ||
    fail "build failed, see $build_dir.log"
  rm -f "$build_dir"/*.deb
  (cd "$build_dir" && cpack -G DEB) >>"$build_dir.log" 2>&1 || fail "cpack failed, see $build_dir.log"
  ls "$build_dir"/dorvaneserviced_*.deb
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

# Prints the cached root file system for the packages of $1's Depends plus
# the base packages, building it once with mmdebstrap from the host's apt
# sources. Its folder name is a hash of the release and the package list.
cached_rootfs() {
  local codename packages key rootfs
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  packages=$({ package_dependencies "$1"; printf '%s\n' $SYSTEST_BASE_PACKAGES; } | sort -u)
  key=$(printf '%s %s\n' "$codename" "$packages" | sha256sum | cut -c1-16)
  rootfs="$SYSTEST_CACHE/rootfs-$key"
  mkdir -p "$SYSTEST_CACHE"
  (
    flock 9
    [ -d "$rootfs" ] && exit 0
    local sources="$SYSTEST_CACHE/sources-$key.list" partial="$rootfs.partial"
    host_apt_sources >"$sources"
    [ -s "$sources" ] || fail "no apt sources on this machine (apt-get indextargets lists none)"
    rm -rf "$partial"
    say "building the root file system $rootfs (once), packages:" $packages >&2
    mmdebstrap --variant=minbase --include="$(printf '%s' "$packages" | tr '\n' ,)" \
      "$codename" "$partial" "$sources" >"$rootfs.log" 2>&1 || {
      rm -rf "$partial"
      fail "mmdebstrap could not build the root file system (is the package archive reachable?), see $rootfs.log"
    }
    mv "$partial" "$rootfs"
  ) 9>"$SYSTEST_CACHE/lock" || exit 1
  echo "$rootfs"
}

# Boots a fresh overlay of the root file system $1 with systemd as PID 1,
# without network, and waits until its start-up has finished.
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
  setsid sh -c 'for g in $1; do echo $$ >"$g/cgroup.procs"; done; shift; exec "$@"' sh \
    "$SYSTEST_CGROUPS" systemd-nspawn --quiet --boot --private-network --register=no --keep-unit \
    --machine="dorvane-systest-$$" --directory="$SYSTEST_MERGED" \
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
  mine="$unified$(sed -n 's/^0:://p' /proc/self/cgroup)/dorvane-systest-$$"
  mkdir "$mine" || fail "cannot make the cgroup $mine"
  SYSTEST_CGROUPS=$mine
  if [ -n "$named" ]; then
    mine="$named$(sed -n 's/^[0-9]*:name=systemd://p' /proc/self/cgroup)/dorvane-systest-$$"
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

# Powers the container off (or ends nspawn and its init by pid), removes
# the cgroups, unmounts and removes the scratch folder. Safe to call more
# than once.
systest_cleanup() {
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
    rm -rf "$SYSTEST_SCRATCH"
    SYSTEST_SCRATCH=""
  fi
}
