#!/bin/bash
# The proxy core end to end: applications in a namespace whose default routes lead into the core's TUN
# inbound, the core carrying every flow over VLESS and REALITY to velmo-proxy-node, the node reaching
# the servers.
#
#   ns "$c": curl, socat ── default routes ── vcore0 (TUN of velmo-proxy-core) 172.19.0.1/30, fdfe:dcba:9876::1/126
#            velmo-proxy-core ── vc 10.79.0.1/24 ══veth══ vn 10.79.0.2/24 ── ns "$n": velmo-proxy-node :443 (Vision)
#                                                                           :8443 (XHTTP), web server and UDP
#                                                                           echo on lo 10.79.1.2, fd79:1::2
#
# Usage: proxy_core.sh <velmo-proxy-core> <velmo-proxy-node> tcp|xhttp
set -euo pipefail
umask 077

core=${1:?usage: proxy_core.sh <velmo-proxy-core> <velmo-proxy-node> tcp|xhttp}
node=${2:?}
transport=${3:?}
source "$(dirname "$0")/../lib/netns.sh"
netns_require_root
netns_require_tools curl socat python3

c=vcore-c-$$ n=vcore-n-$$ vc=vcc$$ vn=vcn$$
user=6f1e3a52-8c1d-4f7b-9e2a-1d5c7b9e0f31
tmp=$(mktemp -d)
netns_remove_on_exit "$tmp"

netns_veth_pair "$c" "$vc" "$n" "$vn"
ip -n "$c" addr add 10.79.0.1/24 dev "$vc"
ip -n "$n" addr add 10.79.0.2/24 dev "$vn"
ip -n "$c" link set "$vc" up
ip -n "$n" link set "$vn" up
ip -n "$n" addr add 10.79.1.2/32 dev lo
ip -n "$n" addr add fd79:1::2/128 dev lo nodad

# The servers beyond the node.
mkdir "$tmp/web"
head -c 1048576 /dev/urandom >"$tmp/web/small"
head -c 20971520 /dev/urandom >"$tmp/web/large"
ip netns exec "$n" python3 -m http.server 8080 --bind :: --directory "$tmp/web" >/dev/null 2>&1 &
netns_track $!
ip netns exec "$n" socat UDP6-LISTEN:5353,bind=[::],fork EXEC:cat &
netns_track $!
for _ in $(seq 100); do ip netns exec "$n" bash -c 'echo >/dev/tcp/10.79.1.2/8080' 2>/dev/null && break; sleep 0.05; done

ip netns exec "$n" "$node" --listen 10.79.0.2 --port 443 --xhttp-port 8443 --server-name node.test \
  --short-id a1b2 --target 10.79.1.2:8080 --user "$user" --xhttp-path /xh >"$tmp/node.out" 2>"$tmp/node.err" &
netns_track $!
for _ in $(seq 50); do grep -q "xhttp port" "$tmp/node.out" && break; sleep 0.1; done
key=$(awk '/public key/ {print $3}' "$tmp/node.out")
[[ -n $key ]] || { echo "FAIL: the node did not start"; cat "$tmp/node.err"; exit 1; }

if [[ $transport == xhttp ]]; then
  port=8443 flow='' stream='"network":"xhttp","xhttpSettings":{"mode":"auto","path":"/xh"},'
else
  port=443 flow='"flow":"xtls-rprx-vision",' stream='"network":"tcp",'
fi
cat >"$tmp/core.json" <<JSON
{"inbounds":[{"port":0,"protocol":"tun","settings":{"mtu":1500,"name":"vcore0"},"tag":"tun-in"}],
 "log":{"loglevel":"warning"},
 "outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"10.79.0.2","port":$port,
   "users":[{"encryption":"none",$flow"id":"$user"}]}]},
   "streamSettings":{$stream"realitySettings":{"fingerprint":"chrome","publicKey":"$key","serverName":"node.test",
   "shortId":"a1b2"},"security":"reality"},"tag":"proxy"}],
 "policy":{"system":{"statsOutboundDownlink":true,"statsOutboundUplink":true}},"stats":{}}
JSON

ip netns exec "$c" "$core" "$tmp/core.json" >"$tmp/core.out" 2>"$tmp/core.err" &
core_pid=$!
netns_track $core_pid
for _ in $(seq 50); do grep -q "^interface: vcore0" "$tmp/core.out" && break; sleep 0.1; done
grep -q "^interface: vcore0" "$tmp/core.out" || { echo "FAIL: the core did not start"; cat "$tmp/core.err"; exit 1; }
ip -n "$c" addr add 172.19.0.1/30 dev vcore0
ip -n "$c" addr add fdfe:dcba:9876::1/126 dev vcore0 nodad
ip -n "$c" route add default dev vcore0
ip -n "$c" -6 route add default dev vcore0

failures=0
check() {  # check <what> <command...>
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
fetched_whole() {  # fetched_whole <url> <file>
  ip netns exec "$c" curl -sS --max-time 60 -o "$tmp/fetched" "$1" && cmp -s "$tmp/fetched" "$tmp/web/$2"
}
udp_echo() {
  [[ $(echo "hello through the core" | ip netns exec "$c" socat -t 3 - UDP:10.79.1.2:5353) == "hello through the core" ]]
}
refused_quickly() {
  local started=$SECONDS
  ! ip netns exec "$c" curl -sS --max-time 10 -o /dev/null http://10.79.1.2:9/ 2>/dev/null && ((SECONDS - started < 5))
}

check "1 MB over IPv4 arrives whole" fetched_whole http://10.79.1.2:8080/small small
check "20 MB over IPv4 arrives whole" fetched_whole http://10.79.1.2:8080/large large
check "1 MB over IPv6 arrives whole" fetched_whole "http://[fd79:1::2]:8080/small" small
check "UDP datagrams come back" udp_echo
check "a closed port fails the connection at once" refused_quickly

# Closing with a download still running ends it, and the core with it.
ip netns exec "$c" curl -sS --max-time 20 --limit-rate 2M -o /dev/null http://10.79.1.2:8080/large 2>/dev/null &
download=$!
sleep 1
stop_started=$SECONDS
kill -TERM $core_pid 2>/dev/null || true
wait $core_pid || { echo "FAIL: the core exited with $?"; failures=$((failures + 1)); }
netns_forget $core_pid
check "closing under a live download takes under 5 s" test $((SECONDS - stop_started)) -lt 5
download_status=0
wait $download || download_status=$?
# Reset, it ends well before its own 20 s limit (the bound leaves room for a busy machine).
check "the live download ends unfinished, reset ($((SECONDS - stop_started)) s)" \
  test $download_status -ne 0 -a $((SECONDS - stop_started)) -lt 10

downlink=$(awk '/^downlink:/ {print $2}' "$tmp/core.out")
uplink=$(awk '/^uplink:/ {print $2}' "$tmp/core.out")
check "the downlink counter holds the downloads ($downlink bytes)" test "${downlink:-0}" -ge 23068672
check "the uplink counter holds the requests ($uplink bytes)" test "${uplink:-0}" -gt 0
check "closing removes the TUN adapter" bash -c "! ip -n $c link show vcore0 >/dev/null 2>&1"

((failures == 0)) || { echo "--- core"; cat "$tmp/core.err"; echo "--- node"; tail -20 "$tmp/node.err"; exit 1; }
