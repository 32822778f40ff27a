# Checks of the system test (systemd_test.sh) for a pool: three instances
# behind the container's HAProxy with the package's sample configuration,
# under load from clients whose requests take time. An upgrade restarts the
# instances one after another without a failed request, and the package's
# dorvane-rolling-restart restarts them with a bound, for clients with one
# connection per request as for clients that keep theirs. Sourced by
# systemd_test.sh after systemd_lib.sh, whose helpers it uses.

POOL_INSTANCES="p1 p2 p3"
POOL_FRONTEND=31000
POOL_CLIENTS=6
# How long each request holds its worker.
POOL_WORK_MS=200
POOL_CONNECTIONS=64
POOL_DRAIN_LIMIT=2
# Packages of the root file system for these checks.
SYSTEST_BASE_PACKAGES="$SYSTEST_BASE_PACKAGES haproxy socat"
POOL_CLIENT=$(pwd)/tests/system/pool_client.sh

pool_port() { echo $((51200 + ${1#p})); }

# The same package with a higher version: $1 in, $2 out, $3 the suffix of
# the version.
repack_with_version_suffix() {
  local unpacked="$SYSTEST_SCRATCH/repack$3"
  dpkg-deb -R "$1" "$unpacked"
  sed -i "s/^Version: .*/&$3/" "$unpacked/DEBIAN/control"
  dpkg-deb -b "$unpacked" "$2" >/dev/null
  rm -rf "$unpacked"
}

# HAProxy's runtime socket, asked inside the container.
balancer() { in_ct sh -c "printf '%s\n' '$1' | socat -t 5 - UNIX-CONNECT:/run/haproxy/admin.sock"; }

servers_up() {
  [ "$(balancer 'show servers state dorvane_pool' | awk '$6 == 2 && $4 ~ /^dorvane/' | wc -l)" = 3 ]
}

# Instances p1..p3 on ports 51201..51203, each request held POOL_WORK_MS,
# and the container's HAProxy running the shipped sample with their
# addresses in its server lines.
check_pool_setup() {
  local name
  for name in $POOL_INSTANCES; do
    printf '[default]\nport = %s\nconnections = %s\nthreads = 8\n' "$(pool_port "$name")" \
      $POOL_CONNECTIONS | put_file "/etc/dorvaneserver/$name.ini" 0644
    printf 'DORVANESRV ; INFO ; SIMPLE ; [STDOUT],%s/%s.log ; 0,1M\n' "$LOG_DIR" "$name" |
      put_file "/etc/dorvaneserver/$name.ylog.cfg" 0644
    in_ct mkdir -p "/etc/systemd/system/dorvaneserviced@$name.service.d"
    printf '[Service]\nEnvironment=DORVANE_LIGHT_WORK_MS=%s\n' $POOL_WORK_MS |
      put_file "/etc/systemd/system/dorvaneserviced@$name.service.d/work.conf" 0644
  done
  in_ct systemctl daemon-reload
  in_ct systemctl --quiet enable --now dorvaneserviced@p1 dorvaneserviced@p2 dorvaneserviced@p3 ||
    fail "the pool's instances did not start"
  in_ct sed -e 's/192\.0\.2\.1\([0-9]\):51000/127.0.0.1:5120\1/' \
    /usr/share/doc/dorvaneserviced/examples/dorvane-pool.cfg | put_file /etc/haproxy/haproxy.cfg 0644
  in_ct haproxy -c -q -f /etc/haproxy/haproxy.cfg || fail "HAProxy refuses the shipped sample"
  in_ct systemctl restart haproxy || fail "HAProxy did not start with the shipped sample"
  wait_until 20 "HAProxy sees the three instances up" servers_up
  expect_reply $POOL_FRONTEND PING PONG
  ok "three instances behind the container's HAProxy with the shipped sample"
}

# Starts $2 clients of mode $1 on port $3, their counts in files named $4.*.
# Each ends by itself after 90 s at most, should the test end first.
start_clients() {
  local mode=$1 count=$2 port=$3 name=$4 i
  for i in $(seq "$count"); do
    nsenter --target "$SYSTEST_LEADER" --net -- bash "$POOL_CLIENT" "$mode" "$port" \
      "$SYSTEST_SCRATCH/stop" "$SYSTEST_SCRATCH/$name.$i" </dev/null &
    POOL_CLIENT_PIDS="$POOL_CLIENT_PIDS $!"
  done
}

# Tells the clients to stop and waits for them.
stop_clients() {
  # shellcheck disable=SC2086 # one pid a word
  stop_pool_clients "$SYSTEST_SCRATCH/stop" $POOL_CLIENT_PIDS
  POOL_CLIENT_PIDS=""
}

# The sum of column $2 over the count files named $1.*.
column_sum() { cat "$SYSTEST_SCRATCH/$1".* | awk -v c="$2" '{ s += $c } END { print s + 0 }'; }

column_max() { cat "$SYSTEST_SCRATCH/$1".* | awk -v c="$2" '$c > m { m = $c } END { print m + 0 }'; }

monotonic() { unit_property "$1" "$2"; }

# The units $@, in this order, were restarted one after another: each was
# ready again before the next began to stop.
expect_one_after_another() {
  local previous="" unit
  for unit in "$@"; do
    if [ -n "$previous" ]; then
      [ "$(monotonic "$previous" ActiveEnterTimestampMonotonic)" -le \
        "$(monotonic "$unit" ActiveExitTimestampMonotonic)" ] ||
        fail "$unit began to stop before $previous was ready again"
    fi
    previous=$unit
  done
}

main_pids() {
  local unit
  for unit in "$@"; do printf '%s ' "$(unit_property "$unit" MainPID)"; done
}

expect_new_processes() {
  local before=$1 unit i=1
  shift
  for unit in "$@"; do
    [ "$(echo "$before" | cut -d' ' -f$i)" != "$(unit_property "$unit" MainPID)" ] ||
      fail "$unit was not restarted (same process)"
    i=$((i + 1))
  done
}

# An upgrade to a higher version of the same package while 6 clients send
# requests through the balancer, each on a connection of its own, and one
# client asks the main unit directly.
check_upgrade_one_at_a_time() {
  local units="$MAIN dorvaneserviced@eu1.service dorvaneserviced@eu2.service dorvaneserviced@p1.service dorvaneserviced@p2.service dorvaneserviced@p3.service"
  local before
  # shellcheck disable=SC2086
  before=$(main_pids $units)
  POOL_CLIENT_PIDS=""
  start_clients once $POOL_CLIENTS $POOL_FRONTEND upgrade
  start_clients gap 1 51000 single
  sleep 2
  in_ct dpkg -i /root/newer2.deb >"$SYSTEST_SCRATCH/dpkg-upgrade2.log" 2>&1 ||
    fail "the upgrade under load failed: $(cat "$SYSTEST_SCRATCH/dpkg-upgrade2.log")"
  sleep 2
  stop_clients
  local answered failed gap
  answered=$(column_sum upgrade 1)
  failed=$(column_sum upgrade 2)
  gap=$(column_max single 3)
  say "upgrade under load: $failed of $((answered + failed)) requests through the balancer failed;" \
    "the single daemon on 51000 failed $(column_sum single 2) and had no reply for at most ${gap} ms"
  # shellcheck disable=SC2086
  expect_new_processes "$before" $units
  # shellcheck disable=SC2086
  expect_one_after_another $units
  [ "$answered" -gt 0 ] || fail "no request was answered during the upgrade"
  [ "$failed" = 0 ] || fail "$failed requests failed during the upgrade"
  ok "upgrade under load: each unit restarted, one after another, 0 of $answered requests failed"
}

# The shipped rolling restart of p1, p2, p3 while clients of mode $1 send
# requests; sets ROLL_ANSWERED, ROLL_FAILED, ROLL_LOST and ROLL_SECONDS.
run_rolling_restart() {
  local mode=$1 before began took
  before=$(main_pids dorvaneserviced@p1.service dorvaneserviced@p2.service dorvaneserviced@p3.service)
  POOL_CLIENT_PIDS=""
  start_clients "$mode" $POOL_CLIENTS $POOL_FRONTEND "roll-$mode"
  sleep 1
  began=$SECONDS
  in_ct dorvane-rolling-restart --drain-limit $POOL_DRAIN_LIMIT dorvane1=dorvaneserviced@p1 \
    dorvane2=dorvaneserviced@p2 dorvane3=dorvaneserviced@p3 >"$SYSTEST_SCRATCH/roll-$mode.log" 2>&1 ||
    { stop_clients; fail "dorvane-rolling-restart failed: $(cat "$SYSTEST_SCRATCH/roll-$mode.log")"; }
  took=$((SECONDS - began))
  sleep 1
  stop_clients
  expect_new_processes "$before" dorvaneserviced@p1.service dorvaneserviced@p2.service \
    dorvaneserviced@p3.service
  expect_one_after_another dorvaneserviced@p1.service dorvaneserviced@p2.service \
    dorvaneserviced@p3.service
  servers_up || fail "not every server is up after the rolling restart"
  ROLL_ANSWERED=$(column_sum "roll-$mode" 1)
  ROLL_FAILED=$(column_sum "roll-$mode" 2)
  ROLL_LOST=$(column_sum "roll-$mode" 3)
  ROLL_SECONDS=$took
}

check_rolling_restart_one_connection_per_request() {
  run_rolling_restart once
  local answered=$ROLL_ANSWERED failed=$ROLL_FAILED took=$ROLL_SECONDS
  say "rolling restart, a connection per request: $failed of $((answered + failed)) failed, ${took}s"
  [ "$answered" -gt 0 ] || fail "no request was answered during the rolling restart"
  [ "$failed" = 0 ] || fail "$failed requests failed during the rolling restart"
  ok "dorvane-rolling-restart, a connection per request: 0 of $answered failed"
}

# Kept connections outlast the drain: the procedure stops waiting at its
# limit, and each client loses at most one request per restart, answered
# again on a new connection.
check_rolling_restart_kept_connections() {
  run_rolling_restart keep
  local answered=$ROLL_ANSWERED failed=$ROLL_FAILED lost=$ROLL_LOST took=$ROLL_SECONDS bound
  bound=$((3 * (POOL_DRAIN_LIMIT + 4)))
  say "rolling restart, kept connections: $lost of $((answered + failed)) requests lost on a" \
    "closed connection and answered on a new one, $failed unanswered, ${took}s (bound ${bound}s)"
  [ "$failed" = 0 ] || fail "$failed requests were not answered on a new connection either"
  [ "$(column_max roll-keep 3)" -le 3 ] ||
    fail "a client lost $(column_max roll-keep 3) requests over 3 restarts"
  [ "$took" -le "$bound" ] || fail "the rolling restart took ${took}s, more than ${bound}s"
  ok "dorvane-rolling-restart, kept connections: $lost lost and answered again, within ${took}s"
}
