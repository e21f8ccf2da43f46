#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang, AddressSanitizer and UBSan, runs every
# seed of fuzz/corpus/TARGET whole, then fuzzes each target from its seeds.
#   fuzz.sh            a short run: a fixed number of inputs per target, the same every time
#   fuzz.sh SECONDS    a longer run of about SECONDS per target; new inputs are kept in
#                      build-fuzz/corpus/TARGET (copy any that find a fault into fuzz/corpus)
# Seeds listed in fuzz/open_faults.txt are expected to fail until their fault is mended.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=${1:-}
targets=(key_decoder uart_models tty_model options rfc2217)
# Inputs per target in the short run: a count alone, so that every machine does the same
# work; a few seconds each on two busy cores.
declare -A short_runs=([key_decoder]=20000 [uart_models]=30000 [tty_model]=2000 [options]=100000 [rfc2217]=5000)

if ! command -v clang++ >/dev/null; then
  echo "fuzz: skipped (no clang)"
  exit 0
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQUINTREL_FUZZ=ON -DQUINTREL_TESTS=OFF >/dev/null || exit 1
cmake --build "$build" --target "${targets[@]/#/fuzz_}" >/dev/null || exit 1

export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
failed=0
open_faults() { grep -v '^#' "$root/fuzz/open_faults.txt" 2>/dev/null | awk -v t="$1/" 'index($1, t) == 1 { print substr($1, length(t) + 1) }'; }
fail() { echo "fuzz: FAIL $*"; failed=1; }

for target in "${targets[@]}"; do
  bin=$build/fuzz_$target
  seeds=$root/fuzz/corpus/$target
  log=$build/$target.log
  mapfile -t open < <(open_faults "$target")
  # Every seed once, whole; the open ones one at a time, each expected to fail.
  plain=()
  for seed in "$seeds"/*; do
    name=$(basename "$seed")
    if printf '%s\n' "${open[@]}" | grep -qxF -- "$name"; then
      if "$bin" "$seed" >"$log" 2>&1; then fail "$target: $name passes now: delete its line in fuzz/open_faults.txt"
      else echo "fuzz: $target: open fault still found by $name"; fi
    else
      plain+=("$seed")
    fi
  done
  if [ ${#plain[@]} -gt 0 ] && ! "$bin" "${plain[@]}" >"$log" 2>&1; then
    fail "$target: a seed fails"; grep -E 'Running:|runtime error|ERROR' "$log" | tail -5
    continue
  fi
  if [ ${#open[@]} -gt 0 ]; then
    echo "fuzz: $target: seeds pass; random run skipped while open faults are listed"
    continue
  fi
  work=$build/corpus/$target
  mkdir -p "$work" "$build/crashes"
  [ -n "$seconds" ] || { rm -rf "$work"; mkdir -p "$work"; }
  limit=(-runs="${short_runs[$target]}" -seed=1)
  [ -z "$seconds" ] || limit=(-max_total_time="$seconds")
  if "$bin" "${limit[@]}" -max_len=4096 -artifact_prefix="$build/crashes/$target-" "$work" "$seeds" >"$log" 2>&1; then
    echo "fuzz: $target: ok ($(grep -oE 'Done [0-9]+ runs in [0-9]+ second' "$log" | sed 's/ second/ s/'))"
  else
    fail "$target: see $log"; grep -E 'runtime error|ERROR|Test unit written' "$log" | head -5
  fi
done
exit $failed
