#!/bin/bash
# The service's proxy-core path end to end: the real velmovpn-service in debug mode, driven over its
# control API, against the lab's REALITY node (velmo-proxy-node) on TCP with Vision or on XHTTP.
#
#   ns "$client"                                         ns "$node"
#   velmovpn-service debug (127.0.0.1:37549)             velmo-proxy-node 192.168.245.1:443 (Vision)
#   velmo0 172.19.0.1/30, fdfe:dcba:9876::1/126                          192.168.245.1:8443 (XHTTP)
#   "$vc" 192.168.245.2/24  <======= veth =======>      "$vn" 192.168.245.1/24
#   default route via 192.168.245.1                     lo 198.18.0.1/32: web server on :8080
#                                                       (outside the local networks, so only the
#                                                       tunnel reaches it once the kill switch is on)
#
# Cases (one per run, so ctest runs them side by side):
#   tcp, xhttp      POST /v1/xray reaches "connected" after the probe passed; a 20 MB download through the
#                   tunnel arrives whole while a socket bound to the veth reaches nothing; the counters
#                   grow; POST /v1/stop restores routes and rule set
#   https-probe     the probe goes to https://probe.test:8443 (openssl s_server), a name only the node's
#                   resolver knows, with a certificate the service's trust store holds: "connected"
#   short-probe     the probe resource has 65535 bytes: "transport_blocked", the log line with the byte
#                   counts, and nothing of the tunnel left behind
#   closed-port     the node's port is closed: "server_unreachable" within 5 s, no adapter created
#   restart-during-probe  the probe's server never answers; a stop and a new start while that probe waits:
#                   the new start connects, and the old probe, ending with its 10-s deadline on a core that
#                   is gone, neither takes the service down nor changes its status
set -euo pipefail
umask 077

service_exe=${1:?usage: service_xray.sh <velmovpn-service> <velmo-proxy-node> <case>}
proxy_node=${2:?}
case_name=${3:?}
source "$(dirname "$0")/../lib/netns.sh"
source "$(dirname "$0")/../lib/service.sh"
netns_require_root
netns_require_tools ip curl nft ping sha256sum python3 openssl

client=vsx-c-$$ node=vsx-n-$$
vc=vsxc$$ vn=vsxn$$
tmp=$(mktemp -d)
netns_remove_on_exit "/etc/netns/$client" "/etc/netns/$node" "$tmp"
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

# ---- the two namespaces and the "physical" link between them ----
mkdir -p "/etc/netns/$client"
echo "nameserver 192.168.245.1" >"/etc/netns/$client/resolv.conf"
netns_veth_pair "$client" "$vc" "$node" "$vn"
in_client ip addr add 192.168.245.2/24 dev "$vc"
in_node ip addr add 192.168.245.1/24 dev "$vn"
in_node ip addr add 198.18.0.1/32 dev lo
in_client ip link set "$vc" up
in_node ip link set "$vn" up
in_client ip route add default via 192.168.245.1
# The probe's host name is known to the node's resolver only (the client's name server does not exist),
# so the core must leave the lookup to the node.
mkdir -p "/etc/netns/$node"
printf '127.0.0.1 localhost\n198.18.0.1 probe.test\n' >"/etc/netns/$node/hosts"

# ---- the node and the web server behind it ----
user=6f1e3a52-8c1d-4f7b-9e2a-1d5c7b9e0f31
mkdir "$tmp/www"
head -c 65536 /dev/urandom >"$tmp/www/probe"
head -c 65535 /dev/urandom >"$tmp/www/short"
head -c 20000000 /dev/urandom >"$tmp/www/big"
ip netns exec "$node" python3 -m http.server --bind 198.18.0.1 --directory "$tmp/www" 8080 \
  >"$tmp/web.out" 2>&1 &
netns_track $!
ip netns exec "$node" "$proxy_node" --listen 192.168.245.1 --port 443 --xhttp-port 8443 \
  --server-name www.example.com --short-id 0123abcd --target 198.18.0.1:8080 --user "$user" \
  --xhttp-path /xh >"$tmp/node.out" 2>&1 &
