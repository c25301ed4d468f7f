"""RDB messages: views over the bytes the library composed, byte-for-byte round trips,
messages composed in Python parsed by the library's handler, and malformed bytes."""

import struct
import subprocess

import numpy as np
import pytest

from conftest import native_env
from sorvek import rdb

OBJECT_STATE, WHEEL, IMAGE, LOOK_AHEAD = 9, 14, 22, 10005


def composed_by_the_library(peer, tmp_path) -> bytes:
    path = tmp_path / "frame.rdb"
    subprocess.run([peer, "compose", str(path)], check=True, env=native_env())
    return path.read_bytes()


def parsed_by_the_library(peer, tmp_path, data) -> str:
    path = tmp_path / "python.rdb"
    path.write_bytes(bytes(data))
    return subprocess.run([peer, "parse", str(path)], check=True, capture_output=True, text=True,
                          env=native_env()).stdout


def test_a_message_of_the_library_reads_as_views_of_its_bytes(peer, tmp_path):
    data = bytearray(composed_by_the_library(peer, tmp_path))
    msg = rdb.Message(data)
    assert (msg.magic, msg.version, msg.header_size, msg.frame, msg.sim_time) == (0x8B80, 0x011F, 24, 42, 2.5)
    assert msg.size == len(data) == 24 + msg.data_size
    assert [(e.pkg_id, e.count, e.element_size, e.extended) for e in msg] == [
        (1, 0, 0, False), (OBJECT_STATE, 3, 208, True), (WHEEL, 2, 44, False), (IMAGE, 1, 44, False),
        (LOOK_AHEAD, 1, 56, False), (2, 0, 0, False)]
    assert msg.entries[1].name == "RDB_PKG_ID_OBJECT_STATE"

    states = msg.array(OBJECT_STATE)
    assert list(states["base"]["id"]) == [1, 2, 3]
    assert list(states["base"]["name"]) == [b"car1", b"car2", b"car3"]
    assert list(states["base"]["pos"]["x"]) == [43.5, 45.0, 46.5]
    assert list(states["ext"]["speed"]["x"]) == [10.0, 20.0, 30.0]
    assert list(states["ext"]["traveledDist"]) == [100.0, 101.0, 102.0]
    assert states["base"]["geo"]["dimX"][0] == pytest.approx(4.5)
    wheels = msg.array(WHEEL)
    assert list(wheels["base"]["id"]) == [0, 1] and wheels["base"]["radiusStatic"][1] == pytest.approx(0.31)
    image = msg.entry(IMAGE)
    assert (image.array["width"][0], image.array["height"][0], image.array["imgSize"][0]) == (2, 2, 12)
    assert bytes(image.trailing(0)) == bytes(i * 17 for i in range(12))
    assert msg.array(LOOK_AHEAD).tolist() == [[255 - i for i in range(56)]]

    # A view, not a copy: writing through it changes the message's bytes.
    states["base"]["pos"]["y"][2] = 123.25
    offset = msg.entries[1].offset + 16 + 2 * 208 + 64 + 8
    assert struct.unpack_from("<d", data, offset)[0] == 123.25
    assert np.shares_memory(states, np.frombuffer(data, np.uint8))


def test_the_round_trip_from_the_library_through_python_is_byte_for_byte(peer, tmp_path):
    data = composed_by_the_library(peer, tmp_path)
    msg = rdb.Message(data)
    parts = [(e.pkg_id, e.array) for e in msg if e.pkg_id not in (1, 2)]
    again = rdb.compose(parts, sim_time=msg.sim_time, frame=msg.frame)
    assert bytes(again) == data
    assert parsed_by_the_library(peer, tmp_path, again.view) == parsed_by_the_library(peer, tmp_path, data)


def test_a_message_composed_in_python_is_parsed_by_the_library(peer, tmp_path):
    states = rdb.zeros(OBJECT_STATE, 2, extended=True)
    states["base"]["id"] = [7, 8]
    states["base"]["name"] = [b"ego", b"lead"]
    states["base"]["pos"]["x"] = [1.25, 30.5]
    states["base"]["pos"]["h"] = [0.5, -0.25]
    states["ext"]["speed"]["x"] = [12.0, 9.5]
    states["ext"]["traveledDist"] = [3.0, 4.0]
    image = rdb.zeros(IMAGE, 1, element_size=rdb.package_size(IMAGE) + 4)
    image["id"], image["width"], image["height"], image["imgSize"] = 3, 2, 1, 4
    image.view(np.uint8)[-4:] = [1, 2, 254, 255]
    msg = rdb.compose([(OBJECT_STATE, states), (IMAGE, image)], sim_time=1.5, frame=9)
    assert parsed_by_the_library(peer, tmp_path, msg.view).splitlines() == [
        "start frame=9 time=1.500",
        "state id=7 name=ego x=1.250 y=0.000 h=0.500 speed=12.000 dist=3.000",
        "state id=8 name=lead x=30.500 y=0.000 h=-0.250 speed=9.500 dist=4.000",
        "image id=3 2x1 size=4 pixels=0102feff",
        "end frame=9",
    ]


def test_parts_of_one_package_merge_as_the_handler_merges_them():
    a, b = rdb.zeros(OBJECT_STATE, 2), rdb.zeros(OBJECT_STATE, 1)
    msg = rdb.compose([(OBJECT_STATE, a), (OBJECT_STATE, b), (OBJECT_STATE, rdb.zeros(OBJECT_STATE, 1, True))],
                      frame_delimiters=False)
    assert [(e.count, e.element_size, e.flags) for e in msg] == [(3, 112, 0), (1, 208, 1)]


