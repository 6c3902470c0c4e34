#!/bin/bash
# AmneziaWG: our client against our server with every obfuscation key set, watched on the link.
#
#   ns "$client" (velmo-wg $wga)                       ns "$server" (velmo-wg $wgb, listen 51822)
#   10.9.0.1/24 --- va: 192.168.242.1/24 <=veth=> vb: 192.168.242.2/24 --- 10.9.0.2/24
#                        tshark captures here
#
# 1. Both ends share the obfuscation parameters: pings pass; the capture holds no datagram with a plain
#    WireGuard header, junk and signature packets come before each initiation with their configured
#    sizes, and every handshake and transport datagram carries its prefix and a type from its range.
# 2. The client's s1 differs by one: after both sides forget the session no handshake completes.
set -euo pipefail
umask 077

velmo_wg=${1:?usage: netns_amneziawg.sh <velmo-wg>}
source "$(dirname "$0")/../../tests/lib/netns.sh"
netns_require_root
netns_require_tools wg socat ip tshark python3

client=vawg-a-$$ server=vawg-b-$$
wga=vaa$$ wgb=vab$$ va=vxa$$ vb=vxb$$
tmp=$(mktemp -d)
chmod 755 "$tmp"  # tshark drops privileges to write its capture
netns_remove_on_exit "/var/run/wireguard/$wga.sock" "/var/run/wireguard/$wgb.sock" "$tmp"

n1() { ip netns exec "$client" "$@"; }
n2() { ip netns exec "$server" "$@"; }
die() { echo "FAIL: $*"; exit 1; }
wait_for_socket() { netns_wait_uapi_socket "$1" || die "no UAPI socket for $1"; }
uapi_set() {
  local reply
  reply=$(printf 'set=1\n%s\n\n' "$2" | socat -t 2 - "UNIX-CONNECT:/var/run/wireguard/$1.sock")
  [[ $reply == "errno=0" ]] || die "UAPI set on $1 answered '$reply'"
}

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
h4=2520304050-2520309999
i1=<b 0xc70000000108><r 4><t>
i2=<rc 8>
i3=<rd 5>
i4=<b 0xdeadbeef>
i5=<r 30><t>'

netns_veth_pair "$client" "$va" "$server" "$vb"
n1 ip addr add 192.168.242.1/24 dev "$va"
n2 ip addr add 192.168.242.2/24 dev "$vb"
# The device hands runs of equal-size datagrams to the kernel as one UDP GSO message. Over a veth pair
# that message would stay whole past the capture point; one segment per packet makes the capture show
# the datagrams a physical link carries.
n1 ip link set "$va" gso_max_segs 1
n1 ip link set "$va" up
n2 ip link set "$vb" up

n1 "$velmo_wg" "$wga" >"$tmp/a.log" 2>&1 &
netns_track $!
n2 "$velmo_wg" "$wgb" >"$tmp/b.log" 2>&1 &
netns_track $!
wait_for_socket "$wga"
wait_for_socket "$wgb"

wg genkey >"$tmp/ka"
wg genkey >"$tmp/kb"
pa=$(wg pubkey <"$tmp/ka")
pb=$(wg pubkey <"$tmp/kb")
hex() { base64 -d <<<"$1" | od -An -tx1 | tr -d ' \n'; }
peers() {
  uapi_set "$wga" "$1
public_key=$(hex "$pb")
endpoint=192.168.242.2:51822
allowed_ip=10.9.0.2/32"
  uapi_set "$wgb" "$2
public_key=$(hex "$pa")
allowed_ip=10.9.0.1/32"
}
uapi_set "$wga" "private_key=$(hex "$(cat "$tmp/ka")")"
uapi_set "$wgb" "private_key=$(hex "$(cat "$tmp/kb")")
listen_port=51822"
peers "$obfuscation" "$obfuscation"
n1 ip addr add 10.9.0.1/24 dev "$wga"
n2 ip addr add 10.9.0.2/24 dev "$wgb"
n1 ip link set "$wga" up
n2 ip link set "$wgb" up

