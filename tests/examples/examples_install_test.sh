#!/usr/bin/env bash
# examples_install_test.sh <build dir> <cmake> <c++ compiler> <run_examples.sh>
# Installs the library into a temporary prefix and builds every example there from
# the installed copy of examples/, each folder on its own with find_package, as a
# module author would; then runs them (the demonstration module of demo/ is run with its
# peers by tests/demo/demo_test.sh). The programs find the library through the
# run path CMake records for a library outside the build (no LD_LIBRARY_PATH).
set -euo pipefail
build=$1 cmake=$2 cxx=$3 run=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"
examples=$prefix/share/doc/SorvekFramework/examples
[ -f "$examples/CMakeLists.txt" ] || { echo "examples not installed"; exit 1; }

pids=()
for example in plugin host rdb-shm rdb-dump demo; do
    (
        "$cmake" -S "$examples/$example" -B "$work/ex/$example" -DCMAKE_PREFIX_PATH="$prefix" \
            -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="-Werror" >"$work/$example.log" 2>&1 &&
            "$cmake" --build "$work/ex/$example" -j2 >>"$work/$example.log" 2>&1
    ) &
    pids+=($!)
done
status=0
i=0
for example in plugin host rdb-shm rdb-dump demo; do
    wait "${pids[$i]}" || { echo "example $example does not build"; cat "$work/$example.log"; status=1; }
    i=$((i + 1))
done
[ $status = 0 ] || exit 1
env -u LD_LIBRARY_PATH "$run" "$work/ex"
