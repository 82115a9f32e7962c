#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# File transfer throughput between two network namespaces joined by a veth
# pair, against the tools a user would pick for the same copy, in one run:
#   file: one large file (MiB given, 1 GiB by default): the file server's worker and the
#         receive client, a plain read/write copy over TCP, rsync over TCP;
#   tree: 10,000 small files in 100 folders as one folder stream, against
#         tar c | TCP copy | tar x, and rsync over TCP.
# Each case runs warm (source in the page cache) and cold (the source's
# cached pages dropped by posix_fadvise before every method). The order of
# the methods rotates from run to run, and every output is checked: the
# SHA-256 of the file, a listing of the tree with every size and content hash.
# Reports per case and method the median wall time of the receiving side and
# the median CPU time (user + system) of each side, then the ratios.
# Needs root (ip netns), rsync and tar. Usage:
#   [CASES="file tree"] [CACHES="warm cold"] \
#   bash bench/transfer_bench.sh [build folder] [runs] [MiB] [work folder]
# The work folder must be on a disk for the cold runs to mean anything
# (default: a folder under /var/tmp). Everything made is removed at the end.
set -euo pipefail
build=${1:-build}
runs=${2:-5}
mib=${3:-1024}
base=${4:-/var/tmp}
bin=$(readlink -f "$build/bench/transfer_bench")
[ -x "$bin" ] || { echo "not built: $build/bench/transfer_bench (ninja -C $build transfer_bench)"; exit 1; }
[ "$(id -u)" = 0 ] || { echo "needs root for ip netns"; exit 1; }
for tool in rsync tar ss; do command -v $tool > /dev/null || { echo "needs $tool"; exit 1; }; done

tag=bxf$$
work=$(mktemp -d "$base/bremo-xfer-XXXXXX")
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
addr=10.203.9.1
port=2425

echo "preparing data in $work"
mkdir -p "$work/src" "$work/dst" "$work/cpu"
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$work/src/big.bin"
size=$(stat -c %s "$work/src/big.bin")
mkdir -p "$work/src/tree"
for d in $(seq 0 99); do
  mkdir "$work/src/tree/d$d"
  for f in $(seq 0 99); do head -c $(( (d * 100 + f) % 4096 + 1 )) /dev/urandom > "$work/src/tree/d$d/f$f"; done
done
cat > "$work/rsyncd.conf" <<EOF
use chroot = no
[src]
path = $work/src
read only = yes
uid = root
gid = root
EOF
sync

# Every file below a folder with its size and content hash, sorted.
listing() { (cd "$1" && find . -type f -printf '%s ' -exec sha256sum {} + | sort -k3); }
sum_src=$(sha256sum < "$work/src/big.bin" | cut -d' ' -f1)
tree_src=$(listing "$work/src/tree" | sha256sum | cut -d' ' -f1)

now() { date +%s%N; }

# The sender's and receiver's commands of a method for a case.
commands() {  # case method -> sets snd rcv
  local c=$1 m=$2
  case "$c:$m" in
    file:bremo)  snd="'$bin' serve $port 1 -- '$work/src/big.bin'"
                 rcv="'$bin' fetch $addr $port 0 big.bin $size file '$work/dst'" ;;
    file:copy)   snd="'$bin' ref-send $port '$work/src/big.bin'"
                 rcv="'$bin' ref-recv $addr $port '$work/dst/big.bin' 2>/dev/null" ;;
    tree:bremo)  snd="'$bin' serve $port 1 -- '$work/src/tree'"
                 rcv="'$bin' fetch $addr $port 0 tree 0 folder '$work/dst'" ;;
    tree:copy)   snd="tar -C '$work/src/tree' -cf - . | '$bin' ref-send $port -"
                 rcv="mkdir '$work/dst/tree' && '$bin' ref-recv $addr $port - 2>/dev/null | tar -C '$work/dst/tree' -xf -" ;;
    file:rsync)  snd="'$bin' serve-exec $port rsync --daemon --config='$work/rsyncd.conf'"
                 rcv="rsync -a rsync://$addr:$port/src/big.bin '$work/dst/'" ;;
    tree:rsync)  snd="'$bin' serve-exec $port rsync --daemon --config='$work/rsyncd.conf'"
                 rcv="rsync -a rsync://$addr:$port/src/tree/ '$work/dst/tree/'" ;;
  esac
}

verify() {  # case method
  if [ "$1" = file ]; then
    [ "$(sha256sum < "$work/dst/big.bin" | cut -d' ' -f1)" = "$sum_src" ] || { echo "$2: file differs" >&2; exit 1; }
  else
    [ "$(listing "$work/dst/tree" | sha256sum | cut -d' ' -f1)" = "$tree_src" ] || { echo "$2: tree differs" >&2; exit 1; }
  fi
}

