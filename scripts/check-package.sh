#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the package scripts/package.sh built (or the .deb given): its file
# list, the desktop file, the metainfo and the manual page with their
# validators, and lintian (errors fail, the rest is shown).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/need.sh lintian desktop-file-utils appstream man-db
deb=${1:-$(ls "${PACKAGE_BUILD_DIR:-build-package}"/bremo_*.deb)}
work=$(mktemp -d /tmp/bremo-check-XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

id=org.bremo.Bremo
expected=(
  usr/bin/tavok
  usr/share/applications/$id.desktop
  usr/share/metainfo/$id.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/$id.svg
  usr/share/man/man1/tavok.1.gz
  usr/lib/firewalld/services/bremo.xml
  etc/ufw/applications.d/bremo
  usr/share/doc/bremo/README.md
  usr/share/doc/bremo/LICENSE
  usr/share/doc/bremo/copyright
  usr/share/doc/bremo/changelog.gz
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./||' >"$work/list"
for f in "${expected[@]}"; do
  grep -qxF "$f" "$work/list" || fail "missing from the package: $f"
done

dpkg-deb -x "$deb" "$work/root"
root=$work/root
desktop-file-validate "$root/usr/share/applications/$id.desktop" >"$work/desktop.log" 2>&1 || true
[ -s "$work/desktop.log" ] && { cat "$work/desktop.log"; fail "desktop-file-validate"; }
if ! appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" >"$work/as.log" 2>&1 ||
   grep -qE '^(E|W):' "$work/as.log"; then
  cat "$work/as.log"
  fail "appstreamcli validate"
fi
LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/tavok.1.gz" \
  >/dev/null 2>"$work/man.log" || fail "man exit status"
[ -s "$work/man.log" ] && { cat "$work/man.log"; fail "man --warnings"; }

# Lintian refuses nothing as root but says so; that line is not a finding.
lintian --pedantic -I "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$work/lintian.log" || true
grep -q '^E:' "$work/lintian.log" && fail "lintian errors"

[ "$failed" -eq 0 ] && echo "package OK: $deb"
exit "$failed"
