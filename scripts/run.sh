#!/usr/bin/env bash
# Builds Quintrel (the program alone: no tests, no benchmarks) and starts it; arguments go
# to the program (try --help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" run
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUINTREL_TESTS=OFF >/dev/null
echo "Building quintrel in $root/build"
cmake --build "$root/build" --target quintrel
exec "$root/build/quintrel" "$@"
