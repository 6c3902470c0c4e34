#!/bin/bash
# WireGuard throughput benchmark over one veth pair, in one run:
#   plain     iperf3 straight over the veth pair (the ceiling)
#   go-go     wireguard-go client  -> wireguard-go server   (the reference)
#   ours      velmo-wg client      -> velmo-wg server, 1 stream
#   ours-4    the same with 4 parallel streams
#   ours-awg  the same as ours with AmneziaWG obfuscation on both devices
#   ours-go   velmo-wg client      -> wireguard-go server
#
#   ns "$c" (client device, 10.8.0.1)  va 192.168.243.1 <=veth=> vb 192.168.243.2  ns "$s" (server, 10.8.0.2)
#
# For each: iperf3 TCP upload (client -> server) for $seconds s and its retransmissions, the CPU seconds
# both device processes used per gigabyte moved, the resident memory of the client device with one peer
# (idle after the first ping, and at the end of the transfer) and the mean ping through the idle tunnel.
# The setups take turns for $rounds rounds and the medians are shown, which evens out a busy machine;
# then the figures the data path is held to, each with its ratio and target. Not part of CI.
#
# Usage: throughput.sh <velmo-wg> [seconds] [rounds]
# GRO is switched on for both veth ends when ethtool is there (VETH_GRO=0 leaves the veth default, off), as a
# physical NIC has it: without it every UDP datagram and TCP segment crosses the veth pair on its own.
# VELMO_WG_FLAGS are added to every velmo-wg command line (for example --crypto-threads 0).
# With PERF_OUT=<file>, the first round's "ours" transfer is also profiled (perf record -g, both devices).
set -euo pipefail
umask 077

velmo_wg=${1:?usage: throughput.sh <velmo-wg> [seconds] [rounds]}
seconds=${2:-10}
rounds=${3:-3}
[[ $EUID -eq 0 ]] || { echo "needs root"; exit 1; }
source "$(dirname "$0")/../../tests/lib/netns.sh"
netns_require_tools wireguard-go wg iperf3 socat ping bc python3

c=vbench-c-$$ s=vbench-s-$$ va=vbca$$ vb=vbcb$$
tmp=$(mktemp -d)
netns_remove_on_exit "$tmp"
trap 'rm -f /var/run/wireguard/vbc$$-*.sock /var/run/wireguard/vbs$$-*.sock; netns_cleanup' EXIT

netns_veth_pair "$c" "$va" "$s" "$vb"
ip -n "$c" addr add 192.168.243.1/24 dev "$va"
ip -n "$s" addr add 192.168.243.2/24 dev "$vb"
ip -n "$c" link set "$va" up
ip -n "$s" link set "$vb" up
gro=off
if [[ ${VETH_GRO:-1} == 1 ]] && command -v ethtool >/dev/null; then
  ip netns exec "$c" ethtool -K "$va" gro on
  ip netns exec "$s" ethtool -K "$vb" gro on
  gro=on
fi
wg genkey >"$tmp/kc"
wg genkey >"$tmp/ks"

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
h4=2520304050-2520309999'

cpu_seconds() {  # utime + stime of a process, in seconds
  awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$1/stat"
}
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

start_device() {  # <ns> <implementation> <interface>; prints the pid
  if [[ $2 == ours ]]; then
    # shellcheck disable=SC2086  # the flags are words
    ip netns exec "$1" "$velmo_wg" ${VELMO_WG_FLAGS:-} "$3" >"$tmp/$3.log" 2>&1 &
  else
    ip netns exec "$1" wireguard-go -f "$3" >"$tmp/$3.log" 2>&1 &
  fi
  local pid=$!
  netns_wait_uapi_socket "$3" || true
  echo "$pid"
}

uapi_set() {  # <interface> <lines>
  local reply
  reply=$(printf 'set=1\n%s\n\n' "$2" | socat -t 2 - "UNIX-CONNECT:/var/run/wireguard/$1.sock")
  [[ $reply == "errno=0" ]] || { echo "UAPI set on $1 answered '$reply'" >&2; exit 1; }
}

ping_ms() {  # <ns> <address>: mean round trip of 50 pings 10 ms apart
  ip netns exec "$1" ping -q -c 50 -i 0.01 "$2" | awk -F/ '/^rtt/ {print $5}'
}

transfer() {  # <name> <address> <streams> <cpu pids...>: runs iperf3 and appends the JSON summary fields
  local name=$1 address=$2 streams=$3
  shift 3
  ip netns exec "$s" iperf3 -s -1 >/dev/null 2>&1 &
  local iperf=$!
  sleep 0.5
  local before=0 after=0 pid
  for pid in "$@"; do before=$(echo "$before + $(cpu_seconds "$pid")" | bc -l); done
  if [[ -n ${PERF_OUT:-} && $name == ours && ! -e $PERF_OUT ]]; then
    (sleep 2 && perf record -q -F 999 -g -o "$PERF_OUT" -p "$(IFS=,; echo "$*")" -- sleep 5 \
      >/dev/null 2>&1) &
  fi
  ip netns exec "$c" iperf3 -c "$address" -t "$seconds" -P "$streams" -J >"$tmp/$name.json"
  for pid in "$@"; do after=$(echo "$after + $(cpu_seconds "$pid")" | bc -l); done
  wait "$iperf" || true
  echo "$before $after"
}

