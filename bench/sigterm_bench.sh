#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The time from SIGTERM to the end of a real copy: idle, with the host list
# full, and with many windows open (bench/sigterm_bench.py does the work in a
# network namespace of its own, never in this machine's). Needs root.
#   bash bench/sigterm_bench.sh [build folder] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-3}
bin=$(cd "$build" && pwd)/tavok
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$bin" ] || { echo "not built: $bin"; exit 1; }
[ "$(id -u)" = 0 ] || { echo "needs root (network namespace)"; exit 1; }
unshare -n -- sh -c "ip link set lo up && for state in '0 0 0' '20000 0 0' '20000 400 20'; do
  python3 '$here/sigterm_bench.py' '$bin' \$state $runs; done"