# One timed run: prints "wall-ms sender-cpu-ms receiver-cpu-ms".
timed() {  # case method cold
  local c=$1 m=$2 cold=$3 t0 t1
  commands "$c" "$m"
  rm -rf "$work/dst/big.bin" "$work/dst/tree"
  sync
  if [ "$cold" = cold ]; then "$bin" drop "$work/src"; fi
  ip netns exec "$nsA" bash -c "TIMEFORMAT='%3U %3S'; time ( $snd ) > /dev/null" 2> "$work/cpu/snd" &
  local spid=$!
  for _ in $(seq 1 500); do
    ip netns exec "$nsA" ss -ltnH "sport = :$port" | grep -q . && break
    sleep 0.01
  done
  t0=$(now)
  ip netns exec "$nsB" bash -c "TIMEFORMAT='%3U %3S'; time ( $rcv ) > /dev/null" 2> "$work/cpu/rcv"
  t1=$(now)
  wait "$spid"
  verify "$c" "$m"
  local s r
  s=$(tail -1 "$work/cpu/snd" | awk '{printf "%d", ($1 + $2) * 1000}')
  r=$(tail -1 "$work/cpu/rcv" | awk '{printf "%d", ($1 + $2) * 1000}')
  echo "$(( (t1 - t0) / 1000000 )) $s $r"
}

methods=(bremo copy rsync)
cases=${CASES:-file tree}
caches=${CACHES:-warm cold}
results="$work/results"
: > "$results"
for r in $(seq 1 "$runs"); do
  # Rotate: run r starts with method r mod 3.
  order=()
  for i in 0 1 2; do order+=("${methods[$(( (r + i) % 3 ))]}"); done
  echo "run $r: ${order[*]}"
  for c in $cases; do
    for cold in $caches; do
      for m in "${order[@]}"; do
        line=$(timed "$c" "$m" "$cold") || { echo "$c $cold $m failed" >&2; exit 1; }
        echo "$c $cold $m $line" >> "$results"
      done
    done
  done
done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
field() {  # case cold method column
  awk -v c="$1" -v k="$2" -v m="$3" -v f="$4" '$1 == c && $2 == k && $3 == m {print $f}' "$results" | median
}
name() { case $1 in file) echo "${mib} MiB file";; tree) echo "10,000 files in 100 folders";; esac; }
ref_name() { case $1:$2 in file:copy) echo "plain TCP copy";; tree:copy) echo "tar | TCP | tar x";; *) echo "rsync";; esac; }

echo
echo "medians of $runs runs (ms): wall time of the receiving side, CPU (user + system) of each side"
printf '%-30s %-6s %-18s %8s %12s %12s   %s\n' case cache method wall "sender CPU" "receiver CPU" "wall of each run"
for c in $cases; do
  for cold in $caches; do
    for m in "${methods[@]}"; do
      label=$([ "$m" = bremo ] && echo Bremo || ref_name "$c" "$m")
      runs_wall=$(awk -v c="$c" -v k="$cold" -v m="$m" '$1 == c && $2 == k && $3 == m {printf "%s ", $4}' "$results")
      printf '%-30s %-6s %-18s %8d %12d %12d   %s\n' "$(name "$c")" "$cold" "$label" \
        "$(field "$c" "$cold" "$m" 4)" "$(field "$c" "$cold" "$m" 5)" "$(field "$c" "$cold" "$m" 6)" "$runs_wall"
    done
  done
done
echo
echo "ratios (Bremo / reference; below 1 is faster), wall time and CPU of each side:"
for c in $cases; do
  for cold in $caches; do
    for m in copy rsync; do
      awk -v n="$(name "$c") $cold, against $(ref_name "$c" "$m")" \
          -v a="$(field "$c" "$cold" bremo 4)" -v b="$(field "$c" "$cold" "$m" 4)" \
          -v sa="$(field "$c" "$cold" bremo 5)" -v sb="$(field "$c" "$cold" "$m" 5)" \
          -v ra="$(field "$c" "$cold" bremo 6)" -v rb="$(field "$c" "$cold" "$m" 6)" \
          'function q(x, y) { return y > 0 ? sprintf("%.2f", x / y) : "-" }
           BEGIN {printf "  %-58s wall %s   sender CPU %s   receiver CPU %s\n", n, q(a, b), q(sa, sb), q(ra, rb)}'
    done
  done
done
