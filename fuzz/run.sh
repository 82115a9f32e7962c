#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds every fuzz/*_fuzz.cpp target with clang and the sanitizers in a build
# folder of its own, then runs the targets, each on a working corpus under that
# folder seeded from fuzz/corpus/<target> (written by fuzz/make_corpus.py).
#   FUZZ_SECONDS  time per target (default 60)
#   FUZZ_RUNS     executions per target, ending it earlier (default: no limit)
#   FUZZ_JOBS     targets run at once (default 1)
#   FUZZ_TARGETS  the targets to run, blank-separated (default: all)
#   BREMO_JOBS    parallel compile jobs (default: all CPUs)
# Extra arguments go to every fuzzer. Each run's log is build/logs/<target>.log;
# the figures (executions, seconds, executions per second, the last cov/ft,
# findings) end up in build/summary.txt.
# The targets open no socket, but run inside a network namespace of their own
# all the same when unshare is allowed.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$src/fuzz-build}
seconds=${FUZZ_SECONDS:-60}
runs=${FUZZ_RUNS:--1}
jobs=${FUZZ_JOBS:-1}

cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBREMO_FUZZ=ON -DBREMO_TESTS=OFF -DBREMO_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -g -O1"

targets=()
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -ra targets <<< "$FUZZ_TARGETS"
else
  for f in "$src"/fuzz/*_fuzz.cpp; do
    [ -e "$f" ] || continue
    targets+=("$(basename "$f" .cpp)")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }
ninja -C "$build" -j "${BREMO_JOBS:-$(nproc)}" "${targets[@]}"
# What the targets read keeps to the layers they link.
bash "$src/tests/check_layers.sh" "$src" "$build"

isolate=
if unshare -n true 2>/dev/null; then isolate="unshare -n"; fi
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$src/fuzz/lsan.supp
export QT_QPA_PLATFORM=offscreen
mkdir -p "$build/logs"

run_one() {
  local t=$1 corpus=$build/corpus/$1
  mkdir -p "$corpus" "$build/crashes/$t"
  [ -d "$src/fuzz/corpus/$t" ] && cp -n "$src/fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null || true
  local start=$SECONDS rc=0 asan=${ASAN_OPTIONS:-}
  # Qt's settings parser frees and makes blocks at every load: ASan's
  # quarantine and the allocation stacks it records then grow without end
  # (2 GB after ~25 min) and slow every run; the target keeps no memory of its
  # own (the settings memory test of the unit suite shows that).
  [ "$t" = settings_fuzz ] && [ -z "$asan" ] && asan=quarantine_size_mb=16:malloc_context_size=0
  ASAN_OPTIONS=$asan $isolate "$build/fuzz/$t" -max_total_time="$seconds" -runs="$runs" -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$t/" "$corpus" "${@:2}" > "$build/logs/$t.log" 2>&1 || rc=$?
  local execs rate cov findings log=$build/logs/$t.log
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 | awk '{print $2 "/" $4}' || true)
  findings=$(find "$build/crashes/$t" -type f | wc -l)
  echo "$t executions=${execs:-?} seconds=$((SECONDS - start)) exec/s=${rate:-?} cov/ft=${cov:-?}" \
    "exit=$rc findings=$findings"
}
export -f run_one
export build src seconds runs isolate
: > "$build/summary.txt"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$@" \
  | tee -a "$build/summary.txt"
if grep -qv ' exit=0 findings=0$' "$build/summary.txt"; then
  echo "fuzz targets with findings (inputs in $build/crashes/):"
  grep -v ' exit=0 findings=0$' "$build/summary.txt"
  exit 1
fi
echo "all fuzz targets ran clean"
