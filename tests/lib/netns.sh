# Network namespaces for test and benchmark scripts, sourced after `set -euo pipefail`:
#
#   source "$(dirname "$0")/../../tests/lib/netns.sh"
#   netns_require_root; netns_require_tools wg socat
#   netns_veth_pair "$a" "$va" "$b" "$vb"      # both namespaces, a veth pair between them, lo up
#   some_daemon & netns_track $!               # killed and waited for on exit
#   netns_remove_on_exit "/var/run/wireguard/$dev.sock"
#
# One EXIT trap undoes everything the helpers made, on every exit path, so a failing script leaves no
# namespace, process or file behind. Scripts pick names unique to their PID.

netns_pids=()
netns_names=()
netns_files=()

netns_cleanup() {
  set +e
  local pid name
  for pid in "${netns_pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  for name in "${netns_names[@]}"; do ip netns del "$name" 2>/dev/null; done
  rm -rf "${netns_files[@]}"
}
trap netns_cleanup EXIT

# Exits with ctest's skip code (77) unless the script runs as root.
netns_require_root() {
  [[ $EUID -eq 0 ]] || { echo "SKIP: needs root"; exit 77; }
}

# Exits with the skip code when one of the named programs is missing.
netns_require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
  done
}

netns_track() { netns_pids+=("$@"); }
netns_remove_on_exit() { netns_files+=("$@"); }

# netns_veth_pair <ns1> <dev1> <ns2> <dev2>: two new namespaces joined by a veth pair, loopback up in
# both. Addresses and link state of the veth ends are the caller's.
netns_veth_pair() {
  ip netns add "$1"
  netns_names+=("$1")
  ip netns add "$3"
  netns_names+=("$3")
  ip link add "$2" netns "$1" type veth peer name "$4" netns "$3"
  ip -n "$1" link set lo up
  ip -n "$3" link set lo up
}

# Waits up to five seconds for the UAPI socket of WireGuard interface <dev>; fails when it never comes.
netns_wait_uapi_socket() {
  local _
  for _ in $(seq 50); do
    [[ -S /var/run/wireguard/$1.sock ]] && return 0
    sleep 0.1
  done
  return 1
}
