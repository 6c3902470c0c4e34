#!/bin/bash
# The service's WireGuard path end to end: the real velmovpn-service in debug mode, driven over its
# control API, against a node that runs our device (velmo-wg) or wireguard-go.
#
#   ns "$client"                                         ns "$node"
#   velmovpn-service debug (127.0.0.1:37549)             velmo-wg | wireguard-go "$wgn", listen 51820
#   velmo0 10.77.0.2/32, fd77::2/128                     "$wgn" 10.77.0.1/24, fd77::1/64
#   "$vc" 192.168.243.2/24, fd43::2/64  <=== veth ===>   "$vn" 192.168.243.1/24, fd43::1/64
#   default routes via 192.168.243.1 / fd43::1          lo 198.18.0.1/32, 2001:db8:ff::1/128 (outside
#                                                       the local networks)
#
# Cases (one per run, so ctest runs them side by side):
#   velmo-wg        connects, pings and fetches through the tunnel while the kill switch blocks the veth
#                   for anything but the tunnel, counters grow, and a stop restores routes and rule set
#   amneziawg       the same with AmneziaWG obfuscation on both ends, ended by stopping the service itself
#   wireguard-go    plain WireGuard against Debian's wireguard-go
#   reconnect       five starts while connected, under a flood of ICMP, UDP and DNS to the outside on both
#                   families: not one packet of it reaches the veth outside the tunnel (counted at the
#                   node's ingress of the veth)
#   crash           the service is killed (SIGKILL) while connected; the next start alone puts routes and
#                   the resolver file back exactly as they were before the first
#   wrong-key       the service holds the wrong node key: "server_no_response" after the 15-s wait, with
#                   the tunnel removed and the kill switch still closed until the stop
#   no-internet     the client has no default route: "no_internet", and the failed start leaves no
#                   adapter, route or rule behind
set -euo pipefail
umask 077

service_exe=${1:?usage: service_wireguard.sh <velmovpn-service> <velmo-wg> <case>}
velmo_wg=${2:?}
case_name=${3:?}
source "$(dirname "$0")/../lib/netns.sh"
netns_require_root
netns_require_tools ip wg socat curl nft ping sha256sum
[[ $case_name != wireguard-go ]] || netns_require_tools wireguard-go

client=vsw-c-$$ node=vsw-n-$$
vc=vswc$$ vn=vswn$$ wgn=vswg$$
tmp=$(mktemp -d)
netns_remove_on_exit "/etc/netns/$client" "/var/run/wireguard/$wgn.sock" "$tmp"
chmod 755 "$tmp"

in_client() { ip netns exec "$client" "$@"; }
in_node() { ip netns exec "$node" "$@"; }
die() {
  echo "FAIL: $*"
  echo "--- service output"
  cat "$tmp/service.out" 2>/dev/null
  echo "--- node output"
  cat "$tmp/node.out" 2>/dev/null
  exit 1
}

# Background processes are started through `ip netns exec` directly (which execs the program), so $! is
# the program itself and the cleanup's signal reaches it.

# ---- the two namespaces and the "physical" link between them ----
mkdir -p "/etc/netns/$client"
echo "nameserver 192.168.243.1" >"/etc/netns/$client/resolv.conf"
netns_veth_pair "$client" "$vc" "$node" "$vn"
in_client ip addr add 192.168.243.2/24 dev "$vc"
in_client ip addr add fd43::2/64 dev "$vc" nodad
in_node ip addr add 192.168.243.1/24 dev "$vn"
in_node ip addr add fd43::1/64 dev "$vn" nodad
in_node ip addr add 198.18.0.1/32 dev lo
in_node ip addr add 2001:db8:ff::1/128 dev lo
in_client ip link set "$vc" up
in_node ip link set "$vn" up
in_client ip route add default via 192.168.243.1
in_client ip -6 route add default via fd43::1

