#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing and builds into build/ (BUILD_DIR overrides).
# "build.sh all" builds the tests and benchmarks too (the test command);
# without it only the program is built, and a new build folder gets no tests.
# BREMO_JOBS sets the parallel jobs (default: all CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
configure=(cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = all ]; then
  bash scripts/setup-tests.sh
  if ! grep -qs '^BREMO_TESTS:BOOL=ON' "$build/CMakeCache.txt" ||
     ! grep -qs '^BREMO_BENCH:BOOL=ON' "$build/CMakeCache.txt"; then
    "${configure[@]}" -DBREMO_TESTS=ON -DBREMO_BENCH=ON >/dev/null
  fi
  cmake --build "$build" -j "${BREMO_JOBS:-$(nproc)}"
else
  bash scripts/setup.sh
  [ -f "$build/build.ninja" ] || "${configure[@]}" -DBREMO_TESTS=OFF -DBREMO_BENCH=OFF >/dev/null
  cmake --build "$build" -j "${BREMO_JOBS:-$(nproc)}" --target tavok
fi
