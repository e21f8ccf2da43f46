#!/usr/bin/env bash
# Builds Quintrel and runs every test: once in a normal build, once under AddressSanitizer
# and UBSan; a short smoke run of every benchmark; then a short, fixed run of each fuzz
# target (scripts/fuzz.sh SECONDS runs longer). The builds are folders of their own
# (build-test, build-test-asan, build-fuzz), apart from build/ that run.sh makes.
# Every stage runs even when one before it failed; each says how it ended, and the command
# fails at the end if any did. Parallelism follows the cores this process may use (nproc).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" test || { echo "test: the set-up failed"; exit 1; }
jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
results=()
failures=0

# stage NAME COMMAND...: runs one stage and records how it ended.
stage() {
  local name=$1; shift
  echo "== $name"
  local start=$SECONDS
  if "$@"; then results+=("ok     $name ($((SECONDS - start)) s)")
  else results+=("FAILED $name ($((SECONDS - start)) s)"); failures=$((failures + 1)); fi
}

# build_and_test DIR [CMAKE OPTIONS...]: a build with the tests on, and all of its tests.
build_and_test() {
  local dir=$1; shift
  bash "$root/scripts/build.sh" "$dir" -DQUINTREL_TESTS=ON "$@" || return 1
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" -LE bench_smoke
}

# Every benchmark for a fraction of a second: one that fails or hangs fails the stage.
bench_smoke() {
  ctest --test-dir "$root/build-test" --output-on-failure --no-tests=error -j "$jobs" -L bench_smoke
}

stage "build and test" build_and_test "$root/build-test"
stage "benchmarks, smoke runs" bench_smoke
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
stage "build and test with AddressSanitizer and UBSan" build_and_test "$root/build-test-asan" -DQUINTREL_SANITIZE=ON
stage "fuzz targets, short run, with AddressSanitizer and UBSan" bash "$root/scripts/fuzz.sh"

echo "== summary"
printf '%s\n' "${results[@]}"
[ "$failures" -eq 0 ]
