#!/bin/bash
# The connection controller with the real service: while it gives up on a stalled AmneziaWG step and
# tries plain WireGuard, and after that last step fails too, nothing of the client's leaves on the
# uplink except WireGuard to the node; once the attempt has ended, the uplink carries traffic again.
#
#   ns "$client"                                            ns "$node"
#   client_failover_test: lab backend on 127.0.0.1-3,       velmo-wg "$wgn" on 51820 (junk packets on,
#     velmovpn-service debug, ConnectionController           so AmneziaWG and plain WireGuard both reach it)
#   a sender of ping and UDP to 198.18.0.1 all along        "$wgn" 10.7.0.1/16; lo 198.18.0.1/32
#   "$vc" 203.0.113.2/24  <========== veth ==========>      "$vn" 203.0.113.1/24, counter of every packet
#   default route via 203.0.113.1 (not a local network)     from "$vc" that is not WireGuard to 51820
set -euo pipefail
umask 077

service_exe=${1:?usage: client_failover.sh <velmovpn-service> <velmo-wg> <client_failover_test>}
velmo_wg=${2:?}
test_exe=${3:?}
source "$(dirname "$0")/../lib/netns.sh"
netns_require_root
netns_require_tools ip wg socat nft ping

client=vcf-c-$$ node=vcf-n-$$
vc=vcfc$$ vn=vcfn$$ wgn=vcfg$$
tmp=$(mktemp -d)
netns_remove_on_exit "/etc/netns/$client" "/var/run/wireguard/$wgn.sock" "$tmp"
chmod 755 "$tmp"
in_client() { ip netns exec "$client" "$@"; }
in_node() { ip netns exec "$node" "$@"; }
die() {
  echo "FAIL: $*"
  cat "$tmp/node.out" 2>/dev/null
  exit 1
}

mkdir -p "/etc/netns/$client"
echo "nameserver 203.0.113.1" >"/etc/netns/$client/resolv.conf"
netns_veth_pair "$client" "$vc" "$node" "$vn"
in_client ip addr add 203.0.113.2/24 dev "$vc"
in_node ip addr add 203.0.113.1/24 dev "$vn"
in_node ip addr add 198.18.0.1/32 dev lo
in_client ip link set "$vc" up
in_node ip link set "$vn" up
in_client ip route add default via 203.0.113.1
in_node sysctl -qw net.ipv4.ip_forward=1

wg genkey >"$tmp/node.key"
netns_velmo_wg_node "$node" "$wgn" "$velmo_wg" "$tmp/node.out" \
  "$(printf 'private_key=%s\nlisten_port=51820\njc=4\njmin=40\njmax=70' "$(netns_hex "$(cat "$tmp/node.key")")")" ||
  die "node not configured"
in_node ip addr add 10.7.0.1/16 dev "$wgn"
in_node ip link set "$wgn" up

# Everything the client sends on the uplink that is not for the node's WireGuard endpoint counts as a leak.
in_node nft -f - <<NFT
table inet leaks {
  counter outside {}
  chain ingress {
    type filter hook prerouting priority -300; policy accept;
    iifname "$vn" udp dport 51820 accept
    # The client's kernel answering the node's WireGuard packets to a port just closed by a switch.
    iifname "$vn" ip daddr 203.0.113.1 icmp type destination-unreachable accept
    iifname "$vn" ip6 saddr fe80::/10 accept
    iifname "$vn" ip6 daddr ff00::/8 accept
    iifname "$vn" counter name outside
  }
}
NFT

# A steady sender: ICMP every 10 ms and a UDP datagram every 10 ms, whatever the tunnel does.
in_client ping -q -i 0.01 198.18.0.1 >/dev/null 2>&1 &
netns_track $!
in_client bash -c 'while :; do echo x >/dev/udp/198.18.0.1/9 2>/dev/null || true; sleep 0.01; done' &
netns_track $!

in_client env ProgramData="$tmp" QT_QPA_PLATFORM=offscreen VELMO_SERVICE_EXE="$service_exe" \
  VELMO_TEST_NODE_NS="$node" VELMO_TEST_NODE_DEVICE="$wgn" VELMO_TEST_NODE_LINK="$vn" \
  VELMO_TEST_NODE_KEY="$(wg pubkey <"$tmp/node.key")" VELMO_TEST_ENDPOINT=203.0.113.1:51820 \
  "$test_exe" || die "client_failover_test failed"
echo "PASS: client_failover"
