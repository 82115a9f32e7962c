#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when an object file of the build read a header of a higher layer than
# its program or library may use, and when an engine library links Qt Gui or
# Widgets. What was read comes from ninja's dependency log, so every spelling
# of an include counts (angle brackets, "../", comments, macros, a header that
# includes another). The layers, the layer of each program and the libraries
# each engine library links come from layers.txt, which CMake writes.
# Usage: check_layers.sh <source dir> <build dir>
set -uo pipefail
root=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
info=$build/layers.txt
if [[ ! -f $info ]]; then
  echo "no $info: configure the build first"
  exit 1
fi

mapfile -t objects < <(ninja -C "$build" -t targets all | sed -n 's/^\(.*\.o\): .*/\1/p')
if ((${#objects[@]} == 0)); then
  echo "no object files in $build"
  exit 1
fi

ninja -C "$build" -t deps "${objects[@]}" | awk -v root="$root/" -v build="$build/" -v info="$info" '
function norm(p,   prev) {
    if (substr(p, 1, 1) != "/") p = build p
    do {
        prev = p
        gsub(/\/\.\//, "/", p)
        sub(/\/[^\/]+\/\.\.\//, "/", p)
    } while (p != prev)
    return p
}
BEGIN {
    while ((getline line < info) > 0) {
        n = split(line, f, " ")
        if (f[1] == "layers") {
            order = line
            for (i = 2; i <= n; i++) { rank[f[i]] = i - 2; layerOf[f[i]] = f[i] }
        } else if (f[1] == "target") {
            layerOf[f[2]] = f[3]
        } else if (f[1] == "links") {
            for (i = 3; i <= n; i++)
                if (f[i] ~ /^Qt[0-9]*::(Gui|Widgets)$/) {
                    print "engine library " f[2] " links " f[i]
                    bad = 1
                }
        }
    }
}
/^[^ \t].*: #deps / {
    obj = $1
    sub(/:$/, "", obj)
    target = ""
    if (match(obj, /CMakeFiles\/[^\/]+\.dir\//)) target = substr(obj, RSTART + 11, RLENGTH - 16)
    own = target in layerOf ? layerOf[target] : ""
    if (own == "") {
        print obj ": the layer of target \"" target "\" is unknown"
        bad = 1
    }
    checked++
    next
}
/: deps not found/ { unbuilt++; obj = ""; next }
/^[ \t]+[^ \t]/ {
    if (obj == "" || own == "") next
    path = norm($1)
    if (index(path, root) != 1) next
    rel = substr(path, length(root) + 1)
    split(rel, part, "/")
    if (part[1] != "src" && part[1] != "tests") next
    if (part[1] == "tests" && own == "none") next
    layer = part[2]
    if (!(layer in rank)) next
    if (own == "none" || rank[layer] > rank[own]) {
        key = target SUBSEP rel
        if (!(key in seen)) print obj ": " (own == "none" ? "a program outside the layers" : own) " reads " rel
        seen[key] = 1
        bad = 1
    }
}
END {
    if (bad) {
        print "upward includes or links found; " order
        exit 1
    }
    print "layers one way in " checked " object files (" unbuilt + 0 " not built); " order
}'
