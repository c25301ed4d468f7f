"""A scenario test as a user writes it with pytest: start the demonstration module,
command it over SCP and check the object states it publishes over RDB.

    SORVEK_BUILD_DIR=build/normal PYTHONPATH=build/normal/python python3 -m pytest examples/python

The module is examples/demo (sorvek_demo_host with its traffic and sensor plug-ins);
SORVEK_BUILD_DIR names the build tree that holds it.
"""

import os
import random
import re
import signal
import subprocess
import threading

import numpy as np
import pytest

import sorvek
from sorvek import net, scp, shm

CAR1 = 1


@pytest.fixture
def demo():
    """The running module: its SCP and RDB endpoints. Stopped and its segment gone at the end."""
    demo_dir = os.path.join(os.environ.get("SORVEK_BUILD_DIR", "build/normal"), "examples", "demo")
    host = os.path.join(demo_dir, "sorvek_demo_host")
    if not os.path.exists(host):
        pytest.skip("the demonstration module is not built (%s)" % host)
    key = 0x5C000000 | (os.getpid() & 0xFFFF) << 8 | random.randrange(256)
    proc = subprocess.Popen([host, "--traffic", os.path.join(demo_dir, "libdemo_traffic.so"),
                             "--sensor", os.path.join(demo_dir, "libdemo_sensor.so"), "--shm-key", hex(key),
                             "--seconds", "4", "--rate", "60", "--start-timeout", "60"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    ready = proc.stdout.readline()
    threading.Thread(target=proc.stdout.read, daemon=True).start()  # keeps the pipe drained
    m = re.search(r"RDB on tcp port (\d+), SCP on tcp port (\d+)", ready)
    # The module also writes every frame into its segment and waits for the reader of
    # bit 0x2 there: a reader keeps it at its pace.
    stop = threading.Event()
    segment = threading.Thread(target=drain, args=(key, stop), daemon=True)
    try:
        assert m, "the module did not start: %r" % ready
        segment.start()
        yield {"rdb": "tcp:127.0.0.1:" + m.group(1), "scp": "127.0.0.1:" + m.group(2)}
    finally:
        stop.set()
        if segment.is_alive():
            segment.join(timeout=30)
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=30)


def drain(key: int, stop: threading.Event) -> None:
    """Reads the module's segment with reader bit 0x2 until `stop` is set."""
    with shm.Reader(key, 0x2) as reader:
        while not stop.is_set():
            try:
                reader.read(timeout=0.1)
            except TimeoutError:
                pass


def car_speed(msg: sorvek.rdb.Message, car_id: int) -> float:
    states = msg.array(sorvek.rdb.PKG_ID_OBJECT_STATE, extended=True)
    return float(states["ext"]["speed"]["x"][states["base"]["id"] == car_id][0])


def test_car1_slows_down_after_the_speed_command(demo):
    with net.Source(demo["rdb"]) as rdb_stream:
        answer = scp.send(demo["scp"], "<SimCtrl><Start/></SimCtrl>", wait=10.0, count=1)
        assert answer and "error" not in answer[0].text

        # Half a second of simulation at the start speed.
        frames = []
        for received in rdb_stream:
            frames.append(received.message)
            if received.message.sim_time >= 0.5:
                break
        before = car_speed(frames[-1], CAR1)

        answer = scp.send(demo["scp"], '<Traffic speed="12"/>', wait=10.0, count=1)
        assert 'speed="12.0"' in answer[0].text

        # Car 1 brakes from then on: its speed falls, frame by frame, well below where it was.
        speeds = [car_speed(r.message, CAR1) for r in rdb_stream]
    assert len(speeds) > 60, "the module published too few frames after the command"
    assert speeds[-1] < before - 2.0
    assert np.all(np.diff(speeds) <= 1e-9)
