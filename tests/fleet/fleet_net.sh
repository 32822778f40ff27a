# The fleet test's network (fleet_test.sh): a namespace of its own holding
# one bridge, and a namespace for each host with one link (a veth pair) to
# that bridge and an address of its own; then the faults between them: a
# partition (nftables in the bridge's namespace dropping a host's frames
# both ways), a pulled plug (the host's link down) and a delayed link (the
# host's link through a VDE hub and wirefilter). Nothing reaches the
# machine's own network. Everything it makes is recorded in NET_* and in
# the pid files in NET_DIR, by which remove_network ends and removes it
# whatever happened. Sourced, not run.

NET_PREFIX=dvfleet-$$
NET_BRIDGE_NS=$NET_PREFIX-net
NET_NAMESPACES=""
NET_DIR=""

host_netns() { echo "$NET_PREFIX-$1"; }

# Runs "$@" in the bridge's namespace.
in_bridge_ns() { nsenter --net="/run/netns/$NET_BRIDGE_NS" -- "$@"; }

# Runs "$@" in host $1's namespace.
in_host_ns() {
  local host=$1
  shift
  nsenter --net="/run/netns/$(host_netns "$host")" -- "$@"
}

make_namespace() {
  ip netns add "$1" || fail "cannot make the network namespace $1"
  NET_NAMESPACES="$NET_NAMESPACES $1"
}

# The bridge br0 in a namespace of its own; $1 a folder for the VDE sockets.
make_network() {
  NET_DIR=$1
  make_namespace "$NET_BRIDGE_NS"
  ip -n "$NET_BRIDGE_NS" link add br0 type bridge
  ip -n "$NET_BRIDGE_NS" link set br0 up
  ip -n "$NET_BRIDGE_NS" link set lo up
}

# Host $1 with the address $2 (a /24), linked to br0 through the veth
# pair v<host> (on the bridge) and eth0 (in the host).
add_host() {
  local host=$1 address=$2 ns
  ns=$(host_netns "$host")
  make_namespace "$ns"
  ip -n "$NET_BRIDGE_NS" link add "v$host" type veth peer name eth0 netns "$ns"
  ip -n "$NET_BRIDGE_NS" link set "v$host" master br0 up
  ip -n "$ns" addr add "$address/24" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$ns" link set lo up
}

# Drops every frame from and to host $1 on the bridge until heal.
cut_off() {
  in_bridge_ns nft -f - <<EOF || fail "nftables could not cut $1 off"
table bridge dvfleet_cut_$1 {
  chain forward {
    type filter hook forward priority 0; policy accept;
    iifname "v$1" drop
    oifname "v$1" drop
  }
}
EOF
}

heal() { in_bridge_ns nft delete table bridge "dvfleet_cut_$1" || fail "nftables could not heal $1"; }

# The host's link goes dead, as when its machine loses power: nothing it
# sends after this reaches anyone, and nothing reaches it.
pull_plug() { ip -n "$NET_BRIDGE_NS" link set "v$1" down; }

# Delays every frame of host $1's link by $2 ms, give or take $3 ms, each
# way: the link leaves br0 for a bridge of its own with the tap a<host>,
# a VDE hub on that tap and wirefilter between the hub and the tap b<host>
# on br0.
delay_link() {
  local host=$1 ms=$2 jitter=$3 sock="$NET_DIR/vde-$1"
  ip -n "$NET_BRIDGE_NS" tuntap add dev "a$host" mode tap
  ip -n "$NET_BRIDGE_NS" tuntap add dev "b$host" mode tap
  ip -n "$NET_BRIDGE_NS" link add "br$host" type bridge
  ip -n "$NET_BRIDGE_NS" link set "a$host" master "br$host" up
  ip -n "$NET_BRIDGE_NS" link set "br$host" up
  ip -n "$NET_BRIDGE_NS" link set "b$host" master br0 up
  in_bridge_ns vde_switch --daemon --hub --tap "a$host" --sock "$sock" --pidfile "$sock.pid" \
    </dev/null >"$sock.switch.log" 2>&1 || fail "vde_switch did not start: $(cat "$sock.switch.log")"
  # wirefilter keeps running while its standard input stays open. It runs
  # in a session of its own, whose leader writes its pid, so that the
  # session is ended as a group.
  in_bridge_ns setsid sh -c 'echo $$ >"$1.group"; sleep infinity | wirefilter -v "$1:tap://$2" -d "$3"' \
    sh "$sock" "b$host" "$ms+$jitter" </dev/null >"$sock.wirefilter.log" 2>&1 &
  wait_until 10 "wirefilter's session started" test -s "$sock.group"
  ip -n "$NET_BRIDGE_NS" link set "v$host" nomaster
  ip -n "$NET_BRIDGE_NS" link set "v$host" master "br$host" up
}

# Ends the VDE processes by the pids they wrote: the switches' own, and
# the leaders of wirefilter's sessions, each ended as a group.
end_vde() {
  local file
  for file in "$NET_DIR"/vde-*.pid "$NET_DIR"/vde-*.group; do
    [ -s "$file" ] || continue
    case $file in
      *.pid) kill -TERM "$(cat "$file")" 2>/dev/null || true ;;
      *.group) kill -TERM -- "-$(cat "$file")" 2>/dev/null || true ;;
    esac
    rm -f "$file"
  done
}

# Puts host $1's link back on br0 and removes what delay_link made.
undelay_link() {
  local host=$1
  ip -n "$NET_BRIDGE_NS" link set "v$host" nomaster
  ip -n "$NET_BRIDGE_NS" link set "v$host" master br0 up
  end_vde
  ip -n "$NET_BRIDGE_NS" link del "br$host"
  ip -n "$NET_BRIDGE_NS" link del "a$host"
  ip -n "$NET_BRIDGE_NS" link del "b$host"
}

# Ends the VDE processes and removes every namespace, with the links and
# rules in them. Safe to call more than once.
remove_network() {
  end_vde
  local ns
  for ns in $NET_NAMESPACES; do
    ip netns del "$ns" 2>/dev/null || say "could not remove the network namespace $ns" >&2
  done
  NET_NAMESPACES=""
}
