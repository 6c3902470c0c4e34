#!/bin/bash
# The client core in the lab world (lab/world/world.sh): lab_world_e2e_test runs in the client host with
# the service, signs in against the backend in the internet host, starts the proxy nodes for its device
# and connects through nodes A and B while the world's switches block transports on the client's uplink.
set -euo pipefail

usage="usage: lab_world_e2e.sh <velmovpn-service> <velmo-wg> <velmo-lab-backend> <velmo-proxy-node> \
<lab_world_e2e_test> [test function...]"
service_exe=${1:?$usage}
velmo_wg=${2:?}
backend_exe=${3:?}
proxy_node_exe=${4:?}
test_exe=${5:?}
world=$(cd "$(dirname "$0")/../../lab/world" && pwd)/world.sh
# shellcheck source=../../lab/world/world.sh
source "$world"
netns_require_root
netns_require_tools curl ping getent
world_up "$velmo_wg" "$backend_exe"

die() {
  echo "FAIL: $*"
  tail -20 "$WORLD_TMP/backend.log" 2>/dev/null
  tail -5 "$WORLD_TMP"/proxy-?.out 2>/dev/null
  exit 1
}
ip netns exec "$WORLD_CLIENT" env ProgramData="$WORLD_TMP" QT_QPA_PLATFORM=offscreen \
  VELMO_SERVICE_EXE="$service_exe" VELMO_BACKEND_EXE="$backend_exe" VELMO_PROXY_NODE_EXE="$proxy_node_exe" \
  WORLD_SCRIPT="$world" WORLD_TMP="$WORLD_TMP" \
  WORLD_ID="$WORLD_ID" WORLD_SWITCH="$WORLD_SWITCH" WORLD_STATE="$WORLD_STATE" WORLD_APIS="${WORLD_APIS[*]}" \
  WORLD_NODE_A="$WORLD_NODE_A" WORLD_NODE_B="$WORLD_NODE_B" \
  WORLD_A_DEV="$WORLD_A_DEV" WORLD_B_DEV="$WORLD_B_DEV" \
  WORLD_A_ADDR="$WORLD_A_ADDR" WORLD_B_ADDR="$WORLD_B_ADDR" \
  "$test_exe" "${@:6}" || die "lab_world_e2e_test failed"
echo "PASS: lab_world_e2e"
