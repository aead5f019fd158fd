#!/usr/bin/env bash
# A Bybit instance with no Bybit account: builds, starts the local Bybit venue and a Bybit
# instance configured against it under a temporary TAVRO_ROOT, until Ctrl-C.
#   bash scripts/run-bybit-local.sh [IPN_PORT]        (default 4465)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/local-run.sh

port=${1:-4465}
bash scripts/build-release.sh da-zavoriz bybit-venue ipn-watch
local_root bybit
local_venue_start bybit
cat >"$instance/configuration.json" <<JSON
{"port": $port, "exchange": 3, "comment": "local Bybit venue",
 "api_key": "test-api-key", "api_secret": "test-api-secret",
 "EG_rest_api": "$(venue_address Bybit REST)", "EG_websocket_api": "$(venue_address Bybit WebSocket)"}
JSON

echo "Local Bybit venue at $(venue_address Bybit REST); instance bybit-local under TAVRO_ROOT=$root"
local_venue_signals
local_instance_run bybit
