#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and runs every suite inside a network
# namespace of its own, so nothing the tests send reaches the real network.
# Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh all
build=${BUILD_DIR:-build}
. scripts/test-namespace.sh
in_test_namespace "$build" ctest --output-on-failure -j "${BREMO_JOBS:-$(nproc)}" "$@"
