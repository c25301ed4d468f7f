"""Recordings made by sorvek-record, read as rows and as one array of object states."""

import shutil
import sqlite3
import subprocess

import numpy as np
import pytest

from conftest import Lines, native_env, program
from sorvek import net, rdb, recording, scp

OBJECT_STATE = 9
FRAMES = 10


def frame(i: int) -> rdb.Message:
    extended = i % 2 == 0
    states = rdb.zeros(OBJECT_STATE, 3, extended=extended)
    states["base"]["id"] = [1, 2, 3]
    states["base"]["pos"]["x"] = [i + 0.5, i + 10.5, i + 20.5]
    states["base"]["name"] = [b"car1", b"car2", b"car3"]
    if extended:
        states["ext"]["speed"]["x"] = [10.0 + i, 20.0, 30.0]
    return rdb.compose([(OBJECT_STATE, states)], sim_time=i / 60.0, frame=i)


@pytest.fixture(scope="module")
def recorded(tmp_path_factory):
    """A recording of FRAMES frames and two SCP texts, made by sorvek-record over TCP."""
    path = tmp_path_factory.mktemp("recording") / "run.db"
    recorder = subprocess.Popen([program("tools", "sorvek-record"), "--count", str(FRAMES + 2),
                                 "tcp-server:127.0.0.1:0", str(path)], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=native_env())
    try:
        err = Lines(recorder.stderr)
        line = err.wait_for(lambda l: "listening on tcp port" in l)
        port = int(line.split()[-1])
        with net.Target("tcp:127.0.0.1:%d" % port) as target:
            target.send(scp.message("<SimCtrl><Start/></SimCtrl>", "tester", "recorder"))
            for i in range(1, FRAMES + 1):
                target.send(frame(i))
            target.send(scp.message("<SimCtrl><Stop/></SimCtrl>", "tester", "recorder"))
            assert recorder.wait(timeout=60) == 0, err.text()
    finally:
        if recorder.poll() is None:
            recorder.kill()
            recorder.wait(timeout=30)
    return path


def test_the_rows_are_the_messages_sent_in_order_with_their_times_and_source(recorded):
    with recording.Recording(str(recorded)) as rec:
        rows = list(rec)
        count, first, last, largest = rec.summary()
    assert count == len(rows) == FRAMES + 2
    assert [r.protocol for r in rows] == ["scp"] + ["rdb"] * FRAMES + ["scp"]
    assert [r.id for r in rows] == list(range(1, FRAMES + 3))
    assert rows[0].message.text == "<SimCtrl><Start/></SimCtrl>" and rows[0].message.sender == "tester"
    assert [r.message.frame for r in rows[1:-1]] == list(range(1, FRAMES + 1))
    assert [bytes(r.message) for r in rows[1:-1]] == [bytes(frame(i)) for i in range(1, FRAMES + 1)]
    times = [r.recv_time for r in rows]
    assert times == sorted(times) and (first, last) == (times[0], times[-1])
    assert largest == max(len(bytes(r.message)) for r in rows)
    assert len({r.source for r in rows}) == 1 and rows[0].source.startswith("tcp-server:")
    with recording.Recording(str(recorded)) as rec:
        assert [r.id for r in rec.rows(from_time=times[5])] == [r.id for r in rows if r.recv_time >= times[5]]


def test_the_object_states_of_the_whole_recording_are_one_array(recorded):
    states = recording.object_states(str(recorded))
    assert states.shape == (3 * FRAMES,)
    assert list(states["frame"]) == [i for i in range(1, FRAMES + 1) for _ in range(3)]
    assert np.allclose(states["sim_time"], states["frame"] / 60.0)
    assert list(states["extended"]) == [i % 2 == 0 for i in range(1, FRAMES + 1) for _ in range(3)]
    assert list(states["base"]["id"]) == [1, 2, 3] * FRAMES
    assert list(states["base"]["pos"]["x"][:6]) == [1.5, 11.5, 21.5, 2.5, 12.5, 22.5]
    assert list(states["ext"]["speed"]["x"][:6]) == [0.0, 0.0, 0.0, 12.0, 20.0, 30.0]
    car1 = states[states["base"]["name"] == b"car1"]
    assert list(car1["frame"]) == list(range(1, FRAMES + 1))
    rows = list(recording.Recording(str(recorded)))
    assert set(states["recv_time"]) == {r.recv_time for r in rows if r.protocol == "rdb"}