summary() {  # <name> <cpu before> <cpu after> <rss idle kB> <rss busy kB> <ping ms>
  python3 - "$tmp/$1.json" "$@" >>"$tmp/results" <<'PY'
import json, sys
end = json.load(open(sys.argv[1]))["end"]
gbit = end["sum_received"]["bits_per_second"] / 1e9
gbytes = end["sum_received"]["bytes"] / 1e9
retransmits = end["sum_sent"].get("retransmits", 0)
name, before, after, rss, busy, ping = sys.argv[2:8]
cpu = (float(after) - float(before)) / gbytes if float(after) > 0 else float("nan")
rss_mb = int(rss) / 1024 if rss != "-" else float("nan")
busy_mb = int(busy) / 1024 if busy != "-" else float("nan")
print(f"{name} {gbit:.3f} {cpu:.2f} {rss_mb:.1f} {busy_mb:.1f} {float(ping):.3f} {retransmits}")
PY
}

run_plain() {
  local ping
  ping=$(ping_ms "$c" 192.168.243.2)
  read -r before after < <(transfer plain 192.168.243.2 1)
  summary plain 0 0 - - "$ping"
}

runs=0
run() {  # <name> <client impl> <server impl> <streams> [awg]
  # Fresh interface names each time: a socket a stopped device left behind must not answer for the next.
  runs=$((runs + 1))
  local name=$1 wc=vbc$$-$runs ws=vbs$$-$runs streams=$4 awg=${5:-}
  local cpid spid
  cpid=$(start_device "$c" "$2" "$wc")
  spid=$(start_device "$s" "$3" "$ws")
  netns_track "$cpid" "$spid"
  if [[ -n $awg ]]; then
    uapi_set "$wc" "$obfuscation"
    uapi_set "$ws" "$obfuscation"
  fi
  ip netns exec "$c" wg set "$wc" private-key "$tmp/kc" peer "$(wg pubkey <"$tmp/ks")" \
    endpoint 192.168.243.2:51900 allowed-ips 10.8.0.2/32
  ip netns exec "$s" wg set "$ws" private-key "$tmp/ks" listen-port 51900 peer "$(wg pubkey <"$tmp/kc")" \
    allowed-ips 10.8.0.1/32
  ip -n "$c" addr add 10.8.0.1/24 dev "$wc"
  ip -n "$s" addr add 10.8.0.2/24 dev "$ws"
  ip -n "$c" link set "$wc" up
  ip -n "$s" link set "$ws" up
  ip netns exec "$c" ping -c 2 -W 2 10.8.0.2 >/dev/null
  local rss ping busy before after
  rss=$(rss_kb "$cpid")
  ping=$(ping_ms "$c" 10.8.0.2)
  read -r before after < <(transfer "$name" 10.8.0.2 "$streams" "$cpid" "$spid")
  busy=$(rss_kb "$cpid")
  summary "$name" "$before" "$after" "$rss" "$busy" "$ping"
  kill "$cpid" "$spid"
  wait "$cpid" "$spid" 2>/dev/null || true
  netns_forget "$cpid"
  netns_forget "$spid"
}

for _ in $(seq "$rounds"); do
  run_plain
  run go-go go go 1
  run ours ours ours 1
  run ours-4 ours ours 4
  run ours-awg ours ours 1 awg
  run ours-go ours go 1
done

# The bulk run of the ctest transfer at four times its size: 1 GB through 8 streams each way, checked.
started=$(date +%s.%N)
if "$(dirname "$0")/../../wg/tests/netns_parallel_transfer.sh" "$velmo_wg" 64 >"$tmp/bulk.log" 2>&1; then
  bulk="passed in $(echo "$(date +%s.%N) - $started" | bc -l | xargs printf '%.1f') s"
else
  bulk="FAILED: $(tail -3 "$tmp/bulk.log" | tr '\n' ' ')"
fi

python3 - "$tmp/results" "$gro" "$bulk" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, *values = line.split()
    rows.setdefault(name, []).append([float(v) for v in values])
m = {name: [statistics.median(column) for column in zip(*runs)] for name, runs in rows.items()}
GBIT, CPU, RSS, BUSY, PING, RETR = range(6)
print(f"{'setup':9} {'Gbit/s':>8} {'CPU s/GB':>9} {'RSS idle MB':>12} {'RSS busy MB':>12} {'ping ms':>8} {'retrans':>8}"
      f"   (medians of {len(rows['plain'])} rounds; CPU: both devices; RSS: client device; veth GRO {sys.argv[2]})")
for name, v in m.items():
    print(f"{name:9} {v[GBIT]:8.3f} {v[CPU]:9.2f} {v[RSS]:12.1f} {v[BUSY]:12.1f} {v[PING]:8.3f} {v[RETR]:8.0f}")
print()
figures = [
    ("ours <-> ours, 1 stream / plain TCP", m["ours"][GBIT] / m["plain"][GBIT], ">= 0.3"),
    ("ours <-> ours, 4 streams / 1 stream", m["ours-4"][GBIT] / m["ours"][GBIT], ">= 2 on 4+ cores"),
    ("ours <-> ours / wireguard-go <-> wireguard-go", m["ours"][GBIT] / m["go-go"][GBIT], ">= 6"),
    ("CPU seconds per GB, both devices (ours)", m["ours"][CPU], "<= 3"),
    ("AmneziaWG / plain WireGuard, ours", m["ours-awg"][GBIT] / m["ours"][GBIT], ">= 0.85"),
    ("ping through the tunnel / wireguard-go's", m["ours"][PING] / m["go-go"][PING], "<= 0.8"),
    ("device RSS, one peer (MB, busy)", max(m["ours"][RSS], m["ours"][BUSY]), "< 20"),
]
print(f"{'figure':48} {'value':>8}   target")
for name, value, target in figures:
    print(f"{name:48} {value:8.2f}   {target}")
print(f"(wireguard-go: {m['go-go'][CPU]:.2f} CPU s/GB; ours-go {m['ours-go'][GBIT]:.3f} Gbit/s)")
print(f"1 GB through 8 streams each way, every block checked, with its retransmission check: {sys.argv[3]}")
PY