# ---- the node ----
wg genkey >"$tmp/node.key"
wg genkey >"$tmp/client.key"
node_public=$(wg pubkey <"$tmp/node.key")
client_public=$(wg pubkey <"$tmp/client.key")
hex() { base64 -d <<<"$1" | od -An -tx1 | tr -d ' \n'; }
obfuscation=""
if [[ $case_name == amneziawg ]]; then
  obfuscation='jc=4
jmin=40
jmax=70
s1=33
s2=77
s3=21
s4=9
h1=1020304050-1020304150
h2=1520304050-1520304099
h3=2020304050
h4=2520304050-2520309999
i1=<b 0xc70000000108><r 4><t>
i2=<rc 8>'
fi

if [[ $case_name == wireguard-go ]]; then
  WG_PROCESS_FOREGROUND=1 ip netns exec "$node" wireguard-go -f "$wgn" >"$tmp/node.out" 2>&1 &
else
  ip netns exec "$node" "$velmo_wg" "$wgn" >"$tmp/node.out" 2>&1 &
fi
netns_track $!
netns_wait_uapi_socket "$wgn" || die "no UAPI socket for the node"
reply=$(printf 'set=1\nprivate_key=%s\nlisten_port=51820\n%s\npublic_key=%s\nallowed_ip=10.77.0.2/32\nallowed_ip=fd77::2/128\n\n' \
  "$(hex "$(cat "$tmp/node.key")")" "$obfuscation" "$(hex "$client_public")" |
  sed '/^$/{$!d}' | socat -t 2 - "UNIX-CONNECT:/var/run/wireguard/$wgn.sock")
[[ $reply == "errno=0" ]] || die "node configuration answered '$reply'"
in_node ip addr add 10.77.0.1/24 dev "$wgn"
in_node ip addr add fd77::1/64 dev "$wgn" nodad
in_node ip link set "$wgn" up
# A small file that exists only behind the node's tunnel side.
head -c 300000 /dev/urandom >"$tmp/payload"
ip netns exec "$node" socat TCP-LISTEN:8080,bind=10.77.0.1,reuseaddr,fork SYSTEM:"cat $tmp/payload" 2>>"$tmp/node.out" &
netns_track $!

# ---- the service ----
snapshot() {
  {
    in_client ip route
    echo "--"
    in_client ip -6 route
    echo "--"
    in_client cat /etc/resolv.conf
    echo "--"
    in_client nft list ruleset
  } >"$1"
}
if [[ $case_name == no-internet ]]; then
  in_client ip route del default
  in_client ip -6 route del default
fi
snapshot "$tmp/before"
# Without the kill switch the veth carries traffic to any address.
[[ $case_name == no-internet ]] ||
  in_client ping -c 1 -W 2 -I "$vc" 198.18.0.1 >/dev/null || die "no path over the veth before the start"

