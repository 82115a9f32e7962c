#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Start-up: exec to the first answer to CMD_GET_INFO, tavok against the bare
# Qt Widgets program (bench/startup_bare: a plain UDP socket, one empty
# window), both in the same run, offscreen and on a private Xvfb. Runs inside
# a network namespace of its own (only lo), never in the host's. tavok starts
# warm: one start before the timed ones makes its settings and keys, as after
# the first start on a desktop. The order of the two alternates from run to
# run; every start must answer (bench/startup_probe checks the answer).
# Reports per platform and program the median and slowest wall time and the
# median CPU time (all threads, user + system, up to the answer), and the
# ratios tavok / bare. Both are pinned to CPUSET (taskset list; default all).
# BARE_ARGS=--no-window times the bare program without its window.
# Usage: [CPUSET=2,3] [PLATFORMS="offscreen xcb"] bash bench/startup_bench.sh [build folder] [runs]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-10}
probe=$build/bench/startup_probe
bare=$build/bench/startup_bare
tavok=$build/tavok
for b in "$probe" "$bare" "$tavok"; do
  [ -x "$b" ] || { echo "not built: $b (ninja -C $build tavok startup_probe startup_bare)"; exit 1; }
done
if [ "${STARTUP_BENCH_INNER:-}" != 1 ]; then
  exec unshare -n -- env STARTUP_BENCH_INNER=1 bash "$0" "$@"
fi
ip link set lo up
port=2425
pin=()
[ -n "${CPUSET:-}" ] && pin=(taskset -c "$CPUSET")

work=$(mktemp -d /tmp/startup-bench-XXXXXX)
xpid=
cleanup() {
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/config" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
# Nothing from the desktop outside: no session bus, no tray host.
unset DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime

platforms=${PLATFORMS:-offscreen xcb}
if [[ " $platforms " == *" xcb "* ]]; then
  display=:$((2500 + $$ % 400))
  Xvfb "$display" -nolisten tcp -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xpid=$!
  for _ in $(seq 1 100); do [ -S "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
  export DISPLAY=$display
fi

# One start that makes the keys and settings, ended the normal way (SIGTERM
# saves the settings).
warm_up() {
  QT_QPA_PLATFORM=offscreen "$probe" --term $port "$tavok" >/dev/null ||
    { echo "tavok did not answer" >&2; exit 1; }
}

time_one() {  # platform program args... -> "wall cpu"
  local platform=$1
  shift
  QT_QPA_PLATFORM=$platform "${pin[@]}" "$probe" $port "$@" 2>>"$work/probe.err" ||
    { echo "no answer: $*" >&2; cat "$work/probe.err" >&2; exit 1; }
}

stats() {  # file -> "median slowest cpu-median"
  sort -n -k1 "$1" | awk '{w[NR]=$1} END {m=(NR%2)?w[(NR+1)/2]:(w[NR/2]+w[NR/2+1])/2; printf "%.1f %.1f", m, w[NR]}'
  printf ' '
  sort -n -k2 "$1" | awk '{c[NR]=$2} END {m=(NR%2)?c[(NR+1)/2]:(c[NR/2]+c[NR/2+1])/2; printf "%.1f\n", m}'
}

warm_up
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); CPUSET=${CPUSET:-all}; $runs runs"
for platform in $platforms; do
  : >"$work/bare.$platform"
  : >"$work/tavok.$platform"
  for i in $(seq 1 "$runs"); do
    if ((i % 2)); then
      time_one "$platform" "$bare" ${BARE_ARGS:-} $port >>"$work/bare.$platform"
      time_one "$platform" "$tavok" >>"$work/tavok.$platform"
    else
      time_one "$platform" "$tavok" >>"$work/tavok.$platform"
      time_one "$platform" "$bare" ${BARE_ARGS:-} $port >>"$work/bare.$platform"
    fi
  done
  read -r bm bs bc < <(stats "$work/bare.$platform")
  read -r tm ts tc < <(stats "$work/tavok.$platform")
  printf '%-9s bare : median %6.1f ms, slowest %6.1f ms, CPU %6.1f ms\n' "$platform" "$bm" "$bs" "$bc"
  printf '%-9s tavok: median %6.1f ms, slowest %6.1f ms, CPU %6.1f ms\n' "$platform" "$tm" "$ts" "$tc"
  awk -v p="$platform" -v tm="$tm" -v bm="$bm" -v ts="$ts" -v bs="$bs" -v tc="$tc" -v bc="$bc" \
    'BEGIN {printf "%-9s tavok/bare: median %.2fx, slowest %.2fx, CPU %.2fx\n", p, tm/bm, ts/bs, tc/bc}'
  if [ -n "${STARTUP_BENCH_RAW:-}" ]; then
    paste "$work/bare.$platform" "$work/tavok.$platform"
  fi
done
