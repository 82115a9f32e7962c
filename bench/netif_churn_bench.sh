#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What interface churn costs a running copy: starts tavok (offscreen) inside
# a network namespace of its own, pinned to one CPU, then creates N veth
# pairs and deletes them again, each in one `ip -batch`, and prints the
# copy's CPU time (utime + stime) for each phase, read once it is quiet
# again, and between the two what one more pair costs with all of them
# present. The pairs are named veth*, on the default skip list: the cost is
# that of following the table, not of announcing.
# Usage:
#   bash bench/netif_churn_bench.sh [build folder] [pairs] [cpu]
set -euo pipefail
build=${1:-build}
pairs=${2:-500}
cpu=${3:-0}
[ -x "$build/tavok" ] || { echo "not built: $build/tavok (ninja -C $build tavok)"; exit 1; }
bin=$(cd "$build" && pwd)/tavok
if [ "${CHURN_BENCH_INNER:-}" != 1 ]; then
  exec unshare -n -- env CHURN_BENCH_INNER=1 bash "$0" "$build" "$pairs" "$cpu"
fi
ip link set lo up

work=$(mktemp -d /tmp/churn-bench-XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cputicks() {  # pid: utime + stime, after the parenthesised name
  sed 's/^.*) //' /proc/"$1"/stat | awk '{print $12 + $13}'
}
# Waits until the copy has used no CPU for a second (at most 120 s).
settle() {
  local before after
  for _ in $(seq 1 120); do
    before=$(cputicks "$pid")
    sleep 1
    after=$(cputicks "$pid")
    [ "$before" = "$after" ] && return 0
  done
}
ms() {  # ticks
  awk -v t="$1" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.0f", t * 1000 / hz}'
}

mkdir -p "$work/config" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
ip link add eth0 type veth peer name lan0
ip addr add 10.250.0.1/24 brd + dev eth0
ip link set eth0 up
ip link set lan0 up
env HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen \
  taskset -c "$cpu" "$bin" >"$work/out" 2>&1 &
pid=$!
sleep 7  # the start-up and its repeated entry at 5 s
settle

for i in $(seq 1 "$pairs"); do echo "link add veth$i type veth peer name vethp$i"; done >"$work/add"
for i in $(seq 1 "$pairs"); do echo "link set veth$i up"; echo "link set vethp$i up"; done >>"$work/add"
for i in $(seq 1 "$pairs"); do echo "link del veth$i"; done >"$work/del"

c0=$(cputicks "$pid")
ip -batch "$work/add"
settle
c1=$(cputicks "$pid")
ip link add vethone type veth peer name vethpone
settle
c2=$(cputicks "$pid")
ip link del vethone
settle
c3=$(cputicks "$pid")
ip -batch "$work/del"
settle
c4=$(cputicks "$pid")
kill -0 "$pid" || { echo "the copy ended: $(tail -c 300 "$work/out")"; exit 1; }
echo "pairs: $pairs, copy pinned to CPU $cpu, load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "create: $(ms $((c1 - c0))) ms CPU"
echo "one more pair among them: $(ms $((c2 - c1))) ms CPU"
echo "delete: $(ms $((c4 - c3))) ms CPU"
