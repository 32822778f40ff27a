#!/usr/bin/env bash
# The package under a real systemd, as an operator meets it: builds the .deb
# from this tree, boots a fresh copy of a cached minimal Debian root file
# system (systemd as PID 1, no network) and checks installation, readiness,
# the sandbox and its limits, failed starts, their priority in the journal
# and the restart policy, many restarts in a row, SIGHUP, a prompt stop,
# template instances, upgrade, removal and purge. Root only; leaves nothing
# behind.
#   tests/system/systemd_test.sh [build-dir]     (default build/systest)
# DORVANE_SYSTEST_CACHE names the cache folder (default /var/cache/dorvane-systest).
set -euo pipefail
SELF=$(realpath "$0")
cd "$(dirname "$0")/../.."
. scripts/lib.sh
. tests/system/systemd_lib.sh
. tests/system/systemd_pool.sh
# Nothing it runs reads the terminal; its mounts live in mount namespaces of
# its own and the container dies with it, however the test ends.
exec </dev/null

BUILD_DIR=${1:-build/systest}
MAX_EXPOSURE=1.5
MAIN=dorvaneserviced.service
LOG_DIR=/var/log/dorvaneserver
MAIN_LOG=$LOG_DIR/dorvaneserviced.log
OLDER_LINE="a line of an older version, written as root"

# --- helpers for the checks -------------------------------------------------

PASSED=0
ok() {
  PASSED=$((PASSED + 1))
  say "ok - $*"
}

first_reply() { ask "$1" "$2" 2>/dev/null | head -n 1; }

replies() { [ "$(first_reply "$1" "$2")" = "$3" ]; }

expect_reply() {
  replies "$1" "$2" "$3" || fail "$2 on port $1 answered '$(first_reply "$1" "$2")', expected '$3'"
}

file_has() { in_ct grep -qF -- "$2" "$1"; }

# grep reads the whole journal: with -q it could end the pipe early.
journal_has() { in_ct journalctl --no-pager -o cat -u "$1" | grep -F -- "$2" >/dev/null; }

unit_state_is() { [ "$(unit_property "$1" ActiveState)" = "$2" ]; }

# The unit's main process runs as a user other than root, with no
# capability at all.
expect_unprivileged() {
  local pid status
  pid=$(unit_property "$1" MainPID)
  status=$(in_ct cat "/proc/$pid/status")
  echo "$status" | awk '/^Uid:/ { exit !($2 != 0 && $3 != 0) }' || fail "$1 runs as root"
  local cap
  for cap in CapInh CapPrm CapEff CapBnd CapAmb; do
    echo "$status" | grep -qx "$cap:[[:space:]]*0000000000000000" || fail "$1 holds capabilities ($cap)"
  done
}

