#!/bin/bash
# One TCP stream through the outbound and velmo-proxy-node against plain TCP over one veth pair:
#
#   ns "$c" (proxycore_bench client)  va 192.168.244.1 <=veth=> vb 192.168.244.2  ns "$s" (node, sink, echo,
#                                                                                    source)
#
# The upload and download throughput of each path and their ratios to plain TCP, then the round trips from
# TCP connect to the first echoed byte (through a delaying relay in the client, see proxycore_bench.cpp).
# Not part of CI. Usage: throughput.sh <build dir> [megabytes]
set -euo pipefail
umask 077

build=${1:?usage: throughput.sh <build dir> [megabytes]}
megabytes=${2:-1000}
source "$(dirname "$0")/../../tests/lib/netns.sh"
netns_require_root

bench=$build/bench/proxycore/proxycore_bench
node=$build/lab/proxy_node/velmo-proxy-node
c=vpbench-c-$$ s=vpbench-s-$$ va=vpba$$ vb=vpbb$$
user=6f1e3a52-8c1d-4f7b-9e2a-1d5c7b9e0f31
tmp=$(mktemp -d)
netns_remove_on_exit "$tmp"

netns_veth_pair "$c" "$va" "$s" "$vb"
ip -n "$c" addr add 192.168.244.1/24 dev "$va"
ip -n "$s" addr add 192.168.244.2/24 dev "$vb"
ip -n "$c" link set "$va" up
ip -n "$s" link set "$vb" up

ip netns exec "$s" "$bench" serve 7001 7002 7003 &
netns_track $!
ip netns exec "$s" "$node" --listen 192.168.244.2 --port 443 --xhttp-port 8443 --server-name bench.test \
  --short-id a1b2 --target 127.0.0.1:7001 --user "$user" --xhttp-path /xh >"$tmp/node.out" 2>"$tmp/node.err" &
netns_track $!
for _ in $(seq 50); do grep -q "xhttp port" "$tmp/node.out" && break; sleep 0.1; done
key=$(awk '/public key/ {print $3}' "$tmp/node.out")

ip netns exec "$c" stdbuf -oL "$bench" client 192.168.244.2 7001 7002 7003 443 8443 "$key" bench.test a1b2 "$user" "$megabytes"