echo "== 1. matching parameters"
n1 tshark -q -i "$va" -f udp -w "$tmp/capture.pcap" >"$tmp/tshark.log" 2>&1 &
tshark_pid=$!
netns_track "$tshark_pid"
for _ in $(seq 50); do grep -q Capturing "$tmp/tshark.log" 2>/dev/null && break; sleep 0.1; done
sleep 1  # "Capturing" is printed a little before the capture filter is live
n1 ping -c 3 -W 2 10.9.0.2 >/dev/null || die "ping with matching obfuscation"
n1 ping -c 3 -s 1000 -W 2 10.9.0.2 >/dev/null || die "large pings"
n1 wg show "$wga" >/dev/null || die "wg show cannot read an obfuscated device"
sleep 0.5
kill "$tshark_pid"
wait "$tshark_pid" 2>/dev/null || true
netns_forget "$tshark_pid"

tshark -r "$tmp/capture.pcap" -T fields -e udp.payload 2>/dev/null >"$tmp/payloads"
python3 - "$tmp/payloads" <<'PY' || die "capture check"
import sys
jc, jmin, jmax = 4, 40, 70
s = {"init": 33, "resp": 77, "cookie": 21, "data": 9}
h = {"init": (1020304050, 1020304150), "resp": (1520304050, 1520304099), "data": (2520304050, 2520309999)}
signature_sizes = [14, 8, 5, 4, 34]
payloads = [bytes.fromhex(line.strip()) for line in open(sys.argv[1]) if line.strip()]
def typed(p, kind):
    o = s[kind]
    if len(p) < o + 4: return False
    v = int.from_bytes(p[o:o + 4], "little")
    return h[kind][0] <= v <= h[kind][1]
counts = {"init": 0, "resp": 0, "data": 0, "junk": 0, "signature": 0}
pending = []  # datagrams since the last initiation: signatures then junk
for p in payloads:
    if len(p) >= 4 and p[1:4] == b"\0\0\0" and 1 <= p[0] <= 4:
        sys.exit("plain WireGuard header in a %d-byte datagram" % len(p))
    if len(p) == s["init"] + 148 and typed(p, "init"):
        counts["init"] += 1
        sizes = [len(x) for x in pending]
        if sizes[:5] != signature_sizes: sys.exit("signature packets before initiation: %s" % sizes)
        if not pending[0].startswith(bytes.fromhex("c70000000108")): sys.exit("i1 content")
        junk = sizes[5:]
        if len(junk) != jc or any(not jmin <= n <= jmax for n in junk): sys.exit("junk sizes %s" % junk)
        counts["signature"] += 5
        counts["junk"] += len(junk)
        pending = []
    elif len(p) == s["resp"] + 92 and typed(p, "resp"):
        counts["resp"] += 1
    elif typed(p, "data") and len(p) >= s["data"] + 32:
        if (len(p) - s["data"] - 32) % 16: sys.exit("transport of %d bytes is not padded to 16" % len(p))
        counts["data"] += 1
    else:
        pending.append(p)
if counts["init"] < 1 or counts["resp"] < 1 or counts["data"] < 12: sys.exit("too little traffic: %s" % counts)
print("capture:", counts)
PY

echo "== 2. mismatched s1"
mismatched=${obfuscation/s1=33/s1=34}
uapi_set "$wga" "public_key=$(hex "$pb")
remove=true"
uapi_set "$wgb" "public_key=$(hex "$pa")
remove=true"
peers "$mismatched" "$obfuscation"
if n1 ping -c 3 -W 1 10.9.0.2 >/dev/null; then die "ping passed with mismatched s1"; fi
[[ $(n2 wg show "$wgb" latest-handshakes | awk '{print $2}') == 0 ]] || die "server completed a handshake"
[[ $(n1 wg show "$wga" latest-handshakes | awk '{print $2}') == 0 ]] || die "client completed a handshake"

echo "PASS"
