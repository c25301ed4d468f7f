"""Shared memory across processes: the library's writer with a Python reader and a
Python writer with the library's reader, and each failure reason as its exception."""

import ctypes
import struct

import pytest

from conftest import Lines, _libc, segment_exists
from sorvek import rdb, shm

OBJECT_STATE = 9


def frame(i: int) -> rdb.Message:
    states = rdb.zeros(OBJECT_STATE, 1)
    states["base"]["id"] = i
    states["base"]["pos"]["x"] = i * 0.5
    return rdb.compose([(OBJECT_STATE, states)], sim_time=i * 0.01, frame=i)


def test_a_python_reader_takes_every_frame_of_the_librarys_writer_in_order(peer, shm_key, processes):
    count = 40
    writer = processes.start([peer, "shm-write", hex(shm_key), str(count)])
    out = Lines(writer.stdout)
    out.wait_for(lambda line: line == "ready\n")
    frames = []
    with shm.Reader(shm_key, 0x2) as reader:
        while len(frames) < count:
            for msg in reader.read(timeout=30.0):
                frames.append((msg.frame, int(msg.array(OBJECT_STATE)["base"]["id"][0]),
                               float(msg.array(OBJECT_STATE)["base"]["pos"]["x"][0])))
    assert frames == [(i, i, i * 0.5) for i in range(1, count + 1)]
    assert writer.wait(timeout=60) == 0
    assert out.text().endswith("wrote %d\n" % count)


def test_the_librarys_reader_takes_every_frame_of_a_python_writer_in_order(peer, shm_key, processes):
    count = 40
    with shm.Writer(shm_key, size=64 * 1024, buffers=2, release_mask=0x2) as writer:
        reader = processes.start([peer, "shm-read", hex(shm_key), str(count)])
        for i in range(1, count + 1):
            writer.write(frame(i), timeout=30.0)
        out, err = reader.communicate(timeout=60)
        assert reader.returncode == 0, err
    states = [line for line in out.splitlines() if line.startswith("state")]
    assert states == ["state id=%d name= x=%.3f y=0.000 h=0.000" % (i, i * 0.5) for i in range(1, count + 1)]
    assert not segment_exists(shm_key)


def test_a_reader_without_segment_is_refused(shm_key):
    with pytest.raises(FileNotFoundError, match="no shared-memory segment with key 0x%x" % shm_key):
        shm.Reader(shm_key)


@pytest.mark.parametrize("mask", [0x0, 0x1, 0x3])
def test_masks_that_name_no_reader_or_the_lock_bit_are_refused(shm_key, mask):
    with shm.Writer(shm_key, size=8192):
        with pytest.raises(ValueError, match="lock bit"):
            shm.Reader(shm_key, mask)
    with pytest.raises(ValueError, match="lock bit"):
        shm.Writer(shm_key, size=8192, release_mask=mask)


def test_a_read_without_a_ready_buffer_times_out(shm_key):
    with shm.Writer(shm_key, size=8192), shm.Reader(shm_key) as reader:
        with pytest.raises(TimeoutError, match="shmTimeOut"):
            reader.read(timeout=0.1)


def test_a_writer_whose_reader_holds_both_buffers_times_out_and_the_frames_stay(shm_key):
    with shm.Writer(shm_key, size=8192) as writer, shm.Reader(shm_key) as reader:
        writer.write(frame(1))
        writer.write(frame(2))
        # Longer than several of the writer's waits: the reader is still not dropped.
        with pytest.raises(TimeoutError, match="did not release"):
            writer.write(frame(3), timeout=0.5)
        assert [m.frame for m in reader.read()] == [1]
        writer.write(frame(3), timeout=1.0)
        assert [m.frame for m in reader.read()] == [2]
        assert [m.frame for m in reader.read()] == [3]


def test_a_key_in_use_is_refused_to_a_second_writer(shm_key):
    with shm.Writer(shm_key, size=8192):
        with pytest.raises(FileExistsError, match="exists"):
            shm.Writer(shm_key, size=8192)


def test_a_message_larger_than_a_buffer_is_refused(shm_key):
    with shm.Writer(shm_key, size=4096, buffers=2) as writer:
        big = rdb.compose([(OBJECT_STATE, rdb.zeros(OBJECT_STATE, 40))])
        with pytest.raises(ValueError, match="larger than a buffer of %d bytes .shmTooLarge" % writer.buffer_size):
            writer.write(big)


@pytest.mark.parametrize("data,why", [(b"\x80\x8b" + bytes(30), "headerSize|below 24"),
                                     (bytes(frame(1))[:-4], "only"), (b"", "too few")])
def test_a_malformed_message_is_not_written(shm_key, data, why):
    with shm.Writer(shm_key, size=8192) as writer, shm.Reader(shm_key) as reader:
        with pytest.raises(ValueError, match=why):
            writer.write(data)
        with pytest.raises(TimeoutError):
            reader.read(timeout=0.05)


@pytest.mark.parametrize("sizes,why", [((100, 2), "leaves no room"), ((8192, 3), "1 or 2 buffers")])
def test_segments_that_cannot_hold_buffers_are_refused(shm_key, sizes, why):
    with pytest.raises(ValueError, match=why):
        shm.Writer(shm_key, size=sizes[0], buffers=sizes[1])
    assert not segment_exists(shm_key)


def test_a_segment_whose_layout_names_no_buffer_is_damaged(shm_key):
    # A segment of another writer whose header claims a buffer far outside it.
    _libc.shmat.restype = ctypes.c_void_p
    _libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    _libc.shmdt.argtypes = [ctypes.c_void_p]
    shmid = _libc.shmget(shm_key, 4096, 0o1600)  # IPC_CREAT | 0600
    assert shmid >= 0
    addr = _libc.shmat(shmid, None, 0)
    layout = struct.pack("<IIB3x", 12, 36 + 4000, 1) + struct.pack("<IIHHII16x", 36, 4000, 0, 0, 0x2, 1 << 20)
    ctypes.memmove(addr, layout, len(layout))
    try:
        with shm.Reader(shm_key) as reader:
            with pytest.raises(ValueError, match="shmDamaged"):
                reader.read(timeout=1.0)
    finally:
        _libc.shmdt(ctypes.c_void_p(addr))


def test_a_reader_that_goes_releases_the_buffers_it_did_not_read(shm_key):
    with shm.Writer(shm_key, size=8192) as writer:
        reader = shm.Reader(shm_key)
        writer.write(frame(1))
        writer.write(frame(2))
        reader.close()
        writer.write(frame(3), timeout=0.5)
        with shm.Reader(shm_key) as later:
            assert [m.frame for m in later.read()] == [3]
