#!/usr/bin/env bash
# format_check_test.sh <source dir>
# The format check of scripts/test passes on the library as it is, refuses a source
# whose layout clang-format would change (naming the file), and passes it once it is
# formatted.
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$src/scripts/lint" --ci >"$work/ci.log" 2>&1 || { cat "$work/ci.log"; echo "FAILED: the library is not formatted"; exit 1; }

# A library source with one line's layout broken, checked beside the root's style file.
cp "$src/.clang-format" "$work/"
cp "$src/Libs/CommonLibs/Util/src/Clock.cc" "$work/Clock.cc"
"$src/scripts/lint" "$work/Clock.cc" >"$work/clean.log" 2>&1 || { cat "$work/clean.log"; echo "FAILED: copy of a formatted file refused"; exit 1; }
sed -i '0,/^{$/s//{   /' "$work/Clock.cc"
sed -i 's/^\(#include [<"].*[>"]\)$/\1   /' "$work/Clock.cc"
if "$src/scripts/lint" "$work/Clock.cc" >"$work/bad.log" 2>&1; then
    cat "$work/bad.log"
    echo "FAILED: a misformatted file passed"
    exit 1
fi
grep -qF "$work/Clock.cc" "$work/bad.log" || { cat "$work/bad.log"; echo "FAILED: the refusal does not name the file"; exit 1; }
clang-format -i "$work/Clock.cc"
"$src/scripts/lint" "$work/Clock.cc" >"$work/fixed.log" 2>&1 || { cat "$work/fixed.log"; echo "FAILED: formatted file refused"; exit 1; }
echo "format check ok"
