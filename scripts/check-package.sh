#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the packages scripts/package.sh built (or those of the .changes
# given): the file list, the desktop file, the metainfo and the manual page
# with their validators, the hardening of the binary and the compiler flags
# recorded in its debug symbols, and lintian on the .changes (errors and
# warnings fail, the rest is shown).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/need.sh lintian desktop-file-utils appstream man-db devscripts binutils
changes=${1:-$(ls "${PACKAGE_BUILD_DIR:-build-package}"/bremo_*.changes)}
dir=$(dirname "$changes")
deb=$(ls "$dir"/bremo_*.deb)
dbgsym=$(ls "$dir"/bremo-dbgsym_*.*deb)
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
  usr/share/doc/bremo/docs/screenshot.png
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
dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles | grep -x '/etc/ufw/applications.d/bremo' >/dev/null ||
  fail "the ufw profile is no conffile"

# One version: the changelog's, the build's and the newest release of the metainfo.
version=$(dpkg-deb -f "$deb" Version)
cmake_version=$(sed -n 's/^project(Bremo VERSION \([^ ]*\).*/\1/p' CMakeLists.txt)
meta_version=$(grep -m1 -o '<release version="[^"]*"' data/$id.metainfo.xml | cut -d'"' -f2)
[ "$version" = "$cmake_version" ] && [ "$version" = "$meta_version" ] ||
  fail "versions differ: package $version, CMakeLists.txt $cmake_version, metainfo $meta_version"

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

# PIE, stack protector, fortify, RELRO and BIND_NOW; control-flow protection
# is not among this release's build flags.
hardening-check --nocfprotection "$root/usr/bin/tavok" || fail "hardening-check"

# The debug symbols belong to this binary, and every unit of Bremo's was
# compiled with the distribution's -O2, not a build type's own level.
dpkg-deb -x "$dbgsym" "$work/dbg"
build_id=$(readelf -n "$root/usr/bin/tavok" | awk '/Build ID:/ {print $3}')
debug=$work/dbg/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
if [ -z "$build_id" ] || [ ! -f "$debug" ]; then
  fail "no debug symbols for build id '$build_id' in $dbgsym"
else
  readelf --debug-dump=info --dwarf-depth=1 "$debug" 2>/dev/null |
    sed -n 's/.*DW_AT_producer.*: \(GNU C++.*\)/\1/p' | sort | uniq -c >"$work/producers"
  [ -s "$work/producers" ] || fail "no C++ units in $debug"
  if grep -qv -- ' -O2\b' "$work/producers" || grep -qE -- ' -O([013gsz]|fast)\b' "$work/producers"; then
    cat "$work/producers"
    fail "units compiled without -O2 or with another level"
  fi
fi

# Lintian refuses nothing as root but says so; that line is not a finding.
lintian --pedantic -I -E "$changes" 2>&1 | grep -v 'running with root privileges' |
  tee "$work/lintian.log" || true
grep -qE '^[EW]:' "$work/lintian.log" && fail "lintian errors or warnings"

[ "$failed" -eq 0 ] && echo "package OK: $changes"
exit "$failed"
