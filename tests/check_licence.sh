#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a source file, script or build file does not carry the licence
# line in its first two lines. Usage: check_licence.sh <source dir>
set -uo pipefail
cd "$1" || exit 2
want='SPDX-License-Identifier: GPL-3.0-or-later'
bad=0
while IFS= read -r -d '' f; do
  if ! head -n 2 "$f" | grep -qF "$want"; then
    echo "$f: no licence line"
    bad=1
  fi
done < <(find src tests bench fuzz scripts cmake .ci debian \
           \( -name '*.cpp' -o -name '*.h' -o -name '*.h.in' -o -name '*.sh' -o -name '*.py' \
              -o -name '*.cmake' -o -name CMakeLists.txt -o -path .ci/run -o -path debian/rules \) \
           -type f -print0 2>/dev/null;
         printf '%s\0' CMakeLists.txt)
[ $bad -eq 0 ] && echo "every source file carries the licence line"
exit $bad
