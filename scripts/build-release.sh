#!/usr/bin/env bash
# Installs the dependencies (as root, when some are missing) and builds the given targets in
# release mode into build/release, the one tree of scripts/run.sh and the local runs. The code is
# compiled for the processor of this machine, which runs it; TAVRO_TARGET_ARCH names another
# (a -march value of the compiler: x86-64-v3, znver4, ...; x86-64 for any 64-bit x86 processor).
#   [TAVRO_TARGET_ARCH=ARCH] bash scripts/build-release.sh TARGET...
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  bash scripts/install-deps.sh
fi

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTAVRO_TARGET_ARCH="${TAVRO_TARGET_ARCH:-native}" >/dev/null
cmake --build build/release -j "$(nproc)" --target "$@"
