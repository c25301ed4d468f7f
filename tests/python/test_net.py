"""Network sources and targets in the tools' forms, over real sockets on loopback."""

import os
import signal
import socket
import struct
import sys
import textwrap
import time

import pytest

from conftest import Lines
from sorvek import net, rdb, scp

OBJECT_STATE = 9


def frame(i: int) -> rdb.Message:
    states = rdb.zeros(OBJECT_STATE, 2)
    states["base"]["id"] = [i, i + 100]
    return rdb.compose([(OBJECT_STATE, states)], frame=i)


def receive_all(source, count, timeout=30.0):
    got = []
    end = time.monotonic() + timeout
    while len(got) < count and time.monotonic() < end:
        got.extend(source.receive(timeout=1.0))
    return got


def free_udp_port() -> int:
    # Multicast endpoints need a port of their own: one the system has just handed out.
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@pytest.mark.parametrize("kind", ["tcp", "udp", "mcast"])
def test_rdb_and_scp_messages_arrive_whole_and_in_order(kind):
    if kind == "tcp":
        source_text, target_text = "tcp-server:127.0.0.1:0", "tcp:127.0.0.1:%d"
    elif kind == "udp":
        source_text, target_text = "udp:127.0.0.1:0", "udp:127.0.0.1:%d"
    else:
        if os.environ.get("SORVEK_IN_NETNS") != "1":
            pytest.skip("multicast needs the private test namespace (scripts/netns-run)")
        source_text, target_text = "mcast:239.255.77.%d:%d@lo" % (os.getpid() % 200 + 1, free_udp_port()), None
    with net.Source(source_text) as source:
        if target_text is None:
            group = source_text.split(":")[1]
            target_text = "mcast:%s:%%d@lo" % group
        with net.Target(target_text % source.port) as target:
            for i in range(1, 6):
                target.send(frame(i))
            target.send(scp.message("<Query/>", "tester", "module"))
            got = receive_all(source, 6)
    assert [r.protocol for r in got] == ["rdb"] * 5 + ["scp"]
    assert [r.message.frame for r in got[:5]] == [1, 2, 3, 4, 5]
    assert [list(r.message.array(OBJECT_STATE)["base"]["id"]) for r in got[:5]] == [[i, i + 100] for i in range(1, 6)]
    assert (got[5].message.sender, got[5].message.receiver, got[5].message.text) == ("tester", "module", "<Query/>")
    assert all(r.source == source.name for r in got) and got[0].recv_time > 1e9


def test_a_tcp_server_target_sends_to_its_client_and_a_tcp_source_reads_to_the_end():
    with net.Target("tcp-server:127.0.0.1:0") as target:
        source = net.Source("tcp:127.0.0.1:%d" % target.port)
        assert target.wait_for_client(timeout=30.0)
        for i in range(3):
            target.send(frame(i).view)
        target.close()
        got = [r.message.frame for r in source]
        source.close()
    assert got == [0, 1, 2]


def raw_server():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    return server


def test_a_malformed_stream_raises_after_the_messages_before_it():
    server = raw_server()
    with net.Source("tcp:127.0.0.1:%d" % server.getsockname()[1]) as source:
        conn, _ = server.accept()
        conn.sendall(bytes(frame(1)) + struct.pack("<HHI", 0x4242, 1, 99) + bytes(40))
        got = receive_all(source, 1)
        assert [r.message.frame for r in got] == [1]
        with pytest.raises(ValueError, match="malformed .*first word 0x4242"):
            source.receive(timeout=30.0)
        with pytest.raises(EOFError):
            source.receive(timeout=30.0)
        conn.close()
    server.close()


def test_a_stream_that_ends_inside_a_message_raises():
    server = raw_server()
    with net.Source("tcp:127.0.0.1:%d" % server.getsockname()[1]) as source:
        conn, _ = server.accept()
        conn.sendall(bytes(frame(1))[:50])
        conn.close()
        with pytest.raises(ValueError, match="ended inside a message .50 bytes left over"):
            receive_all(source, 1)
    server.close()


