#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a presence benchmark program (presence_bench or dispatch_bench) inside
# a network namespace of its own (only lo) with a private Xvfb, so that the
# send window is a real mapped window. Without Xvfb it runs offscreen.
# Usage:
#   bash bench/presence_bench.sh [build folder] [program] [arguments...]
# (presence_bench: [runs] [refresh|announce|removal] [send windows when open])
set -euo pipefail
build=${1:-build}
prog=${2:-presence_bench}
shift $(( $# >= 2 ? 2 : $# ))
bin=$(cd "$build" && pwd)/bench/$prog
[ -x "$bin" ] || { echo "not built: $bin (ninja -C $build $prog)"; exit 1; }
if [ "${PRESENCE_BENCH_INNER:-}" != 1 ]; then
  exec unshare -n -- env PRESENCE_BENCH_INNER=1 bash "$0" "$build" "$prog" "$@"
fi
ip link set lo up

xpid=
cleanup() { [ -n "$xpid" ] && kill "$xpid" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT
if [ -x /usr/bin/Xvfb ]; then
  display=:$((2100 + $$ % 400))
  Xvfb "$display" -nolisten tcp -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xpid=$!
  for _ in $(seq 1 100); do [ -S "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
  export DISPLAY=$display QT_QPA_PLATFORM=xcb
fi
"$bin" "$@"
