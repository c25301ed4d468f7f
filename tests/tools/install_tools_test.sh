#!/usr/bin/env bash
# Installs the library and the tools into a temporary prefix and runs every tool from
# there: they find the library through their run path, and the dissector is in place.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for c in Runtime Tools; do
    cmake --install "$build" --prefix "$work/prefix" --component "$c" >/dev/null
done
for t in sorvek-rdbdump sorvek-record sorvek-replay sorvek-scpsend sorvek-info; do
    "$work/prefix/bin/$t" --help | grep -q '^Exit codes' || { echo "FAILED: $t --help from the prefix"; exit 1; }
done
for f in sorvek.lua README.md; do
    test -f "$work/prefix/share/SorvekFramework/wireshark/$f" || { echo "FAILED: dissector file $f not installed"; exit 1; }
done
echo "tools install ok"
