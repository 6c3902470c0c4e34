#!/bin/bash
# The lab world: a client host, two VPN nodes and an "internet" host on one bridge (root). Sourced by
# tests after `set -euo pipefail` (world_up, world_proxy_nodes, world_block, world_unblock, world_leaks,
# world_down; the EXIT trap of tests/lib/netns.sh removes what is left), or run by hand:
# `lab/world/world.sh [velmo-wg [velmo-lab-backend]]` brings the world up, opens a shell in the client
# host with the switches at hand and removes everything when that shell ends.
#
#   ns "$WORLD_CLIENT"          ns "$WORLD_NODE_A"                  ns "$WORLD_NODE_B"
#   (tests, the service)        velmo-wg "$WORLD_A_DEV" 10.7.0.1/16 wireguard-go "$WORLD_B_DEV" 10.7.0.1/16
#   resolv.conf: the stub       UDP 51820 plain WireGuard,          UDP 51820 plain WireGuard
#   resolver dnsmasq on         UDP 51821 AmneziaWG (same device,
#   127.0.0.53, which asks      redirected; junk packets accepted)
#   the internet host's         TCP 443 REALITY: VLESS with Vision  TCP 443 REALITY: VLESS with Vision
#                               and XHTTP (velmo-proxy-node)        (velmo-proxy-node)
#                               NAT of 10.7.0.0/16 to 203.0.113.10  NAT of 10.7.0.0/16 to 203.0.113.11
#                               DNS to 10.7.0.1 goes to the internet host's (both nodes)
#   wc<id> 203.0.113.2/24       wa<id> 203.0.113.10/24              wb<id> 203.0.113.11/24
#        |                           |                                   |
#   ns "$WORLD_SWITCH": bridge br0, ports sc/sa/sb/si<id>; table bridge world drops what world_block names
#   on the client's port (the censoring network); table bridge leaks counts what the client sends other
#   than to the nodes' endpoints (world_leaks)
#        |
#   ns "$WORLD_INTERNET": wi<id> 203.0.113.1/24, the default gateway of the others; lo 198.51.100.1/32 with
#   HTTP on :80 (answers "velmo lab world"), dnsmasq on :53 (www.lab, api.lab -> 198.51.100.1; also on
#   1.1.1.1 and 9.9.9.9, the proxy-core tunnel's DNS servers) and, when
#   given, velmo-lab-backend on https://198.51.100.1-3:8443 (primary and two mirrors) holding both nodes
#   (state "$WORLD_STATE")
#
# The internet host's services sit outside the uplink's network, so a tunnel's routes carry traffic to
# them and the backend sees the node's address; the nodes' endpoints are on the uplink itself. The proxy
# nodes serve only the users they are started with: world_proxy_nodes starts them once the device that
# connects has its VLESS id.

world_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../tests/lib/netns.sh
source "$world_dir/../../tests/lib/netns.sh"

WORLD_WEB=198.51.100.1
WORLD_API_ADDRS=(198.51.100.1 198.51.100.2 198.51.100.3)  # the primary API endpoint and two mirrors
WORLD_API_PORT=8443
WORLD_A_ADDR=203.0.113.10
WORLD_B_ADDR=203.0.113.11
WORLD_STUB=127.0.0.53
WORLD_PUBLIC_DNS=(1.1.1.1 9.9.9.9)  # the proxy-core tunnel's DNS servers, answered by the internet host
WORLD_SNI=www.lab
WORLD_SHORT_ID=0123abcd
WORLD_XHTTP_PATH=/xh

