#!/bin/bash
# WireGuard throughput benchmark over one veth pair, in one run:
#   go-go    wireguard-go client  -> wireguard-go server   (the reference)
#   ours     velmo-wg client      -> velmo-wg server
#   ours-go  velmo-wg client      -> wireguard-go server
#
#   ns "$c" (client device, 10.8.0.1)  va 192.168.243.1 <=veth=> vb 192.168.243.2  ns "$s" (server, 10.8.0.2)
#
# For each: iperf3 TCP upload (client -> server) for $seconds s, the CPU seconds both device processes
# used per gigabyte moved, and the resident memory of the client device with one peer, idle (after the
# first ping) and at the end of the transfer. Prints each
# throughput divided by go-go. The three setups take turns for $rounds rounds and the medians are shown,
# which evens out a busy machine. Not part of CI. Usage: throughput.sh <velmo-wg> [seconds] [rounds]
set -euo pipefail
umask 077

velmo_wg=${1:?usage: throughput.sh <velmo-wg> [seconds]}
seconds=${2:-10}
rounds=${3:-3}
[[ $EUID -eq 0 ]] || { echo "needs root"; exit 1; }
source "$(dirname "$0")/../../tests/lib/netns.sh"

c=vbench-c-$$ s=vbench-s-$$ va=vbca$$ vb=vbcb$$
tmp=$(mktemp -d)
netns_remove_on_exit "$tmp"

netns_veth_pair "$c" "$va" "$s" "$vb"
ip -n "$c" addr add 192.168.243.1/24 dev "$va"
ip -n "$s" addr add 192.168.243.2/24 dev "$vb"
ip -n "$c" link set "$va" up
ip -n "$s" link set "$vb" up
wg genkey >"$tmp/kc"
wg genkey >"$tmp/ks"

cpu_seconds() {  # utime + stime of a process, in seconds
  awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$1/stat"
}

start_device() {  # <ns> <implementation> <interface>; prints the pid
  if [[ $2 == ours ]]; then
    ip netns exec "$1" "$velmo_wg" "$3" >"$tmp/$3.log" 2>&1 &
  else
    ip netns exec "$1" wireguard-go -f "$3" >"$tmp/$3.log" 2>&1 &
  fi
  local pid=$!
  netns_wait_uapi_socket "$3" || true
  echo "$pid"
}

run() {  # <name> <client impl> <server impl>
  local name=$1 wc=vbc$$ ws=vbs$$
  local cpid spid
  cpid=$(start_device "$c" "$2" "$wc")
  spid=$(start_device "$s" "$3" "$ws")
  netns_track "$cpid" "$spid"
  ip netns exec "$c" wg set "$wc" private-key "$tmp/kc" peer "$(wg pubkey <"$tmp/ks")" \
    endpoint 192.168.243.2:51900 allowed-ips 10.8.0.2/32
  ip netns exec "$s" wg set "$ws" private-key "$tmp/ks" listen-port 51900 peer "$(wg pubkey <"$tmp/kc")" \
    allowed-ips 10.8.0.1/32
  ip -n "$c" addr add 10.8.0.1/24 dev "$wc"
  ip -n "$s" addr add 10.8.0.2/24 dev "$ws"
  ip -n "$c" link set "$wc" up
  ip -n "$s" link set "$ws" up
  ip netns exec "$c" ping -c 2 -W 2 10.8.0.2 >/dev/null
  local rss
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$cpid/status")
  ip netns exec "$s" iperf3 -s -1 >/dev/null 2>&1 &
  local iperf=$!
  sleep 0.5
  local before after
  before=$(echo "$(cpu_seconds "$cpid") + $(cpu_seconds "$spid")" | bc -l)
  ip netns exec "$c" iperf3 -c 10.8.0.2 -t "$seconds" -J >"$tmp/$name.json"
  after=$(echo "$(cpu_seconds "$cpid") + $(cpu_seconds "$spid")" | bc -l)
  local busy
  busy=$(awk '/VmRSS/ {print $2}' "/proc/$cpid/status")
  wait "$iperf" || true
  python3 - "$tmp/$name.json" "$name" "$before" "$after" "$rss" "$busy" >>"$tmp/results" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))["end"]["sum_received"]
gbit = data["bits_per_second"] / 1e9
gbytes = data["bytes"] / 1e9
cpu = float(sys.argv[4]) - float(sys.argv[3])
print(f"{sys.argv[2]} {gbit:.3f} {cpu / gbytes:.2f} {int(sys.argv[5]) / 1024:.1f} {int(sys.argv[6]) / 1024:.1f}")
PY
  kill "$cpid" "$spid"
  wait "$cpid" "$spid" 2>/dev/null || true
  netns_forget "$cpid"
  netns_forget "$spid"
}

for _ in $(seq "$rounds"); do
  run go-go go go
  run ours ours ours
  run ours-go ours go
done

python3 - "$tmp/results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, *values = line.split()
    rows.setdefault(name, []).append([float(v) for v in values])
median = {name: [statistics.median(column) for column in zip(*runs)] for name, runs in rows.items()}
ref = median["go-go"][0]
print(f"{'setup':8} {'Gbit/s':>8} {'ratio':>6} {'CPU s/GB':>9} {'RSS idle MB':>12} {'RSS busy MB':>12}"
      f"   (client device, medians of {len(rows['go-go'])})")
for name, (gbit, cpu, rss, busy) in median.items():
    print(f"{name:8} {gbit:8.3f} {gbit / ref:6.2f} {cpu:9.2f} {rss:12.1f} {busy:12.1f}")
PY
