#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian source and binary packages with dpkg-buildpackage, in a
# copy of the tree under build-package/ (PACKAGE_BUILD_DIR overrides), so the
# tree and the developers' build/ stay untouched. The copy holds the files git
# tracks or would add, as they are now, stamped with the time of the copy:
# the packages owe nothing to the files' times. The results land in that
# folder: the .deb, its -dbgsym package, .dsc, source tarball, .buildinfo and
# .changes, and the build log (build.log). SOURCE_DATE_EPOCH comes from
# debian/changelog. PACKAGE_JOBS sets the parallel jobs (default: one a core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
out=${PACKAGE_BUILD_DIR:-build-package}
version=$(dpkg-parsechangelog -S Version)
work=$out/dpkg-work
tree=$work/bremo-$version

# The files of the tree, NUL-separated: what git knows or would add (present
# ones only); without git, everything but the build folders.
tree_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do
        if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
      done
  else
    find . -mindepth 1 \( -path './build*' -o -path './fuzz-build*' -o -path './obj-*' \
      -o -path ./.git \) -prune -o ! -type d -print0
  fi
}

rm -rf "$work"
rm -f "$out"/bremo[_-]*.* "$out/build.log"
mkdir -p "$tree"
tree_files | tar --null -T - -cf - | tar -xmf - -C "$tree"
if ! (cd "$tree" && dpkg-buildpackage -us -uc -j"${PACKAGE_JOBS:-auto}") >"$out/build.log" 2>&1; then
  tail -n 20 "$out/build.log" | cut -c 1-300 >&2
  echo "dpkg-buildpackage failed; the whole log: $out/build.log" >&2
  exit 1
fi
find "$work" -maxdepth 1 -type f -exec mv -t "$out" {} +
rm -rf "$work"
ls "$out"/bremo[_-]*.*
