#!/usr/bin/env bash
# A KuCoin instance with no KuCoin account: builds, starts the local KuCoin venue and a KuCoin
# instance configured against it under a temporary TAVRO_ROOT, until Ctrl-C.
#   bash scripts/run-kucoin-local.sh [IPN_PORT]       (default 4465)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/local-run.sh

port=${1:-4465}
bash scripts/build-release.sh da-zavoriz kucoin-venue ipn-watch
local_root kucoin
local_venue_start kucoin
cat >"$instance/configuration.json" <<JSON
{"port": $port, "exchange": 5, "comment": "local KuCoin venue",
 "api_key": "test-api-key", "api_secret": "test-api-secret",
 "api_passphrase": "test-api-passphrase",
 "EG_rest_api": "$(venue_address KuCoin REST)",
 "EG_websocket_public_api": "$(venue_address KuCoin 'public WebSocket')",
 "EG_websocket_private_api": "$(venue_address KuCoin 'private WebSocket')",
 "EG_websocket_trading_api": "$(venue_address KuCoin 'trading WebSocket')"}
JSON

echo "Local KuCoin venue at $(venue_address KuCoin REST); instance kucoin-local under TAVRO_ROOT=$root"
local_venue_signals
local_instance_run kucoin
