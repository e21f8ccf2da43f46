#!/usr/bin/env bash
# Builds Quintrel and starts it; arguments go to the program (try --help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" -DQUINTREL_TESTS=OFF >/dev/null
exec "$root/build/quintrel" "$@"
