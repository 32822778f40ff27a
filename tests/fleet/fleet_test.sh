#!/usr/bin/env bash
# A pool across machines, as users run it once one machine is not enough:
# three service hosts (booted containers of the system test's cached root
# file system with the built .deb installed by apt), a balancer host running
# HAProxy with the package's sample configuration (only its server
# addresses changed) and a client host sending load, each host with an
# address of its own on a bridge in the test's own network namespace. Under
# load from clients with a connection per request and clients that keep
# theirs, it measures and prints, for each scenario, the failed requests by
# kind of client, how long the balancer took to take a failed host out and
# to bring it back, and p50/p99 of the requests answered:
#   1 a rolling upgrade, host by host, with the package's
#     dorvane-rolling-restart: no request with a connection of its own fails;
#   2 a host cut off by a partition, then healed: out of the pool within
#     FLEET_OUT_LIMIT_MS, and no more requests failed than were in flight
#     to it;
#   3 a host powered off (link dead, container killed);
#   4 a host's link delayed 50 ms, give or take 10 ms, each way.
# Root only; leaves nothing behind, whatever happens.
#   tests/fleet/fleet_test.sh [build-dir]     (default build/systest)
set -euo pipefail
SELF=$(realpath "$0")
cd "$(dirname "$0")/../.."
. scripts/lib.sh
. tests/system/systemd_lib.sh
. tests/fleet/fleet_net.sh
# Nothing it runs reads the terminal; its mounts (the hosts' overlays, the
# network namespaces' names) live in a mount namespace of its own.
exec </dev/null
systest_own_mount_namespace "$SELF" "$@"

BUILD_DIR=${1:-build/systest}
# The same root file system as the system test's pool checks.
SYSTEST_BASE_PACKAGES="$SYSTEST_BASE_PACKAGES haproxy socat"
POOL_CLIENT=$(pwd)/tests/system/pool_client.sh
SERVICE_HOSTS="h1 h2 h3"
declare -A ADDRESS=([h1]=198.51.100.11 [h2]=198.51.100.12 [h3]=198.51.100.13
  [lb]=198.51.100.2 [client]=198.51.100.3)
declare -A SERVER=([h1]=dorvane1 [h2]=dorvane2 [h3]=dorvane3)
FRONTEND=${ADDRESS[lb]}:31000
ONCE_CLIENTS=4
KEEP_CLIENTS=4
# How long each request holds its worker.
WORK_MS=200
THREADS=8
DRAIN_LIMIT=2
# The longest time from a partition to the host's take-out that the
# operator's reference states for the sample's settings.
FLEET_OUT_LIMIT_MS=4000
DELAY_MS=50
DELAY_JITTER_MS=10
# Requests answered before and during a phase whose latencies are compared.
PHASE_REQUESTS=60

say() { printf '%s\n' "fleet test: $*"; }

fail() {
  printf '%s\n' "fleet test: FAIL: $*" >&2
  show_state >&2 || true
  exit 1
}

FAILURES=""
# An assertion of a scenario that failed: the other scenarios still run and
# print their figures, and the test fails at the end.
failed_check() {
  say "FAILED: $*" >&2
  FAILURES="$FAILURES
  $*"
}

