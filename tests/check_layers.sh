#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a file under src/<layer>/ or tests/<layer>/ includes a header of a
# higher layer. The order is the one the build links in (lowest first).
# Usage: check_layers.sh <source dir> <layer>...
set -uo pipefail
root=$1
shift
declare -A rank
i=0
for layer in "$@"; do
  rank[$layer]=$i
  i=$((i + 1))
done

bad=0
for top in src tests; do
  for layer in "$@"; do
    dir=$root/$top/$layer
    [[ -d $dir ]] || continue
    while IFS=: read -r file line text; do
      inc=${text#*\"}
      inc=${inc%%\"*}
      target=${inc%%/*}
      [[ -n ${rank[$target]+x} ]] || continue
      if ((rank[$target] > rank[$layer])); then
        echo "${file#"$root"/}:$line: $layer includes $inc"
        bad=1
      fi
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" --include='*.h' --include='*.cpp')
  done
done
if ((bad)); then
  echo "upward includes found; layers: $*"
  exit 1
fi
echo "layers one way: $*"
