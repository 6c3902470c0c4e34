# Network namespaces for test and benchmark scripts, sourced after `set -euo pipefail`:
#
#   source "$(dirname "$0")/../../tests/lib/netns.sh"
#   netns_require_root; netns_require_tools wg socat
#   netns_veth_pair "$a" "$va" "$b" "$vb"      # both namespaces, a veth pair between them, lo up
#   netns_add "$c"                             # one more namespace, lo up, deleted on exit
#   some_daemon & netns_track $!               # killed and waited for on exit
#   wait "$pid"; netns_forget "$pid"           # after a wait of one's own: off the kill list
#   netns_remove_on_exit "/var/run/wireguard/$dev.sock"
#
# One EXIT trap undoes everything the helpers made, on every exit path, so a failing script leaves no
# namespace, process or file behind. Scripts pick names unique to their PID. The script's exit status
# is kept.

netns_pids=()
netns_names=()
netns_files=()

netns_cleanup() {
  set +e
  local pid name _
  # Whatever runs in a namespace the script made is the script's own. It goes first, while its parent
  # lives: a tracked PID can be a subshell (a function started with &) around the program, and a
  # program that outlives its parent is left to init, running on in a namespace no longer listed.
  for name in "${netns_names[@]}"; do ip netns pids "$name" 2>/dev/null | xargs -r kill 2>/dev/null; done
  for name in "${netns_names[@]}"; do
    for _ in $(seq 50); do
      [[ -z $(ip netns pids "$name" 2>/dev/null) ]] && break
      sleep 0.1
    done
  done
  for pid in "${netns_pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  for name in "${netns_names[@]}"; do
    # One that ignored the request: the exit must not hang or leave it behind.
    ip netns pids "$name" 2>/dev/null | xargs -r kill -KILL 2>/dev/null
    ip netns del "$name" 2>/dev/null
  done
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

# netns_forget <pid>: for a tracked process the script has waited for itself. Once reaped its PID is
# free for the system to give to an unrelated process, which the exit must not signal.
netns_forget() {
  local kept=() pid
  for pid in "${netns_pids[@]}"; do [[ $pid == "$1" ]] || kept+=("$pid"); done
  netns_pids=("${kept[@]}")
}

# netns_add <ns>...: new namespaces with loopback up, deleted on exit.
netns_add() {
  local name
  for name in "$@"; do
    ip netns add "$name"
    netns_names+=("$name")
    ip -n "$name" link set lo up
  done
}

# netns_veth_pair <ns1> <dev1> <ns2> <dev2>: two new namespaces joined by a veth pair, loopback up in
# both. Addresses and link state of the veth ends are the caller's.
netns_veth_pair() {
  netns_add "$1" "$3"
  ip link add "$2" netns "$1" type veth peer name "$4" netns "$3"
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

# netns_velmo_wg_node <ns> <dev> <velmo-wg> <output file> <UAPI set lines>: starts our WireGuard device
# <dev> in <ns> (tracked for the exit), configures it with the lines after "set=1" and fails unless the
# device answers errno=0.
netns_velmo_wg_node() {
  local ns=$1 dev=$2 exe=$3 out=$4 lines=$5 reply
  ip netns exec "$ns" "$exe" "$dev" >"$out" 2>&1 &
  netns_track $!
  netns_wait_uapi_socket "$dev" || { echo "no UAPI socket for $dev" >&2; return 1; }
  reply=$(printf 'set=1\n%s\n\n' "$lines" | sed '/^$/{$!d}' | socat -t 2 - "UNIX-CONNECT:/var/run/wireguard/$dev.sock")
  [[ $reply == "errno=0" ]] || { echo "$dev configuration answered '$reply'" >&2; return 1; }
}

# netns_hex <base64 key>: the key in the hexadecimal form of UAPI.
netns_hex() { base64 -d <<<"$1" | od -An -tx1 | tr -d ' \n'; }
