#!/usr/bin/env bash
# The main job's local form, with no OKX account: builds, starts the local OKX venue and an OKX
# instance configured against it under a temporary TAVRO_ROOT, until Ctrl-C.
#   bash scripts/run-okx-local.sh [IPN_PORT]        (default 4464)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/local-run.sh

port=${1:-4464}
bash scripts/build-release.sh da-zavoriz okx-venue ipn-watch
local_root okx
local_venue_start okx
cat >"$instance/configuration.json" <<JSON
{"port": $port, "exchange": 1, "comment": "local OKX venue",
 "api_key": "test-api-key", "api_secret": "test-api-secret", "api_passphrase": "test-api-passphrase",
 "EG_rest_api": "$(venue_address OKX REST)", "EG_websocket_public_api": "$(venue_address OKX public)",
 "EG_websocket_private_api": "$(venue_address OKX private)"}
JSON

echo "Local OKX venue at $(venue_address OKX REST); instance okx-local under TAVRO_ROOT=$root"
local_venue_signals
local_instance_run okx
