#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what building and running Bremo need, only what is missing.
# The test suites need more: scripts/setup-tests.sh.
set -euo pipefail
exec bash "$(dirname "$0")/need.sh" \
  cmake ninja-build g++ pkg-config qt6-base-dev qt6-qpa-plugins libssl-dev libcanberra-dev \
  fonts-wqy-microhei qt6-wayland qt6-translations-l10n libqt6svg6
