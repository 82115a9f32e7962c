#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# File transfer throughput between two network namespaces joined by a veth
# pair: the program's receive client (set up as the receive window sets it up)
# fetching from the program's file server worker, against what a user would
# pick for the same copy, all in one run:
#   file: one large file (MiB given, 1 GiB by default) against a receiver of
#         64 KiB recv + write with the kernel's buffer autotuning (the
#         reference the ratios use), nc, and rsync over its daemon;
#   tree: 10,000 small files in 100 folders as one folder stream, against
#         tar c | TCP copy | tar x (the reference), and rsync over its daemon.
# Each case runs warm (source in the page cache) and cold. The data lives on a
# file system of its own, loop-mounted with direct I/O: a cold run unmounts
# and mounts it again, which drops its data pages, inodes and dentries (the
# machine-wide drop_caches is often not writable in a container).
# The order of the methods rotates from run to run, and every output is
# checked: the SHA-256 of the file, a listing of the tree with every size and
# content hash. Reports per case and method the median and slowest wall time
# of the receiving side and the median CPU time (user + system) of each side,
# then the ratios to the reference.
# DST_TMPFS=1 writes the copies to a tmpfs instead, to see the network and
# the receiving loop without the disk.
# Both sides are pinned to CPUSET (taskset list, e.g. "2,3"; default: all).
# METHODS_FILE adds variants of the program for measuring, e.g.
# "bremo-r64 bremo-r256" (largest read in KiB), "bremo-fixed" (both socket
# buffers fixed at 256 KiB, autotuning off), "bremo-sndfixed" (the sender's),
# "bremo-old" (both: fixed buffers and whole-buffer reads and writes, as
# before autotuning was kept), "bremo-readsend" (the sender reads and sends
# instead of sendfile: over the veth pair the receiver copies out of the
# sender's skbs, and sendfile's page-sized pieces cost it a quarter more CPU,
# which a real network card between two machines does not pass on: the
# receiver there copies out of the driver's own buffers).
# Needs root (ip netns, mount), rsync, nc, tar, mkfs.ext4. Usage:
#   [CASES="file tree"] [CACHES="warm cold"] [CPUSET=2,3] \
#   bash bench/transfer_bench.sh [build folder] [runs] [MiB] [work folder]
# The work folder holds the file system's image (default: a folder under
# /var/tmp). Everything made is removed at the end.
set -euo pipefail
build=${1:-build}
runs=${2:-7}
mib=${3:-1024}
base=${4:-/var/tmp}
bin=$(readlink -f "$build/bench/transfer_bench")
[ -x "$bin" ] || { echo "not built: $build/bench/transfer_bench (ninja -C $build transfer_bench)"; exit 1; }
[ "$(id -u)" = 0 ] || { echo "needs root for ip netns and mount"; exit 1; }
for tool in rsync tar ss nc mkfs.ext4 losetup taskset; do
  command -v $tool > /dev/null || { echo "needs $tool (scripts/setup-tests.sh)"; exit 1; }
done
pin=()
[ -n "${CPUSET:-}" ] && pin=(taskset -c "$CPUSET")

