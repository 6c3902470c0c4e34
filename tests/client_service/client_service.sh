#!/bin/bash
# The client's service engine against the real velmovpn-service in debug mode: the program (the test, or
# bench/client_connect's benchmark) runs in the client namespace and starts, restarts and stops the
# service itself.
#
#   ns "$client"                                         ns "$node"
#   client_service_test -> velmovpn-service debug        velmo-wg "$wgn", listen 51820
#   velmo0 10.77.0.2/32, fd77::2/128                     "$wgn" 10.77.0.1/24, fd77::1/64
#   "$vc" 192.168.243.2/24, fd43::2/64  <=== veth ===>   "$vn" 192.168.243.1/24, fd43::1/64
set -euo pipefail
umask 077

service_exe=${1:?usage: client_service.sh <velmovpn-service> <velmo-wg> <program> [arguments...]}
velmo_wg=${2:?}
shift 2
source "$(dirname "$0")/../lib/netns.sh"
netns_require_root
netns_require_tools ip wg socat

client=vcs-c-$$ node=vcs-n-$$
vc=vcsc$$ vn=vcsn$$ wgn=vcsg$$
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
echo "nameserver 192.168.243.1" >"/etc/netns/$client/resolv.conf"
netns_veth_pair "$client" "$vc" "$node" "$vn"
in_client ip addr add 192.168.243.2/24 dev "$vc"
in_client ip addr add fd43::2/64 dev "$vc" nodad
in_node ip addr add 192.168.243.1/24 dev "$vn"
in_node ip addr add fd43::1/64 dev "$vn" nodad
in_client ip link set "$vc" up
in_node ip link set "$vn" up
in_client ip route add default via 192.168.243.1
in_client ip -6 route add default via fd43::1

wg genkey >"$tmp/node.key"
wg genkey >"$tmp/client.key"
netns_velmo_wg_node "$node" "$wgn" "$velmo_wg" "$tmp/node.out" "$(printf 'private_key=%s\nlisten_port=51820\npublic_key=%s\nallowed_ip=10.77.0.2/32\nallowed_ip=fd77::2/128' \
  "$(netns_hex "$(cat "$tmp/node.key")")" "$(netns_hex "$(wg pubkey <"$tmp/client.key")")")" || die "node not configured"
in_node ip addr add 10.77.0.1/24 dev "$wgn"
in_node ip addr add fd77::1/64 dev "$wgn" nodad
in_node ip link set "$wgn" up

in_client env ProgramData="$tmp" QT_QPA_PLATFORM=offscreen VELMO_SERVICE_EXE="$service_exe" \
  VELMO_TEST_CLIENT_KEY="$(cat "$tmp/client.key")" VELMO_TEST_NODE_KEY="$(wg pubkey <"$tmp/node.key")" \
  VELMO_TEST_ENDPOINT=192.168.243.1:51820 "$@" || die "$1 failed"
echo "PASS: $(basename "$1")"
