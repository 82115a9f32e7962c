#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the packages a second time, in another folder, with another time
# zone, locale and umask, and fails unless every .deb equals the one
# scripts/package.sh built first (PACKAGE_BUILD_DIR, default build-package/).
# diffoscope shows what differs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/need.sh diffoscope-minimal
first=${PACKAGE_BUILD_DIR:-build-package}
second=${REPRO_BUILD_DIR:-build-package-again}
ls "$first"/*.deb >/dev/null
(
  umask 0002
  export TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 LANG=C.UTF-8
  PACKAGE_BUILD_DIR=$second bash scripts/package.sh >/dev/null
)
failed=0
for deb in "$first"/*.deb; do
  other=$second/$(basename "$deb")
  if cmp -s "$deb" "$other"; then
    sha256sum "$deb" "$other"
  else
    echo "FAIL: $deb and $other differ" >&2
    diffoscope --text - "$deb" "$other" | head -n 200 >&2 || true
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "reproducible: every package of $first built again in $second is identical"
exit "$failed"