tag=bxf$$
work=$(mktemp -d "$base/bremo-xfer-XXXXXX")
mnt=$work/mnt
loopdev=
nsA=$tag-a nsB=$tag-b
cleanup() {
  for p in $(jobs -p); do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$nsA" 2>/dev/null || true
  ip netns del "$nsB" 2>/dev/null || true
  mountpoint -q "$mnt/dst" && umount "$mnt/dst"
  mountpoint -q "$mnt" && umount "$mnt"
  [ -n "$loopdev" ] && losetup -d "$loopdev"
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

# Room for the source, one copy and the trees.
truncate -s "$((mib * 2 + 512))M" "$work/fs.img"
mkfs.ext4 -q -F "$work/fs.img"
loopdev=$(losetup --direct-io=on -f --show "$work/fs.img")
mkdir "$mnt"
mount "$loopdev" "$mnt"
dst_tmpfs() { [ "${DST_TMPFS:-}" = 1 ] && mkdir -p "$mnt/dst" && mount -t tmpfs -o size="$((mib + 256))M" bremo-dst "$mnt/dst"; }
remount() {
  if mountpoint -q "$mnt/dst"; then umount "$mnt/dst"; fi
  umount "$mnt" && blockdev --flushbufs "$loopdev" && mount "$loopdev" "$mnt"
  dst_tmpfs || true
}

echo "preparing data in $mnt"
mkdir -p "$mnt/src" "$mnt/dst" "$work/cpu"
dst_tmpfs || true
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$mnt/src/big.bin"
size=$(stat -c %s "$mnt/src/big.bin")
mkdir -p "$mnt/src/tree"
for d in $(seq 0 99); do
  mkdir "$mnt/src/tree/d$d"
  for f in $(seq 0 99); do head -c $(( (d * 100 + f) % 4096 + 1 )) /dev/urandom > "$mnt/src/tree/d$d/f$f"; done
done
cat > "$work/rsyncd.conf" <<EOF
use chroot = no
[src]
path = $mnt/src
read only = yes
uid = root
gid = root
EOF
sync

# Every file below a folder with its size and content hash, sorted.
listing() { (cd "$1" && find . -type f -printf '%s ' -exec sha256sum {} + | sort -k3); }
sum_src=$(sha256sum < "$mnt/src/big.bin" | cut -d' ' -f1)
tree_src=$(listing "$mnt/src/tree" | sha256sum | cut -d' ' -f1)

now() { date +%s%N; }

# The sender's and receiver's commands of a method for a case.
commands() {  # case method -> sets snd rcv
  local c=$1 m=$2 env=
  case "$m" in
    bremo-readsend) env="BENCH_READSEND=1" ;;
    bremo-r*)      env="BENCH_READ=$(( ${m#bremo-r} * 1024 ))" ;;
    bremo-fixed)   env="BENCH_TCPBUF=262143" ;;
    bremo-sndfixed) env="BENCH_SNDBUF=262143" ;;
    bremo-old)     env="BENCH_TCPBUF=262143 BENCH_READ=262144" ;;
  esac
  case "$c:$m" in
    file:bremo*) snd="$env '$bin' serve $port 1 -- '$mnt/src/big.bin'"
                 rcv="$env '$bin' fetch $addr $port 0 big.bin $size file '$mnt/dst'" ;;
    file:auto64) snd="'$bin' ref-send $port '$mnt/src/big.bin'"
                 rcv="'$bin' ref-recv $addr $port '$mnt/dst/big.bin' 2>/dev/null" ;;
    file:nc)     snd="nc -N -l $port < '$mnt/src/big.bin'"
                 rcv="nc -d $addr $port > '$mnt/dst/big.bin'" ;;
    tree:bremo)  snd="'$bin' serve $port 1 -- '$mnt/src/tree'"
                 rcv="'$bin' fetch $addr $port 0 tree 0 folder '$mnt/dst'" ;;
    tree:tar)    snd="tar -C '$mnt/src/tree' -cf - . | '$bin' ref-send $port -"
                 rcv="mkdir '$mnt/dst/tree' && '$bin' ref-recv $addr $port - 2>/dev/null | tar -C '$mnt/dst/tree' -xf -" ;;
    file:rsync)  snd="'$bin' serve-exec $port rsync --daemon --config='$work/rsyncd.conf'"
                 rcv="rsync -a rsync://$addr:$port/src/big.bin '$mnt/dst/'" ;;
    tree:rsync)  snd="'$bin' serve-exec $port rsync --daemon --config='$work/rsyncd.conf'"
                 rcv="rsync -a rsync://$addr:$port/src/tree/ '$mnt/dst/tree/'" ;;
    *) echo "no method $m for $c" >&2; exit 1 ;;
  esac
}

verify() {  # case method
  if [ "$1" = file ]; then
    [ "$(sha256sum < "$mnt/dst/big.bin" | cut -d' ' -f1)" = "$sum_src" ] || { echo "$2: file differs" >&2; exit 1; }
  else
    [ "$(listing "$mnt/dst/tree" | sha256sum | cut -d' ' -f1)" = "$tree_src" ] || { echo "$2: tree differs" >&2; exit 1; }
  fi
}

# One timed run: prints "wall-ms sender-cpu-ms receiver-cpu-ms".
timed() {  # case method cold
  local c=$1 m=$2 cold=$3 t0 t1
  commands "$c" "$m"
  rm -rf "$mnt/dst/big.bin" "$mnt/dst/tree"
  sync
  if [ "$cold" = cold ]; then remount; fi
  ip netns exec "$nsA" "${pin[@]}" bash -c "TIMEFORMAT='%3U %3S'; time ( $snd ) > /dev/null" 2> "$work/cpu/snd" &
  local spid=$!
  for _ in $(seq 1 500); do
    ip netns exec "$nsA" ss -ltnH "sport = :$port" | grep -q . && break
    sleep 0.01
  done
  t0=$(now)
  ip netns exec "$nsB" "${pin[@]}" bash -c "TIMEFORMAT='%3U %3S'; time ( $rcv ) > /dev/null" 2> "$work/cpu/rcv"
  t1=$(now)
  wait "$spid"
  verify "$c" "$m"
  local s r
  s=$(tail -1 "$work/cpu/snd" | awk '{printf "%d", ($1 + $2) * 1000}')
  r=$(tail -1 "$work/cpu/rcv" | awk '{printf "%d", ($1 + $2) * 1000}')
  echo "$(( (t1 - t0) / 1000000 )) $s $r"
}

