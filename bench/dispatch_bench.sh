#!/usr/bin/env bash
# Runs the dispatch benchmark inside a network namespace of its own (only lo),
# so the flood never touches a real interface. Usage:
#   bash bench/dispatch_bench.sh [build folder] [packets]
set -euo pipefail
build=${1:-build}
packets=${2:-200000}
bin="$build/bench/dispatch_bench"
[ -x "$bin" ] || { echo "not built: $bin (ninja -C $build dispatch_bench)"; exit 1; }
exec unshare -n -- sh -c 'ip link set lo up && exec "$0" "$1"' "$bin" "$packets"