# world_up [velmo-wg] [velmo-lab-backend] [CA folder]: builds the world with names unique to this shell's
# PID. Without velmo-wg node A is left out; without the backend no API runs. The backend's certificates
# come from the CA (ca.pem, ca-key.pem) of the folder given, a client build's lab state for instance, or
# else from a CA of its own. Sets umask 077 (the nodes' keys).
world_up() {
  local velmo_wg=${1:-} backend=${2:-} ca=${3:-} id=$$ role
  WORLD_ID=$id
  umask 077
  netns_require_tools ip wg wireguard-go nft dnsmasq python3 socat
  WORLD_CLIENT=vw-c-$id WORLD_NODE_A=vw-a-$id WORLD_NODE_B=vw-b-$id
  WORLD_INTERNET=vw-i-$id WORLD_SWITCH=vw-s-$id
  WORLD_A_DEV=vwa$id WORLD_B_DEV=vwb$id
  WORLD_TMP=$(mktemp -d)
  chmod 755 "$WORLD_TMP"
  netns_remove_on_exit "$WORLD_TMP" "/etc/netns/$WORLD_CLIENT" \
    "/var/run/wireguard/$WORLD_A_DEV.sock" "/var/run/wireguard/$WORLD_B_DEV.sock"

  netns_add "$WORLD_SWITCH" "$WORLD_CLIENT" "$WORLD_NODE_A" "$WORLD_NODE_B" "$WORLD_INTERNET"
  # Without duplicate address detection the links' IPv6 addresses (and their routes) are final once the
  # links are up, so a test's "before" picture of a host does not change under it a second later.
  for role in "$WORLD_SWITCH" "$WORLD_CLIENT" "$WORLD_NODE_A" "$WORLD_NODE_B" "$WORLD_INTERNET"; do
    ip netns exec "$role" sysctl -qw net.ipv6.conf.default.accept_dad=0
  done
  ip -n "$WORLD_SWITCH" link add br0 type bridge
  ip -n "$WORLD_SWITCH" link set br0 up
  _world_port "$WORLD_CLIENT" c 203.0.113.2
  _world_port "$WORLD_NODE_A" a "$WORLD_A_ADDR"
  _world_port "$WORLD_NODE_B" b "$WORLD_B_ADDR"
  _world_port "$WORLD_INTERNET" i 203.0.113.1
  for role in "$WORLD_CLIENT" "$WORLD_NODE_A" "$WORLD_NODE_B"; do
    ip -n "$role" route add default via 203.0.113.1
  done
  ip netns exec "$WORLD_INTERNET" sysctl -qw net.ipv4.ip_forward=1
  for address in "${WORLD_API_ADDRS[@]}" "${WORLD_PUBLIC_DNS[@]}"; do
    ip -n "$WORLD_INTERNET" addr add "$address/32" dev lo
  done
  ip netns exec "$WORLD_SWITCH" nft -f - <<NFT
table bridge world {
  chain forward { type filter hook forward priority 0; policy accept; }
}
table bridge leaks {
  counter outside {}
  chain forward {
    type filter hook forward priority -10; policy accept;
    iifname != "sc$id" accept
    ether type arp accept
    ip6 daddr { fe80::/10, ff00::/8 } accept
    ip daddr { $WORLD_A_ADDR, $WORLD_B_ADDR } udp dport { 51820, 51821 } accept
    ip daddr { $WORLD_A_ADDR, $WORLD_B_ADDR } tcp dport 443 accept
    # The client's kernel answering a node's packets to a port just closed by a switch of transport.
    ip daddr { $WORLD_A_ADDR, $WORLD_B_ADDR } icmp type destination-unreachable accept
    counter name outside
  }
}
NFT
  mkdir -p "/etc/netns/$WORLD_CLIENT"
  echo "nameserver $WORLD_STUB" >"/etc/netns/$WORLD_CLIENT/resolv.conf"

  _world_settle
  _world_internet
  _world_stub
  [[ -z $velmo_wg ]] || _world_node_a "$velmo_wg"
  _world_node_b
  [[ -z $backend ]] || _world_backend "$backend" "$ca"
}

# Waits up to five seconds until no address in the world is tentative any more.
_world_settle() {
  local _ role busy
  for _ in $(seq 50); do
    busy=
    for role in "$WORLD_CLIENT" "$WORLD_NODE_A" "$WORLD_NODE_B" "$WORLD_INTERNET"; do
      [[ -z $(ip -n "$role" -6 addr show tentative) ]] || busy=1
    done
    [[ -z $busy ]] && return 0
    sleep 0.1
  done
  return 1
}

# _world_port <ns> <letter> <address>: the namespace's uplink w<letter><id> on the bridge.
_world_port() {
  local ns=$1 inside=w$2$WORLD_ID outside=s$2$WORLD_ID
  ip link add "$inside" netns "$ns" type veth peer name "$outside" netns "$WORLD_SWITCH"
  ip -n "$WORLD_SWITCH" link set "$outside" master br0 up
  ip -n "$ns" addr add "$3/24" dev "$inside"
  ip -n "$ns" link set "$inside" up
}

_world_internet() {
  echo "velmo lab world" >"$WORLD_TMP/index.html"
  ip netns exec "$WORLD_INTERNET" python3 -m http.server 80 --bind "$WORLD_WEB" --directory "$WORLD_TMP" \
    >"$WORLD_TMP/http.log" 2>&1 &
  netns_track $!
  ip netns exec "$WORLD_INTERNET" dnsmasq --keep-in-foreground --no-resolv --no-hosts --bind-interfaces \
    --listen-address="$WORLD_WEB,${WORLD_PUBLIC_DNS[0]},${WORLD_PUBLIC_DNS[1]}" --pid-file= --user=root \
    --log-facility=- \
    --address=/www.lab/"$WORLD_WEB" --address=/api.lab/"$WORLD_WEB" >"$WORLD_TMP/dns.log" 2>&1 &
  netns_track $!
  _world_wait_tcp "$WORLD_INTERNET" "$WORLD_WEB" 80 ||
    { echo "no HTTP server in the internet host" >&2; return 1; }
}

