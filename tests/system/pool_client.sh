#!/usr/bin/env bash
# One client of the system test's load (systemd_pool.sh), run in the
# container's network: sends PING to 127.0.0.1:<port> (or <address>:<port>)
# until the file <stop> exists (or 90 s passed, should the test have ended
# without telling it), then writes one line of counts to <out>.
#   pool_client.sh once|keep|gap [<address>:]<port> <stop> <out> [<trace>]
# once: a new connection for each request; out: "<answered> <failed>".
# keep: one connection for as long as it serves; a request that gets no
#   reply on it is sent again, once, on a new connection (requests are
#   idempotent), as the operator's reference tells clients to do; out:
#   "<answered> <failed> <lost> <connections>", where failed counts requests
#   unanswered on a new connection too, and lost those unanswered on a kept
#   connection and then answered on a new one.
# gap: as once, and out: "<answered> <failed> <longest ms between two replies>".
# trace (once and keep): a line for each request, "<ms when it ended> <ms it
#   took> ok|lost|failed", the time of a lost one counting its second try.
set -u
mode=$1 port=$2 stop=$3 out=$4 trace=${5:-/dev/null}
address=127.0.0.1
case $port in
  *:*) address=${port%:*} port=${port##*:} ;;
esac
# A write to a connection the server closed must fail, not end the client.
trap '' PIPE

answered=0 failed=0 lost=0 connections=0
ends_at=$((SECONDS + 90))

running() { [ ! -e "$stop" ] && [ "$SECONDS" -lt "$ends_at" ]; }

now_ms() {
  local t=${EPOCHREALTIME//[.,]/}
  echo $((t / 1000))
}

connect() {
  exec 3<>"/dev/tcp/$address/$port" 2>/dev/null || return 1
  connections=$((connections + 1))
}

# One request on the open connection 3: true when PONG came back.
ping_on_connection() {
  local reply=""
  printf 'PING\n' >&3 2>/dev/null && IFS= read -r -t 10 reply <&3 && [ "$reply" = PONG ]
}

# One request on a connection of its own.
ping_once() {
  local good=1
  connect && ping_on_connection && good=0
  exec 3>&-
  return $good
}

# Writes the trace line of a request that began at $1 (ms) with result $2.
traced() {
  local t
  t=$(now_ms)
  echo "$t $((t - $1)) $2" >&4
}

run_once() {
  local began
  while running; do
    began=$(now_ms)
    if ping_once; then
      answered=$((answered + 1))
      traced "$began" ok
    else
      failed=$((failed + 1))
      traced "$began" failed
      sleep 0.05
    fi
  done
  echo "$answered $failed" >"$out"
}

run_gap() {
  local last longest=0 t
  last=$(now_ms)
  while running; do
    if ping_once; then
      answered=$((answered + 1))
      t=$(now_ms)
      [ $((t - last)) -le "$longest" ] || longest=$((t - last))
      last=$t
    else
      failed=$((failed + 1))
    fi
    sleep 0.01
  done
  echo "$answered $failed $longest" >"$out"
}

run_keep() {
  local open=0 began
  while running; do
    began=$(now_ms)
    if [ "$open" = 0 ]; then
      connect && open=1
    fi
    if [ "$open" = 1 ] && ping_on_connection; then
      answered=$((answered + 1))
      traced "$began" ok
      continue
    fi
    # No reply on the kept connection (or none could be made): once more on
    # a new one.
    exec 3>&-
    open=0
    if ping_once; then
      answered=$((answered + 1))
      lost=$((lost + 1))
      traced "$began" lost
    else
      failed=$((failed + 1))
      traced "$began" failed
      sleep 0.05
    fi
  done
  exec 3>&-
  echo "$answered $failed $lost $connections" >"$out"
}

exec 4>>"$trace"
case $mode in
  once) run_once ;;
  keep) run_keep ;;
  gap) run_gap ;;
  *) echo "pool_client.sh: unknown mode $mode" >&2; exit 64 ;;
esac
