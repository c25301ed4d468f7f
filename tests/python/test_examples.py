"""The Python examples run as a user runs them: the live reader and the recording
analysis against the demonstration module, and the scenario test with pytest."""

import os
import subprocess
import sys

from conftest import Lines, program
from demo import DemoModule
from sorvek import recording, scp

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "python")


def test_the_live_reader_and_the_analysis_show_the_demonstrations_cars(processes, shm_key, tmp_path):
    demo = DemoModule(processes, shm_key, seconds=2.0)
    demo.read_shared_memory()
    try:
        live = processes.start([sys.executable, os.path.join(EXAMPLES, "live_stream.py"), demo.rdb_endpoint])
        path = tmp_path / "run.db"
        recorder = processes.start([program("tools", "sorvek-record"), demo.rdb_endpoint, str(path)])
        recorder_err = Lines(recorder.stderr)
        assert demo.wait_for_rdb_clients(2), "the live reader and the recorder did not connect"
        assert scp.send(demo.scp_endpoint, "<SimCtrl><Start/></SimCtrl>", wait=30.0, count=1)
        out, err = live.communicate(timeout=60)
        assert live.returncode == 0, err
        assert recorder.wait(timeout=60) == 0, recorder_err.text()
        demo.process.wait(timeout=60)
    finally:
        demo.stop()
    # The segment's writer waits for its reader: every frame arrives there.
    assert demo.shm_frames == list(range(1, 121))
    # 120 frames in all; both readers were connected before the start, but a reader
    # that the module has not yet taken in when the first frames go out misses those.
    live_frames = int(out.rstrip().splitlines()[-1].split()[0])
    assert "4 objects" in out and 100 <= live_frames <= 120
    frames = sum(1 for row in recording.Recording(str(path)) if row.protocol == "rdb")
    assert 100 <= frames <= 120
    analysis = subprocess.run([sys.executable, os.path.join(EXAMPLES, "analyse_recording.py"), str(path)],
                              check=True, capture_output=True, text=True).stdout
    assert "%d object states in %d frames" % (4 * frames, frames) in analysis
    assert all(car in analysis for car in ("car1", "car2", "car3", "car4"))


def test_the_scenario_test_passes():
    result = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                             os.path.join(EXAMPLES, "test_scenario.py")], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "1 passed" in result.stdout
