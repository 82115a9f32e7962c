#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A real LAN of many copies: each copy in a network namespace of its own
# (with its own host name), all on one bridge that lives in a namespace of its
# own with no link to any real interface (addresses 10.203.0.0/24), plus one
# probe host. The copies start within a few seconds; the probe asks each for
# its host list (CMD_GET_LIST) until every copy lists all of them. Then one
# copy leaves (SIGTERM) and the probe waits until no copy lists it. nft
# counters on the bridge count the presence datagrams; one copy's RSS and
# CPU are read from /proc. Everything made is removed at the end.
# Needs root. Heavy: not part of the test run. Usage:
#   bash bench/lan_bench.sh [build folder] [copies (at most 250)]
set -euo pipefail
build=${1:-build}
copies=${2:-200}
bin=$(cd "$build" && pwd)/tavok
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$bin" ] || { echo "not built: $bin"; exit 1; }
[ "$(id -u)" = 0 ] || { echo "needs root (network namespaces)"; exit 1; }
[ "$copies" -ge 2 ] && [ "$copies" -le 250 ] || { echo "2 to 250 copies"; exit 1; }

tag=brml$$
work=$(mktemp -d /tmp/lan-bench-XXXXXX)
br=$tag-br
probe=$tag-probe
pids=()
made=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  sleep 0.5
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for ns in "${made[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$br"; made+=("$br")
ip -n "$br" -batch - <<<"link add br0 type bridge
link set br0 up
link set lo up"
# Every datagram to the program's port as it enters the bridge, once; the
# probe's requests and the answers to it are counted apart.
ip netns exec "$br" nft -f - <<'NFT'
table bridge presence {
  chain in { type filter hook prerouting priority 0; ip saddr 10.203.0.254 counter return; ip daddr 10.203.0.254 counter return; udp dport 2425 counter; }
}
NFT

add_host() {  # ns addr
  ip netns add "$1"; made+=("$1")
  local port=p${2##*.}
  ip -n "$1" -batch - <<<"link add eth0 type veth peer name $port netns $br
addr add $2/24 dev eth0
link set eth0 up
link set lo up
route add 255.255.255.255/32 dev eth0"
  ip -n "$br" -batch - <<<"link set $port master br0
link set $port up"
}

echo "building the LAN of $copies copies..."
printf '127.0.0.1\tlocalhost\n' > "$work/hosts"
for i in $(seq 1 "$copies"); do
  add_host "$tag-h$i" "10.203.0.$i"
  printf '10.203.0.%d\tpc%d\n' "$i" "$i" >> "$work/hosts"
done
add_host "$probe" 10.203.0.254
addrs=$(seq -f '10.203.0.%g' 1 "$copies")

start_copy() {  # i
  local home="$work/h$1"
  mkdir -p "$home/config" "$home/data" "$home/runtime"
  chmod 700 "$home" "$home/runtime"
  ip netns exec "$tag-h$1" unshare --uts --mount sh -c \
    'mount --bind "$1/hosts" /etc/hosts && hostname "pc$2" && shift 3 && exec "$@"' sh "$work" "$1" x \
    env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
    QT_QPA_PLATFORM=offscreen "$bin" >"$home/out" 2>&1 &
  pids+=($!)
}

t0=$(date +%s.%N)
for i in $(seq 1 "$copies"); do start_copy "$i"; done
t1=$(date +%s.%N)
echo "started $copies copies in $(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f", b - a}') s"
# The copy measured: the first one; its process is the program itself (exec).
watch=${pids[0]}

converged=$(ip netns exec "$probe" /usr/bin/python3 "$here/lan_probe.py" converge "$t0" "$copies" $addrs) || true
hz=$(getconf CLK_TCK)
cpu=$(sed 's/^.*) //' /proc/"$watch"/stat | awk -v hz="$hz" '{printf "%.2f", ($12 + $13) / hz}')
rss=$(awk '/^VmRSS:/ {print $2}' /proc/"$watch"/status)
hwm=$(awk '/^VmHWM:/ {print $2}' /proc/"$watch"/status)
counters() { ip netns exec "$br" nft list table bridge presence | awk '/counter/ {for (i = 1; i <= NF; i++) if ($i == "packets") {print $(i+1); break}}' | paste -sd' '; }
read -r probe_out probe_in to_port <<<"$(counters)"
echo "every copy lists all $copies after: $converged s (from the first start; the probe walks the copies in turn)"
echo "datagrams between the copies until then: $to_port (the probe sent $probe_out and got $probe_in)"
echo "one copy: RSS $rss KB (peak $hwm KB), CPU $cpu s since its start"

sleep 4
read -r _ _ before <<<"$(counters)"
echo "datagrams between the copies 4 s later (the delayed answers included): $before"
leaver=$copies
t2=$(date +%s.%N)
kill -TERM "${pids[$((leaver - 1))]}"
others=$(seq -f '10.203.0.%g' 1 $((copies - 1)))
gone=$(ip netns exec "$probe" /usr/bin/python3 "$here/lan_probe.py" gone "$t2" "pc$leaver" $others) || true
read -r _ _ after <<<"$(counters)"
echo "pc$leaver left: no copy lists it after $gone s; $((after - before)) datagrams between the copies meanwhile"
