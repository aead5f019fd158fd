#!/usr/bin/env bash
# Installs the dependencies (as root, when some are missing) and builds the given targets in
# release mode into build/release, the one tree of scripts/run.sh and the local runs.
#   bash scripts/build-release.sh TARGET...
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  bash scripts/install-deps.sh
fi

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target "$@"
