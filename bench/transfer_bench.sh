#!/usr/bin/env bash
# File transfer throughput between two network namespaces joined by a veth
# pair, against a plain TCP copy of the same bytes in the same run:
#   1. one 1 GiB file: the file server's worker and the receive client
#      against a read/write copy over TCP;
#   2. a folder of 10,000 small files as one folder stream against
#      tar c | TCP copy | tar x.
# Needs root (ip netns). Usage:
#   bash bench/transfer_bench.sh [build folder] [runs] [GiB]
# Reports the median wall time of the receiving side per case and the ratio
# (ours / reference); everything made is removed at the end.
set -euo pipefail
build=${1:-build}
runs=${2:-3}
gib=${3:-1}
bin=$(readlink -f "$build/bench/transfer_bench")
[ -x "$bin" ] || { echo "not built: $build/bench/transfer_bench (ninja -C $build transfer_bench)"; exit 1; }
[ "$(id -u)" = 0 ] || { echo "needs root for ip netns"; exit 1; }

tag=bxf$$
work=$(mktemp -d /tmp/bremo-xfer-XXXXXX)
nsA=$tag-a nsB=$tag-b
cleanup() {
  for p in $(jobs -p); do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$nsA" 2>/dev/null || true
  ip netns del "$nsB" 2>/dev/null || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$nsA"
ip netns add "$nsB"
ip link add "$tag-va" type veth peer name "$tag-vb"
ip link set "$tag-va" netns "$nsA"
ip link set "$tag-vb" netns "$nsB"
ip -n "$nsA" addr add 10.203.9.1/24 dev "$tag-va"
ip -n "$nsB" addr add 10.203.9.2/24 dev "$tag-vb"
for ns in "$nsA" "$nsB"; do ip -n "$ns" link set lo up; done
ip -n "$nsA" link set "$tag-va" up
ip -n "$nsB" link set "$tag-vb" up
A="ip netns exec $nsA"
B="ip netns exec $nsB"
addr=10.203.9.1
port=2425

echo "preparing data in $work"
mkdir -p "$work/src" "$work/dst"
head -c "$((gib * 1024 * 1024 * 1024))" /dev/urandom > "$work/src/big.bin"
size=$(stat -c %s "$work/src/big.bin")
mkdir -p "$work/src/tree"
for d in $(seq 0 99); do
  mkdir "$work/src/tree/d$d"
  for f in $(seq 0 99); do head -c $(( (d * 100 + f) % 4096 + 1 )) /dev/urandom > "$work/src/tree/d$d/f$f"; done
done
sum_src=$(sha256sum < "$work/src/big.bin" | cut -d' ' -f1)
tree_src=$(cd "$work/src/tree" && find . -type f -exec sha256sum {} + | sort -k2 | sha256sum | cut -d' ' -f1)

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# One timed run of a receiving command in B while the sender runs in A.
timed() {  # sender-command receiver-command -> milliseconds
  local sender=$1 receiver=$2 t0 t1
  $A sh -c "$sender" > /dev/null &
  local spid=$!
  t0=$(now)
  $B sh -c "$receiver" > /dev/null
  t1=$(now)
  wait "$spid"
  echo $(( (t1 - t0) / 1000000 ))
}

sync
ours_file=() ref_file=() ours_tree=() ref_tree=()
for r in $(seq 1 "$runs"); do
  rm -f "$work/dst/big.bin"
  ours_file+=("$(timed "'$bin' serve $port 1 -- '$work/src/big.bin'" \
                       "'$bin' fetch $addr $port 0 big.bin $size file '$work/dst'")")
  [ "$(sha256sum < "$work/dst/big.bin" | cut -d' ' -f1)" = "$sum_src" ] || { echo "file differs"; exit 1; }
  rm -f "$work/dst/big.bin"
  ref_file+=("$(timed "'$bin' ref-send $port '$work/src/big.bin'" \
                      "'$bin' ref-recv $addr $port '$work/dst/big.bin' 2>/dev/null")")
  rm -f "$work/dst/big.bin"

  rm -rf "$work/dst/tree"
  ours_tree+=("$(timed "'$bin' serve $port 1 -- '$work/src/tree'" \
                       "'$bin' fetch $addr $port 0 tree 0 folder '$work/dst'")")
  got=$(cd "$work/dst/tree" && find . -type f -exec sha256sum {} + | sort -k2 | sha256sum | cut -d' ' -f1)
  [ "$got" = "$tree_src" ] || { echo "tree differs"; exit 1; }
  rm -rf "$work/dst/tree"
  mkdir "$work/dst/tree"
  ref_tree+=("$(timed "tar -C '$work/src/tree' -cf - . | '$bin' ref-send $port -" \
                      "'$bin' ref-recv $addr $port - 2>/dev/null | tar -C '$work/dst/tree' -xf -")")
  rm -rf "$work/dst/tree"
  sync
done

report() {  # name ours... -- ref...
  local name=$1; shift
  local o=() f=() side=o
  for v in "$@"; do
    if [ "$v" = -- ]; then side=f; continue; fi
    if [ $side = o ]; then o+=("$v"); else f+=("$v"); fi
  done
  local mo mf
  mo=$(printf '%s\n' "${o[@]}" | median)
  mf=$(printf '%s\n' "${f[@]}" | median)
  awk -v n="$name" -v a="$mo" -v b="$mf" -v all="${o[*]} / ${f[*]}" \
    'BEGIN {printf "%-34s ours %6d ms  reference %6d ms  ratio %.2f   (runs: %s)\n", n, a, b, a / b, all}'
}
echo "median of $runs runs, receiving side wall time (ms)"
report "${gib} GiB file" "${ours_file[@]}" -- "${ref_file[@]}"
report "10,000 files in 100 folders" "${ours_tree[@]}" -- "${ref_tree[@]}"