def test_a_malformed_datagram_is_reported_and_the_next_one_arrives():
    with net.Source("udp:127.0.0.1:0") as source:
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sender.sendto(bytes(frame(1))[:-8], ("127.0.0.1", source.port))
        with pytest.raises(ValueError, match="datagram of .* bytes .* is truncated at byte 0"):
            receive_all(source, 1)
        sender.sendto(bytes(frame(2)), ("127.0.0.1", source.port))
        assert [r.message.frame for r in receive_all(source, 1)] == [2]
        sender.close()


@pytest.mark.parametrize("text,why", [("http://x", "tcp:|endpoint"), ("tcp:localhost", "HOST:PORT|port"),
                                      ("udp:70000", "PORT of 0 to 65535"), ("tcp:127.0.0.1:x", "PORT of 1 to 65535")])
def test_texts_that_name_no_endpoint_are_refused(text, why):
    with pytest.raises(ValueError, match=why):
        net.Source(text)


def test_sending_bytes_that_are_no_whole_message_is_refused():
    with net.Source("udp:127.0.0.1:0") as source, net.Target("udp:127.0.0.1:%d" % source.port) as target:
        for data in (b"", bytes(frame(1))[:-1], b"\x42" * 40):
            with pytest.raises(ValueError):
                target.send(data)
        assert source.receive(timeout=0.1) == []


def test_nobody_listening_is_a_refused_connection():
    server = raw_server()
    port = server.getsockname()[1]
    server.close()
    with pytest.raises(ConnectionRefusedError, match="cannot connect"):
        net.Source("tcp:127.0.0.1:%d" % port)


BLOCKING_CALLS = {
    "network receive": "from sorvek import net\nsource = net.Source('udp:127.0.0.1:0')\nblock = lambda: source.receive(timeout=None)",
    "shared-memory read": "from sorvek import shm\nwriter = shm.Writer(KEY, size=8192)\nreader = shm.Reader(KEY)\n"
                          "block = lambda: reader.read(timeout=None)",
    "shared-memory write": "from sorvek import rdb, shm\nwriter = shm.Writer(KEY, size=8192)\nreader = shm.Reader(KEY)\n"
                           "msg = rdb.compose([(9, rdb.zeros(9, 1))])\nwriter.write(msg)\nwriter.write(msg)\n"
                           "block = lambda: writer.write(msg, timeout=None)",
}


@pytest.mark.parametrize("call", list(BLOCKING_CALLS))
def test_ctrl_c_interrupts_a_blocking_call(processes, shm_key, call):
    setup = BLOCKING_CALLS[call].replace("KEY", hex(shm_key))
    child = processes.start([sys.executable, "-c", setup + textwrap.dedent("""
        import sys
        print("waiting", flush=True)
        try:
            block()
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            sys.exit(0)
        sys.exit(1)
        """)])
    out = Lines(child.stdout)
    out.wait_for(lambda line: line == "waiting\n")
    child.send_signal(signal.SIGINT)
    assert child.wait(timeout=30) == 0, child.stderr.read()
    assert out.text() == "waiting\ninterrupted\n"


def test_a_tcp_server_source_takes_several_clients_and_frames_each_stream_on_its_own():
    with net.Source("tcp-server:127.0.0.1:0") as source:
        first = net.Target("tcp:127.0.0.1:%d" % source.port)
        second = net.Target("tcp:127.0.0.1:%d" % source.port)
        # Each client's message goes out in two writes, so that the halves of both are
        # in flight at once.
        a, b = bytes(frame(1)), bytes(frame(2))
        s1 = socket.create_connection(("127.0.0.1", source.port))
        s2 = socket.create_connection(("127.0.0.1", source.port))
        s1.sendall(a[:30])
        s2.sendall(b[:50])
        first.send(frame(3))
        s1.sendall(a[30:])
        s2.sendall(b[50:])
        second.send(frame(4))
        got = receive_all(source, 4)
        for c in (first, second):
            c.close()
        s1.close()
        s2.close()
    assert sorted(r.message.frame for r in got) == [1, 2, 3, 4]