# Prints the unit's exposure level and checks that it is at most MAX_EXPOSURE.
expect_low_exposure() {
  local level
  level=$(in_ct systemd-analyze security --no-pager "$1" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  [ -n "$level" ] || fail "systemd-analyze security gave no level for $1"
  say "exposure level of $1: $level"
  awk -v l="$level" -v max="$MAX_EXPOSURE" 'BEGIN { exit !(l <= max) }' ||
    fail "$1 has exposure $level, more than $MAX_EXPOSURE"
}

microseconds() { in_ct systemd-analyze timespan "$1" | awk '/μs:/ { print $2 }'; }

# The wall clock in ms.
now_ms() {
  local t=$EPOCHREALTIME
  t=${t//[.,]/}
  echo $((t / 1000))
}

# A runtime drop-in that retries a failed start after 1 s, without the wait
# of ExecStopPost, and gives up after three starts, so that the test sees the
# retries and their end in seconds (the shipped unit retries every 10 s for
# good); removed again by drop_fast_retry.
use_fast_retry() {
  in_ct mkdir -p /run/systemd/system/$MAIN.d
  printf '[Unit]\nStartLimitIntervalSec=60\nStartLimitBurst=3\n[Service]\nRestartSec=1\nExecStopPost=\n' |
    put_file /run/systemd/system/$MAIN.d/fast-retry.conf 0644
  in_ct systemctl daemon-reload
}

drop_fast_retry() {
  in_ct rm -rf /run/systemd/system/$MAIN.d
  in_ct systemctl daemon-reload
  in_ct systemctl reset-failed $MAIN
}

# Starts the main unit while its start must fail: systemctl start reports
# the failure, then the restart policy retries and gives up at the start
# limit, the last run having ended with status 1.
expect_given_up() {
  local why=$1
  ! in_ct systemctl start $MAIN >/dev/null 2>&1 || fail "systemctl start succeeded ($why)"
  # While it retries the unit is "activating"; "failed" comes only at the end.
  wait_until 60 "$MAIN gives up ($why)" unit_state_is $MAIN failed
  journal_has $MAIN "Start request repeated too quickly" ||
    fail "$MAIN failed before its start limit ($why)"
  [ "$(unit_property $MAIN ExecMainStatus)" = 1 ] ||
    fail "$MAIN ended with status $(unit_property $MAIN ExecMainStatus), expected 1 ($why)"
  local restarts
  restarts=$(unit_property $MAIN NRestarts)
  [ "$restarts" -ge 2 ] || fail "$MAIN was retried $restarts times ($why)"
  ok "$why: failed with status 1, retried $restarts times, then given up"
}

# The journal holds line $1 of the main unit at priority err or above.
expect_error_priority() {
  in_ct journalctl --no-pager -o cat -p err -u $MAIN | grep -F -- "$1" >/dev/null ||
    fail "journalctl -p err lacks '$1'; the unit's lines with their priorities: $(in_ct journalctl \
      --no-pager -o verbose -u $MAIN --output-fields=PRIORITY,MESSAGE | grep -E 'PRIORITY|MESSAGE' | tail -n 20)"
}

# Writes the settings and log rules of instance $1: port $2, threads $3, a
# log file of its own limited to $4 bytes.
write_instance() {
  local name=$1 port=$2 threads=$3 limit=$4
  printf '[default]\nport = %s\nthreads = %s\n' "$port" "$threads" |
    put_file "/etc/dorvaneserver/$name.ini" 0644
  printf 'DORVANESRV ; INFO ; SIMPLE ; [STDOUT],%s/%s.log ; 0,%s\n' "$LOG_DIR" "$name" "$limit" |
    put_file "/etc/dorvaneserver/$name.ylog.cfg" 0644
}

# --- the checks, in the order an operator meets them ------------------------

check_install() {
  # What an older version, run as root, left: root-owned log files, one of
  # them (eu2's, see check_instances) close to its size limit.
  in_ct mkdir -p $LOG_DIR
  echo "$OLDER_LINE" | put_file $MAIN_LOG 0644
  head -c 900 /dev/zero | tr '\0' x | put_file $LOG_DIR/eu2.log 0644
  # As the reference says: apt installs the package's dependencies (here all
  # present, so it works offline), which dpkg -i would not.
  in_ct env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    /root/current.deb >"$SYSTEST_SCRATCH/dpkg-install.log" 2>&1 ||
    fail "apt-get install ./….deb failed offline: $(cat "$SYSTEST_SCRATCH/dpkg-install.log")"
  [ "$(in_ct systemctl is-enabled $MAIN)" = enabled ] || fail "$MAIN is not enabled after installing"
  unit_state_is $MAIN active || fail "$MAIN is not running after installing"
  in_ct cmp -s /opt/dorvaneserver/dorvane.ini /usr/share/dorvaneserver/dorvane.ini ||
    fail "the sample settings were not copied to /opt/dorvaneserver/dorvane.ini"
  [ "$(in_ct cat /proc/sys/net/ipv4/ip_local_reserved_ports)" = 51000 ] ||
    fail "port 51000 is not reserved from the ephemeral range"
  ok "apt-get install of the .deb offline: enabled and started, settings in place, port 51000 reserved"
}

check_start_waits_until_listening() {
  in_ct systemctl stop $MAIN
  in_ct systemctl start $MAIN || fail "systemctl start $MAIN failed"
  # No retry: systemctl start returns only once the daemon said it listens.
  expect_reply 51000 PING PONG
  [ "$(unit_property $MAIN StatusText)" = "Listening on port 51000" ] ||
    fail "status text is '$(unit_property $MAIN StatusText)'"
  expect_reply 51000 INFO "port=51000 conns=64 threads=1 queue=10 timeout=0"
  ok "systemctl start returns once listening: PONG, INFO of the installed settings"
}

check_settings_follow_the_ini() {
  in_ct sed -i 's/^threads = .*/threads = 3/; s/^connections = .*/connections = 2/' \
    /opt/dorvaneserver/dorvane.ini
  in_ct systemctl restart $MAIN
  expect_reply 51000 INFO "port=51000 conns=2 threads=3 queue=10 timeout=0"
  ok "INFO shows the edited /opt/dorvaneserver/dorvane.ini after a restart"
}

check_log_and_journal() {
  wait_until 10 "the start's lines in $MAIN_LOG" file_has $MAIN_LOG "port            : 51000"
  file_has $MAIN_LOG "Start parser file : /opt/dorvaneserver/dorvane.ini" ||
    fail "$MAIN_LOG lacks the start's lines"
  file_has $MAIN_LOG "$OLDER_LINE" || fail "the older root-owned lines of $MAIN_LOG were lost"
  wait_until 10 "the console lines in the journal" journal_has $MAIN "Start parser file : "
  ok "the log file holds the older lines and the start's; the journal the console lines"
}

check_least_privilege() {
  expect_unprivileged $MAIN
  local owner
  owner=$(in_ct stat -c %u "$(in_ct readlink -f $MAIN_LOG)")
  [ "$owner" != 0 ] || fail "$MAIN_LOG is still owned by root"
  expect_low_exposure $MAIN
  expect_descriptor_limit $MAIN
  ok "unprivileged user without capabilities, owns the older log file, the unit's descriptor limit"
}

# The unit asks for 65536 descriptors (soft) and 524288 (hard); the daemon
# gets them as far as the container's own hard limit lets systemd give them.
expect_descriptor_limit() {
  [ "$(unit_property "$1" LimitNOFILESoft)" = 65536 ] && [ "$(unit_property "$1" LimitNOFILE)" = 524288 ] ||
    fail "$1 sets LimitNOFILE=$(unit_property "$1" LimitNOFILESoft):$(unit_property "$1" LimitNOFILE)"
  local ceiling soft
  ceiling=$(in_ct awk '/^Max open files/ { print $5 }' /proc/1/limits)
  soft=$(in_ct awk '/^Max open files/ { print $4 }' "/proc/$(unit_property "$1" MainPID)/limits")
  [ "$soft" -ge $((ceiling < 65536 ? ceiling : 65536)) ] ||
    fail "$1 runs with $soft descriptors (the container allows $ceiling)"
}

# A dead daemon is restarted within 3 s and a failed start is retried
# slowly (check_crash_restart, check_failing_start_retried_slowly), for as
# long as it fails; no start limit counts the manual starts; a stop gets more
# time than the daemon's drain (5 s) and reaches the daemon alone.
check_restart_and_stop_policy() {
  local restart stop_timeout
  restart=$(microseconds "$(unit_property $MAIN RestartUSec)")
  stop_timeout=$(microseconds "$(unit_property $MAIN TimeoutStopUSec)")
  [ "$(unit_property $MAIN Restart)" = on-failure ] ||
    fail "Restart is $(unit_property $MAIN Restart), not on-failure"
  [ "$restart" -le 3000000 ] || fail "a dead daemon waits $((restart / 1000000))s for its restart"
  [ "$(unit_property $MAIN StartLimitIntervalUSec)" = 0 ] ||
    fail "a start limit of $(unit_property $MAIN StartLimitBurst) in $(unit_property $MAIN StartLimitIntervalUSec) counts manual starts too"
  [ "$stop_timeout" -gt 5000000 ] || fail "TimeoutStopSec $((stop_timeout / 1000000))s cuts the drain short"
  [ "$(unit_property $MAIN KillMode)" = mixed ] || fail "KillMode is $(unit_property $MAIN KillMode)"
  ok "restarts after $((restart / 1000000))s without a start limit; $((stop_timeout / 1000000))s to stop, SIGTERM to the daemon alone"
}

check_many_restarts() {
  local n
  for n in $(seq 20); do
    in_ct systemctl restart $MAIN || fail "restart $n of 20 was refused"
  done
  unit_state_is $MAIN active || fail "$MAIN is $(unit_property $MAIN ActiveState) after 20 restarts"
  expect_reply 51000 PING PONG
  ok "20 restarts in a row, each ready"
}

# systemd would count an end by SIGHUP as clean and not restart the unit:
# the daemon must not end.
check_sighup_keeps_it_serving() {
  local pid
  pid=$(unit_property $MAIN MainPID)
  in_ct systemctl kill -s HUP $MAIN
  expect_reply 51000 PING PONG
  unit_state_is $MAIN active || fail "$MAIN is $(unit_property $MAIN ActiveState) after SIGHUP"
  [ "$(unit_property $MAIN MainPID)" = "$pid" ] || fail "SIGHUP ended the daemon ($pid)"
  ok "SIGHUP leaves the daemon serving"
}

# SIGKILL, as a crash would: the unit is back, serving, within 3 s.
check_crash_restart() {
  local pid begin took
  pid=$(unit_property $MAIN MainPID)
  begin=$(now_ms)
  in_ct systemctl kill --kill-who=main -s KILL $MAIN
  wait_until 10 "$MAIN serves again after SIGKILL" eval \
    '[ "$(unit_property $MAIN MainPID)" != "$pid" ] && replies 51000 PING PONG'
  took=$(($(now_ms) - begin))
  [ "$took" -le 3000 ] || fail "PONG came back ${took} ms after SIGKILL"
  ok "SIGKILL: restarted and serving again after ${took} ms"
}

# With the shipped settings a start that fails is tried again 10 s later,
# not sooner, and comes up by itself once the port is free.
check_failing_start_retried_slowly() {
  in_ct systemctl stop $MAIN
  in_ct systemd-run --quiet --unit=slow-port-holder /usr/bin/dorvaneserviced -p 51000
  wait_until 10 "the port holder listens" replies 51000 PING PONG
  local begin took
  begin=$(now_ms)
  ! in_ct systemctl start $MAIN >/dev/null 2>&1 || fail "systemctl start succeeded with the port taken"
  in_ct systemctl stop slow-port-holder
  wait_until 20 "$MAIN retried once the port is free" unit_state_is $MAIN active
  took=$(($(now_ms) - begin))
  [ "$took" -ge 9500 ] || fail "the failed start was tried again after ${took} ms"
  expect_reply 51000 PING PONG
  ok "a failed start is tried again after ${took} ms, and serves once the port is free"
}

check_failed_starts() {
  in_ct systemctl stop $MAIN
  use_fast_retry
  in_ct systemd-run --quiet --unit=port-holder /usr/bin/dorvaneserviced -p 51000
  wait_until 10 "the port holder listens" replies 51000 PING PONG
  expect_given_up "port taken"
  journal_has $MAIN "start failed" || fail "the journal does not say why the start failed"

  # The port frees up while the unit retries: it comes up by itself.
  in_ct systemctl reset-failed $MAIN
  in_ct systemctl start --no-block $MAIN
  wait_until 10 "a retry of $MAIN" eval '[ "$(unit_property $MAIN NRestarts)" -ge 1 ]'
  in_ct systemctl stop port-holder
  wait_until 20 "$MAIN up once the port is free" unit_state_is $MAIN active
  expect_reply 51000 PING PONG
  ok "port taken, then freed: the restart policy brings the unit up"

  in_ct systemctl stop $MAIN
  in_ct systemctl reset-failed $MAIN
  in_ct chmod 0600 /opt/dorvaneserver/dorvane.ini
  expect_given_up "INI file unreadable"
  journal_has $MAIN "Error to open file /opt/dorvaneserver/dorvane.ini" ||
    fail "the journal does not name the unreadable INI file"
  expect_error_priority "Error to open file /opt/dorvaneserver/dorvane.ini"
  expect_error_priority "dorvaneserviced: start failed: cannot read the INI file"
  ok "journalctl -p err shows the CRITICAL line and why the start failed"
  in_ct chmod 0644 /opt/dorvaneserver/dorvane.ini
  drop_fast_retry
}

# Right after a start, as an idle daemon: the stop is prompt and clean, and
# every start line is in the log file by then.
check_stop() {
  in_ct rm -f $MAIN_LOG
  in_ct systemctl start $MAIN
  local begin took
  begin=$(now_ms)
  in_ct systemctl stop $MAIN
  took=$(($(now_ms) - begin))
  [ "$took" -le 1000 ] || fail "systemctl stop took ${took} ms"
  unit_state_is $MAIN inactive || fail "$MAIN is $(unit_property $MAIN ActiveState) after stop"
  [ "$(unit_property $MAIN Result)" = success ] || fail "$MAIN stopped with $(unit_property $MAIN Result)"
  file_has $MAIN_LOG "port            : 51000" || fail "$MAIN_LOG lacks the start's lines after the stop"
  ! ask 51000 PING >/dev/null 2>&1 || fail "port 51000 still answers after stop"
  ok "systemctl stop of an idle daemon in ${took} ms: inactive, the start's lines in $MAIN_LOG"
}

check_instances() {
  write_instance eu1 51101 2 10M
  # eu2 rotates at 1000 bytes: its older file, 900 bytes, passes that limit.
  write_instance eu2 51102 3 1000
  in_ct systemctl --quiet enable --now dorvaneserviced@eu1 dorvaneserviced@eu2 ||
    fail "the instances did not start"
  expect_reply 51101 INFO "port=51101 conns=1 threads=2 queue=10 timeout=0"
  expect_reply 51102 INFO "port=51102 conns=1 threads=3 queue=10 timeout=0"
  wait_until 10 "eu1's lines in its log file" file_has $LOG_DIR/eu1.log "port            : 51101"
  wait_until 10 "eu2's lines in its log file" file_has $LOG_DIR/eu2.log "port            : 51102"
  # By the port line only: a time stamp's digits may hold the port number.
  ! file_has $LOG_DIR/eu1.log "port            : 51102" || fail "eu1's log file holds eu2's lines"
  ! file_has $LOG_DIR/eu2.log "port            : 51101" || fail "eu2's log file holds eu1's lines"
  ! file_has $MAIN_LOG "port            : 5110" || fail "$MAIN_LOG holds an instance's lines"
  wait_until 10 "eu2's older file rotated" file_has $LOG_DIR/eu2.log.bkp xxxxxxxxxx
  expect_unprivileged dorvaneserviced@eu1.service
  expect_low_exposure dorvaneserviced@eu1.service
  ok "instances eu1 and eu2: own settings, own log files, eu2's older file rotated"
}

check_upgrade_restarts() {
  in_ct systemctl start $MAIN
  local main_before eu1_before
  main_before=$(unit_property $MAIN MainPID)
  eu1_before=$(unit_property dorvaneserviced@eu1 MainPID)
  in_ct dpkg -i /root/newer.deb >"$SYSTEST_SCRATCH/dpkg-upgrade.log" 2>&1 ||
    fail "the upgrade failed: $(cat "$SYSTEST_SCRATCH/dpkg-upgrade.log")"
  unit_state_is $MAIN active || fail "$MAIN is not running after the upgrade"
  [ "$(unit_property $MAIN MainPID)" != "$main_before" ] || fail "the upgrade did not restart $MAIN"
  [ "$(unit_property dorvaneserviced@eu1 MainPID)" != "$eu1_before" ] ||
    fail "the upgrade did not restart dorvaneserviced@eu1"
  expect_reply 51000 PING PONG
  expect_reply 51101 PING PONG
  ok "an upgrade restarts the running daemon and its instances"
}

check_remove_and_purge() {
  in_ct dpkg -r dorvaneserviced >/dev/null 2>&1 || fail "dpkg -r failed"
  unit_state_is $MAIN inactive || fail "$MAIN still runs after dpkg -r"
  unit_state_is dorvaneserviced@eu1.service inactive || fail "eu1 still runs after dpkg -r"
  ! in_ct test -e /usr/bin/dorvaneserviced || fail "the daemon is still installed after dpkg -r"
  in_ct test -f /etc/dorvaneserver/ylog.cfg || fail "dpkg -r removed /etc/dorvaneserver/ylog.cfg"
  in_ct test -f /opt/dorvaneserver/dorvane.ini || fail "dpkg -r removed the settings"
  ok "dpkg -r stops and removes the service, keeps its configuration"

  in_ct dpkg --purge dorvaneserviced >/dev/null 2>&1 || fail "dpkg --purge failed"
  local gone
  for gone in /etc/dorvaneserver/ylog.cfg /opt/dorvaneserver /etc/systemd/system/$MAIN \
    /etc/systemd/system/multi-user.target.wants/$MAIN \
    /etc/systemd/system/multi-user.target.wants/dorvaneserviced@eu1.service \
    /var/lib/systemd/deb-systemd-helper-enabled/$MAIN.dsh-also \
    /var/lib/systemd/deb-systemd-helper-masked/$MAIN; do
    ! in_ct test -e "$gone" || fail "dpkg --purge left $gone"
  done
  file_has $MAIN_LOG "port            : 51000" || fail "dpkg --purge removed the log files"
  ok "dpkg --purge removes settings, rules and the enablement of unit and instances; log files stay"
}

# --- the run -------------------------------------------------------------------

require_root_and_tools
systest_own_mount_namespace "$SELF" "$@"
systest_traps
started=$SECONDS

say "building the package in $BUILD_DIR"
deb=$(release_package "$BUILD_DIR") || fail "no package to test"
cached_rootfs "$deb"
rootfs=$SYSTEST_ROOTFS
SYSTEST_SCRATCH=$(mktemp -d /tmp/dorvane-systest.XXXXXX)
repack_as_newer "$deb" "$SYSTEST_SCRATCH/newer.deb"
repack_with_version_suffix "$deb" "$SYSTEST_SCRATCH/newer2.deb" +systest2
say "booting a fresh copy of $rootfs"
boot_container "$rootfs"
cp "$deb" "$SYSTEST_MERGED/root/current.deb"
cp "$SYSTEST_SCRATCH/newer.deb" "$SYSTEST_MERGED/root/newer.deb"
cp "$SYSTEST_SCRATCH/newer2.deb" "$SYSTEST_MERGED/root/newer2.deb"

check_install
check_start_waits_until_listening
check_settings_follow_the_ini
check_log_and_journal
check_least_privilege
check_restart_and_stop_policy
check_many_restarts
check_sighup_keeps_it_serving
check_crash_restart
check_failing_start_retried_slowly
check_failed_starts
check_stop
check_instances
check_upgrade_restarts
check_pool_setup
check_upgrade_one_at_a_time
check_rolling_restart_one_connection_per_request
check_rolling_restart_kept_connections
check_remove_and_purge

say "all checks passed in $((SECONDS - started))s"
echo "systemd: $PASSED passed, 0 failed"
