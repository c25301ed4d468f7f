"""SCP texts through the library's parser, and commands sent to a running module."""

import pytest

from demo import DemoModule
from sorvek import net, scp


def test_a_message_carries_its_names_and_text_and_comes_apart_again():
    data = scp.message("<Query entity=\"player\"/>", "tester", "demo")
    assert len(data) == 136 + len("<Query entity=\"player\"/>") + 1
    msg = scp.unpack(data)
    assert (msg.sender, msg.receiver, msg.text, msg.bytes) == ("tester", "demo", "<Query entity=\"player\"/>", data)
    long_name = "n" * 100
    assert scp.unpack(scp.message("<a/>", long_name, long_name)).sender == "n" * 63


def test_a_text_walks_into_its_elements_with_opcodes_and_attributes():
    elements = scp.parse('<Set entity="player"><Traffic Speed="12" mode="x">text</Traffic><Foo/></Set>'
                         '<SurfaceCRG/>')
    assert [(e.name, e.opcode, e.opcode_name) for e in elements] == [
        ("Set", 7, "set"), ("Traffic", 15, "traffic"), ("Foo", 0, "unknown"), ("SurfaceCRG", 179, "surfacecrg")]
    assert elements[0].attributes == {"entity": "player"}
    assert elements[1].attributes == {"mode": "x", "speed": "12"}
    assert elements[1]["SPEED"] == "12" and elements[1].get("none") is None
    assert elements[1].text == "text"


@pytest.mark.parametrize("text", ["<Set", "<a></b>", "no xml at all <", ""])
def test_text_that_is_not_well_formed_raises_with_the_parsers_report(text):
    with pytest.raises(ValueError, match="ScpParser::handleCommand: error in tmpdoc.xml"):
        scp.parse(text)


UNPACK_MALFORMED = [
    ("nothing", b"", "not a whole SCP message"),
    ("header only", scp.message("<a/>")[:136], "not a whole SCP message"),
    ("text cut", scp.message("<abc/>")[:-2], "not a whole SCP message"),
    ("empty text", scp.message("")[:136] , "not a whole"),
    ("bytes behind it", scp.message("<a/>") + b"\0", "1 bytes follow the message"),
    ("an RDB message", b"\x80\x8b\x1f\x01" + (24).to_bytes(4, "little") + bytes(16), "an RDB message"),
    ("another protocol", b"\x12\x34" + bytes(200), "0x3412 is neither RDB"),
]


@pytest.mark.parametrize("data,why", [u[1:] for u in UNPACK_MALFORMED], ids=[u[0] for u in UNPACK_MALFORMED])
def test_bytes_that_are_no_whole_scp_message_raise_with_the_reason(data, why):
    with pytest.raises(ValueError, match=why):
        scp.unpack(data)


def test_a_strided_view_is_refused_rather_than_read_from_its_start():
    msg = scp.message("<a/>")
    with pytest.raises(ValueError, match="the buffer is not contiguous"):
        scp.unpack(memoryview(msg * 2)[::2])


def test_a_module_answers_the_commands_sent_to_it(processes, shm_key):
    demo = DemoModule(processes, shm_key)
    try:
        answers = scp.send(demo.scp_endpoint, '<RealtimeMonitor entity="demo" active="true" tolerance="0.25"/>',
                           wait=30.0, count=1)
        assert len(answers) == 1 and answers[0].text.startswith("<Reply")
        reply = scp.parse(answers[0].text)[0]
        assert reply.name == "Reply" and reply["entity"] == "demo"
        refused = scp.send("tcp:" + demo.scp_endpoint, '<Traffic speed="500"/>', wait=30.0, count=1)
        assert scp.parse(refused[0].text)[0]["error"] == "speed out of range"
        assert scp.send(demo.scp_endpoint, '<Traffic speed="12"/>', wait=0.0) == []
    finally:
        demo.stop()


def test_sending_to_a_port_without_module_is_a_refused_connection():
    with net.Source("tcp-server:127.0.0.1:0") as placeholder:
        port = placeholder.port
    with pytest.raises(ConnectionRefusedError):
        scp.send("127.0.0.1:%d" % port, "<Start/>", wait=0.1)
