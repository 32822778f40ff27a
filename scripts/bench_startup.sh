#!/usr/bin/env bash
# Start-up and idle figures of the built daemon, run with the sample settings
# (packaging/dorvane.ini, on a free port) and the sample log rules
# (packaging/ylog.cfg, logging into a scratch directory):
#   - exec of the daemon to the first "PONG" from the server, over many runs,
#     beside the floor of this machine: start of /bin/true to its exit, timed
#     the same way (the fork of this shell included in both);
#   - peak RSS (VmHWM) of the running daemon, and the part of it that is the
#     daemon's own memory (RssAnon) rather than pages of shared libraries;
#   - its CPU time (utime + stime) over some idle seconds.
#   scripts/bench_startup.sh                          build/release, 200 runs, 10 idle s
#   BUILD_DIR=build/h-bench RUNS=50 IDLE_SECONDS=5 scripts/bench_startup.sh
# Build first, e.g. cmake --preset release && cmake --build --preset release.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build/release}
RUNS=${RUNS:-200}
IDLE_SECONDS=${IDLE_SECONDS:-10}
DAEMON=$BUILD_DIR/bin/dorvaneserviced
# Goals: exec to first PONG, CPU over the idle seconds, the daemon's own
# memory. The peak RSS is mostly pages of libc and libstdc++, mapped from
# their files and shared with every process that uses them; it is shown, not
# judged.
GOAL_START_US=5000
GOAL_IDLE_CPU_MS=20
GOAL_ANON_KB=1024

if [ ! -x "$DAEMON" ]; then
  echo "no daemon at $DAEMON; build it first (or set BUILD_DIR)" >&2
  exit 1
