#!/usr/bin/env bash
# run_examples.sh <examples build dir>
# Runs every example of a build of examples/ (plugin/, host/, rdb-shm/, rdb-dump/ below
# the given directory) and checks what each one prints. The shared-memory pair runs as
# two processes on a key made for this run; the segment must be gone afterwards.
set -euo pipefail
bin=$1
work=$(mktemp -d)
key=$(( 0x5E000000 | (($$ & 0xffff) << 8) | (RANDOM & 0xff) ))
keyhex=$(printf '0x%08x' "$key")
cleanup() {
    ipcrm -M "$key" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $1"
    shift
    for f in "$@"; do echo "--- $f"; cat "$f"; done
    exit 1
}

# 1. The host loads the plug-in and runs ten frames (numbered 1 to 10).
"$bin/host/example_host" "$bin/plugin/libspeed_monitor.so" 10 >"$work/host.out" 2>"$work/host.err" ||
    fail "example host" "$work/host.out" "$work/host.err"
grep -q '^example host: ran 10 frames, the plug-in counted 4 over the limit (last frame 10)$' "$work/host.out" ||
    fail "host output" "$work/host.out" "$work/host.err"
grep -q '^speed monitor <speedMonitor>: 4 frames over the limit, last frame 10$' "$work/host.out" ||
    fail "plug-in unload output" "$work/host.out"
grep -q 'Wrapper::loadPlugin: created module <speedMonitor>, ptr = 0x[0-9a-f]*, revision = <speed-monitor 1.0>' \
    "$work/host.err" || fail "load report" "$work/host.err"

# 2. Writer and reader in two processes over one segment; the reader starts first
#    and waits for the segment. Once with copies, once composed and read in place.
for mode in copy in-place; do
    if ipcs -m | grep -qi "^$keyhex "; then
        fail "key $keyhex already in use"
    fi
    "$bin/rdb-shm/shm_reader" "$key" 20 "$mode" >"$work/reader.out" 2>"$work/reader.err" &
    reader=$!
    "$bin/rdb-shm/shm_writer" "$key" 20 "$mode" >"$work/writer.out" 2>"$work/writer.err" || {
        kill "$reader" 2>/dev/null || true
        fail "shm writer" "$work/writer.out" "$work/writer.err"
    }
    wait "$reader" || fail "shm reader" "$work/reader.out" "$work/reader.err"
    grep -q '^shm writer: wrote 20 frames$' "$work/writer.out" || fail "writer output" "$work/writer.out"
    grep -q '^shm reader: read 20 object states, last at x = 190.0$' "$work/reader.out" ||
        fail "reader output" "$work/reader.out" "$work/reader.err"
    [ "$(grep -c '^shm reader: frame [0-9]* time [0-9.]* object <ego>' "$work/reader.out")" = 20 ] ||
        fail "reader frames" "$work/reader.out"
    # Frames arrive in order, each once.
    grep -o '^shm reader: frame [0-9]*' "$work/reader.out" | awk '{ if ($4 != NR - 1) exit 1 }' ||
        fail "frame order" "$work/reader.out"
    if ipcs -m | grep -qi "^$keyhex "; then
        fail "segment $keyhex left behind"
    fi
done

# 3. An RDB message written to a file and dumped from it.
"$bin/rdb-dump/rdb_file_dump" write "$work/frame.rdb" || fail "rdb dump: write"
"$bin/rdb-dump/rdb_file_dump" "$work/frame.rdb" >"$work/dump.out" 2>"$work/dump.err" ||
    fail "rdb dump" "$work/dump.out" "$work/dump.err"
grep -q "^rdb_file_dump: 1 message(s) in <$work/frame.rdb>$" "$work/dump.out" || fail "dump count" "$work/dump.out"
grep -q 'dumped car' "$work/dump.err" || fail "dump text" "$work/dump.err"
# A file that ends inside a message is refused.
head -c 100 "$work/frame.rdb" >"$work/cut.rdb"
if "$bin/rdb-dump/rdb_file_dump" "$work/cut.rdb" >"$work/cut.out" 2>"$work/cut.err"; then
    fail "a cut message was dumped" "$work/cut.out"
fi
grep -q 'no complete RDB message at offset 0' "$work/cut.err" || fail "cut message report" "$work/cut.err"
echo "examples passed"
