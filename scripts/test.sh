#!/usr/bin/env bash
# Installs the dependencies, builds every layer with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite with ctest, then builds the
# suites whose tests cross threads with ThreadSanitizer and runs them again.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  bash scripts/install-deps.sh
fi

jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}

asan=build/asan
cmake -S . -B "$asan" -G Ninja -DCMAKE_CXX_FLAGS="-O1 -g1" \
  -DTAVRO_SANITIZE=address,undefined -DTAVRO_BUILD_BENCH=ON
cmake --build "$asan" -j "$jobs"
ctest --test-dir "$asan" --output-on-failure -j "$jobs"

thread_suites="test_ipn test_journal test_adapters test_adapters_okx test_adapters_uniswap test_adapters_bybit test_support test_app"
tsan=build/tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_CXX_FLAGS="-O1 -g1" -DTAVRO_SANITIZE=thread
cmake --build "$tsan" -j "$jobs" --target $thread_suites
ctest --test-dir "$tsan" --output-on-failure -j "$jobs" -L '^(ipn|journal|adapters|adapters_okx|adapters_uniswap|adapters_bybit|support|app)$'
