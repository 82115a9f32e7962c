#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and runs every suite inside a network
# namespace of its own, so nothing the tests send reaches the real network.
# Runtime and scratch folders live in one folder that goes when the run ends,
# also what children killed mid-test left behind.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh all
build=${BUILD_DIR:-build}
runtime=$(mktemp -d /tmp/bremo-rt-XXXXXX)
chmod 700 "$runtime"
mkdir -m 700 "$runtime/tmp"
trap 'chmod -R u+w "$runtime" 2>/dev/null; rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=offscreen TMPDIR=$runtime/tmp
unshare -n -- sh -c 'ip link set lo up && cd "$1" && shift && ctest --output-on-failure -j "$(nproc)" "$@"' \
  sh "$build" "$@"
