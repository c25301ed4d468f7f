"""The Python package against the library and against SQLite, as ratios measured in one
run, each side in its own process pinned to its own core:

1. the object states of a frame of 1000 extended objects as a numpy array in Python
   (Message, the entry's view and the sum of every x position) against parsing the
   same frame in C++ with the RDB handler (bench/python_bench.cc, summing the same x);
2. the object states of a recording of 10 000 frames (made by sorvek-record) read into
   one array against reading the recording's rows with SQLite alone.

    PYTHONPATH=build/normal/python python3 bench/python_bench.py build/normal
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

OBJECTS = 1000
FRAMES = 10000
RECORDING_OBJECTS = 10
REPETITIONS = 5


def cores():
    available = sorted(os.sched_getaffinity(0))
    if len(available) < 2:
        sys.exit("python_bench: needs two cores to pin each side to its own")
    return available[-1], available[-2]


def per_call(f, min_seconds=0.2):
    """Median over REPETITIONS of the seconds per call of `f` (each repetition about
    `min_seconds` long)."""
    results = []
    for _ in range(REPETITIONS):
        calls, start = 0, time.perf_counter()
        while True:
            f()
            calls += 1
            elapsed = time.perf_counter() - start
            if elapsed >= min_seconds:
                break
        results.append(elapsed / calls)
    return statistics.median(results)


def side(kind: str, path: str, core: int) -> float:
    """Runs one Python side in a process of its own pinned to `core`; seconds per call."""
    out = subprocess.run([sys.executable, __file__, "--side", kind, path, str(core)], check=True,
                         capture_output=True, text=True).stdout
    return float(out.split()[-1])


def run_side(kind: str, path: str, core: int) -> None:
    os.sched_setaffinity(0, {core})
    from sorvek import rdb, recording

    if kind == "frame":
        data = open(path, "rb").read()

        def view():
            states = rdb.Message(data).array(rdb.PKG_ID_OBJECT_STATE)
            return float(states["base"]["pos"]["x"].sum())

        print(per_call(view))
    elif kind == "recording":
        print(per_call(lambda: recording.object_states(path), 1.0))
    elif kind == "sqlite":
        import sqlite3

        def read_rows():
            db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
            # The rows in the order and with the columns the recording reader reads them.
            n = sum(len(row[4]) for row in db.execute(
                "SELECT id, recv_time, protocol, source, bytes FROM messages WHERE recv_time >= 0 "
                "ORDER BY recv_time, id"))
            db.close()
            return n

        print(per_call(read_rows, 1.0))


def frame_bytes():
    import numpy as np
    from sorvek import rdb

    states = rdb.zeros(rdb.PKG_ID_OBJECT_STATE, OBJECTS, extended=True)
    states["base"]["id"] = np.arange(OBJECTS)
    states["base"]["pos"]["x"] = np.arange(OBJECTS) * 0.5
    return bytes(rdb.compose([(rdb.PKG_ID_OBJECT_STATE, states)], frame=1))


def make_recording(build: str, path: str) -> None:
    """sorvek-record reads the frames from a segment that this process writes: the
    writer waits for the recorder, so no frame is lost however slowly it commits."""
    import random

    import numpy as np
    from sorvek import rdb, shm

    key = 0x5B000000 | (os.getpid() & 0xFFFF) << 8 | random.randrange(256)
    states = rdb.zeros(rdb.PKG_ID_OBJECT_STATE, RECORDING_OBJECTS, extended=True)
    states["base"]["id"] = np.arange(RECORDING_OBJECTS)
    with shm.Writer(key, size=1 << 20, release_mask=0x2) as writer, tempfile.TemporaryFile("w+") as err:
        recorder = subprocess.Popen([os.path.join(build, "tools", "sorvek-record"), "--no-fsync", "--quiet",
                                     "--count", str(FRAMES), "shm:0x%x:0x2" % key, path], stderr=err)
        try:
            for i in range(1, FRAMES + 1):
                states["base"]["pos"]["x"] = i
                writer.write(rdb.compose([(rdb.PKG_ID_OBJECT_STATE, states)], sim_time=i / 60.0, frame=i),
                             timeout=60.0)
            status = recorder.wait(timeout=600)
        finally:
            if recorder.poll() is None:
                recorder.kill()
                recorder.wait()
        if status != 0:
            err.seek(0)
            sys.exit("python_bench: sorvek-record failed: " + err.read())


def main() -> None:
    if len(sys.argv) == 5 and sys.argv[1] == "--side":
        run_side(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    build = sys.argv[1] if len(sys.argv) > 1 else "build/normal"
    measured_core, baseline_core = cores()
    with tempfile.TemporaryDirectory() as tmp:
        frame = os.path.join(tmp, "frame.rdb")
        with open(frame, "wb") as f:
            f.write(frame_bytes())
        cpp = subprocess.run(["taskset", "-c", str(baseline_core), os.path.join(build, "bench", "python_bench"),
                              "--benchmark_format=json"], env=dict(os.environ, SORVEK_BENCH_FRAME=frame),
                             check=True, capture_output=True, text=True).stdout
        runs = json.loads(cpp)["benchmarks"]
        cpp_s = [r["real_time"] * 1e-6 for r in runs if r.get("aggregate_name") == "median"][0]
        py_s = side("frame", frame, measured_core)
        print("frame of %d object states: Python view %.2f us, C++ parse %.2f us: time x%.3g"
              % (OBJECTS, py_s * 1e6, cpp_s * 1e6, py_s / cpp_s))

        db = os.path.join(tmp, "run.db")
        make_recording(build, db)
        rec_s = side("recording", db, measured_core)
        sql_s = side("sqlite", db, baseline_core)
        print("recording of %d frames (%d objects each): one array %.1f ms, SQLite read alone %.1f ms: time x%.3g"
              % (FRAMES, RECORDING_OBJECTS, rec_s * 1e3, sql_s * 1e3, rec_s / sql_s))


if __name__ == "__main__":
    main()
