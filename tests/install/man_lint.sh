#!/usr/bin/env bash
# The manual page renders without a single warning. Usage: man_lint.sh PAGE
set -uo pipefail
if ! command -v groff >/dev/null; then
  echo "SKIP: groff is not installed (Debian package groff-base)"; exit 77
fi
out=$(groff -ww -man -z "$1" 2>&1)
if [ -n "$out" ]; then printf '%s\n' "$out"; exit 1; fi
echo "ok   groff -ww -man -z $1: no warnings"