def test_messages_laid_end_to_end_are_split():
    one = rdb.compose([(OBJECT_STATE, rdb.zeros(OBJECT_STATE, 1))], frame=1)
    two = rdb.compose([(WHEEL, rdb.zeros(WHEEL, 2))], frame=2)
    assert [m.frame for m in rdb.messages(bytes(one) + bytes(two))] == [1, 2]
    with pytest.raises(ValueError, match="at offset %d" % len(one)):
        list(rdb.messages(bytes(one) + bytes(two)[:30]))


def message_with(entries=b"", data_size=None, header_size=24, magic=0x8B80, total=None) -> bytes:
    size = len(entries) if data_size is None else data_size
    hdr = struct.pack("<HHIIId", magic, 0x011F, header_size, size, 1, 0.0)
    return (hdr + entries)[:total] if total is not None else hdr + entries


def entry(pkg_id, count, element_size, flags=0, header_size=16, data=None, data_size=None) -> bytes:
    body = bytes(count * element_size) if data is None else data
    size = len(body) if data_size is None else data_size
    return struct.pack("<IIIHH", header_size, size, element_size, pkg_id, flags) + body


MALFORMED = [
    ("too few for a header", b"\x80\x8b" + bytes(10), "too few for an RDB message header"),
    ("not RDB or SCP", struct.pack("<HHIIId", 0x1234, 1, 24, 0, 0, 0.0), "0x1234 is neither RDB"),
    ("an SCP message", struct.pack("<HH64s64sI", 40108, 1, b"a", b"b", 2) + b"x\0", "an SCP message"),
    ("header size below 24", message_with(header_size=20), "below 24"),
    ("truncated", message_with(entry(OBJECT_STATE, 1, 112), total=100), "claims 152 bytes, only 100"),
    ("bytes behind it", message_with(entry(1, 0, 0)) + b"\0\0", "2 bytes follow the message"),
    ("entry header below 16", message_with(entry(1, 0, 0, header_size=12)), "entry header size 12 below 16"),
    ("entry beyond the message", message_with(entry(OBJECT_STATE, 1, 112, data_size=224), data_size=128),
     "entry 0 .*: 240 bytes claimed, 128 left"),
    ("elements below the record", message_with(entry(OBJECT_STATE, 2, 100)), "elements of 100 bytes, below the 112"),
    ("extended elements below the record", message_with(entry(OBJECT_STATE, 1, 112, flags=1)),
     "below the 208 bytes of the record in extended form"),
    ("bytes after the last entry", message_with(entry(1, 0, 0) + bytes(8)), "8 bytes after the last entry"),
    ("more than the limit", message_with(data_size=0x7FFFFFFF), "limit"),
]


@pytest.mark.parametrize("data,why", [m[1:] for m in MALFORMED], ids=[m[0] for m in MALFORMED])
def test_malformed_bytes_raise_value_error_with_the_reason(data, why):
    with pytest.raises(ValueError, match=why):
        rdb.Message(data)
    with pytest.raises(ValueError):
        list(rdb.messages(data))


def test_a_strided_view_is_refused_rather_than_read_from_its_start():
    # Every second byte of a message laid twice: its first len(msg) bytes in memory are
    # the message itself, its elements are not.
    msg = bytes(rdb.compose([(OBJECT_STATE, rdb.zeros(OBJECT_STATE, 1))], frame=1))
    strided = memoryview(msg * 2)[::2]
    with pytest.raises(ValueError, match="the buffer is not contiguous"):
        rdb.Message(strided)
    with pytest.raises(ValueError, match="the buffer is not contiguous"):
        list(rdb.messages(strided))


def test_a_message_without_entries_and_one_with_empty_entries_are_whole():
    assert rdb.Message(message_with()).entries == []
    msg = rdb.Message(message_with(entry(OBJECT_STATE, 0, 0, data=b"")))
    assert msg.entries[0].count == 0 and msg.entries[0].array.shape == (0,)


COMPOSE_REFUSED = [
    ("elements below the record", [(OBJECT_STATE, np.zeros(2, dtype="V100"))], "smaller than the 112 bytes"),
    ("neither records nor bytes", [(OBJECT_STATE, np.zeros(3, dtype=np.float64))], "neither a structured array"),
    ("package id beyond 16 bits", [(70000, np.zeros((1, 8), dtype=np.uint8))], "does not fit 16 bits"),
    ("nothing at all", [], "at least one element"),
    ("elements of another record", [(25, rdb.zeros(IMAGE, 1))], "not of its dtype .RDB_TRIGGER_t"),
    ("extended form asked for base elements", [(OBJECT_STATE, rdb.zeros(OBJECT_STATE, 1), True)],
     "smaller than the 208 bytes"),
]


@pytest.mark.parametrize("parts,why", [c[1:] for c in COMPOSE_REFUSED], ids=[c[0] for c in COMPOSE_REFUSED])
def test_compositions_the_handler_cannot_make_are_refused(parts, why):
    with pytest.raises(ValueError, match=why):
        rdb.compose(parts, frame_delimiters=False)


def test_the_compiled_core_refuses_elements_that_do_not_fill_their_bytes():
    from sorvek import _sorvek

    with pytest.raises(ValueError, match="hold 200 bytes, not 2 x 112"):
        _sorvek.rdb_compose([(OBJECT_STATE, bytes(200), 2, 112, False)], 0.0, 0, False)
