#!/usr/bin/env bash
# Installs the dependencies, builds every layer with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  bash scripts/install-deps.sh
fi

jobs=$(nproc)
build=build/asan
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_CXX_FLAGS="-O1 -g1" \
  -DTAVRO_SANITIZE=address,undefined \
  -DTAVRO_BUILD_BENCH=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs"
