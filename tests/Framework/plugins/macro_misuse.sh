#!/usr/bin/env bash
# macro_misuse.sh <c++ compiler> <include dirs joined by ':'>
# A plug-in source with a correct SORVEK_PLUGIN compiles; a misspelt macro, a class
# that is not a plug-in and a hand-written factory with the wrong signature do not.
set -uo pipefail
cxx=$1
IFS=: read -r -a dirs <<<"$2"
includes=()
for d in "${dirs[@]}"; do [ -n "$d" ] && includes+=("-I$d"); done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

prelude='#include "PluginContract.hh"
struct Good : Framework::Plugin {
    bool init() override { return true; }
    int setData(const unsigned long&, Framework::Iface*, bool) override { return 0; }
    int update(const unsigned long&, Framework::Iface*) override { return 0; }
};
struct NotAPlugin {};
'
compile() { # compile <name> <source tail>; leaves the diagnostics in $work/<name>.log
    printf '%s\n%s\n' "$prelude" "$2" >"$work/$1.cc"
    "$cxx" -std=c++17 -fsyntax-only -Wall -Wextra "${includes[@]}" "$work/$1.cc" >"$work/$1.log" 2>&1
}
status=0
compile good 'SORVEK_PLUGIN(Good)' || { echo "FAILED: the correct use does not compile"; cat "$work/good.log"; status=1; }

expect_error() { # expect_error <name> <source tail> <text the diagnostics must contain>
    if compile "$1" "$2"; then
        echo "FAILED: <$2> compiles"
        status=1
    elif ! grep -q -- "$3" "$work/$1.log"; then
        echo "FAILED: <$2> fails without <$3>:"
        cat "$work/$1.log"
        status=1
    fi
}
expect_error misspelt 'SORVEK_PLUGN(Good)' 'SORVEK_PLUGN'
expect_error not_a_plugin 'SORVEK_PLUGIN(NotAPlugin)' 'must derive from Framework::Plugin'
expect_error wrong_signature 'extern "C" Good* makeModule() { return new Good; }' 'makeModule'
expect_error twice 'SORVEK_PLUGIN(Good)
SORVEK_PLUGIN(Good)' 'redefinition'
[ $status = 0 ] && echo "macro misuse test passed"
exit $status
