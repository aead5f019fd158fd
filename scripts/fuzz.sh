#!/usr/bin/env bash
# Usage: scripts/fuzz.sh SECONDS
# Builds the fuzz targets under fuzz/ with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz, then runs each target for SECONDS, seeded from its
# venue's fixtures (tests/adapters/<venue>/fixtures/ for a target named <venue>_...) and from
# the inputs it has kept. An input that breaks a target is written to fuzz/regressions/<target>/,
# where the replay that ctest runs in every build picks it up; commit it with the fix.
# The corpus each run grows stays in build/fuzz/corpus/ for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-}
if [[ ! $seconds =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "usage: scripts/fuzz.sh SECONDS (a whole number of seconds per target)" >&2
  exit 2
fi

compiler=""
for candidate in clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14; do
  if command -v "$candidate" >/dev/null 2>&1; then
    compiler=$(command -v "$candidate")
    break
  fi
done
if [[ -z $compiler ]]; then
  echo "scripts/fuzz.sh: no clang++ on PATH. The fuzz targets need clang with its libFuzzer" >&2
  echo "runtime (Debian: apt-get install clang). The replay of the kept inputs needs neither" >&2
  echo "and runs with ctest in every build." >&2
  exit 1
fi

build=build/fuzz
# The whole tree is instrumented for coverage, so that the fuzzer sees into the readers.
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=fuzzer-no-link" -DTAVRO_SANITIZE=address,undefined \
  -DTAVRO_FUZZ=ON -DTAVRO_BUILD_TESTS=ON -DTAVRO_BUILD_BENCH=OFF >/dev/null

mapfile -t targets < <(grep -rhoE '^tavro_fuzz_target\([A-Za-z0-9_]+' fuzz --include=CMakeLists.txt |
  sed 's/^tavro_fuzz_target(//')
cmake --build "$build" -j "${FUZZ_JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for target in "${targets[@]}"; do
  venue=${target%%_*}
  seeds="$build/seeds/$target"
  corpus="$build/corpus/$target"
  kept="fuzz/regressions/$target"
  rm -rf "$seeds"
  mkdir -p "$seeds" "$corpus" "$kept"
  # A fixture is one venue message; its "#" lines say where its shape comes from.
  for fixture in tests/adapters/"$venue"/fixtures/*; do
    [[ -f $fixture ]] || continue
    grep -v '^#' "$fixture" >"$seeds/$(basename "$fixture")" || true
  done
  echo "== $target: ${seconds} s"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$kept/" "$corpus" "$seeds" "$kept"; then
    failed+=("$target")
  fi
done

if ((${#failed[@]} > 0)); then
  echo "Inputs that break ${failed[*]} were kept under fuzz/regressions/." >&2
  exit 1
fi
echo "No target broke in ${seconds} s each."
