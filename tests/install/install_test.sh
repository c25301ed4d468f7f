#!/usr/bin/env bash
# install_test.sh <build dir> <consumer source dir> <cmake> <c++ compiler>
set -euo pipefail
build=$1 consumer=$2 cmake=$3 cxx=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"
# The version as the installed version header gives it.
header=$prefix/include/SorvekFramework/SorvekVersion.hh
[ -f "$header" ] || { echo "version header not installed"; exit 1; }
version=$(sed -n 's/^#define SORVEK_VERSION_STRING "\(.*\)"$/\1/p' "$header")
major=${version%%.*}
[ -n "$version" ] && [ "$major.$(sed -n 's/^#define SORVEK_VERSION_MINOR //p' "$header").$(sed -n 's/^#define SORVEK_VERSION_PATCH //p' "$header")" = "$version" ] ||
    { echo "version header does not agree with itself <$version>"; exit 1; }
lib=$(find "$prefix" -name "libSorvekFramework.so.$version" | head -1)
[ -n "$lib" ] || { echo "library not installed"; cat "$work/install.log"; exit 1; }
libdir=$(dirname "$lib")
[ "$(readlink "$libdir/libSorvekFramework.so.$major")" = "libSorvekFramework.so.$version" ] || { echo "SONAME link missing"; exit 1; }
[ "$(readlink "$libdir/libSorvekFramework.so")" = "libSorvekFramework.so.$major" ] || { echo "development link missing"; exit 1; }
soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
[ "$soname" = "libSorvekFramework.so.$major" ] || { echo "wrong SONAME <$soname>"; exit 1; }
[ -f "$prefix/include/SorvekFramework/SorvekFramework.hh" ] || { echo "umbrella header not installed"; exit 1; }
grep -q "^Version: $version\$" "$libdir/pkgconfig/SorvekFramework.pc" || { echo "pkg-config version is not <$version>"; exit 1; }

# 1. pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
"$cxx" -std=c++17 -Wall -Wextra -Werror -o "$work/consumer-pc" "$consumer/main.cc" $(pkg-config --cflags --libs SorvekFramework)
LD_LIBRARY_PATH=$libdir "$work/consumer-pc" > "$work/out-pc.txt"
grep -q '^consumer ok$' "$work/out-pc.txt" || { echo "pkg-config consumer failed"; cat "$work/out-pc.txt"; exit 1; }

# 2. find_package
"$cmake" -S "$consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" >"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; exit 1; }
"$cmake" --build "$work/cmake-build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
LD_LIBRARY_PATH=$libdir "$work/cmake-build/consumer" > "$work/out-cmake.txt"
grep -q '^consumer ok$' "$work/out-cmake.txt" || { echo "find_package consumer failed"; cat "$work/out-cmake.txt"; exit 1; }
echo "install test passed"
