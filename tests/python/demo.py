"""Starts the demonstration module (examples/demo) for a test and stops it again."""

import re
import signal
import subprocess

from conftest import Lines, program, remove_segment


class DemoModule:
    """sorvek_demo_host with its two plug-ins: its RDB and SCP server ports and its
    segment key, read from its "ready" line."""

    def __init__(self, processes, shm_key: int, seconds: float = 30.0, rate: int = 60):
        host = program("examples", "demo", "sorvek_demo_host")
        traffic = program("examples", "demo", "libdemo_traffic.so")
        sensor = program("examples", "demo", "libdemo_sensor.so")
        self.shm_key = shm_key
        self.process = processes.start([host, "--traffic", traffic, "--sensor", sensor, "--shm-key", hex(shm_key),
                                        "--seconds", str(seconds), "--rate", str(rate), "--start-timeout", "60"])
        self.out = Lines(self.process.stdout)
        self.err = Lines(self.process.stderr)
        ready = self.out.wait_for(lambda line: line.startswith("demo host: ready"), timeout=60)
        m = re.search(r"RDB on tcp port (\d+), SCP on tcp port (\d+)", ready)
        self.rdb_port, self.scp_port = int(m.group(1)), int(m.group(2))

    @property
    def scp_endpoint(self) -> str:
        return "127.0.0.1:%d" % self.scp_port

    @property
    def rdb_endpoint(self) -> str:
        return "tcp:127.0.0.1:%d" % self.rdb_port

    def wait_for_rdb_clients(self, count: int, timeout: float = 60.0) -> bool:
        """Waits until `count` clients hold established connections to the RDB port, so
        that frames sent after it reach them all; False after `timeout` seconds."""
        import time

        local = ":%04X" % self.rdb_port
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            with open("/proc/net/tcp") as table:
                rows = [line.split() for line in table.readlines()[1:]]
            if sum(1 for row in rows if row[1].endswith(local) and row[3] == "01") >= count:
                return True
            time.sleep(0.02)
        return False

    def read_shared_memory(self):
        """Reads the module's segment in a thread (reader bit 0x2, as the module's release
        mask names it), so that its writer never waits; the frame numbers read are kept
        in `shm_frames`."""
        import threading

        from sorvek import shm

        self.shm_frames = []
        self._reader = shm.Reader(self.shm_key, 0x2)
        self._reading = True

        def read():
            while self._reading:
                try:
                    self.shm_frames.extend(m.frame for m in self._reader.read(timeout=0.1))
                except TimeoutError:
                    pass

        self._thread = threading.Thread(target=read, daemon=True)
        self._thread.start()

    def stop(self):
        if getattr(self, "_thread", None) is not None:
            self._reading = False
            self._thread.join(timeout=30)
            self._reader.close()
            self._thread = None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=30)
        remove_segment(self.shm_key)
