#!/usr/bin/env bash
# man_page_test.sh <tool program> <man page>
# The tool's man page renders with man -l at 80 columns without a warning of groff
# (every warning category on: -ww), and names every option and endpoint form of the tool's --help.
set -euo pipefail
tool=$1 page=$2
name=$(basename "$tool")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

MANWIDTH=80 man --warnings=w -l "$page" >"$work/page.txt" 2>"$work/warnings.txt" ||
    { cat "$work/warnings.txt"; echo "FAILED: man -l $page"; exit 1; }
if [ -s "$work/warnings.txt" ]; then
    cat "$work/warnings.txt"
    echo "FAILED: warnings while rendering $page"
    exit 1
fi
grep -q "^NAME" "$work/page.txt" && grep -q "^ *$name \+- " "$work/page.txt" ||
    { cat "$work/page.txt"; echo "FAILED: no NAME section for $name"; exit 1; }
for section in SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS"; do
    grep -qx "$section" "$work/page.txt" || { echo "FAILED: no section $section"; exit 1; }
done

# The options of --help, and the endpoint forms it lists, in the page's source (where a
# line break of the rendering cannot split them).
"$tool" --help >"$work/help.txt"
sed 's/\\-/-/g; s/\\f[BIRP]//g' "$page" >"$work/source.txt"
options=$(sed -n 's/^ \{1,\}\(-[A-Za-z0-9], \)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p' "$work/help.txt")
[ -n "$options" ] || { cat "$work/help.txt"; echo "FAILED: no options found in $name --help"; exit 1; }
missing=()
for o in $options; do
    grep -qe "$o\b" "$work/source.txt" || missing+=("$o")
done
for form in $(grep -o '^ \{1,\}[a-z-]*:' "$work/help.txt" | tr -d ' '); do
    grep -qF "$form" "$work/source.txt" || missing+=("$form")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "FAILED: the man page of $name does not name: ${missing[*]}"
    exit 1
fi
echo "man page of $name ok ($(wc -w <<<"$options") options)"
