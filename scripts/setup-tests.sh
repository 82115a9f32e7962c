#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what the tests, benchmarks and fuzzers need on top of scripts/setup.sh.
set -euo pipefail
here=$(dirname "$0")
bash "$here/setup.sh"
exec bash "$here/need.sh" \
  clang clang-format libclang-rt-14-dev gdb libgtest-dev libbenchmark-dev xvfb xauth xdotool x11-xserver-utils trayer \
  iproute2 nftables util-linux procps weston dbus dbus-bin libglib2.0-bin rsync strace openbox netcat-openbsd e2fsprogs
