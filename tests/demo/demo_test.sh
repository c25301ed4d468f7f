#!/usr/bin/env bash
# demo_test.sh <source dir> <build dir>
# Runs scripts/demo for 2 s of simulation time on the programs of the build tree and
# checks that it went through (every frame reached both readers, the SCP commands were
# answered and took effect, the summary was printed) and that its segment is gone; then
# interrupts a second run in the middle and checks that it leaves neither its segment
# nor its module behind.
set -euo pipefail
src=$1 build=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT

status=0
"$src/scripts/demo" --no-build --build-dir "$build" --seconds 2 >"$out" 2>&1 || status=$?
fail() {
    echo "FAILED: $1"
    cat "$out"
    exit 1
}
[ $status = 0 ] || fail "scripts/demo exited with $status"
grep -q '^demo: ok (120 frames to both readers' "$out" || fail "no success line"
grep -q '^    answer: <Reply entity="demo" frame="[0-9]*" speed="12.0"/>$' "$out" || fail "no answer to the speed command"
grep -q '^    answer: <Reply entity="demo" frame="[0-9]*" error="speed out of range"/>$' "$out" ||
    fail "a speed out of range was not refused"
grep -q '^  SCP           4 commands, 1 refused; final target speed 12.0 m/s' "$out" || fail "wrong SCP summary"
grep -q '^  real time     tolerance 0.25: [0-9]* measurements, [0-9]* underruns, [0-9]* overruns$' "$out" ||
    fail "the real-time monitor was not configured by its SCP element"
grep -q '^sensor: t = .* 3 ahead within 100 m: car2 at ' "$out" || fail "the sensor saw nothing"
# The last frame: one object state whole, and the cars' positions under their column names.
grep -q '^  message: .* simFrame = 120,' "$out" || fail "no message line of the last frame"
grep -q '^      name     = car1$' "$out" && grep -q '^          x/y/z = [0-9.]* / ' "$out" ||
    fail "no object state in the full dump"
grep -q '^  frame 120, simTime 2.00 s: [0-9]* columns, .* for each of 4 object states$' "$out" ||
    fail "no labelled CSV line of the last frame"
for car in 1 2 3 4; do
    grep -q "^ *$car  car$car  *[0-9][0-9.]* .*[0-9]\.[0-9][0-9]\$" "$out" || fail "no position of car$car"
done
key=$(sed -n 's/.*shared memory key \(0x[0-9a-f]*\) .*/\1/p' "$out")
[ -n "$key" ] || fail "no key in the output"
if ipcs -m | grep -qi "^$key "; then
    fail "segment $key is still there"
fi

# Interrupted while the module runs: the script's exit trap stops the module and the
# readers and removes the segment.
: >"$out"
"$src/scripts/demo" --no-build --build-dir "$build" --seconds 30 >"$out" 2>&1 &
demo=$!
for _ in $(seq 1 400); do
    grep -q '^sorvek-scpsend: <SimCtrl><Start/>' "$out" && break
    sleep 0.05
done
grep -q '^sorvek-scpsend: <SimCtrl><Start/>' "$out" || { kill "$demo"; fail "the second run did not start"; }
key2=$(sed -n 's/.*shared memory key \(0x[0-9a-f]*\) .*/\1/p' "$out")
ipcs -m | grep -qi "^$key2 " || { kill "$demo"; fail "no segment $key2 while the second run goes on"; }
kill -TERM "$demo"
wait "$demo" || true
if ipcs -m | grep -qi "^$key2 "; then
    fail "segment $key2 of the interrupted run is still there"
fi
if pgrep -f -- "--shm-key $key2" >/dev/null; then
    fail "the module of the interrupted run is still running"
fi
echo "demo test ok (keys $key and $key2 removed)"