# The client host's own resolver, as on a desktop whose resolv.conf names a local stub. No cache, so
# whether it answers shows whether its server is in reach.
_world_stub() {
  ip netns exec "$WORLD_CLIENT" dnsmasq --keep-in-foreground --no-resolv --no-hosts --bind-interfaces \
    --listen-address="$WORLD_STUB" --pid-file= --user=root --log-facility=- --server="$WORLD_WEB" \
    --cache-size=0 >"$WORLD_TMP/stub.log" 2>&1 &
  netns_track $!
}

# _world_reality_key <a|b>: an X25519 key pair for the node's REALITY front (WireGuard's keys are X25519
# too), in the unpadded base64url REALITY writes; the public key in WORLD_<A|B>_REALITY.
_world_reality_key() {
  local url='s/+/-/g; s#/#_#g; s/=//g'
  wg genkey >"$WORLD_TMP/$1.reality-wg"
  sed "$url" "$WORLD_TMP/$1.reality-wg" >"$WORLD_TMP/$1.reality"
  printf -v "WORLD_${1^^}_REALITY" '%s' "$(wg pubkey <"$WORLD_TMP/$1.reality-wg" | sed "$url")"
}

# _world_nat <ns> <dev> <uplink address>: the node forwards its tunnel clients to the world under its
# own address.
_world_nat() {
  ip netns exec "$1" sysctl -qw net.ipv4.ip_forward=1
  ip -n "$1" addr add 10.7.0.1/16 dev "$2"
  ip -n "$1" link set "$2" up
  ip netns exec "$1" nft -f - <<NFT
table ip node {
  chain prerouting {
    type nat hook prerouting priority dstnat; policy accept;
    ip daddr $3 udp dport 51821 redirect to :51820
    # The tunnel's DNS server (the node list's "dns") is the internet host's.
    ip daddr 10.7.0.1 meta l4proto { tcp, udp } th dport 53 dnat to $WORLD_WEB
  }
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    ip saddr 10.7.0.0/16 oifname != "$2" snat to $3
  }
}
NFT
}

_world_node_a() {
  wg genkey >"$WORLD_TMP/a.key"
  WORLD_A_KEY=$(wg pubkey <"$WORLD_TMP/a.key")
  local key
  key=$(netns_hex "$(cat "$WORLD_TMP/a.key")")
  netns_velmo_wg_node "$WORLD_NODE_A" "$WORLD_A_DEV" "$1" "$WORLD_TMP/a.out" \
    "$(printf 'private_key=%s\nlisten_port=51820\njc=4\njmin=40\njmax=70' "$key")"
  _world_nat "$WORLD_NODE_A" "$WORLD_A_DEV" "$WORLD_A_ADDR"
  _world_reality_key a
}

_world_node_b() {
  wg genkey >"$WORLD_TMP/b.key"
  WORLD_B_KEY=$(wg pubkey <"$WORLD_TMP/b.key")
  ip netns exec "$WORLD_NODE_B" wireguard-go -f "$WORLD_B_DEV" >"$WORLD_TMP/b.out" 2>&1 &
  netns_track $!
  netns_wait_uapi_socket "$WORLD_B_DEV" || { echo "no UAPI socket for $WORLD_B_DEV" >&2; return 1; }
  ip netns exec "$WORLD_NODE_B" wg set "$WORLD_B_DEV" private-key "$WORLD_TMP/b.key" listen-port 51820
  _world_nat "$WORLD_NODE_B" "$WORLD_B_DEV" "$WORLD_B_ADDR"
  _world_reality_key b
}

