#!/bin/bash
# `scripts/demo --down` (scripts/demo.d/registry.sh) against records of three demos: one killed on its
# way, whose namespace, the program in it and files must go; one still running, which is asked to stop
# and removes its own things; and one whose PID now belongs to an unrelated program, which must live on.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/lib/netns.sh
source "$repo/tests/lib/netns.sh"
# shellcheck source=scripts/demo.d/registry.sh
source "$repo/scripts/demo.d/registry.sh"
netns_require_root

tmp=$(mktemp -d)
netns_remove_on_exit "$tmp"
DEMO_REGISTRY=$tmp/registry
mkdir -p "$DEMO_REGISTRY"
failures=0
check() {
  if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi
}
start_time() { awk '{ print $22 }' "/proc/$1/stat"; }

# A killed demo: its PID is gone, what it made is still there.
killed_ns=vdd-k-$$
netns_add "$killed_ns"
ip netns exec "$killed_ns" sleep 300 &
killed_program=$!
netns_track "$killed_program"
mkdir "$tmp/killed-files"
sh -c 'exit 0' &
gone_pid=$!
wait "$gone_pid"
cat >"$DEMO_REGISTRY/$gone_pid.rec" <<REC
demo_pid=$gone_pid
demo_start=1
demo_names=([0]="$killed_ns")
demo_files=([0]="$tmp/killed-files" [1]="$DEMO_REGISTRY/$gone_pid.rec")
REC

# A running demo: on SIGTERM it removes its record itself, as the demo's exit does.
running_record=$DEMO_REGISTRY/running.rec
bash -c "trap 'rm -f \"$running_record\"; exit 143' TERM; while :; do sleep 0.1; done" &
running=$!
netns_track "$running"
sleep 0.2
cat >"$running_record" <<REC
demo_pid=$running
demo_start=$(start_time "$running")
demo_names=()
demo_files=([0]="$running_record")
REC

# A record whose PID was given to another program since: the start time tells them apart.
sleep 300 &
stranger=$!
netns_track "$stranger"
cat >"$DEMO_REGISTRY/stranger.rec" <<REC
demo_pid=$stranger
demo_start=$(($(start_time "$stranger") - 100))
demo_names=()
demo_files=([0]="$DEMO_REGISTRY/stranger.rec")
REC

registry_down

check "the killed demo's namespace is gone" "! ip netns list | grep -qw '$killed_ns'"
check "the program in it has ended" "! kill -0 $killed_program 2>/dev/null"
check "the killed demo's files are gone" "[[ ! -e $tmp/killed-files ]]"
check "the running demo was asked to stop" "! kill -0 $running 2>/dev/null"
check "the unrelated program lives on" "kill -0 $stranger 2>/dev/null"
check "no record is left" "[[ -z \$(ls -A '$DEMO_REGISTRY') ]]"
[[ $failures -eq 0 ]] && echo "PASS: demo_down"
exit $((failures > 0))
