"""Shared fixtures of the Python package's tests: the build's programs, System V keys
unique to the run (removed at the end), and processes that are always stopped."""

import ctypes
import os
import random
import signal
import subprocess
import sys
import time

import pytest

IPC_RMID = 0
_libc = ctypes.CDLL(None, use_errno=True)
_libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
_libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]


def build_dir() -> str:
    return os.environ["SORVEK_BUILD_DIR"]


def program(*parts: str) -> str:
    path = os.path.join(build_dir(), *parts)
    if not os.path.exists(path):
        pytest.skip("%s is not built in this tree" % path)
    return path


@pytest.fixture
def peer() -> str:
    """The C++ peer of the tests (tests/python/PythonPeer.cc)."""
    return os.environ["SORVEK_PYTHON_PEER"]


def remove_segment(key: int) -> None:
    shmid = _libc.shmget(key, 0, 0)
    if shmid >= 0:
        _libc.shmctl(shmid, IPC_RMID, None)


def segment_exists(key: int) -> bool:
    return _libc.shmget(key, 0, 0) >= 0


@pytest.fixture
def shm_key():
    """A System V key that no segment uses, mixed from the process id and a random part;
    its segment is removed when the test ends."""
    while True:
        key = ((os.getpid() & 0x7FFF) << 16) | random.randrange(1, 0xFFFF)
        if not segment_exists(key):
            break
    yield key
    remove_segment(key)


def native_env() -> dict:
    """The environment for the build's C++ programs. In the sanitizer tree the tests'
    interpreter runs with the sanitizer runtimes preloaded and leak detection off (it
    does not free its own memory); the programs link the runtimes themselves and get
    their leak detection back."""
    env = dict(os.environ)
    if env.pop("LD_PRELOAD", None) is not None:
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=1"
    return env


class Processes:
    """Processes started by a test; those still running at its end are killed."""

    def __init__(self):
        self.started = []

    def start(self, args, **kw) -> subprocess.Popen:
        """Starts `args`; the build's programs get native_env(), Python children the
        tests' own environment."""
        if args[0] != sys.executable:
            kw.setdefault("env", native_env())
        p = subprocess.Popen(args, stdout=kw.pop("stdout", subprocess.PIPE), stderr=kw.pop("stderr", subprocess.PIPE),
                             text=True, **kw)
        self.started.append(p)
        return p

    def stop_all(self):
        for p in self.started:
            if p.poll() is None:
                p.send_signal(signal.SIGKILL)
            p.wait(timeout=30)


@pytest.fixture
def processes():
    procs = Processes()
    yield procs
    procs.stop_all()


def wait_until(condition, timeout: float = 30.0, interval: float = 0.01):
    """Polls `condition` until it is true (returns its value) or fails the test."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(interval)
    pytest.fail("condition not met within %.0f s" % timeout)


class Lines:
    """Collects the lines of a process's output in a thread, so that a test can wait
    for a line without blocking on the pipe."""

    def __init__(self, stream):
        import threading

        self.lines = []
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for line in stream:
            self.lines.append(line)

    def wait_for(self, predicate, timeout: float = 30.0) -> str:
        """The first line for which `predicate` is true, or fails the test."""
        def found():
            return next((line for line in list(self.lines) if predicate(line)), None)

        end = time.monotonic() + timeout
        while time.monotonic() < end:
            line = found()
            if line is not None:
                return line
            time.sleep(0.01)
        pytest.fail("no matching line within %.0f s; output was: %r" % (timeout, self.lines))

    def text(self) -> str:
        self._thread.join(timeout=30)
        return "".join(self.lines)