def test_the_object_states_as_a_data_frame_have_a_column_per_field(recorded):
    pandas = pytest.importorskip("pandas", reason="pandas (python3-pandas) is not installed")
    with recording.Recording(str(recorded)) as rec:
        df = rec.object_states_frame()
        states = rec.object_states()
    assert isinstance(df, pandas.DataFrame) and len(df) == 3 * FRAMES
    assert list(df["base.pos.x"]) == list(states["base"]["pos"]["x"])
    assert list(df["base.name"][:3]) == ["car1", "car2", "car3"]
    assert list(df.groupby("base.id")["frame"].max()) == [FRAMES] * 3


def damaged_copy(recorded, tmp_path, sql):
    path = tmp_path / "damaged.db"
    shutil.copy(recorded, path)
    db = sqlite3.connect(str(path))
    db.executescript(sql)
    db.commit()
    db.close()
    return str(path)


@pytest.mark.parametrize("sql,why", [
    ("UPDATE messages SET bytes = x'808b1f01' WHERE id = 3", "message 3 is not one whole rdb message"),
    ("UPDATE messages SET protocol = 'scp' WHERE id = 4", "message 4 is not one whole scp message"),
])
def test_a_row_that_is_not_one_whole_message_raises_with_its_id(recorded, tmp_path, sql, why):
    path = damaged_copy(recorded, tmp_path, sql)
    with pytest.raises(ValueError, match=why):
        list(recording.Recording(path))
    with pytest.raises(ValueError, match=why):
        recording.object_states(path)


def test_an_entry_that_does_not_fit_its_message_is_named_by_the_row(recorded, tmp_path):
    # Row 2's entry claims more bytes than its message holds (entry dataSize + 1000).
    data = bytearray(bytes(frame(1)))
    entry = 24 + 16  # behind the header and the start-of-frame entry
    data[entry + 4:entry + 8] = (int.from_bytes(data[entry + 4:entry + 8], "little") + 1000).to_bytes(4, "little")
    path = damaged_copy(recorded, tmp_path, "UPDATE messages SET bytes = x'%s' WHERE id = 2" % data.hex())
    with pytest.raises(ValueError, match="message 2: entry 1 .*bytes claimed"):
        recording.object_states(path)


@pytest.mark.parametrize("setup,error", [
    ("PRAGMA user_version = 2; UPDATE meta SET value = '2' WHERE key = 'schema_version'", ValueError),
    ("DROP TABLE messages", ValueError),
])
def test_files_that_are_no_recording_of_a_known_schema_are_refused(recorded, tmp_path, setup, error):
    path = damaged_copy(recorded, tmp_path, setup)
    with pytest.raises(error):
        list(recording.Recording(path))


def test_a_file_that_is_not_a_database_or_not_there_is_refused(tmp_path):
    junk = tmp_path / "junk.db"
    junk.write_bytes(b"this is not SQLite" * 100)
    with pytest.raises(ValueError):
        recording.Recording(str(junk))
    with pytest.raises(OSError):
        recording.Recording(str(tmp_path / "missing.db"))


def test_a_recording_without_object_states_gives_an_empty_array(recorded, tmp_path):
    path = damaged_copy(recorded, tmp_path, "DELETE FROM messages WHERE protocol = 'rdb'")
    states = recording.object_states(path)
    assert states.shape == (0,) and states.dtype == recording.state_dtype()
    assert len(recording.Recording(path)) == 2
