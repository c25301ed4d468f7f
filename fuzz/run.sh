#!/usr/bin/env bash
# Builds the fuzz harnesses with clang, writes their seeds and runs each one for a
# while, a few at a time (libFuzzer's fork mode with one worker each, going on past
# a finding so that every harness gets its time; findings are kept as crash files).
# Corpora, crash files and logs go under a work directory outside the repository.
#   fuzz/run.sh [seconds per harness, default 240] [work directory, default a new one in /tmp]
#               [harnesses at a time, default 2] [harness names, default all]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-240}
work=${2:-$(mktemp -d /tmp/sorvek-fuzz.XXXXXX)}
parallel=${3:-2}
shift $(($# < 3 ? $# : 3))
all=(rdb_parse rdb_shm rgbe_read image_convert scp_package net_package com_receive command_text)
[ -f "$here/../tools/common/Recording.cc" ] && all+=(recording_read tool_stream)
names=("${@:-${all[@]}}")
mkdir -p "$work"
build=$work/build

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log"
cmake --build "$build" -j "$(nproc)" >"$work/build.log"
"$build/fuzz_make_seeds" "$work/seeds"

run() { # run <harness>: corpus in $work/corpus/<harness>, crashes in $work/artifacts/<harness>
    local name=$1 maxlen=4096
    [ "$name" = recording_read ] && maxlen=65536 # a recording file has several pages
    mkdir -p "$work/corpus/$name" "$work/artifacts/$name"
    cp -n "$work/seeds/$name"/* "$work/corpus/$name/"
    "$build/${name}_fuzz" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len="$maxlen" \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/$name/" "$work/corpus/$name" \
        >"$work/$name.log" 2>&1 || true
}

running=0
for name in "${names[@]}"; do
    run "$name" &
    running=$((running + 1))
    if [ "$running" -ge "$parallel" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait
for name in "${names[@]}"; do
    findings=$(find "$work/artifacts/$name" -type f | wc -l)
    echo "$name: $(grep -E '^#[0-9]+' "$work/$name.log" | tail -n 1) findings: $findings"
done
echo "fuzz/run.sh: results in $work"
