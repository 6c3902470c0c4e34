# shellcheck shell=bash
# What a running demo made, written down for `scripts/demo --down`, sourced by scripts/demo. A demo ended
# normally removes everything itself (the EXIT trap of tests/lib/netns.sh); a demo killed with SIGKILL,
# or whose terminal went away, leaves its namespaces, the programs in them and its files, which --down
# finds here.

DEMO_REGISTRY=/run/velmo-demo

# registry_write: (re)writes this demo's record from netns.sh's lists; removed with everything else.
registry_write() {
  local record=$DEMO_REGISTRY/$$.rec
  mkdir -p "$DEMO_REGISTRY"
  [[ -e $record ]] || netns_remove_on_exit "$record"
  {
    printf 'demo_pid=%q\n' "$$"
    printf 'demo_start=%q\n' "$(_registry_start_time $$)"
    # shellcheck disable=SC2154  # netns.sh's lists
    declare -p netns_names netns_files | sed 's/^declare -a netns_/demo_/'
  } >"$record.new"
  mv "$record.new" "$record"
}

# The kernel's start time of a process: with the PID it names one process, never a later one that
# got the same number.
_registry_start_time() { awk '{ print $22 }' "/proc/$1/stat" 2>/dev/null; }

# registry_down: ends every recorded demo. A demo still running is asked to stop (SIGTERM: its own
# exit removes everything); what a dead one left goes here: the programs in its namespaces, the
# namespaces and its files.
registry_down() {
  local record demo_pid demo_start demo_names demo_files name _ found=
  shopt -s nullglob
  for record in "$DEMO_REGISTRY"/*.rec; do
    found=1
    # shellcheck source=/dev/null
    source "$record"
    if [[ -n $demo_start && $(_registry_start_time "$demo_pid") == "$demo_start" ]]; then
      echo "stopping the demo $demo_pid"
      kill -TERM "$demo_pid" 2>/dev/null
      for _ in $(seq 300); do
        [[ $(_registry_start_time "$demo_pid") == "$demo_start" ]] || break
        sleep 0.1
      done
    fi
    [[ -e $record ]] || continue
    echo "removing what the demo $demo_pid left: ${demo_names[*]}"
    for name in "${demo_names[@]}"; do ip netns pids "$name" 2>/dev/null | xargs -r kill 2>/dev/null; done
    for name in "${demo_names[@]}"; do
      for _ in $(seq 50); do
        [[ -z $(ip netns pids "$name" 2>/dev/null) ]] && break
        sleep 0.1
      done
      ip netns pids "$name" 2>/dev/null | xargs -r kill -KILL 2>/dev/null
      ip netns del "$name" 2>/dev/null
    done
    rm -rf "${demo_files[@]}" "$record"
  done
  [[ -n $found ]] || echo "no demo left anything behind"
}
