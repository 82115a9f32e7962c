#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the test scripts: runs a command in the build folder inside a
# network namespace of its own (loopback only), with runtime and scratch
# folders in one folder that goes when the calling script ends, also what
# children killed mid-test left behind.
test_runtime=$(mktemp -d /tmp/bremo-rt-XXXXXX)
chmod 700 "$test_runtime"
mkdir -m 700 "$test_runtime/tmp"
trap 'chmod -R u+w "$test_runtime" 2>/dev/null; rm -rf "$test_runtime"' EXIT
export XDG_RUNTIME_DIR=$test_runtime QT_QPA_PLATFORM=offscreen TMPDIR=$test_runtime/tmp

# in_test_namespace <build folder> <command> [args...]
in_test_namespace() {
  unshare -n -- sh -c 'ip link set lo up && cd "$1" && shift && exec "$@"' sh "$@"
}
