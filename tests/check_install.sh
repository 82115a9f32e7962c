#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build with the prefixes that matter, each under a DESTDIR of
# its own (so nothing reaches the real system even when a rule is wrong), and
# fails when the ufw profile is not in that prefix's configuration folder or
# any file lands outside the folders the prefix owns.
# Usage: check_install.sh <build dir>
set -uo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ufw=ufw/applications.d/bremo
# prefix | where the profile belongs | the folders every file must be in
cases=(
  "/home/someone/.local|/home/someone/.local/etc/$ufw|/home/someone/.local"
  "/usr/local|/usr/local/etc/$ufw|/usr/local"
  "/usr|/etc/$ufw|/usr /etc"
  "/opt/bremo|/etc/opt/bremo/$ufw|/opt/bremo /etc/opt/bremo"
)
bad=0
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r prefix profile roots <<<"$c"
  n=$((n + 1))
  dest=$tmp/$n
  if ! DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >"$tmp/log" 2>&1; then
    cat "$tmp/log"
    echo "FAIL: install with prefix $prefix"
    bad=1
    continue
  fi
  [ -f "$dest$profile" ] || { echo "FAIL: prefix $prefix: the ufw profile is not at $profile"; bad=1; }
  pattern=$(printf '^%s/|' $roots)
  outside=$(cd "$dest" && find . -type f | sed 's|^\.||' | grep -Ev "${pattern%|}")
  [ -z "$outside" ] || { echo "FAIL: prefix $prefix wrote outside $roots:"; echo "$outside"; bad=1; }
done
[ $bad -eq 0 ] && echo "every prefix keeps its files, the ufw profile in its configuration folder"
exit $bad
