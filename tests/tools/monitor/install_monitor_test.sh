#!/usr/bin/env bash
# Installs the library and the tools into a temporary prefix and runs sorvek-monitor from
# there: it finds the library through its run path and serves the page it was installed
# with.
set -euo pipefail
build=$1
work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
for c in Runtime Tools; do
    cmake --install "$build" --prefix "$work/prefix" --component "$c" >/dev/null
done
"$work/prefix/bin/sorvek-monitor" --port 0 --duration 30 udp:0 2>"$work/err" &
pid=$!
port=
for _ in $(seq 1 200); do
    port=$(sed -n 's/.*serving http:\/\/127\.0\.0\.1:\([0-9]*\)\/.*/\1/p' "$work/err")
    [ -n "$port" ] && break
    sleep 0.05
done
[ -n "$port" ] || { echo "FAILED: sorvek-monitor from the prefix did not start"; cat "$work/err"; exit 1; }
for f in index.html monitor.js monitor.css; do
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'GET /%s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$f" "$port" >&3
    answer=$(cat <&3)
    exec 3>&-
    expected=$(cat "$work/prefix/share/SorvekFramework/monitor/$f")
    case $answer in
    "HTTP/1.1 200 OK"*) ;;
    *) echo "FAILED: GET /$f from the installed monitor"; exit 1 ;;
    esac
    [ "${answer#*$'\r\n\r\n'}" = "$expected" ] || { echo "FAILED: /$f is not the installed file"; exit 1; }
done
echo "monitor install ok"
