#!/usr/bin/env bash
# Builds Quintrel and runs every test: once in a normal build, once under AddressSanitizer
# and UBSan; then a short, fixed run of each fuzz target (scripts/fuzz.sh SECONDS runs longer).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
jobs=$(nproc)
echo "== build and test"
bash "$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
echo "== build and test with AddressSanitizer and UBSan"
bash "$root/scripts/build.sh" "$root/build-asan" -DQUINTREL_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"
echo "== fuzz targets, short run, with AddressSanitizer and UBSan"
bash "$root/scripts/fuzz.sh"
