#!/bin/bash
# Interop of our device (velmo-wg) with Debian's wireguard-go, configured with wg(8).
#
#   ns "$ours" (velmo-wg $wga)                         ns "$theirs" (wireguard-go $wgb)
#   10.9.0.1/24 --- va: 192.168.241.1/24 <=veth=> vb: 192.168.241.2/24 --- 10.9.0.2/24
#
# 1. wireguard-go initiates: ping, a 100 MB TCP transfer whose checksum must match.
# 2. sessions dropped on both sides (wg setconf on ours, peer removal on theirs); our device initiates:
#    ping, then a rekey (velmo-wg runs with a 5 s rekey-after-time) that keeps the pings flowing.
# 3. roaming: wireguard-go changes its port, then velmo-wg its address; the other side follows.
# 4. the outer addresses become IPv6 (fd42::1 and fd42::2 on the veth pair).
set -euo pipefail
umask 077

velmo_wg=${1:?usage: netns_interop.sh <velmo-wg>}
source "$(dirname "$0")/../../tests/lib/netns.sh"
netns_require_root
netns_require_tools wireguard-go wg socat ip sha256sum

ours=vwg-a-$$ theirs=vwg-b-$$
wga=vwa$$ wgb=vwb$$ va=vva$$ vb=vvb$$
tmp=$(mktemp -d)
netns_remove_on_exit "/var/run/wireguard/$wga.sock" "/var/run/wireguard/$wgb.sock" "$tmp"

n1() { ip netns exec "$ours" "$@"; }
n2() { ip netns exec "$theirs" "$@"; }
die() { echo "FAIL: $*"; echo "--- velmo-wg log"; cat "$tmp/velmo-wg.log"; exit 1; }
wait_for_socket() { netns_wait_uapi_socket "$1" || die "no UAPI socket for $1"; }
handshake_time() { "$1" wg show "$2" latest-handshakes | awk '{print $2}'; }

netns_veth_pair "$ours" "$va" "$theirs" "$vb"
n1 ip addr add 192.168.241.1/24 dev "$va"
n2 ip addr add 192.168.241.2/24 dev "$vb"
n1 ip link set "$va" up
n2 ip link set "$vb" up

n1 "$velmo_wg" --rekey-after-time 5 "$wga" >"$tmp/velmo-wg.log" 2>&1 &
netns_track $!
n2 wireguard-go -f "$wgb" >"$tmp/wireguard-go.log" 2>&1 &
netns_track $!
wait_for_socket "$wga"
wait_for_socket "$wgb"

wg genkey >"$tmp/ka"
wg genkey >"$tmp/kb"
pa=$(wg pubkey <"$tmp/ka")
pb=$(wg pubkey <"$tmp/kb")
configure() {
  n1 wg set "$wga" private-key "$tmp/ka" listen-port 51821 peer "$pb" endpoint 192.168.241.2:51822 allowed-ips 10.9.0.2/32
  n2 wg set "$wgb" private-key "$tmp/kb" listen-port 51822 peer "$pa" endpoint 192.168.241.1:51821 allowed-ips 10.9.0.1/32
}
configure
n1 ip addr add 10.9.0.1/24 dev "$wga"
n2 ip addr add 10.9.0.2/24 dev "$wgb"
n1 ip link set "$wga" up
n2 ip link set "$wgb" up

# Both of our sockets carry the service mark that the kill switch lets through.
[[ $(n1 ss -uane 2>/dev/null | grep ':51821 ' | grep -c 'fwmark:0x564d') == 2 ]] || die "sockets without the mark"

echo "== 1. wireguard-go initiates"
n2 ping -c 3 -W 2 10.9.0.1 >/dev/null || die "ping from wireguard-go"
[[ $(handshake_time n1 "$wga") -gt 0 ]] || die "no handshake recorded by velmo-wg"

head -c 100M /dev/urandom >"$tmp/data"
sent=$(sha256sum <"$tmp/data" | cut -d' ' -f1)
n2 bash -c "socat -u TCP-LISTEN:5001,reuseaddr - | sha256sum >'$tmp/received'" &
receiver=$!
sleep 0.5
n1 timeout 120 socat -u "FILE:$tmp/data" TCP:10.9.0.2:5001 || die "TCP transfer"
wait $receiver
received=$(cut -d' ' -f1 <"$tmp/received")
[[ $sent == "$received" ]] || die "checksum mismatch: sent $sent received $received"
echo "100 MB transferred, sha256 $sent"

echo "== 2. velmo-wg initiates, then rekeys"
# A round trip through wg showconf / wg setconf, which replaces the peers (and so the sessions).
n1 wg showconf "$wga" >"$tmp/wga.conf" || die "wg showconf"
grep -q "PublicKey = $pb" "$tmp/wga.conf" || die "showconf lacks the peer: $(cat "$tmp/wga.conf")"
n1 wg setconf "$wga" "$tmp/wga.conf" || die "wg setconf"
n2 wg set "$wgb" peer "$pa" remove
configure
n1 ping -c 3 -W 2 10.9.0.2 >/dev/null || die "ping from velmo-wg"
first=$(handshake_time n1 "$wga")
[[ $first -gt 0 ]] || die "no handshake after re-adding the peer"
sleep 2
n1 ping -c 8 -i 1 -W 2 10.9.0.2 >"$tmp/ping" || die "pings across the rekey: $(cat "$tmp/ping")"
second=$(handshake_time n1 "$wga")
[[ $second -gt $first ]] || die "no rekey: handshake times $first then $second"
[[ $(handshake_time n2 "$wgb") -ge $second ]] || die "wireguard-go did not see the new session"

echo "== 3. roaming"
# wireguard-go pins the source address of its sockets, so it roams by changing its port.
n2 wg set "$wgb" listen-port 51823
n2 ping -c 2 -W 2 10.9.0.1 >/dev/null || die "ping after wireguard-go moved"
[[ $(n1 wg show "$wga" endpoints | awk '{print $2}') == 192.168.241.2:51823 ]] || die "velmo-wg did not follow"
n1 ip addr del 192.168.241.1/24 dev "$va"
n1 ip addr add 192.168.241.4/24 dev "$va"
n1 ping -c 2 -W 2 10.9.0.2 >/dev/null || die "ping after velmo-wg moved"
[[ $(n2 wg show "$wgb" endpoints | awk '{print $2}') == 192.168.241.4:51821 ]] || die "wireguard-go did not follow"

echo "== 4. IPv6 outer addresses"
n1 ip addr add fd42::1/64 dev "$va" nodad
n2 ip addr add fd42::2/64 dev "$vb" nodad
n2 wg set "$wgb" peer "$pa" endpoint "[fd42::1]:51821"
n2 ping -c 2 -W 2 10.9.0.1 >/dev/null || die "ping with IPv6 endpoints"
[[ $(n1 wg show "$wga" endpoints | awk '{print $2}') == "[fd42::2]:51823" ]] || die "velmo-wg did not move to IPv6"
n1 ping -c 2 -W 2 10.9.0.2 >/dev/null || die "ping from velmo-wg over IPv6"

echo "PASS"
