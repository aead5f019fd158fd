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

# The output of test $2 in the last ctest run of tree $1, as ctest kept it in LastTest.log
# between "Output:" and "<end of output>"; a line of a test's output is never read as the start
# of another test's record.
test_output() {
  awk -v name="$2" '
    inside {
      ended = substr($0, length($0) - 14) == "<end of output>"
      if (ended) $0 = substr($0, 1, length($0) - 15)
      if (wanted && (!ended || $0 != "")) print
      if (ended) { if (wanted) exit; inside = 0 }
      next
    }
    /^[0-9]+\/[0-9]+ Test: / { current = substr($0, index($0, " Test: ") + 7); next }
    $0 == "Output:" { getline; inside = 1; wanted = current == name }
  ' "$1/Testing/Temporary/LastTest.log"
}

# Reads the output of failed test $1 (a shard of a GoogleTest program, say) and shows each
# GoogleTest case that failed in it, or that was still running when the program ended (a crash,
# a time-out), with the last 200 lines of that case's own output; when no case is to blame (a
# leak found at exit, a program that is no GoogleTest program), the last 200 lines of the whole.
show_failures() {
  awk -v test="$1" '
    function keep(line) { tail[kept % 200] = line; kept++ }
    function show(what, lines, count,   i) {
      print ""
      print "==== " what ": the last 200 lines of its output"
      for (i = count > 200 ? count - 200 : 0; i < count; i++) print lines[i % 200]
      blamed++
    }
    # Whether the line ends case `name`: its name follows, then nothing, a blank or a comma.
    function ends(line, mark, name,   rest) {
      if (index(line, mark name) != 1) return 0
      rest = substr(line, length(mark name) + 1)
      return rest == "" || rest ~ /^[ ,]/
    }
    { whole[total % 200] = $0; total++ }
    index($0, "[ RUN      ] ") == 1 { running = substr($0, 14); kept = 0; keep($0); next }
    running != "" {
      keep($0)
      if (ends($0, "[  FAILED  ] ", running)) {
        show(running " failed (" test ")", tail, kept)
        running = ""
      } else if (ends($0, "[       OK ] ", running) || ends($0, "[  SKIPPED ] ", running)) {
        running = ""
      }
    }
    END {
      if (running != "") show(running " did not finish (" test ")", tail, kept)
      if (!blamed) show(test " failed", whole, total)
    }
  '
}

# Runs every test of tree $1. When some fail, the run ends with the failures' own output, read
# from ctest's log of this run and not from a rerun (a rare failure may pass then), so that the
# end of CI's log shows why each failed.
run_tests() {
  local failed=$1/Testing/Temporary/LastTestsFailed.log status=0
  rm -f "$failed"
  ctest --test-dir "$1" --output-on-failure -j "$test_jobs" || status=$?
  [ "$status" -eq 0 ] && return
  if [ -f "$failed" ]; then
    while IFS= read -r line; do
      local name=${line#*:}
      test_output "$1" "$name" | show_failures "$name in $1" || true
    done <"$failed"
  fi
  exit "$status"
}

asan=build/asan
cmake -S . -B "$asan" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-O0 -g1" \
  -DTAVRO_SANITIZE=address,undefined -DTAVRO_BUILD_BENCH=OFF
cmake --build "$asan" -j "$jobs"
run_tests "$asan"

# The suites declared THREADS in tests/CMakeLists.txt are this tree's tests.
tsan=build/tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-O0 -g1" \
  -DTAVRO_SANITIZE=thread -DTAVRO_BUILD_BENCH=ON
cmake --build "$tsan" -j "$jobs"
run_tests "$tsan"
