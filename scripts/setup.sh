#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what building and running Bremo need, only what is missing:
# debian/control's Build-Depends (with build-essential, which Debian takes as
# given), and what a program run from build/ loads: the platform plugins, a
# CJK font, Wayland, Qt's translations and the SVG image plugin.
# The test suites need more: scripts/setup-tests.sh.
set -euo pipefail
here=$(dirname "$0")
mapfile -t build_deps < <(bash "$here/control-deps.sh")
[ ${#build_deps[@]} -gt 0 ] || { echo "no Build-Depends in debian/control" >&2; exit 1; }
exec bash "$here/need.sh" build-essential "${build_deps[@]}" \
  qt6-qpa-plugins fonts-wqy-microhei qt6-wayland qt6-translations-l10n libqt6svg6
