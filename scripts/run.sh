#!/usr/bin/env bash
# Installs the dependencies, builds the adapter in release mode and runs one instance:
#   bash scripts/run.sh INSTANCE_ID
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  bash scripts/install-deps.sh
fi

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRO_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target da-zavoriz
if [ $# -eq 0 ]; then
  exec "$build/app/da-zavoriz" --help
fi
exec "$build/app/da-zavoriz" --run "$@"