token_file="$tmp/velmo VPN/control-token"
start_service() {
  rm -f "$token_file"
  ProgramData="$tmp" ip netns exec "$client" "$service_exe" debug >>"$tmp/service.out" 2>&1 &
  service_pid=$!
  netns_track "$service_pid"
  for _ in $(seq 100); do
    [[ -s $token_file ]] && in_client curl -s -o /dev/null http://127.0.0.1:37549/ && break
    kill -0 "$service_pid" 2>/dev/null || die "the service ended"
    sleep 0.1
  done
  token=$(cat "$token_file")
}
start_service
api() { in_client curl -sS --max-time 10 -H "Authorization: Bearer $token" "$@"; }
status() { api http://127.0.0.1:37549/v1/status; }
field() { sed -n "s/.*\"$1\":\\(\"[^\"]*\"\\|[0-9]*\\).*/\\1/p" <<<"$2" | tr -d '"'; }
# Polls until the stage is one of the wanted ones (an extended regular expression); prints the status.
wait_stage() {
  local wanted=$1 tries=$2 now=""
  for _ in $(seq "$tries"); do
    now=$(status)
    grep -Eq "\"stage\":\"($wanted)\"" <<<"$now" && { printf '%s\n' "$now"; return 0; }
    sleep 0.1
  done
  die "stage did not become $wanted: $now"
}

peer_key=$node_public
[[ $case_name == wrong-key ]] && peer_key=$(wg genkey | wg pubkey)
request=$(printf '{"privateKey":"%s","peerPublicKey":"%s","endpoint":" 192.168.243.1:51820 ","addressV4":"10.77.0.2","addressV6":"fd77::2","dns":"10.77.0.1","mtu":1420,"nodeCode":"test-1","obfuscation":"%s"}' \
  "$(cat "$tmp/client.key")" "$peer_key" "${obfuscation//$'\n'/\\n}")
code=$(api -o /dev/null -w '%{http_code}' -X POST --data-binary "$request" http://127.0.0.1:37549/v1/wireguard)
[[ $code == 202 ]] || die "POST /v1/wireguard answered $code"

stop_service_tunnel() {
  code=$(api -o /dev/null -w '%{http_code}' -X POST http://127.0.0.1:37549/v1/stop)
  [[ $code == 202 ]] || die "POST /v1/stop answered $code"
  wait_stage disconnected 100 >/dev/null
}
# A start that fails ends in this error code with nothing of the tunnel left behind. A kill switch that
# was on stays closed (the local network still passes) until the stop.
expect_failure() {
  local code=$1 tries=$2 closed=$3 final
  final=$(wait_stage "error|connected" "$tries")
  [[ $(field error "$final") == "$code" ]] || die "expected $code, the start ended in: $final"
  in_client ip link show velmo0 >/dev/null 2>&1 && die "tunnel left behind after $code"
  if [[ $closed == closed ]]; then
    in_client nft list table inet velmo >/dev/null || die "kill switch opened after $code"
    in_client ping -c 1 -W 1 -I "$vc" 198.18.0.1 >/dev/null 2>&1 && die "a packet left after $code"
    in_client ping -c 1 -W 2 192.168.243.1 >/dev/null || die "local network blocked after $code"
    snapshot "$tmp/after"
    diff -u <(sed '/^table/,$d' "$tmp/before") <(sed '/^table/,$d' "$tmp/after") ||
      die "routes left behind after $code"
    stop_service_tunnel
  fi
  snapshot "$tmp/after"
  diff -u "$tmp/before" "$tmp/after" || die "routes or rules left behind after $code"
  echo "PASS: $case_name"
  exit 0
}
# The engine waits 15 s for a handshake that cannot come.
[[ $case_name == wrong-key ]] && expect_failure server_no_response 250 closed
[[ $case_name == no-internet ]] && expect_failure no_internet 100 open

connected=$(wait_stage "connected|error" 100)
connected_rx=$(field bytesIn "$connected")
[[ $(field stage "$connected") == connected ]] || die "start ended in: $connected"
echo "connected: $connected"
in_client ip link show velmo0 | grep -q "velmo VPN" || die "no velmo0 with the alias"
in_client nft list table inet velmo >/dev/null || die "kill switch not on"

# Through the tunnel: ping and a TCP transfer from an address that exists only behind the node.
in_client ping -c 3 -W 2 10.77.0.1 >/dev/null || die "ping through the tunnel"
in_client ping -c 2 -W 2 198.18.0.1 >/dev/null || die "ping beyond the node through the tunnel"
in_client ping -6 -c 2 -W 2 fd77::1 >/dev/null || die "IPv6 ping through the tunnel"
got=$(in_client socat -u -T 10 TCP:10.77.0.1:8080,connect-timeout=5 - | sha256sum)
[[ $got == "$(sha256sum <"$tmp/payload")" ]] || die "transfer through the tunnel differs"
# The kill switch: the veth takes nothing but the tunnel's own packets now.
in_client ping -c 1 -W 1 -I "$vc" 198.18.0.1 >/dev/null 2>&1 && die "kill switch let a packet past the tunnel"

counted=$(status)
rx=$(field bytesIn "$counted") tx=$(field bytesOut "$counted") handshake=$(field lastHandshake "$counted")
((rx > connected_rx + 300000 && tx > 0 && handshake > 0)) || die "counters did not grow: $counted"
echo "counters: rx=$rx tx=$tx handshake=$handshake"
in_node wg show "$wgn" | grep -q "latest handshake" || die "node saw no handshake"

if [[ $case_name == reconnect ]]; then
  # What reaches the node over the veth addressed to the outside, rather than inside the tunnel.
  in_node nft -f - <<EOF
table netdev velmo_leaks {
  chain uplink {
    type filter hook ingress device "$vn" priority 0; policy accept;
    ip daddr 198.18.0.1 counter
    ip6 daddr 2001:db8:ff::1 counter
  }
}
EOF
  flood=()
  ip netns exec "$client" ping -q -i 0.002 198.18.0.1 >/dev/null 2>&1 &
  flood+=($!)
  ip netns exec "$client" ping -6 -q -i 0.002 2001:db8:ff::1 >/dev/null 2>&1 &
  flood+=($!)
  ip netns exec "$client" bash -c 'while :; do
    echo dns >/dev/udp/198.18.0.1/53; echo dns >/dev/udp/2001:db8:ff::1/53; echo x >/dev/udp/198.18.0.1/9
  done' >/dev/null 2>&1 &
  flood+=($!)
  netns_track "${flood[@]}"
  for round in 1 2 3 4 5; do
    code=$(api -o /dev/null -w '%{http_code}' -X POST --data-binary "$request" http://127.0.0.1:37549/v1/wireguard)
    [[ $code == 202 ]] || die "reconnect $round: POST /v1/wireguard answered $code"
    wait_stage connected 100 >/dev/null
  done
  for pid in "${flood[@]}"; do
    kill -0 "$pid" 2>/dev/null || die "a flood ended early"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    netns_forget "$pid"
  done
  leaked=0
  for count in $(in_node nft list table netdev velmo_leaks | sed -n 's/.*packets \([0-9]*\).*/\1/p'); do
    leaked=$((leaked + count))
  done
  ((leaked == 0)) || die "$leaked packets left outside the tunnel during the reconnects"
  in_client ping -c 2 -W 2 198.18.0.1 >/dev/null || die "no traffic through the tunnel after the reconnects"
  echo "reconnects: no packet outside the tunnel"
fi

if [[ $case_name == crash ]]; then
  kill -KILL "$service_pid"
  wait "$service_pid" 2>/dev/null || true
  netns_forget "$service_pid"
  [[ -n $(in_client ip route show 192.168.243.1) ]] || die "no pinned route left to restore"
  in_client grep -q "nameserver 10.77.0.1" /etc/resolv.conf || die "no tunnel resolver file left to restore"
  start_service
  grep -q "удалён маршрут к серверу 192.168.243.1/32" "$tmp/service.out" || die "the pinned route was not logged"
  grep -q "восстановлен /etc/resolv.conf" "$tmp/service.out" || die "the resolver file was not logged"
  snapshot "$tmp/after"
  diff -u "$tmp/before" "$tmp/after" || die "the next start did not restore routes and DNS"
  echo "PASS: $case_name"
  exit 0
fi

if [[ $case_name == amneziawg ]]; then
  # The service's own stop takes the running tunnel down too.
  kill -TERM "$service_pid"
  service_status=0
  wait "$service_pid" || service_status=$?
  # Off the kill list before any failure path: the exit must not signal the reaped PID.
  netns_forget "$service_pid"
  ((service_status == 0)) || die "the service ended with $service_status after SIGTERM"
else
  stop_service_tunnel
fi
in_client ip link show velmo0 >/dev/null 2>&1 && die "velmo0 left behind after the stop"
snapshot "$tmp/after"
diff -u "$tmp/before" "$tmp/after" || die "the stop did not restore routes and rules"
in_client ping -c 1 -W 2 -I "$vc" 198.18.0.1 >/dev/null || die "veth still blocked after the stop"
echo "PASS: $case_name"