now_ms() {
  local t=${EPOCHREALTIME//[.,]/}
  echo $((t / 1000))
}

# --- hosts: one booted container each, the lib's SYSTEST_* saved per host ---

declare -A HOST_SCRATCH HOST_NSPAWN HOST_LEADER HOST_MERGED HOST_CGROUPS
BOOTED=""

save_host() {
  HOST_SCRATCH[$1]=$SYSTEST_SCRATCH HOST_NSPAWN[$1]=$SYSTEST_NSPAWN_PID
  HOST_LEADER[$1]=$SYSTEST_LEADER HOST_MERGED[$1]=$SYSTEST_MERGED HOST_CGROUPS[$1]=$SYSTEST_CGROUPS
}

use_host() {
  SYSTEST_SCRATCH=${HOST_SCRATCH[$1]:-} SYSTEST_NSPAWN_PID=${HOST_NSPAWN[$1]:-}
  SYSTEST_LEADER=${HOST_LEADER[$1]:-} SYSTEST_MERGED=${HOST_MERGED[$1]:-}
  SYSTEST_CGROUPS=${HOST_CGROUPS[$1]:-}
}

# Boots host $1's container in the host's network namespace.
boot_host() {
  local host=$1
  use_host "$host"
  BOOTED="$BOOTED $host"
  SYSTEST_SCRATCH="$FLEET_DIR/$host"
  SYSTEST_MACHINE="$NET_PREFIX-$host"
  SYSTEST_NETWORK="--network-namespace-path=/run/netns/$(host_netns "$host")"
  boot_container "$ROOTFS"
  save_host "$host"
}

# Runs a command inside host $1's container.
on() {
  local host=$1
  shift
  SYSTEST_LEADER=${HOST_LEADER[$host]} in_ct "$@"
}

put_file_on() {
  local host=$1
  shift
  SYSTEST_LEADER=${HOST_LEADER[$host]} put_file "$@"
}

main_pid() { on "$1" systemctl show --property=MainPID --value dorvaneserviced.service; }

package_version() { on "$1" dpkg-query -W -f '${Version}' dorvaneserviced; }

# --- the balancer, through HAProxy's runtime socket in its container --------

lb_socket() { echo "/proc/${HOST_LEADER[lb]}/root/run/haproxy/admin.sock"; }

balancer() { printf '%s\n' "$1" | socat -t 5 - "UNIX-CONNECT:$(lb_socket)"; }

# The operational state of server $1 (2 up, 0 down).
server_state() { balancer "show servers state dorvane_pool" | awk -v s="$1" '$4 == s { print $6 }'; }

# Field $2 of server $1's row in "show stat" (5 its open sessions, 8 all so far).
server_stat() {
  balancer "show stat" | awk -F, -v s="$1" -v f="$2" '$1 == "dorvane_pool" && $2 == s { print $f }'
}

servers_up() {
  local host
  for host in $SERVICE_HOSTS; do [ "$(server_state "${SERVER[$host]}")" = 2 ] || return 1; done
}

# Waits until server $1 is in state $2, for at most $3 s; prints the ms
# since $4 (a now_ms) when it was seen there.
wait_for_server_state() {
  local server=$1 state=$2 limit=$3 since=$4 deadline=$((SECONDS + $3))
  until [ "$(server_state "$server")" = "$state" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$server not in state $state within ${limit}s"
    sleep 0.05
  done
  echo $(($(now_ms) - since))
}

# What the running hosts' daemons and the balancer's servers are doing.
show_state() {
  local host
  for host in $BOOTED; do
    [ -d "/proc/${HOST_LEADER[$host]:-none}" ] || continue
    if [ "$host" = lb ]; then
      balancer "show servers state dorvane_pool" | awk 'NR > 2 { print "balancer: " $4 " state " $6 }' || true
    else
      echo "$host: dorvaneserviced $(on "$host" systemctl is-active dorvaneserviced.service)" || true
    fi
  done
}

# --- setting the fleet up ------------------------------------------------------

install_package() {
  on "$1" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q /root/current.deb \
    >"$FLEET_DIR/install-$1.log" 2>&1
}

# The package on each service host, its daemon with THREADS workers and each
# request held WORK_MS (a drop-in), serving on port 51000 of its address.
set_up_service_hosts() {
  local host pid pids=""
  for host in $SERVICE_HOSTS; do
    cp "$FLEET_DIR/current.deb" "$FLEET_DIR/newer.deb" "${HOST_MERGED[$host]}/root/"
    install_package "$host" &
    pids="$pids $!"
  done
  for pid in $pids; do wait "$pid" || fail "apt-get install of the .deb failed, see $FLEET_DIR/install-*.log"; done
  for host in $SERVICE_HOSTS; do
    on "$host" sed -i "s/^threads = .*/threads = $THREADS/" /opt/dorvaneserver/dorvane.ini
    on "$host" mkdir -p /etc/systemd/system/dorvaneserviced.service.d
    printf '[Service]\nEnvironment=DORVANE_LIGHT_WORK_MS=%s\n' $WORK_MS |
      put_file_on "$host" /etc/systemd/system/dorvaneserviced.service.d/work.conf 0644
    on "$host" systemctl daemon-reload
    on "$host" systemctl restart dorvaneserviced.service || fail "the daemon on $host did not start"
  done
}

# HAProxy on the balancer host with the package's sample, in which only the
# server lines' addresses are changed to the service hosts'.
set_up_balancer() {
  local sample=/usr/share/doc/dorvaneserviced/examples/dorvane-pool.cfg host
  on h1 cat "$sample" >"$FLEET_DIR/sample.cfg"
  cp "$FLEET_DIR/sample.cfg" "$FLEET_DIR/haproxy.cfg"
  for host in $SERVICE_HOSTS; do
    sed -i "s/^\(    server ${SERVER[$host]} \)[0-9.]*:51000/\1${ADDRESS[$host]}:51000/" \
      "$FLEET_DIR/haproxy.cfg"
  done
  [ "$(diff "$FLEET_DIR/sample.cfg" "$FLEET_DIR/haproxy.cfg" | grep -c '^>')" = 3 ] ||
    fail "the sample's three server lines were not found: $(grep -n server "$FLEET_DIR/sample.cfg")"
  put_file_on lb /etc/haproxy/haproxy.cfg 0644 <"$FLEET_DIR/haproxy.cfg"
  on lb haproxy -c -q -f /etc/haproxy/haproxy.cfg || fail "HAProxy refuses the shipped sample"
  on lb systemctl restart haproxy || fail "HAProxy did not start with the shipped sample"
  wait_until 30 "HAProxy sees the three service hosts up" servers_up
}

# --- load from the client host ---------------------------------------------------

CLIENT_PIDS=""

# Starts the clients of scenario $1; their traces are $1.once.* and $1.keep.*.
start_load() {
  local name=$1 mode i count
  for mode in once keep; do
    count=$ONCE_CLIENTS
    [ $mode = once ] || count=$KEEP_CLIENTS
    for i in $(seq "$count"); do
      in_host_ns client bash "$POOL_CLIENT" "$mode" "$FRONTEND" "$FLEET_DIR/stop" \
        "$FLEET_DIR/$name.$mode.$i.count" "$FLEET_DIR/$name.$mode.$i.trace" </dev/null &
      CLIENT_PIDS="$CLIENT_PIDS $!"
    done
  done
}

stop_load() {
  # shellcheck disable=SC2086 # one pid a word
  stop_pool_clients "$FLEET_DIR/stop" $CLIENT_PIDS
  CLIENT_PIDS=""
}

traces() { cat "$FLEET_DIR/$1".*.trace; }

# True once every client of scenario $1 has finished a request that began
# at $2 (a now_ms) or later: every request in flight before $2 has ended.
clients_past() {
  local file
  for file in "$FLEET_DIR/$1".*.trace; do
    awk -v t="$2" '$1 - $2 >= t { found = 1 } END { exit !found }' "$file" || return 1
  done
}

# True once the clients of scenario $1 have finished $3 requests that began
# at $2 or later.
requests_since() {
  [ "$(traces "$1" | awk -v t="$2" '$1 - $2 >= t' | wc -l)" -ge "$3" ]
}

# Waits for the clients of scenario $1 to pass now: each finishes a request
# it began from now on.
wait_for_clients() {
  local since
  since=$(now_ms)
  wait_until 60 "every client of scenario $1 answered again" clients_past "$1" "$since"
}

# How many of the requests of kind $2 (once, keep) in scenario $1 ended as $3.
count_of() { cat "$FLEET_DIR/$1.$2".*.trace | awk -v r="$3" '$3 == r' | wc -l; }

# The longest time in ms that a request of scenario $1 waited before it
# failed or met a closed connection ("-" when none did).
longest_failure() {
  traces "$1" | awk '$3 != "ok" && $2 > m { m = $2 } END { print (m == "" ? "-" : m) }'
}

# p50 and p99 in ms of the requests of scenario $1 that were answered and
# began in [$2, $3) (now_ms).
percentiles() {
  traces "$1" | awk -v from="$2" -v to="$3" '$3 != "failed" && $1 - $2 >= from && $1 - $2 < to { print $2 }' |
    sort -n | awk '{ v[NR] = $1 } END {
      if (NR == 0) { print "- -"; exit }
      p50 = int((NR * 50 + 99) / 100); p99 = int((NR * 99 + 99) / 100)
      print v[p50], v[p99] }'
}

# --- the figures -----------------------------------------------------------------

TABLE=""
ROW_FORMAT='%-20s %6s %9s %12s %9s %9s %6s %7s %4s %5s'

# Adds scenario $1's row: its name $2, its time $3 s, the open sessions of
# the failed host at the fault $4, its take-out $5 and return $6 in ms.
add_row() {
  local name=$1 title=$2 took=$3 in_flight=$4 out=$5 back=$6
  local of ok kf kl ko p
  of=$(count_of "$name" once failed)
  ok=$(count_of "$name" once ok)
  kf=$(count_of "$name" keep failed)
  kl=$(count_of "$name" keep lost)
  ko=$(count_of "$name" keep ok)
  p=$(percentiles "$name" 0 99999999999999)
  local row
  # shellcheck disable=SC2059
  row=$(printf "$ROW_FORMAT" "$title" "$took" "$of/$((of + ok))" "$kl/$kf/$((kl + kf + ko))" \
    "$(longest_failure "$name")" "$in_flight" "$out" "$back" $p)
  say "$row"
  TABLE="$TABLE$row
"
}

print_table() {
  say "figures (${ONCE_CLIENTS} clients with a connection per request, ${KEEP_CLIENTS} keeping theirs, each request ${WORK_MS} ms of work):"
  # shellcheck disable=SC2059
  printf "$ROW_FORMAT\n" scenario took_s once_fail keep_l/f/all waited_ms in_flight out_ms back_ms \
    p50 p99
  printf '%s' "$TABLE"
  say "once_fail: failed/sent with a connection per request; keep_l/f/all: on kept connections," \
    "unanswered then answered on a new one/unanswered on both/sent; waited_ms: the longest wait" \
    "of those; in_flight: the failed host's open sessions at the fault; out_ms, back_ms: until" \
    "the balancer took it out, and back in after the heal; p50, p99: ms of the answered requests"
}

# --- the scenarios ---------------------------------------------------------------

upgrade_command() {
  printf '%s' "nsenter --target \"\$1\" --all -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin" \
    " DEBIAN_FRONTEND=noninteractive apt-get install -y -q /root/newer.deb" \
    " >>'$FLEET_DIR/upgrade.log' 2>&1"
}

scenario_rolling_upgrade() {
  local began=$SECONDS host before="" pairs="" newer
  newer=$(dpkg-deb -f "$FLEET_DIR/newer.deb" Version)
  for host in $SERVICE_HOSTS; do
    before="$before $(main_pid "$host")"
    pairs="$pairs ${SERVER[$host]}=${HOST_LEADER[$host]}"
  done
  start_load s1
  wait_for_clients s1
  # shellcheck disable=SC2086
  "$FLEET_DIR/dorvane-rolling-restart" --socket "$(lb_socket)" --drain-limit $DRAIN_LIMIT \
    --command "$(upgrade_command)" $pairs >"$FLEET_DIR/rolling.log" 2>&1 ||
    { stop_load; fail "dorvane-rolling-restart failed: $(cat "$FLEET_DIR/rolling.log" "$FLEET_DIR/upgrade.log")"; }
  wait_for_clients s1
  stop_load
  local i=1
  for host in $SERVICE_HOSTS; do
    i=$((i + 1))
    [ "$(package_version "$host")" = "$newer" ] || fail "$host runs version $(package_version "$host"), not $newer"
    [ "$(main_pid "$host")" != "$(echo "$before" | cut -d' ' -f$i)" ] ||
      fail "the daemon on $host was not restarted by the upgrade"
  done
  servers_up || fail "not every host is up after the rolling upgrade"
  add_row s1 "1 rolling upgrade" $((SECONDS - began)) - - -
  local failed answered
  failed=$(count_of s1 once failed)
  answered=$(count_of s1 once ok)
  [ "$answered" -gt 0 ] || failed_check "scenario 1: no request was answered"
  [ "$failed" = 0 ] || failed_check "scenario 1: $failed requests with a connection of their own failed"
}

# Open sessions of host $1 at a fault made by the command "$2 $1": the
# larger count of just before and just after it. Sets FAULT_AT (now_ms).
fault() {
  local host=$1 action=$2 before after
  before=$(server_stat "${SERVER[$host]}" 5)
  FAULT_AT=$(now_ms)
  "$action" "$host"
  after=$(server_stat "${SERVER[$host]}" 5)
  IN_FLIGHT=$((before > after ? before : after))
}

# The requests that failed in scenario $1: with a connection of their own,
# or unanswered on a kept connection.
lost_requests() {
  echo $(($(count_of "$1" once failed) + $(count_of "$1" keep failed) + $(count_of "$1" keep lost)))
}

scenario_partition() {
  local began=$SECONDS host=h2 out back healed_at
  start_load s2
  wait_for_clients s2
  fault $host cut_off
  out=$(wait_for_server_state "${SERVER[$host]}" 0 30 "$FAULT_AT")
  wait_for_clients s2
  healed_at=$(now_ms)
  heal $host
  back=$(wait_for_server_state "${SERVER[$host]}" 2 30 "$healed_at")
  wait_for_clients s2
  stop_load
  add_row s2 "2 partition, healed" $((SECONDS - began)) "$IN_FLIGHT" "$out" "$back"
  local lost
  lost=$(lost_requests s2)
  [ "$out" -le $FLEET_OUT_LIMIT_MS ] ||
    failed_check "scenario 2: the partitioned host was out after $out ms, more than $FLEET_OUT_LIMIT_MS"
  [ "$lost" -le "$IN_FLIGHT" ] ||
    failed_check "scenario 2: $lost requests failed, more than the $IN_FLIGHT in flight to the host"
}

# The host's link dies, then its container is killed: what a power cut does.
power_off() {
  pull_plug "$1"
  kill -KILL "${HOST_LEADER[$1]}"
}

scenario_power_off() {
  local began=$SECONDS host=h1 out
  start_load s3
  wait_for_clients s3
  fault $host power_off
  out=$(wait_for_server_state "${SERVER[$host]}" 0 30 "$FAULT_AT")
  wait_for_clients s3
  stop_load
  add_row s3 "3 host powered off" $((SECONDS - began)) "$IN_FLIGHT" "$out" -
}

# The median time in ms of 5 connections (a round trip each) from the
# client host to host $1.
connect_ms() {
  local i t samples=""
  for i in 1 2 3 4 5; do
    t=$(in_host_ns client bash -c 's=$EPOCHREALTIME; exec 3<>/dev/tcp/$1/51000 && e=$EPOCHREALTIME &&
      echo $((${e//[.,]/} - ${s//[.,]/}))' sh "${ADDRESS[$1]}" 2>/dev/null) || t=999999999
    samples="$samples $t"
  done
  printf '%s\n' $samples | sort -n | sed -n 3p | awk '{ printf "%.1f", $1 / 1000 }'
}

# The share in % of new sessions that went to host $1 between two "stot"
# snapshots $2 and $3 (lists of the three servers' counts).
share_of() {
  local i=0 host mine=0 all=0 a b
  for host in $SERVICE_HOSTS; do
    i=$((i + 1))
    a=$(echo "$2" | cut -d' ' -f$i)
    b=$(echo "$3" | cut -d' ' -f$i)
    all=$((all + b - a))
    [ "$host" != "$1" ] || mine=$((b - a))
  done
  echo $((all > 0 ? 100 * mine / all : 0))
}

sessions_so_far() {
  local host
  for host in $SERVICE_HOSTS; do printf '%s ' "$(server_stat "${SERVER[$host]}" 8)"; done
}

scenario_delay() {
  local began=$SECONDS host=h3 load_at delayed_at ended_at s0 s1 s2 rtt_before rtt_during
  rtt_before=$(connect_ms $host)
  load_at=$(now_ms)
  s0=$(sessions_so_far)
  start_load s4
  wait_until 60 "$PHASE_REQUESTS requests answered before the delay" requests_since s4 "$load_at" $PHASE_REQUESTS
  s1=$(sessions_so_far)
  delayed_at=$(now_ms)
  delay_link $host $DELAY_MS $DELAY_JITTER_MS
  rtt_during=$(connect_ms $host)
  wait_until 60 "$PHASE_REQUESTS requests answered during the delay" requests_since s4 "$delayed_at" $PHASE_REQUESTS
  s2=$(sessions_so_far)
  ended_at=$(now_ms)
  stop_load
  undelay_link $host
  add_row s4 "4 link delayed" $((SECONDS - began)) - - -
  say "scenario 4: round trip to the delayed host ${rtt_before} ms before, ${rtt_during} ms during;" \
    "p50/p99 $(percentiles s4 "$load_at" "$delayed_at" | tr ' ' /) ms before," \
    "$(percentiles s4 "$delayed_at" "$ended_at" | tr ' ' /) ms during;" \
    "new sessions to it: $(share_of $host "$s0" "$s1")% before, $(share_of $host "$s1" "$s2")% during"
}

# --- the run ---------------------------------------------------------------------

FLEET_DIR=""

fleet_cleanup() {
  local pid host
  for pid in $CLIENT_PIDS; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $CLIENT_PIDS; do wait "$pid" 2>/dev/null || true; done
  # The host that was booting has not been saved yet.
  [ -z "${BOOTED##* }" ] || [ -n "${HOST_NSPAWN[${BOOTED##* }]:-}" ] || save_host "${BOOTED##* }"
  for host in $BOOTED; do
    use_host "$host"
    systest_cleanup
  done
  remove_network
  [ -z "$FLEET_DIR" ] || rm -rf "$FLEET_DIR"
}

require_root_and_tools
for tool in ip nft vde_switch wirefilter socat; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/bootstrap.sh"
done
trap fleet_cleanup EXIT
trap 'exit 1' INT TERM
started=$SECONDS

say "building the package in $BUILD_DIR"
deb=$(release_package "$BUILD_DIR") || fail "no package to test"
cached_rootfs "$deb"
ROOTFS=$SYSTEST_ROOTFS
FLEET_DIR=$(mktemp -d /tmp/dvfleet.XXXXXX)
cp "$deb" "$FLEET_DIR/current.deb"
SYSTEST_SCRATCH=$FLEET_DIR repack_as_newer "$deb" "$FLEET_DIR/newer.deb"
# The package's own procedure, as it ships.
dpkg-deb -x "$deb" "$FLEET_DIR/package"
cp "$FLEET_DIR/package/usr/sbin/dorvane-rolling-restart" "$FLEET_DIR/"

setup_began=$SECONDS
make_network "$FLEET_DIR"
for host in $SERVICE_HOSTS lb client; do add_host "$host" "${ADDRESS[$host]}"; done
for host in $SERVICE_HOSTS lb; do
  say "booting $host (${ADDRESS[$host]})"
  boot_host "$host"
done
set_up_service_hosts
set_up_balancer
say "three service hosts behind the balancer, set up in $((SECONDS - setup_began))s"

scenario_rolling_upgrade
scenario_partition
scenario_delay
scenario_power_off

print_table
say "took $((SECONDS - started))s in all"
if [ -n "$FAILURES" ]; then
  fail "$FAILURES"
fi
echo "fleet: 4 passed, 0 failed"
