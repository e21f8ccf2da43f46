#!/usr/bin/env bash
# Installs the build into a scratch prefix and runs the installed program.
# Usage: install_test.sh BUILD_DIR
set -uo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failed=0
check() { local name=$1; shift; if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failed=1; fi; }

cmake --install "$1" --prefix "$prefix" >/dev/null || { echo "FAIL cmake --install"; exit 1; }
check "program in bin" [ -x "$prefix/bin/quintrel" ]
if command -v readelf >/dev/null; then
  check "program installed stripped (no symbol table)" bash -c '! readelf -S "$1" | grep -q "\.symtab"' _ "$prefix/bin/quintrel"
else
  echo "readelf not installed: stripping not checked"
fi
check "man page in share/man/man1" [ -f "$prefix/share/man/man1/quintrel.1" ]
check "bash completion in share/bash-completion/completions" \
  [ -f "$prefix/share/bash-completion/completions/quintrel" ]
version=$("$prefix/bin/quintrel" --version); rc=$?
check "installed --version: status 0" [ "$rc" -eq 0 ]
check "installed --version: name and version" grep -q '^quintrel [0-9]' <<<"$version"
check "installed --version: licence line" grep -q 'no warranty' <<<"$version"
exit $failed
