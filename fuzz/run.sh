#!/usr/bin/env bash
# Builds every fuzz/*_fuzz.cpp target with clang and the sanitizers in a build
# folder of its own, then runs each for FUZZ_SECONDS (default 60) on a corpus
# kept under that folder. Extra arguments go to every fuzzer.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$src/fuzz-build}
seconds=${FUZZ_SECONDS:-60}

cmake -S "$src" -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBREMO_FUZZ=ON -DBREMO_TESTS=OFF -DBREMO_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -g -O1"

targets=()
for f in "$src"/fuzz/*_fuzz.cpp; do
  [ -e "$f" ] || continue
  targets+=("$(basename "$f" .cpp)")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets"; exit 0; }
ninja -C "$build" "${targets[@]}"

failed=()
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  mkdir -p "$corpus" "$build/crashes/$t"
  echo "== $t (${seconds}s)"
  if ! UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/crashes/$t/" "$corpus" "$@"; then
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets with findings: ${failed[*]} (inputs in $build/crashes/)"
  exit 1
fi
echo "all fuzz targets ran clean"
