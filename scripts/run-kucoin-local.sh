#!/usr/bin/env bash
# A KuCoin instance with no KuCoin account: builds, starts the local KuCoin venue and a KuCoin
# instance configured against it under a temporary TAVRO_ROOT, until Ctrl-C.
#   bash scripts/run-kucoin-local.sh [IPN_PORT]       (default 4465)
set -euo pipefail
cd "$(dirname "$0")/.."

port=${1:-4465}
build=build/release
bash scripts/build-release.sh da-zavoriz kucoin-venue ipn-watch

root=$(mktemp -d /tmp/tavro-kucoin-local.XXXXXX)
venue_pid=
cleanup() {
  if [ -n "$venue_pid" ]; then kill "$venue_pid" 2>/dev/null || true; wait "$venue_pid" || true; fi
  rm -rf "$root"
}
trap cleanup EXIT

# A session of its own keeps Ctrl-C from the venue: the instance stops first, while the venue
# still answers, and the venue is stopped after it.
setsid "$build/tests/kucoin-venue" --ca "$root/venue-ca.pem" >"$root/venue.log" 2>&1 &
venue_pid=$!
for _ in $(seq 100); do grep -q '^CA certificate:' "$root/venue.log" && break; sleep 0.1; done
address() { sed -n "s/^KuCoin venue $1: *\([^ ]*\).*/\1/p" "$root/venue.log"; }

# The instance's own IPN certificate, for localhost.
tls="$root/etc/letsencrypt/live/tavro"
mkdir -p "$tls" "$root/etc/tavro-ng/kucoin-local" "$root/bin"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$tls/privkey.pem" -out "$tls/fullchain.pem" 2>/dev/null
echo '{"address": "127.0.0.1", "device": "local", "os": "local"}' >"$root/etc/tavro-ng/configuration.json"
cat >"$root/etc/tavro-ng/kucoin-local/configuration.json" <<JSON
{"port": $port, "exchange": 5, "comment": "local KuCoin venue",
 "api_key": "test-api-key", "api_secret": "test-api-secret",
 "api_passphrase": "test-api-passphrase",
 "EG_rest_api": "$(address REST)",
 "EG_websocket_public_api": "$(address 'public WebSocket')",
 "EG_websocket_private_api": "$(address 'private WebSocket')",
 "EG_websocket_trading_api": "$(address 'trading WebSocket')"}
JSON
# The start opens the IPN port with sudo iptables; a local run leaves the firewall alone.
printf '#!/bin/sh\nexit 0\n' >"$root/bin/sudo"
chmod +x "$root/bin/sudo"

echo "Local KuCoin venue at $(address REST); instance kucoin-local under TAVRO_ROOT=$root"
echo "Watch it: $build/tests/ipn-watch $port   (IPN on wss://localhost:$port/)"
SSL_CERT_FILE="$root/venue-ca.pem" TAVRO_ROOT="$root" PATH="$root/bin:$PATH" \
  "$build/app/da-zavoriz" --run kucoin-local
