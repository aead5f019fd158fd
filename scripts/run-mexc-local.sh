#!/usr/bin/env bash
# A MEXC instance with no MEXC account: builds, starts the local MEXC venue and a MEXC instance
# configured against it under a temporary TAVRO_ROOT, until Ctrl-C.
#   bash scripts/run-mexc-local.sh [IPN_PORT]        (default 4465)
set -euo pipefail
cd "$(dirname "$0")/.."

port=${1:-4465}
build=build/release
bash scripts/build-release.sh da-zavoriz mexc-venue ipn-watch

root=$(mktemp -d /tmp/tavro-mexc-local.XXXXXX)
venue_pid=
cleanup() {
  if [ -n "$venue_pid" ]; then kill "$venue_pid" 2>/dev/null || true; wait "$venue_pid" || true; fi
  rm -rf "$root"
}
trap cleanup EXIT

# A session of its own keeps Ctrl-C from the venue: the instance stops first, while the venue
# still answers, and the venue is stopped after it.
setsid "$build/tests/mexc-venue" --ca "$root/venue-ca.pem" >"$root/venue.log" 2>&1 &
venue_pid=$!
for _ in $(seq 100); do grep -q '^CA certificate:' "$root/venue.log" && break; sleep 0.1; done
host() { sed -n "s/^MEXC venue $1 host: *\([^ ]*\).*/\1/p" "$root/venue.log"; }

# The instance's own IPN certificate, for localhost.
tls="$root/etc/letsencrypt/live/tavro"
mkdir -p "$tls" "$root/etc/tavro-ng/mexc-local" "$root/bin"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$tls/privkey.pem" -out "$tls/fullchain.pem" 2>/dev/null
echo '{"address": "127.0.0.1", "device": "local", "os": "local"}' >"$root/etc/tavro-ng/configuration.json"
cat >"$root/etc/tavro-ng/mexc-local/configuration.json" <<JSON
{"port": $port, "exchange": 6, "comment": "local MEXC venue", "ticker": "ETH_USDT:linear",
 "api_key": "test-api-key", "api_secret": "test-api-secret",
 "EG_rest_api": "$(host REST)", "EG_websocket_private_api": "$(host WebSocket)"}
JSON
# The start opens the IPN port with sudo iptables; a local run leaves the firewall alone.
printf '#!/bin/sh\nexit 0\n' >"$root/bin/sudo"
chmod +x "$root/bin/sudo"

echo "Local MEXC venue at $(host REST); instance mexc-local under TAVRO_ROOT=$root"
echo "Watch it: $build/tests/ipn-watch $port   (IPN on wss://localhost:$port/)"
SSL_CERT_FILE="$root/venue-ca.pem" TAVRO_ROOT="$root" PATH="$root/bin:$PATH" \
  "$build/app/da-zavoriz" --run mexc-local
