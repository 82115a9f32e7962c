#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints the package names of debian/control's Build-Depends, one a line:
# the one list of what building needs. Versions, architecture qualifiers and
# restrictions are dropped, of alternatives the first is taken, and
# debhelper-compat becomes debhelper, which provides it.
set -euo pipefail
control=${1:-"$(dirname "$0")/../debian/control"}
awk '
  /^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, ""); print; next }
  on && /^[ \t]/ { print; next }
  { on = 0 }
' "$control" | tr ',' '\n' | sed -E \
  -e 's/\|.*//' -e 's/\([^)]*\)|\[[^]]*\]|<[^>]*>//g' -e 's/[[:space:]]//g' \
  -e 's/:[a-z0-9-]+$//' -e 's/^debhelper-compat$/debhelper/' | grep -v '^$'
