# The service under test, in debug mode inside a network namespace and driven over its control API; for
# scripts that source netns.sh first and define die():
#
#   service_start "$ns" "$tmp" "$service_exe" [VAR=value...]   # sets service_pid; output in $tmp/service.out
#   service_api -X POST --data-binary "$request" http://127.0.0.1:37549/v1/xray
#   status=$(service_status); service_field stage "$status"
#   service_wait_stage "connected|error" 100                    # prints the status once the stage matches
#   service_snapshot "$tmp/before"                              # the namespace's routes and rule set

service_ns=""
service_token=""

# Starts the service with ProgramData=$2 (its token and log go there) and waits for its control API.
service_start() {
  local ns=$1 data=$2 exe=$3 token_file _
  shift 3
  service_ns=$ns
  env "$@" ProgramData="$data" ip netns exec "$ns" "$exe" debug >"$data/service.out" 2>&1 &
  service_pid=$!
  netns_track "$service_pid"
  token_file="$data/velmo VPN/control-token"
  for _ in $(seq 100); do
    [[ -s $token_file ]] && ip netns exec "$ns" curl -s -o /dev/null http://127.0.0.1:37549/ && break
    kill -0 "$service_pid" 2>/dev/null || die "the service ended"
    sleep 0.1
  done
  service_token=$(cat "$token_file")
}

service_api() {
  ip netns exec "$service_ns" curl -sS --max-time 10 -H "Authorization: Bearer $service_token" "$@"
}
service_status() { service_api http://127.0.0.1:37549/v1/status; }
# The value of one key of a status record (text or number).
service_field() { sed -n "s/.*\"$1\":\\(\"[^\"]*\"\\|[0-9]*\\).*/\\1/p" <<<"$2" | tr -d '"'; }

# Polls every 0.1 s until the stage is one of the wanted ones (an extended regular expression).
service_wait_stage() {
  local wanted=$1 tries=$2 now="" _
  for _ in $(seq "$tries"); do
    now=$(service_status)
    grep -Eq "\"stage\":\"($wanted)\"" <<<"$now" && { printf '%s\n' "$now"; return 0; }
    sleep 0.1
  done
  die "stage did not become $wanted: $now"
}

service_snapshot() {
  {
    ip netns exec "$service_ns" ip route
    echo "--"
    ip netns exec "$service_ns" ip -6 route
    echo "--"
    ip netns exec "$service_ns" nft list ruleset
  } >"$1"
}
