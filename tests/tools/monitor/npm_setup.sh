#!/bin/sh
# npm_setup.sh <package dir> <node dir>: installs the npm packages of the monitor's tests
# from <package dir>/package-lock.json into <node dir>/node_modules with `npm ci`, once
# per lockfile (a copy of the lockfile marks what is installed). Without npm it says so
# and leaves the tests to skip; a failed install leaves them to fail with the reason.
set -u
src=$1
dst=$2
if ! command -v npm >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
    echo "npm_setup: node or npm is missing; the monitor's browser and Foxglove client tests skip"
    exit 0
fi
mkdir -p "$dst"
if [ -d "$dst/node_modules" ] && cmp -s "$src/package-lock.json" "$dst/installed-lock.json"; then
    exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$dst/"
rm -f "$dst/installed-lock.json"
# No package may fetch a browser of its own: the tests drive Debian's chromium.
if (cd "$dst" && PUPPETEER_SKIP_DOWNLOAD=1 PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 \
    npm ci --ignore-scripts --no-audit --no-fund >"$dst/npm-ci.log" 2>&1); then
    cp "$src/package-lock.json" "$dst/installed-lock.json"
else
    echo "npm_setup: npm ci failed (see $dst/npm-ci.log); the monitor's node tests will fail" >&2
    tail -n 5 "$dst/npm-ci.log" >&2
fi
exit 0
