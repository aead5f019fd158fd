#!/usr/bin/env bash
# A Uniswap instance run locally with no chain, no key and no network: builds, lays the test
# stand-in under the four script names of a temporary TAVRO_ROOT with a built-in scenario (a
# wallet with a liquidity position; swaps, mints and removes that succeed after two seconds) and
# starts the instance until Ctrl-C. Needs `node` on PATH.
#   bash scripts/run-uniswap-local.sh [IPN_PORT]        (default 4465)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/local-run.sh

port=${1:-4465}
bash scripts/build-release.sh da-zavoriz ipn-watch
command -v node >/dev/null || { echo "node is not on PATH (Debian: apt-get install nodejs)" >&2; exit 1; }

local_root uniswap
scripts="$root/etc/tavro-ng/webapp/uniswap"
mkdir -p "$scripts"
for script in fetch_wallet swap mint remove; do
  cp tests/support/uniswap/standin.js "$scripts/$script.js"
done
# 1.5 ETH, 2500 USDC and 0.25 WETH in the wallet; 0.3 WETH and 450 USDC in position 123456.
cat >"$scripts/scenario.json" <<'JSON'
{"fetch_wallet": {"otherwise": {"pause_ms": 1000, "answer": {"error": "", "eth": 1500000000000000000,
   "tokens": [{"token": "0xaf88d065e77c8cC2239327C5EDb3A432268e5831", "balance": "2500000000"},
              {"token": "0x82aF49447D8a07e3bd95BD0d56f35241523fBab1", "balance": "250000000000000000"}],
   "position": {"id": "123456", "token0": 300000000000000000, "token1": 450000000,
                "fee0": 1000000000000000, "fee1": 2500000}}}},
 "swap": {"otherwise": {"pause_ms": 2000, "answer": {"error": "", "hash": "0x01"}}},
 "mint": {"otherwise": {"pause_ms": 2000, "answer": {"error": "", "hash": "0x02"}}},
 "remove": {"otherwise": {"pause_ms": 2000, "answer": {"error": "", "hash": "0x03"}}}}
JSON

cat >"$instance/configuration.json" <<JSON
{"port": $port, "exchange": 4, "comment": "local Uniswap stand-in",
 "wallet": "0x00000000000000000000000000000000000A11CE", "privkey": "not-a-key",
 "endpoint": "http://127.0.0.1:8545"}
JSON

echo "Instance uniswap-local under TAVRO_ROOT=$root; the scripts record their calls in $scripts/calls.jsonl"
echo "Swap:     $build/tests/ipn-watch $port --send BlockchainSwapTask SWAP1 WETH USDC 0.25"
local_instance_run uniswap
