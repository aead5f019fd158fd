#!/usr/bin/env bash
# Installs the dependencies, builds every layer with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite with ctest, then builds the
# suites whose tests cross threads with ThreadSanitizer and runs them again. The benchmark
# programs are compiled in the ThreadSanitizer tree (they are not run here).
#
# Both trees are compiled without optimisation: under the sanitizers -O1 takes up to seven
# times as long to compile as -O0, and the tests wait on sockets and processes far more than
# they compute. They are compiled with clang, which does this in about half the CPU time of
# GCC; the release programs (scripts/build-release.sh) are compiled with GCC.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  bash scripts/install-deps.sh
fi

jobs=$(nproc)
# Most tests wait on sockets and child processes more than they compute, so twice as many run
# at once as there are cores.
test_jobs=$((2 * jobs))
# A 32 MB quarantine of freed memory instead of 256 MB: the tests that build an adapter per case
# spend most of their time faulting in fresh pages otherwise. Options given by the caller win.
export ASAN_OPTIONS=quarantine_size_mb=32:${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}

asan=build/asan
cmake -S . -B "$asan" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-O0 -g1" \
  -DTAVRO_SANITIZE=address,undefined -DTAVRO_BUILD_BENCH=OFF
cmake --build "$asan" -j "$jobs"
ctest --test-dir "$asan" --output-on-failure -j "$test_jobs"

# The suites declared THREADS in tests/CMakeLists.txt are this tree's tests.
tsan=build/tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-O0 -g1" \
  -DTAVRO_SANITIZE=thread -DTAVRO_BUILD_BENCH=ON
cmake --build "$tsan" -j "$jobs"
ctest --test-dir "$tsan" --output-on-failure -j "$test_jobs"
