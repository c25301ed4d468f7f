"""Network sources and targets, named as the tools name them:

========================  ===========================================================
``tcp:HOST:PORT``         connects to a TCP server (a module's server port)
``tcp-server:[ADDR:]PORT`` listens (port 0: a free one, see ``port``), takes clients
``udp:[ADDR:]PORT``       receives datagrams on PORT / sends them to ADDR:PORT
``mcast:GROUP:PORT[@IF]`` joins GROUP on IF (default ``lo``) / sends to it
``shm:KEY[:MASK]``        reads a segment with the reader bits MASK / writes one
========================  ===========================================================

Streams are framed as the tools frame them; what does not frame raises ValueError.
"""

from __future__ import annotations

import time
from typing import Iterator, List, Optional, Union

from . import _sorvek
from .rdb import Message
from .scp import ScpMessage


class Received:
    """A message as it arrived: the message (rdb.Message or scp.ScpMessage), its
    protocol ("rdb" or "scp"), the receive time (seconds since 1970) and the source."""

    __slots__ = ("message", "protocol", "recv_time", "source")

    def __init__(self, message: Union[Message, ScpMessage], protocol: str, recv_time: float, source: str) -> None:
        self.message = message
        self.protocol = protocol
        self.recv_time = recv_time
        self.source = source

    def __repr__(self) -> str:
        return "<Received %s from %s: %r>" % (self.protocol, self.source, self.message)


def _wrap(protocol: str, data: bytes, recv_time: float, source: str) -> Received:
    msg: Union[Message, ScpMessage] = Message(data) if protocol == "rdb" else ScpMessage.from_bytes(data)
    return Received(msg, protocol, recv_time, source)


def _shm_parts(endpoint: str):
    parts = endpoint.split(":")
    if len(parts) not in (2, 3) or not parts[1]:
        raise ValueError("shm: needs KEY[:MASK], not <%s>" % endpoint)
    key = int(parts[1], 0)
    mask = int(parts[2], 0) if len(parts) == 3 else 0x2
    return key, mask


class Source:
    """Reads RDB and SCP messages from an endpoint; iterating yields Received until the
    source ends (a tcp: peer closed) or, with `timeout`, nothing arrives for that long.
    tcp: and tcp-server: sources can also send()."""

    def __init__(self, endpoint: str, timeout: Optional[float] = None) -> None:
        self.endpoint = endpoint
        self.timeout = timeout
        self._shm = None
        self._net = None
        if endpoint.startswith("shm:"):
            from .shm import Reader
            key, mask = _shm_parts(endpoint)
            self._shm = Reader(key, mask)
            self.name = "shm:0x%x" % key
        else:
            self._net = _sorvek.NetEndpoint(endpoint, False)
            self.name = self._net.name

    @property
    def port(self) -> int:
        """The port number (for port 0, the one the system chose); 0 for shm:."""
        return self._net.port if self._net is not None else 0

    def receive(self, timeout: Optional[float] = 1.0) -> List[Received]:
        """What arrives within `timeout` seconds (None: waits without limit): the
        messages of the first input, or [] at the time-out. ValueError for malformed
        input (messages before it come first), EOFError when a tcp: peer has closed."""
        t = -1.0 if timeout is None else float(timeout)
        if self._shm is not None:
            try:
                return [Received(m, "rdb", _now(), self.name) for m in self._shm.read(t)]
            except TimeoutError:
                return []
        return [_wrap(*r) for r in self._net.receive(t)]

    def send(self, message: Union[bytes, bytearray, memoryview, Message, ScpMessage]) -> None:
        """Sends one whole message back over a tcp: or tcp-server: source."""
        if self._net is None:
            raise ValueError("a shm: source cannot send")
        self._net.send(_payload(message))

    def wait_for_client(self, timeout: float = 5.0) -> bool:
        """tcp-server: True once a client is connected, False at the time-out."""
        return self._net.wait_for_client(float(timeout))

    def __iter__(self) -> Iterator[Received]:
        while True:
            try:
                got = self.receive(self.timeout)
            except EOFError:
                return
            if not got and self.timeout is not None:
                return
            yield from got

    def close(self) -> None:
        """Closes the ports (a shm: reader clears its bits and detaches)."""
        if self._shm is not None:
            self._shm.close()
        if self._net is not None:
            self._net.close()

    def __enter__(self) -> "Source":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


def _payload(message) -> Union[bytes, memoryview]:
    if isinstance(message, Message):
        return message.view
    if isinstance(message, ScpMessage):
        return message.bytes
    return message


def _now() -> float:
    return time.time()


class Target:
    """Sends RDB and SCP messages to an endpoint (a shm: target writes RDB messages into
    a new segment, see shm.Writer)."""

    def __init__(self, endpoint: str, shm_size: int = 1 << 20) -> None:
        self.endpoint = endpoint
        self._shm = None
        self._net = None
        if endpoint.startswith("shm:"):
            from .shm import Writer
            key, mask = _shm_parts(endpoint)
            self._shm = Writer(key, shm_size, 2, mask)
            self.name = "shm:0x%x" % key
        else:
            self._net = _sorvek.NetEndpoint(endpoint, True)
            self.name = self._net.name

    @property
    def port(self) -> int:
        """The port number (for tcp-server: port 0, the one the system chose)."""
        return self._net.port if self._net is not None else 0

    def send(self, message: Union[bytes, bytearray, memoryview, Message, ScpMessage], timeout: float = 1.0) -> None:
        """Sends one whole RDB or SCP message; ValueError for other bytes, ConnectionError
        when it could not be sent (shm: TimeoutError when no buffer became free)."""
        if self._shm is not None:
            self._shm.write(message, timeout)
        else:
            self._net.send(_payload(message))

    def wait_for_client(self, timeout: float = 5.0) -> bool:
        """tcp-server: True once a client is connected, False at the time-out."""
        return self._net.wait_for_client(float(timeout))

    def close(self) -> None:
        """Closes the port (a shm: target removes its segment)."""
        if self._shm is not None:
            self._shm.close()
        if self._net is not None:
            self._net.close()

    def __enter__(self) -> "Target":
        return self

    def __exit__(self, *exc) -> None:
        self.close()