# world_proxy_nodes <velmo-proxy-node> <VLESS id>...: (re)starts REALITY on TCP 443 of both nodes for
# these users, node A with Vision and XHTTP on that one port, node B with Vision only (its XHTTP on a
# free port nobody is told of). Unknown clients are relayed to the internet host's web server.
world_proxy_nodes() {
  local exe=$1 node ns address xhttp users=() user pid _
  shift
  for user in "$@"; do users+=(--user "$user"); done
  for node in a b; do
    [[ -e $WORLD_TMP/$node.reality ]] || continue
    ns=$WORLD_NODE_A address=$WORLD_A_ADDR xhttp=443
    [[ $node == b ]] && ns=$WORLD_NODE_B address=$WORLD_B_ADDR xhttp=0
    if [[ -s $WORLD_TMP/proxy-$node.pid ]]; then
      pid=$(cat "$WORLD_TMP/proxy-$node.pid")
      kill "$pid" 2>/dev/null && while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    fi
    ip netns exec "$ns" setsid "$exe" --listen "$address" --port 443 --xhttp-port "$xhttp" \
      --private-key "$(cat "$WORLD_TMP/$node.reality")" --server-name "$WORLD_SNI" \
      --short-id "$WORLD_SHORT_ID" --xhttp-path "$WORLD_XHTTP_PATH" --target "$WORLD_WEB:80" "${users[@]}" \
      </dev/null >"$WORLD_TMP/proxy-$node.out" 2>&1 &
    echo $! >"$WORLD_TMP/proxy-$node.pid"
    netns_track $!
  done
  for node in a b; do
    [[ -e $WORLD_TMP/proxy-$node.pid ]] || continue
    for _ in $(seq 50); do
      grep -q "^xhttp port: " "$WORLD_TMP/proxy-$node.out" 2>/dev/null && continue 2
      sleep 0.1
    done
    echo "proxy node $node did not start: $(cat "$WORLD_TMP/proxy-$node.out")" >&2
    return 1
  done
}

# world_node_json a|b: the node's definition for the lab backend, with its real key and endpoints. A is
# tier 1 and B tier 2, so automatic mode tries A first.
world_node_json() {
  if [[ $1 == a ]]; then
    cat <<JSON
{"code":"lab-a","displayName":"Lab A","countryCode":"DE","city":"Nuremberg","tier":1,"spare":90,
 "exitIpv4":"192.0.2.10","exitAddresses":["$WORLD_A_ADDR"],
 "wireguard":{"endpoint":"$WORLD_A_ADDR:51820","publicKey":"$WORLD_A_KEY"},
 "amneziawg":{"endpoint":"$WORLD_A_ADDR:51821","publicKey":"$WORLD_A_KEY","mtu":1380,
              "params":{"jc":4,"jmin":40,"jmax":70}},
 "xray":{"endpoint":"$WORLD_A_ADDR:443","publicKey":"$WORLD_A_REALITY","shortId":"$WORLD_SHORT_ID",
         "sni":"$WORLD_SNI","xhttp":{"path":"$WORLD_XHTTP_PATH"}}}
JSON
  else
    cat <<JSON
{"code":"lab-b","displayName":"Lab B","countryCode":"NL","city":"Amsterdam","tier":2,"spare":90,
 "exitIpv4":"192.0.2.11","exitAddresses":["$WORLD_B_ADDR"],
 "wireguard":{"endpoint":"$WORLD_B_ADDR:51820","publicKey":"$WORLD_B_KEY"},
 "xray":{"endpoint":"$WORLD_B_ADDR:443","publicKey":"$WORLD_B_REALITY","shortId":"$WORLD_SHORT_ID",
         "sni":"$WORLD_SNI"}}
JSON
  fi
}

_world_backend() {
  local node
  WORLD_STATE=$WORLD_TMP/backend
  mkdir -p "$WORLD_STATE"
  [[ -z $2 ]] || cp "$2/ca.pem" "$2/ca-key.pem" "$WORLD_STATE/"
  local listen=() address
  WORLD_APIS=()
  for address in "${WORLD_API_ADDRS[@]}"; do
    listen+=(--listen "$address:$WORLD_API_PORT" --san "$address")
    WORLD_APIS+=("https://$address:$WORLD_API_PORT")
  done
  ip netns exec "$WORLD_INTERNET" "$1" serve --init --state "$WORLD_STATE" "${listen[@]}" --san api.lab \
    >"$WORLD_TMP/backend.out" 2>"$WORLD_TMP/backend.log" &
  netns_track $!
  for address in "${WORLD_API_ADDRS[@]}"; do
    _world_wait_tcp "$WORLD_INTERNET" "$address" "$WORLD_API_PORT" || { echo "no lab backend on $address" >&2; return 1; }
  done
  WORLD_API=${WORLD_APIS[0]}
  for node in a b; do
    [[ $node == a && -z ${WORLD_A_KEY:-} ]] && continue
    world_node_json "$node" >"$WORLD_TMP/node-$node.json"
    "$1" add-node --state "$WORLD_STATE" --file "$WORLD_TMP/node-$node.json" >/dev/null
  done
}

