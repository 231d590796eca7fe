#!/usr/bin/env bash
# Measures a cold CI run step by step: configures the ci preset into a fresh
# build folder (default build/ci-cost) with timed.sh as compiler and linker
# launcher (so no compiler cache) and as the wrapper of every test entry,
# builds, runs ctest as `make test` does, and prints the CPU seconds per
# target (report.py) and the totals. On two cores:
#   taskset -c 0,1 scripts/ci_cost/measure.sh
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/ci-cost}"
jobs="$(nproc)"
timed="$root/scripts/ci_cost/timed.sh"
export ZELO_COST_LOG="$build/cost.log"
export QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1

cd "$root" || exit 1
rm -rf "$build"
mkdir -p "$(dirname "$build")"
cmake --preset ci -B "$build" -DZELO_CCACHE="$timed" -DCMAKE_CXX_LINKER_LAUNCHER="$timed" \
  -DZELO_TEST_WRAPPER="$timed" >"$build.configure.log" || { cat "$build.configure.log"; exit 1; }
/usr/bin/time -o "$build/build.time" -f "build: %e s wall, %U s user, %S s system" \
  cmake --build "$build" -j "$jobs" >"$build/build.out" 2>&1
built=$?
/usr/bin/time -o "$build/test.time" -f "tests: %e s wall, %U s user, %S s system" \
  ctest --test-dir "$build" -j "$jobs" --output-on-failure >"$build/test.out" 2>&1
tested=$?
python3 "$root/scripts/ci_cost/report.py" "$ZELO_COST_LOG"
cat "$build/build.time" "$build/test.time"
tail -n 3 "$build/test.out"
[ "$built" -eq 0 ] && [ "$tested" -eq 0 ]
