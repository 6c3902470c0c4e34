#!/bin/bash
# The control API's status polling while a local program holds hostile connections open, against the same
# polling without them, in one run:
#   server   control_api_bench serve            on CPUs 0-1
#   honest   control_api_bench load  (64 clients, keep-alive GET /v1/status back to back)   on CPUs 2-5
#   hostile  control_api_bench hostile (half slow heads, half unfinished bodies, each opened again at once
#            whenever the server closes it)                                                  on CPUs 6-7
# Quiet and hostile runs take turns for $rounds rounds; the medians and their ratios are printed (target:
# requests/s with hostile connections at least 0.8 of the quiet ones), with the server's peak resident
# memory. Not part of CI.
# Usage: hostile.sh <control_api_bench> [seconds] [rounds] [clients] [hostile connections]
set -euo pipefail

bench=${1:?usage: hostile.sh <control_api_bench> [seconds] [rounds] [clients] [hostile connections]}
seconds=${2:-5}
rounds=${3:-3}
clients=${4:-64}
hostile=${5:-1000}

tmp=$(mktemp -d)
pids=()
cleanup() {
  set +e
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

taskset -c 0,1 "$bench" serve >"$tmp/serve.out" 2>"$tmp/serve.err" &
server=$!
pids+=("$server")
for _ in $(seq 50); do [[ -s $tmp/serve.out ]] && break; sleep 0.1; done
read -r port token <"$tmp/serve.out"

measure() { taskset -c 2-5 "$bench" load "$port" "$token" "$seconds" "$clients" | tee -a "$tmp/load.log" | awk '/^result/ {print $2, $3}'; }

quiet=() loud=()
for round in $(seq "$rounds"); do
  quiet+=("$(measure)")
  taskset -c 6,7 "$bench" hostile "$port" "$token" "$hostile" >>"$tmp/hostile.log" &
  holder=$!
  pids+=("$holder")
  sleep 2
  loud+=("$(measure)")
  kill "$holder"
  wait "$holder" || true
  echo "round $round: quiet ${quiet[-1]}, hostile ${loud[-1]} (requests/s, p99 us)"
done
kill "$server"
wait "$server" || true

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
quiet_rps=$(printf '%s\n' "${quiet[@]}" | cut -d' ' -f1 | median)
quiet_p99=$(printf '%s\n' "${quiet[@]}" | cut -d' ' -f2 | median)
loud_rps=$(printf '%s\n' "${loud[@]}" | cut -d' ' -f1 | median)
loud_p99=$(printf '%s\n' "${loud[@]}" | cut -d' ' -f2 | median)
cat "$tmp/hostile.log"
grep -h reconnects "$tmp/load.log" | sed 's/^/honest: /'
echo "server: $(grep stopping "$tmp/serve.err")"
echo "median of $rounds rounds, $clients honest clients, $hostile hostile connections:"
echo "  quiet:   $quiet_rps requests/s, p99 $quiet_p99 us"
echo "  hostile: $loud_rps requests/s, p99 $loud_p99 us"
awk -v qr="$quiet_rps" -v lr="$loud_rps" -v qp="$quiet_p99" -v lp="$loud_p99" \
  'BEGIN {printf "  ratio hostile/quiet: requests/s %.2f (target at least 0.8), p99 %.2f\n", lr / qr, lp / qp}'
