#!/usr/bin/env bash
# Installs what is missing, builds, and runs every suite inside a network
# namespace of its own, so nothing the tests send reaches the real network.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh all
build=${BUILD_DIR:-build}
runtime=$(mktemp -d /tmp/bremo-rt-XXXXXX)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=offscreen
exec unshare -n -- sh -c 'ip link set lo up && cd "$1" && shift && ctest --output-on-failure -j "$(nproc)" "$@"' \
  sh "$build" "$@"
