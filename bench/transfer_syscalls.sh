#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# System calls per file of each side of a folder transfer: the file server's
# worker and the receive client move a folder of COUNT small files over
# loopback inside a network namespace of their own, each under strace -f -c.
# Prints the calls of every kind on each side and the total per file.
# Needs strace and unshare. Usage:
#   bash bench/transfer_syscalls.sh [build folder] [COUNT]
set -euo pipefail
build=${1:-build}
count=${2:-1000}
bin=$(readlink -f "$build/bench/transfer_bench")
[ -x "$bin" ] || { echo "not built: $build/bench/transfer_bench"; exit 1; }
command -v strace > /dev/null || { echo "needs strace"; exit 1; }

work=$(mktemp -d /tmp/bremo-sysc-XXXXXX)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/src/tree" "$work/dst"
for d in $(seq 0 9); do
  mkdir "$work/src/tree/d$d"
  for f in $(seq 1 $((count / 10))); do head -c $(( (d * 131 + f * 17) % 4096 + 1 )) /dev/urandom > "$work/src/tree/d$d/f$f"; done
done

unshare -n bash -c "
  ip link set lo up
  strace -f -c -o '$work/send.txt' '$bin' serve 2425 1 -- '$work/src/tree' &
  strace -f -c -o '$work/recv.txt' '$bin' fetch 127.0.0.1 2425 0 tree 0 folder '$work/dst' > /dev/null
  wait
"
[ "$(cd "$work/src/tree" && find . -type f -exec sha256sum {} + | sort -k2)" = \
  "$(cd "$work/dst/tree" && find . -type f -exec sha256sum {} + | sort -k2)" ] || { echo "tree differs"; exit 1; }

for side in send recv; do
  echo "== $side ($count files)"
  # Columns: % time, seconds, usecs/call, calls, [errors], syscall.
  awk -v n="$count" '$NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" {
      printf "  %-16s %8d  %6.2f per file\n", $NF, $4, $4 / n; t += $4 }
    END { printf "  %-16s %8d  %6.2f per file\n", "all", t, t / n }' "$work/$side.txt"
done
