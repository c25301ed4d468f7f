#!/usr/bin/env bash
# Builds the fuzz harnesses with clang, writes their seeds and runs each one for a
# while, at most two at a time. Corpora, crash files and logs go under a work
# directory outside the repository.
#   fuzz/run.sh [seconds per harness, default 240] [work directory, default a new one in /tmp]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-240}
work=${2:-$(mktemp -d /tmp/sorvek-fuzz.XXXXXX)}
mkdir -p "$work"
build=$work/build

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log"
cmake --build "$build" -j "$(nproc)" >"$work/build.log"
"$build/fuzz_make_seeds" "$work/seeds"

run() { # run <harness>: corpus in $work/corpus/<harness>, crashes in $work/artifacts/<harness>
    local name=$1
    mkdir -p "$work/corpus/$name" "$work/artifacts/$name"
    cp -n "$work/seeds/$name"/* "$work/corpus/$name/"
    "$build/${name}_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=4096 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/$name/" "$work/corpus/$name" \
        >"$work/$name.log" 2>&1 || echo "fuzz/run.sh: $name stopped with a finding, see $work/$name.log"
}

run rdb_parse & run rdb_shm & wait
run rgbe_read & run image_convert & wait
run scp_package & wait
for name in rdb_parse rdb_shm rgbe_read image_convert scp_package; do
    echo "$name: $(grep -E '^#[0-9]+' "$work/$name.log" | tail -n 1)"
done
echo "fuzz/run.sh: results in $work"
