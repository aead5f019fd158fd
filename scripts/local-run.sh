# What the local runs (scripts/run-<name>-local.sh) share. Each sources this file from the project
# root, with `set -euo pipefail` on, and then calls:
#   local_root NAME           a temporary TAVRO_ROOT, $root, holding the machine's configuration,
#                             the IPN certificate for localhost, a `sudo` that does nothing and the
#                             folder of instance NAME-local, $instance; removed when the script ends;
#   local_venue_start VENUE   starts build/release/tests/VENUE-venue, its CA in $root/venue-ca.pem,
#                             and waits until it has printed its addresses;
#   venue_address LABEL WHAT  the address the venue printed as "LABEL venue WHAT: <address>";
#   local_venue_signals       prints how to signal this run's venue (its faults) by its process id;
#   local_instance_run NAME   runs instance NAME-local until Ctrl-C, trusting the venue's CA.
build=build/release

local_root() {
  root=$(mktemp -d "/tmp/tavro-$1-local.XXXXXX")
  venue_pid=
  trap local_run_cleanup EXIT
  instance="$root/etc/tavro-ng/$1-local"
  local tls="$root/etc/letsencrypt/live/tavro"
  mkdir -p "$tls" "$instance" "$root/bin"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost -keyout "$tls/privkey.pem" -out "$tls/fullchain.pem" 2>/dev/null
  echo '{"address": "127.0.0.1", "device": "local", "os": "local"}' >"$root/etc/tavro-ng/configuration.json"
  # The start opens the IPN port with sudo iptables; a local run leaves the firewall alone.
  printf '#!/bin/sh\nexit 0\n' >"$root/bin/sudo"
  chmod +x "$root/bin/sudo"
}

local_run_cleanup() {
  if [ -n "$venue_pid" ]; then kill "$venue_pid" 2>/dev/null || true; wait "$venue_pid" || true; fi
  rm -rf "$root"
}

# A session of its own keeps Ctrl-C from the venue: the instance stops first, while the venue
# still answers, and the venue is stopped after it.
local_venue_start() {
  setsid "$build/tests/$1-venue" --ca "$root/venue-ca.pem" >"$root/venue.log" 2>&1 &
  venue_pid=$!
  for _ in $(seq 100); do grep -q '^CA certificate:' "$root/venue.log" && break; sleep 0.1; done
}

venue_address() { sed -n "s/^$1 venue $2: *\([^ ]*\).*/\1/p" "$root/venue.log"; }

# By its process id, so that only this run's venue hears it, whatever other local runs go on.
local_venue_signals() {
  echo "Signal this run's venue: kill -USR1 $venue_pid cuts its private connection for 20 s;" \
    "kill -USR2 $venue_pid cancels every live order at the venue"
}

local_instance_run() {
  echo "Watch it: $build/tests/ipn-watch $port   (IPN on wss://localhost:$port/)"
  local trust=()
  if [ -n "$venue_pid" ]; then trust=("SSL_CERT_FILE=$root/venue-ca.pem"); fi
  env "${trust[@]}" TAVRO_ROOT="$root" PATH="$root/bin:$PATH" "$build/app/da-zavoriz" --run "$1-local"
}
