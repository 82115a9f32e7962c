#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What an idle copy costs: starts tavok inside a network namespace of its own
# (only lo), on the offscreen platform and, when Xvfb is installed, on a
# private X server without a tray and (with trayer) on one with a tray; waits
# until the start-up has settled, then counts over a window the wake-ups
# (voluntary context switches of all threads) and the CPU seconds (utime +
# stime). A sleeping process measured
# over the same window is the reference: the floor any idle program can reach.
# Usage:
#   bash bench/idle_bench.sh [build folder] [seconds]
set -euo pipefail
build=${1:-build}
seconds=${2:-30}
[ -x "$build/tavok" ] || { echo "not built: $build/tavok (ninja -C $build tavok)"; exit 1; }
bin=$(cd "$build" && pwd)/tavok
if [ "${IDLE_BENCH_INNER:-}" != 1 ]; then
  exec unshare -n -- env IDLE_BENCH_INNER=1 bash "$0" "$build" "$seconds"
fi
ip link set lo up

work=$(mktemp -d /tmp/idle-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wakeups() {  # pid
  local sum=0 n
  for t in /proc/"$1"/task/*; do
    n=$(awk '/^voluntary_ctxt_switches:/ {print $2}' "$t/status" 2>/dev/null || echo 0)
    sum=$((sum + ${n:-0}))
  done
  echo "$sum"
}
alive() {  # pid: running, not a zombie
  [ -r /proc/"$1"/stat ] && [ "$(sed 's/^.*) //' /proc/"$1"/stat | cut -d' ' -f1)" != Z ]
}
cputicks() {  # pid: utime + stime, after the parenthesised name
  sed 's/^.*) //' /proc/"$1"/stat | awk '{print $12 + $13}'
}

# Each copy on a port of its own: they share the namespace.
start_copy() {  # name port platform [display]
  local home="$work/$1"
  mkdir -p "$home/config" "$home/data" "$home/runtime"
  chmod 700 "$home/runtime"
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM="$3" ${4:+DISPLAY=$4} \
    "$bin" "$2" >"$home/out" 2>&1 &
  pids+=($!)
  watched+=($!)
  names+=("$1")
}

start_x() {  # display
  Xvfb "$1" -nolisten tcp -screen 0 800x600x24 >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do [ -S "/tmp/.X11-unix/X${1#:}" ] && break; sleep 0.05; done
}

names=()
watched=()
start_copy offscreen 2425 offscreen
if [ -x /usr/bin/Xvfb ]; then
  display=:$((1500 + $$ % 400))
  start_x "$display"
  start_copy xcb-no-tray 2426 xcb "$display"
  if [ -x /usr/bin/trayer ]; then
    tray_display=:$((${display#:} + 1))
    start_x "$tray_display"
    DISPLAY=$tray_display trayer --edge top --height 24 >/dev/null 2>&1 &
    pids+=($!)
    sleep 0.5
    start_copy xcb-tray 2427 xcb "$tray_display"
  fi
fi
sleep 3600 &
ref=$!
pids+=("$ref")
watched+=("$ref")
names+=("reference-sleep")

# The start-up's once-only work: the repeated entry at 5 s and Qt's pixmap
# cache ageing the icons 30 s after they were drawn.
echo "settling for 35 s..."
sleep 35
declare -A w0 c0
for i in "${!watched[@]}"; do w0[$i]=$(wakeups "${watched[$i]}"); c0[$i]=$(cputicks "${watched[$i]}"); done
echo "measuring for $seconds s..."
sleep "$seconds"
hz=$(getconf CLK_TCK)
printf '%-18s %10s %12s\n' copy wake-ups cpu-seconds
for i in "${!watched[@]}"; do
  if ! alive "${watched[$i]}"; then
    printf '%-18s %s\n' "${names[$i]}" "ended early: $(tail -c 300 "$work/${names[$i]}/out" 2>/dev/null)"
    continue
  fi
  w=$(( $(wakeups "${watched[$i]}") - ${w0[$i]} ))
  c=$(( $(cputicks "${watched[$i]}") - ${c0[$i]} ))
  printf '%-18s %10d %12s\n' "${names[$i]}" "$w" "$(awk -v t="$c" -v hz="$hz" 'BEGIN {printf "%.2f", t / hz}')"
done