fi

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/dorvane_startup.XXXXXX")
daemon_pid=
cleanup() {
  if [ -n "$daemon_pid" ]; then
    kill "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
  fi
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

# A port nobody listens on, below the kernel's ephemeral range: a port in
# that range can be the local port of a client's own connection, which then
# connects to itself and reads back its own PING.
port_in_use() { { exec 4<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null && exec 4>&-; }
read -r ephemeral_low _ </proc/sys/net/ipv4/ip_local_port_range
PORT=$((ephemeral_low / 2 + $$ % (ephemeral_low / 4)))
while port_in_use "$PORT"; do PORT=$((PORT + 1)); done

sed "s/^port = .*/port = $PORT/" packaging/dorvane.ini >"$SCRATCH/dorvane.ini"
sed "s|/var/log/dorvaneserver/|$SCRATCH/|g" packaging/ylog.cfg >"$SCRATCH/ylog.cfg"

# Sets NOW to the wall clock in us; no subshell, so nothing is forked while timing.
now_us() {
  local t=$EPOCHREALTIME
  NOW=${t//[.,]/}
}

# Starts the daemon in the background; sets daemon_pid.
start_daemon() {
  YL_LOGCFG=$SCRATCH/ylog.cfg "$DAEMON" --ini "$SCRATCH/dorvane.ini" >>"$SCRATCH/console.log" 2>&1 &
  daemon_pid=$!
}

stop_daemon() {
  kill "$daemon_pid" 2>/dev/null || true
  wait "$daemon_pid" 2>/dev/null || true
  daemon_pid=
}

# Connects as soon as the server listens (retrying at once), sends PING and
# waits for the reply. Fails when the daemon ends or 5 s pass.
await_pong() {
  local deadline reply=
  now_us
  deadline=$((NOW + 5000000))
  until { exec 3<>"/dev/tcp/127.0.0.1/$PORT"; } 2>/dev/null; do
    now_us
    if ! kill -0 "$daemon_pid" 2>/dev/null || [ "$NOW" -gt "$deadline" ]; then
      echo "the daemon did not start; console output:" >&2
      cat "$SCRATCH/console.log" >&2
      return 1
    fi
  done
  printf 'PING\n' >&3
  read -r -t 5 reply <&3 || true
  exec 3>&-
  [ "$reply" = "PONG" ] || { echo "unexpected reply '$reply'" >&2; return 1; }
}

# utime + stime of a process, in clock ticks (fields 14 and 15 of its stat,
# counted after the command name, which may hold spaces).
cpu_ticks() {
  local stat
  stat=$(<"/proc/$1/stat")
  stat=${stat##*) }
  read -r -a fields <<<"$stat"
  echo $((fields[11] + fields[12]))
}

# CPU time of all the process's threads in nanoseconds (scheduler account).
cpu_ns() {
  local total=0 run rest
  for task in /proc/"$1"/task/*/schedstat; do
    read -r run rest <"$task"
    total=$((total + run))
  done
  echo "$total"
}

vm_hwm_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
rss_anon_kb() { awk '/^RssAnon:/ { print $2 }' "/proc/$1/status"; }

# Minor page faults of a process so far (field 10 of its stat).
minor_faults() {
  local stat
  stat=$(<"/proc/$1/stat")
  stat=${stat##*) }
  read -r -a fields <<<"$stat"
  echo "${fields[7]}"
}

# min, median, p90, max and mean of the numbers in a file, in us.
summary() {
  sort -n "$1" | awk '
    { v[NR] = $1; sum += $1 }
    END {
      printf "min %d us, median %d us, p90 %d us, max %d us, mean %d us",
             v[1], v[int((NR + 1) / 2)], v[int(NR * 0.9 + 0.999)], v[NR], sum / NR
    }'
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

verdict() { if [ "$1" -le "$2" ]; then echo "goal met"; else echo "GOAL MISSED"; fi; }

echo "daemon: $DAEMON (port $PORT, $RUNS runs)"
samples=$SCRATCH/startup_us.txt
floor=$SCRATCH/floor_us.txt
for ((run = 0; run < RUNS; ++run)); do
  now_us
  begin=$NOW
  start_daemon
  await_pong
  now_us
  echo $((NOW - begin)) >>"$samples"
  stop_daemon
  now_us
  begin=$NOW
  /bin/true &
  wait $!
  now_us
  echo $((NOW - begin)) >>"$floor"
done
start_median=$(median "$samples")
echo "exec to first PONG: $(summary "$samples")"
echo "  floor, /bin/true start to exit: $(summary "$floor")"
echo "  goal $GOAL_START_US us (median): $(verdict "$start_median" "$GOAL_START_US")"

start_daemon
await_pong
faults=$(minor_faults "$daemon_pid")
ticks_before=$(cpu_ticks "$daemon_pid")
ns_before=$(cpu_ns "$daemon_pid")
sleep "$IDLE_SECONDS"
ticks_after=$(cpu_ticks "$daemon_pid")
ns_after=$(cpu_ns "$daemon_pid")
hwm=$(vm_hwm_kb "$daemon_pid")
anon=$(rss_anon_kb "$daemon_pid")
threads=$(awk '/^Threads:/ { print $2 }' "/proc/$daemon_pid/status")
stop_daemon

tick_ms=$((1000 / $(getconf CLK_TCK)))
idle_ms=$(((ticks_after - ticks_before) * tick_ms))
idle_us=$(((ns_after - ns_before) / 1000))
echo "minor page faults up to the first PONG: $faults"
echo "peak RSS (VmHWM): $hwm kB ($threads threads), of which the daemon's own (RssAnon): $anon kB;" \
  "goal below $GOAL_ANON_KB kB: $(verdict "$anon" $((GOAL_ANON_KB - 1)))"
echo "CPU over $IDLE_SECONDS idle s: utime+stime $idle_ms ms (tick $tick_ms ms), scheduler $idle_us us;" \
  "goal below $GOAL_IDLE_CPU_MS ms: $(verdict "$idle_ms" $((GOAL_IDLE_CPU_MS - 1)))"
