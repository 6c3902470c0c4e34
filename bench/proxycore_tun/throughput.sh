#!/bin/bash
# The whole proxy-core path against plain TCP over one veth pair, in one run:
#
#   kernel TCP (iperf3) -> TUN -> netstack -> VLESS over REALITY (Vision or XHTTP) -> node -> iperf3 server
#
#   ns "$c": iperf3 client, velmo-proxy-core (TUN vcore0, default routes)  va 10.80.0.1 <=veth=> vb 10.80.0.2
#   ns "$s": velmo-proxy-node :443 (Vision) :8443 (XHTTP), iperf3 server on lo 10.80.1.2
#
# plain: iperf3 straight to 10.80.0.2 over the veth. tunnel: iperf3 to 10.80.1.2, which only the TUN
# reaches. One and eight streams, upload and download (-R), each as a ratio to plain TCP measured in the
# same round; rounds interleave and medians are printed. Then the core's CPU seconds per gigabyte, and
# its resident memory idle and with 1000 idle TCP connections open through it (per connection). With
# PERF=1, the core's profile during the one-stream transfers of the first round (perf), by symbol and by
# thread; those two transfers then run slower.
# Not part of CI. Usage: throughput.sh <build dir> [seconds] [rounds]   (best on a release build)
set -euo pipefail
umask 077

build=${1:?usage: throughput.sh <build dir> [seconds] [rounds]}
seconds=${2:-5}
rounds=${3:-3}
source "$(dirname "$0")/../../tests/lib/netns.sh"
netns_require_root
netns_require_tools iperf3 python3

core_bin=$build/proxycore/core/velmo-proxy-core
node_bin=$build/lab/proxy_node/velmo-proxy-node
c=vtbench-c-$$ s=vtbench-s-$$ va=vtba$$ vb=vtbb$$
user=6f1e3a52-8c1d-4f7b-9e2a-1d5c7b9e0f31
tmp=$(mktemp -d)
netns_remove_on_exit "$tmp"

netns_veth_pair "$c" "$va" "$s" "$vb"
ip -n "$c" addr add 10.80.0.1/24 dev "$va"
ip -n "$s" addr add 10.80.0.2/24 dev "$vb"
ip -n "$c" link set "$va" up
ip -n "$s" link set "$vb" up
ip -n "$s" addr add 10.80.1.2/32 dev lo

ip netns exec "$s" iperf3 -s -D -p 5201 --logfile "$tmp/iperf.log"
ip netns exec "$s" "$node_bin" --listen 10.80.0.2 --port 443 --xhttp-port 8443 --server-name bench.test \
  --short-id a1b2 --target 10.80.1.2:5201 --user "$user" --xhttp-path /xh >"$tmp/node.out" 2>"$tmp/node.err" &
netns_track $!
for _ in $(seq 50); do grep -q "xhttp port" "$tmp/node.out" && break; sleep 0.1; done
key=$(awk '/public key/ {print $3}' "$tmp/node.out")

core_pid=
start_core() {  # <tcp|xhttp>
  local port=443 flow='"flow":"xtls-rprx-vision",' stream='"network":"tcp",'
  if [[ $1 == xhttp ]]; then port=8443 flow='' stream='"network":"xhttp","xhttpSettings":{"mode":"auto","path":"/xh"},'; fi
  cat >"$tmp/core.json" <<JSON
{"inbounds":[{"port":0,"protocol":"tun","settings":{"mtu":1500,"name":"vcore0"},"tag":"tun-in"}],
 "outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"10.80.0.2","port":$port,
   "users":[{"encryption":"none",$flow"id":"$user"}]}]},
   "streamSettings":{$stream"realitySettings":{"fingerprint":"chrome","publicKey":"$key","serverName":"bench.test",
   "shortId":"a1b2"},"security":"reality"},"tag":"proxy"}],
 "policy":{"system":{"statsOutboundDownlink":true,"statsOutboundUplink":true}},"stats":{}}
JSON
  ip netns exec "$c" "$core_bin" "$tmp/core.json" >"$tmp/core.out" 2>"$tmp/core.err" &
  core_pid=$!
  netns_track $core_pid
  for _ in $(seq 50); do grep -q "^interface:" "$tmp/core.out" && break; sleep 0.1; done
  grep -q "^interface:" "$tmp/core.out" || { cat "$tmp/core.err"; exit 1; }
  ip -n "$c" addr add 172.19.0.1/30 dev vcore0
  ip -n "$c" route add default dev vcore0
}
stop_core() {
  kill "$core_pid"
  wait "$core_pid" || true
  netns_forget "$core_pid"
}

