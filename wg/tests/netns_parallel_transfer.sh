#!/bin/bash
# Bulk traffic through two of our devices (velmo-wg <-> velmo-wg) over one veth pair, with the crypto on
# the worker pool:
# 1. 8 streams each way at once, 16 MB each (256 MB in all; the benchmark runs 64 MB each, 1 GB): every
#    stream arrives whole with every block in its place.
# 2. iperf3 with 4 streams at a fixed rate through the tunnel and then straight over the veth pair: the
#    tunnel causes no more TCP retransmissions than the bare link (reordering inside the device would).
#
#   ns "$c" (10.6.0.1, $wc)  va 192.168.245.1 <=veth=> vb 192.168.245.2  ns "$s" (10.6.0.2, $ws)
set -euo pipefail
umask 077

velmo_wg=${1:?usage: netns_parallel_transfer.sh <velmo-wg> [MB per stream]}
megabytes=${2:-16}
here=$(dirname "$0")
source "$here/../../tests/lib/netns.sh"
netns_require_root
netns_require_tools wg iperf3 python3 ip

c=vpt-c-$$ s=vpt-s-$$ va=vpta$$ vb=vptb$$ wc=vptc$$ ws=vpts$$
tmp=$(mktemp -d)
netns_remove_on_exit "/var/run/wireguard/$wc.sock" "/var/run/wireguard/$ws.sock" "$tmp"
die() { echo "FAIL: $*"; for log in "$tmp"/*.log; do echo "--- $log"; cat "$log"; done; exit 1; }

netns_veth_pair "$c" "$va" "$s" "$vb"
ip -n "$c" addr add 192.168.245.1/24 dev "$va"
ip -n "$s" addr add 192.168.245.2/24 dev "$vb"
ip -n "$c" link set "$va" up
ip -n "$s" link set "$vb" up
wg genkey >"$tmp/kc"
wg genkey >"$tmp/ks"
for side in c s; do
  ns=${!side} dev=$([[ $side == c ]] && echo "$wc" || echo "$ws")
  ip netns exec "$ns" "$velmo_wg" "$dev" >"$tmp/$dev.log" 2>&1 &
  netns_track $!
  netns_wait_uapi_socket "$dev" || die "no UAPI socket for $dev"
done
ip netns exec "$c" wg set "$wc" private-key "$tmp/kc" peer "$(wg pubkey <"$tmp/ks")" \
  endpoint 192.168.245.2:51902 allowed-ips 10.6.0.2/32
ip netns exec "$s" wg set "$ws" private-key "$tmp/ks" listen-port 51902 peer "$(wg pubkey <"$tmp/kc")" \
  allowed-ips 10.6.0.1/32
ip -n "$c" addr add 10.6.0.1/24 dev "$wc"
ip -n "$s" addr add 10.6.0.2/24 dev "$ws"
ip -n "$c" link set "$wc" up
ip -n "$s" link set "$ws" up
ip netns exec "$c" ping -c 2 -W 2 10.6.0.2 >/dev/null || die "no ping through the tunnel"

streams=8 size=$((megabytes << 20))
echo "== 1. $streams streams each way, $((2 * streams * megabytes)) MB"
ip netns exec "$s" timeout 300 python3 "$here/stream_check.py" serve 5301 "$streams" "$size" 2>"$tmp/up.err" &
up=$!
ip netns exec "$c" timeout 300 python3 "$here/stream_check.py" serve 5302 "$streams" "$size" 2>"$tmp/down.err" &
down=$!
sleep 0.5
ip netns exec "$c" timeout 300 python3 "$here/stream_check.py" send 10.6.0.2 5301 "$streams" "$size" &
upSender=$!
ip netns exec "$s" timeout 300 python3 "$here/stream_check.py" send 10.6.0.1 5302 "$streams" "$size" &
downSender=$!
wait "$upSender" || die "sending client -> server"
wait "$downSender" || die "sending server -> client"
wait "$up" || die "client -> server streams: $(cat "$tmp/up.err")"
wait "$down" || die "server -> client streams: $(cat "$tmp/down.err")"

echo "== 2. retransmissions at 4 x 150 Mbit/s, tunnel against the bare link"
retransmits() {  # <server address>: prints "retransmits segments" of a 3 s iperf3 run
  ip netns exec "$s" iperf3 -s -1 >/dev/null 2>&1 &
  local server=$!
  sleep 0.3
  ip netns exec "$c" iperf3 -c "$1" -t 3 -P 4 -b 150M -J >"$tmp/iperf.json" || die "iperf3 to $1"
  wait "$server" || true
  python3 -c '
import json, sys
end = json.load(open(sys.argv[1]))["end"]["sum_sent"]
print(end.get("retransmits", 0), int(end["bytes"] / 1448))' "$tmp/iperf.json"
}
read -r tunnel segments < <(retransmits 10.6.0.2)
read -r bare _ < <(retransmits 192.168.245.2)
echo "tunnel: $tunnel retransmissions of $segments segments; bare link: $bare"
# Linux TCP copes with reordering, but not for free: delivering each batch in the order the workers
# finished it cost 28 retransmissions here where the bare link had none. A few are left to a loaded machine.
(( tunnel <= bare + 8 )) || die "the tunnel retransmits $tunnel segments, the bare link $bare"
echo "PASS"