netns_track $!
for _ in $(seq 100); do
  grep -q "^xhttp port: " "$tmp/node.out" 2>/dev/null && break
  sleep 0.1
done
public_key=$(sed -n 's/^public key: //p' "$tmp/node.out")
[[ -n $public_key ]] || die "the node did not start"
for _ in $(seq 50); do
  in_node curl -s -o /dev/null http://198.18.0.1:8080/probe && break
  sleep 0.1
done
if [[ $case_name == restart-during-probe ]]; then
  netns_require_tools socat
  ip netns exec "$node" socat TCP-LISTEN:8081,bind=198.18.0.1,reuseaddr,fork SYSTEM:"sleep 30" 2>/dev/null &
  netns_track $!
fi
if [[ $case_name == https-probe ]]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=probe.test \
    -addext subjectAltName=DNS:probe.test -keyout "$tmp/probe.key" -out "$tmp/probe.pem" 2>/dev/null
  (cd "$tmp/www" && exec ip netns exec "$node" openssl s_server -accept 198.18.0.1:8443 -WWW \
    -cert "$tmp/probe.pem" -key "$tmp/probe.key" </dev/null >"$tmp/https.out" 2>&1) &
  netns_track $!
  for _ in $(seq 50); do
    grep -q ACCEPT "$tmp/https.out" 2>/dev/null && break
    sleep 0.1
  done
fi

# ---- the service ----
service_ns=$client
service_snapshot "$tmp/before"
in_client ping -c 1 -W 2 -I "$vc" 198.18.0.1 >/dev/null || die "no path over the veth before the start"
# The probe's certificate is the only trust anchor the service's TLS client finds where the system's are.
service_start "$client" "$tmp" "$service_exe" SSL_CERT_FILE="$tmp/probe.pem"

port=443 network=tcp probe=http://198.18.0.1:8080/probe
case $case_name in
  https-probe) probe=https://probe.test:8443/probe ;;
  xhttp) port=8443 network=xhttp ;;
  short-probe) probe=http://198.18.0.1:8080/short ;;
  closed-port) port=9 ;;
  restart-during-probe) probe=http://198.18.0.1:8081/silent ;;
esac
request=$(printf '{"uuid":"%s","endpoint":"192.168.245.1:%d","publicKey":"%s","shortId":"0123abcd","sni":"www.example.com","network":"%s","xhttpPath":"/xh","nodeCode":"lab-1","probeUrl":"%s"}' \
  "$user" "$port" "$public_key" "$network" "$probe")