gbits() {  # <server> <streams> [-R]
  ip netns exec "$c" iperf3 -c "$1" -p 5201 -t "$seconds" -P "$2" ${3:-} -J |
    python3 -c 'import json,sys; print("%.2f" % (json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 1e9))'
}
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
median() { grep . | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

declare -A results
for transport in tcp xhttp; do
  start_core "$transport"
  for round in $(seq "$rounds"); do
    for case in "1 up" "8 up" "1 down" "8 down"; do
      read -r streams direction <<<"$case"
      flag=
      [[ $direction == down ]] && flag=-R
      plain=$(gbits 10.80.0.2 "$streams" $flag)
      before=$(cpu_seconds "$core_pid")
      if [[ -n ${PERF:-} && $round == 1 && $streams == 1 ]]; then
        perf record -q -g -p "$core_pid" -o "$tmp/perf.data" -- sleep "$seconds" 2>/dev/null &
        profiler=$!
      fi
      tunnel=$(gbits 10.80.1.2 "$streams" $flag)
      after=$(cpu_seconds "$core_pid")
      if [[ -n ${profiler:-} ]]; then
        wait "$profiler" || true
        profiler=
        echo "--- where the core's CPU goes: $transport, one stream, $direction"
        perf report -i "$tmp/perf.data" --stdio --no-children --sort dso,symbol --percent-limit 1.5 2>/dev/null |
          grep -E '^ +[0-9.]+%' | awk '{printf "%8s  %-20s", $1, $2; for (i = 4; i <= NF && $i != "-"; i++) printf " %s", $i; print ""}' | head -25
        echo "--- the same by thread (the netstack's loop is the first thread)"
        perf report -i "$tmp/perf.data" --stdio --no-children --sort pid 2>/dev/null | { grep -E '^ +[0-9.]+%' || true; } | head -5
      fi
      row="$transport $streams $direction"
      results[$row ratio]+="$(python3 -c "print('%.2f' % ($tunnel / $plain))") "
      results[$row tunnel]+="$tunnel "
      results[$row plain]+="$plain "
      # CPU seconds of the core per gigabyte carried
      results[$row cpu]+="$(python3 -c "print('%.1f' % (($after - $before) / max($tunnel * $seconds / 8, 1e-9)))") "
    done
  done
  stop_core
done

printf '%-7s %-8s %-5s %10s %10s %7s %12s\n' transport streams dir "tunnel" "plain" ratio "cpu s/GB"
for transport in tcp xhttp; do
  for case in "1 up" "8 up" "1 down" "8 down"; do
    read -r streams direction <<<"$case"
    row="$transport $streams $direction"
    printf '%-7s %-8s %-5s %8sGb %8sGb %7s %12s\n' "$transport" "$streams" "$direction" \
      "$(tr ' ' '\n' <<<"${results[$row tunnel]}" | median)" "$(tr ' ' '\n' <<<"${results[$row plain]}" | median)" \
      "$(tr ' ' '\n' <<<"${results[$row ratio]}" | median)" "$(tr ' ' '\n' <<<"${results[$row cpu]}" | median)"
  done
done

# Memory: 1000 idle TCP connections through the core (Vision), held open by a listener beyond the node.
ip netns exec "$s" python3 -c '
import socket, time
l = socket.socket(socket.AF_INET6); l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
l.bind(("::ffff:10.80.1.2", 6000)); l.listen(2048); held = []
while True: held.append(l.accept()[0])' &
netns_track $!
start_core tcp
sleep 1
idle=$(rss_kib "$core_pid")
ip netns exec "$c" python3 -c '
import resource, socket, sys, time
resource.setrlimit(resource.RLIMIT_NOFILE, (4096, 4096))
held = [socket.create_connection(("10.80.1.2", 6000)) for _ in range(1000)]
print("open", flush=True); time.sleep(8)' >"$tmp/hold.out" &
holder=$!
for _ in $(seq 200); do grep -q open "$tmp/hold.out" 2>/dev/null && break; sleep 0.1; done
sleep 3
loaded=$(rss_kib "$core_pid")
wait "$holder" || true
echo "core RSS idle: ${idle} KiB; with 1000 idle TCP connections: ${loaded} KiB;" \
  "per connection: $(( (loaded - idle) / 1000 )) KiB"
stop_core
