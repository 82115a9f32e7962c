#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the dispatch benchmark inside a network namespace of its own (only lo)
# with a private Xvfb for the open send window. Usage:
#   bash bench/dispatch_bench.sh [build folder] [datagrams per run] [runs] [moving|status|none] [bare|closed|open]
# (the last one runs that receiver alone, for a profiler)
set -euo pipefail
build=${1:-build}
shift $(( $# >= 1 ? 1 : 0 ))
exec bash "$(dirname "$0")/presence_bench.sh" "$build" dispatch_bench "$@"