cases=${CASES:-file tree}
caches=${CACHES:-warm cold}
methods_of() {  # case
  case $1 in
    file) echo "bremo auto64 nc rsync ${METHODS_FILE:-}" ;;
    tree) echo "bremo tar rsync" ;;
  esac
}
reference() { case $1 in file) echo auto64 ;; tree) echo tar ;; esac; }
results="$work/results"
: > "$results"
echo "load before: $(uptime)"
for r in $(seq 1 "$runs"); do
  for c in $cases; do
    read -ra ms <<< "$(methods_of "$c")"
    # Rotate: run r starts with method r mod the count.
    order=()
    for i in "${!ms[@]}"; do order+=("${ms[$(( (r + i) % ${#ms[@]} ))]}"); done
    echo "run $r, $c: ${order[*]}"
    for cold in $caches; do
      for m in "${order[@]}"; do
        line=$(timed "$c" "$m" "$cold") || { echo "$c $cold $m failed" >&2; exit 1; }
        echo "$c $cold $m $line" >> "$results"
      done
    done
  done
done
echo "load after: $(uptime)"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
column() {  # case cold method column
  awk -v c="$1" -v k="$2" -v m="$3" -v f="$4" '$1 == c && $2 == k && $3 == m {print $f}' "$results"
}
field() { column "$@" | median; }
slowest() { column "$1" "$2" "$3" 4 | sort -n | tail -1; }
name() { case $1 in file) echo "${mib} MiB file";; tree) echo "10,000 files in 100 folders";; esac; }
label() {  # case method
  case $1:$2 in
    *:bremo*) echo "Bremo${2#bremo}" ;;
    file:auto64) echo "64K recv+write" ;;
    tree:tar) echo "tar | TCP | tar x" ;;
    *) echo "$2" ;;
  esac
}

echo
echo "$runs runs (ms), CPUs ${CPUSET:-all}$([ "${DST_TMPFS:-}" = 1 ] && echo ", copies to tmpfs"): wall time of the receiving side (median, slowest), CPU (user + system) of each side (median)"
printf '%-28s %-5s %-18s %7s %8s %11s %12s   %s\n' case cache method median slowest "sender CPU" "receiver CPU" "wall of each run"
for c in $cases; do
  read -ra ms <<< "$(methods_of "$c")"
  for cold in $caches; do
    for m in "${ms[@]}"; do
      each=$(column "$c" "$cold" "$m" 4 | tr '\n' ' ')
      printf '%-28s %-5s %-18s %7d %8d %11d %12d   %s\n' "$(name "$c")" "$cold" "$(label "$c" "$m")" \
        "$(field "$c" "$cold" "$m" 4)" "$(slowest "$c" "$cold" "$m")" \
        "$(field "$c" "$cold" "$m" 5)" "$(field "$c" "$cold" "$m" 6)" "$each"
    done
  done
done
echo
echo "ratios to the reference (below 1 is faster): median wall, slowest wall, CPU of each side"
for c in $cases; do
  ref=$(reference "$c")
  read -ra ms <<< "$(methods_of "$c")"
  for cold in $caches; do
    for m in "${ms[@]}"; do
      [ "$m" = "$ref" ] && continue
      awk -v n="$(name "$c") $cold, $(label "$c" "$m") / $(label "$c" "$ref")" \
          -v a="$(field "$c" "$cold" "$m" 4)" -v b="$(field "$c" "$cold" "$ref" 4)" \
          -v x="$(slowest "$c" "$cold" "$m")" -v y="$(slowest "$c" "$cold" "$ref")" \
          -v sa="$(field "$c" "$cold" "$m" 5)" -v sb="$(field "$c" "$cold" "$ref" 5)" \
          -v ra="$(field "$c" "$cold" "$m" 6)" -v rb="$(field "$c" "$cold" "$ref" 6)" \
          'function q(u, v) { return v > 0 ? sprintf("%.2f", u / v) : "-" }
           BEGIN {printf "  %-62s median %s  slowest %s  sender CPU %s  receiver CPU %s\n", n, q(a, b), q(x, y), q(sa, sb), q(ra, rb)}'
    done
  done
done
