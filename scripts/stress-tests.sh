#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Hunts flaky tests: runs the suite (or a part of it) again and again on a
# few CPUs, as the test command does, and prints per test how often it
# failed or ran out of time.
#   scripts/stress-tests.sh [runs] [cpus] [filter]
# runs: default 10; cpus: a taskset list, default 0-1; filter: a ctest -R
# regular expression, or ctest options such as "-L unit" (default: all).
# The whole output of every run with a failure is kept in build/stress/.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
cpus=${2:-0-1}
filter=${3:-}
build=${BUILD_DIR:-build}
mkdir -p "$build"
if ! bash scripts/build.sh all >"$build/stress-build.log" 2>&1; then
  cat "$build/stress-build.log" >&2
  exit 1
fi
. scripts/test-namespace.sh
jobs=$(taskset -c "$cpus" nproc)
args=()
if [ -n "$filter" ]; then
  case $filter in
    -*) read -r -a args <<<"$filter" ;;
    *) args=(-R "$filter") ;;
  esac
fi
log=$test_runtime/stress.log
: >"$log"
keep=$build/stress
rm -rf "$keep"
mkdir -p "$keep"
for i in $(seq "$runs"); do
  start=$(date +%s)
  rc=0
  in_test_namespace "$build" taskset -c "$cpus" ctest --output-on-failure -j "$jobs" "${args[@]}" \
    >"$test_runtime/run.log" 2>&1 || rc=$?
  grep -E '^ *[0-9]+/[0-9]+ Test +#' "$test_runtime/run.log" >>"$log" || true
  [ "$rc" -eq 0 ] || cp "$test_runtime/run.log" "$keep/run-$i.log"
  summary=$(grep -E 'tests passed' "$test_runtime/run.log" || echo "no summary (ctest exit $rc)")
  echo "run $i/$runs: $((  $(date +%s) - start )) s, $summary"
done
echo
echo "per test, of $runs runs (only those that did not always pass):"
awk '
  {
    name = $4
    if ($0 ~ /\*\*\*Timeout/) timeout[name]++
    else if ($0 ~ /\*\*\*(Failed|Exception)/ || ($0 ~ /\*\*\*Not Run/ && $0 !~ /Disabled/)) failed[name]++
    else if ($0 ~ / Passed /) passed[name]++
    seen[name] = 1
  }
  END {
    bad = 0
    for (n in seen)
      if (failed[n] + timeout[n] > 0) {
        printf "  %-90s failed %d, timed out %d, passed %d\n", n, failed[n], timeout[n], passed[n]
        bad++
      }
    if (!bad) print "  none: every test passed every run"
  }' "$log" | sort
ls "$keep"/run-*.log >/dev/null 2>&1 && echo "outputs of the runs with failures: $keep/"
exit 0
