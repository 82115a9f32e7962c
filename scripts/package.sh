#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package: a release build without tests or benchmarks in
# build-package/ (PACKAGE_BUILD_DIR overrides), stripped, packed by CPack.
# The package lands in that folder as bremo_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# dpkg-shlibdeps computes Depends; file tells CPack which files to strip.
bash scripts/need.sh dpkg-dev file
build=${PACKAGE_BUILD_DIR:-build-package}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Debian's hardening flags (fortify, stack protector, full RELRO).
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  -DBREMO_TESTS=OFF -DBREMO_BENCH=OFF -DBREMO_FUZZ=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
rm -f "$build"/bremo_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/bremo_*.deb
