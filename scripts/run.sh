#!/usr/bin/env bash
# Installs the dependencies, builds the adapter in release mode and runs one deployed instance
# until SIGINT or SIGTERM:
#   bash scripts/run.sh INSTANCE_ID
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 1 ]; then
  echo "usage: bash scripts/run.sh INSTANCE_ID" >&2
  exit 2
fi
bash scripts/build-release.sh da-zavoriz
exec build/release/app/da-zavoriz --run "$1"
