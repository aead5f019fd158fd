#!/usr/bin/env bash
# A MEXC instance with no MEXC account: builds, starts the local MEXC venue and a MEXC instance
# configured against it under a temporary TAVRO_ROOT, until Ctrl-C.
#   bash scripts/run-mexc-local.sh [IPN_PORT]        (default 4465)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/local-run.sh

port=${1:-4465}
bash scripts/build-release.sh da-zavoriz mexc-venue ipn-watch
local_root mexc
local_venue_start mexc
cat >"$instance/configuration.json" <<JSON
{"port": $port, "exchange": 6, "comment": "local MEXC venue", "ticker": "ETH_USDT:linear",
 "api_key": "test-api-key", "api_secret": "test-api-secret",
 "EG_rest_api": "$(venue_address MEXC 'REST host')",
 "EG_websocket_private_api": "$(venue_address MEXC 'WebSocket host')"}
JSON

echo "Local MEXC venue at $(venue_address MEXC 'REST host'); instance mexc-local under TAVRO_ROOT=$root"
local_instance_run mexc
