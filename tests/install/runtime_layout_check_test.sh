#!/usr/bin/env bash
# The layout check on a small link map: it names each pattern that placed nothing (a function
# gone, a member with only an empty section, the last pattern of a section) and fails, and it
# passes a map where every pattern placed something.
# Usage: runtime_layout_check_test.sh SOURCE_DIR
set -uo pipefail
root=$1
failed=0
check() { local name=$1; shift; if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failed=1; fi; }
out=$(python3 "$root/scripts/runtime_layout.py" --check "$root/tests/data/layout_check.map" 2>&1)
status=$?
check "a map with unplaced patterns fails" [ "$status" -ne 0 ]
named=$(grep '^places nothing: ' <<<"$out" | sed 's/^places nothing: //')
expected='*(.text._ZN8quintrel4GoneEv .text._ZN8quintrel4GoneEv.*)
*libc.a:memchr-avx2.o(.text .text.*)
*libc.a:close.o(.text .text.*)'
check "it names exactly those" [ "$named" = "$expected" ]
[ "$named" = "$expected" ] || printf '%s\n' "$out"
placed=$(mktemp)
trap 'rm -f "$placed"' EXIT
grep -v -e 'GoneEv' -e 'memchr-avx2' -e 'close.o' "$root/tests/data/layout_check.map" >"$placed"
check "a map where every pattern placed something passes" \
  python3 "$root/scripts/runtime_layout.py" --check "$placed"
exit $failed