started=$(date +%s%N)
code=$(service_api -o /dev/null -w '%{http_code}' -X POST --data-binary "$request" http://127.0.0.1:37549/v1/xray)
[[ $code == 202 ]] || die "POST /v1/xray answered $code"

# A start that fails ends in this error code with nothing of the tunnel left behind. After a tunnel that
# came up ("closed") the kill switch stays closed, the local network still reachable, until the stop.
expect_failure() {
  local code=$1 tries=$2 closed=$3 final answer
  final=$(service_wait_stage "error|connected" "$tries")
  [[ $(service_field error "$final") == "$code" ]] || die "expected $code, the start ended in: $final"
  in_client ip link show velmo0 >/dev/null 2>&1 && die "tunnel left behind after $code"
  if [[ $closed == closed ]]; then
    in_client nft list table inet velmo >/dev/null || die "kill switch opened after $code"
    in_client ping -c 1 -W 1 -I "$vc" 198.18.0.1 >/dev/null 2>&1 && die "a packet left after $code"
    in_client ping -c 1 -W 2 192.168.245.1 >/dev/null || die "local network blocked after $code"
    service_snapshot "$tmp/after"
    diff -u <(sed '/^table/,$d' "$tmp/before") <(sed '/^table/,$d' "$tmp/after") ||
      die "routes left behind after $code"
    answer=$(service_api -o /dev/null -w '%{http_code}' -X POST http://127.0.0.1:37549/v1/stop)
    [[ $answer == 202 ]] || die "POST /v1/stop answered $answer"
    service_wait_stage disconnected 100 >/dev/null
  fi
  service_snapshot "$tmp/after"
  diff -u "$tmp/before" "$tmp/after" || die "routes or rules left behind after $code"
}
if [[ $case_name == closed-port ]]; then
  expect_failure server_unreachable 60 open
  took_ms=$((($(date +%s%N) - started) / 1000000))
  ((took_ms < 5000)) || die "server_unreachable after $took_ms ms"
  grep -q "ошибка туннеля (server_unreachable): " "$tmp/service.out" || die "no error line in the log"
  echo "PASS: $case_name ($took_ms ms)"
  exit 0
fi
if [[ $case_name == restart-during-probe ]]; then
  sleep 1
  grep -q "stage=connecting" "$tmp/service.out" || die "the start did not begin"
  code=$(service_api -o /dev/null -w '%{http_code}' -X POST http://127.0.0.1:37549/v1/stop)
  [[ $code == 202 ]] || die "POST /v1/stop answered $code"
  service_wait_stage disconnected 100 >/dev/null
  code=$(service_api -o /dev/null -w '%{http_code}' -X POST --data-binary "${request/8081\/silent/8080\/probe}" \
    http://127.0.0.1:37549/v1/xray)
  [[ $code == 202 ]] || die "the second POST /v1/xray answered $code"
  service_wait_stage connected 150 >/dev/null
  # The first probe's deadline passes meanwhile.
  left=$((12 - ($(date +%s%N) - started) / 1000000000))
  ((left <= 0)) || sleep "$left"
  kill -0 "$service_pid" 2>/dev/null || die "the service ended"
  final=$(service_status)
  [[ $(service_field stage "$final") == connected ]] || die "the overtaken probe changed the status: $final"
  echo "PASS: $case_name"
  exit 0
fi
if [[ $case_name == short-probe ]]; then
  expect_failure transport_blocked 150 closed
  grep -q "ошибка туннеля (transport_blocked): данные через обходной канал не идут: получено 65535 из 65536 байт (unexpected EOF)" \
    "$tmp/service.out" || die "no log line with the byte counts"
  echo "PASS: $case_name"
  exit 0
fi

connected=$(service_wait_stage "connected|error" 150)
[[ $(service_field stage "$connected") == connected ]] || die "start ended in: $connected"
echo "connected: $connected"
if [[ $case_name == https-probe ]]; then
  echo "PASS: $case_name"
  exit 0
fi
connected_rx=$(service_field bytesIn "$connected")
((connected_rx >= 65536)) || die "the probe's bytes are not counted: $connected"
in_client ip link show velmo0 | grep -q "velmo VPN" || die "no velmo0 with the alias"
in_client nft list table inet velmo >/dev/null || die "kill switch not on"

# Through the tunnel: the node's direct outbound reaches the web server, which only the node can.
got=$(in_client curl -sS --max-time 60 http://198.18.0.1:8080/big | sha256sum) || die "download through the tunnel"
[[ $got == "$(sha256sum <"$tmp/www/big")" ]] || die "download through the tunnel differs"
# The kill switch: nothing gets past the tunnel over the veth, neither ICMP nor TCP.
in_client ping -c 1 -W 1 -I "$vc" 198.18.0.1 >/dev/null 2>&1 && die "kill switch let a ping past the tunnel"
in_client curl -s --max-time 3 --interface "$vc" -o /dev/null http://198.18.0.1:8080/probe &&
  die "kill switch let a TCP connection past the tunnel"

counted=$(service_status)
rx=$(service_field bytesIn "$counted") tx=$(service_field bytesOut "$counted")
((rx > connected_rx + 20000000 && tx > 0)) || die "counters did not grow: $counted"
echo "counters: rx=$rx tx=$tx"

code=$(service_api -o /dev/null -w '%{http_code}' -X POST http://127.0.0.1:37549/v1/stop)
[[ $code == 202 ]] || die "POST /v1/stop answered $code"
service_wait_stage disconnected 100 >/dev/null
in_client ip link show velmo0 >/dev/null 2>&1 && die "velmo0 left behind after the stop"
service_snapshot "$tmp/after"
diff -u "$tmp/before" "$tmp/after" || die "the stop did not restore routes and rules"
in_client ping -c 1 -W 2 -I "$vc" 198.18.0.1 >/dev/null || die "veth still blocked after the stop"
echo "PASS: $case_name"