# _world_wait_tcp <ns> <address> <port>: up to five seconds for a listener.
_world_wait_tcp() {
  local _
  for _ in $(seq 50); do
    ip netns exec "$1" socat -u OPEN:/dev/null "TCP:$2:$3,connect-timeout=1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# world_block <transport>: the client's uplink drops it from now on, until world_unblock.
#   amneziawg   AmneziaWG to node A        wireguard   plain WireGuard to node A
#   reality     REALITY (TCP 443, both of its transports) to node A
#   node-a      everything to node A       node-b      everything to node B
world_block() {
  local match
  case $1 in
    amneziawg) match=(ip daddr "$WORLD_A_ADDR" udp dport 51821) ;;
    wireguard) match=(ip daddr "$WORLD_A_ADDR" udp dport 51820) ;;
    reality) match=(ip daddr "$WORLD_A_ADDR" tcp dport 443) ;;
    node-a) match=(ip daddr "$WORLD_A_ADDR") ;;
    node-b) match=(ip daddr "$WORLD_B_ADDR") ;;
    *) echo "world_block: unknown transport '$1'" >&2; return 1 ;;
  esac
  ip netns exec "$WORLD_SWITCH" \
    nft add rule bridge world forward iifname "sc$WORLD_ID" "${match[@]}" counter drop
}

world_unblock() { ip netns exec "$WORLD_SWITCH" nft flush chain bridge world forward; }

# world_leaks [reset]: how many packets the client sent on its uplink other than to the nodes' endpoints
# (ARP and IPv6 link-local aside) since the last reset; with "reset", the count starts again from 0. The
# uplink's network is no local network to the kill switch (not a private range), so nothing else may go.
world_leaks() {
  local listing
  if [[ ${1:-} == reset ]]; then
    ip netns exec "$WORLD_SWITCH" nft reset counter bridge leaks outside >/dev/null
    return
  fi
  listing=$(ip netns exec "$WORLD_SWITCH" nft list counter bridge leaks outside)
  [[ $listing =~ packets\ ([0-9]+) ]] && echo "${BASH_REMATCH[1]}"
}

# world_down: everything world_up made is gone (the EXIT trap does the same).
world_down() {
  netns_cleanup
  netns_pids=()
  netns_names=()
  netns_files=()
}

# `world.sh block <transport>`, `world.sh unblock` and `world.sh leaks [reset]` work the switches of a
# running world named by WORLD_ID and WORLD_SWITCH in the environment, `world.sh proxy-nodes <exe>
# <VLESS id>...` its proxy nodes (also WORLD_TMP, WORLD_NODE_A/B, WORLD_A/B_ADDR); tests run them from
# inside the client host.
if [[ ${BASH_SOURCE[0]} == "$0" && ${1:-} == block ]]; then
  set -euo pipefail
  world_block "${2:?usage: world.sh block <transport>}"
elif [[ ${BASH_SOURCE[0]} == "$0" && ${1:-} == unblock ]]; then
  set -euo pipefail
  world_unblock
elif [[ ${BASH_SOURCE[0]} == "$0" && ${1:-} == leaks ]]; then
  set -euo pipefail
  world_leaks "${2:-}"
elif [[ ${BASH_SOURCE[0]} == "$0" && ${1:-} == proxy-nodes ]]; then
  set -euo pipefail
  trap - EXIT  # the nodes outlive this command; the world's own exit removes them
  world_proxy_nodes "${@:2}"
elif [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -euo pipefail
  netns_require_root
  world_up "${1:-}" "${2:-}"
  {
    declare -p "${!WORLD_@}"
    declare -f world_block world_unblock world_leaks world_proxy_nodes netns_track
    echo "PS1='[lab world client] \\w\\$ '"
  } \
    >"$WORLD_TMP/shell.rc"
  cat <<TEXT
The lab world is up; this shell runs in the client host $WORLD_CLIENT. Nodes: $WORLD_NODE_A ($WORLD_A_ADDR),
$WORLD_NODE_B ($WORLD_B_ADDR); internet: $WORLD_INTERNET (http://www.lab/, DNS $WORLD_WEB${WORLD_API:+,
API $WORLD_API}).
${WORLD_STATE:+Backend state: $WORLD_STATE (admin commands: velmo-lab-backend <command> --state ...).
}Censor switches: world_block amneziawg|wireguard|reality|node-a|node-b, world_unblock; leaks past the
nodes: world_leaks [reset]. REALITY on the nodes once a device has its VLESS id (velmo-lab-backend
node-peers): world_proxy_nodes <velmo-proxy-node> <id>... Leave the shell to remove the world.
TEXT
  ip netns exec "$WORLD_CLIENT" bash --rcfile "$WORLD_TMP/shell.rc" -i || true
fi
