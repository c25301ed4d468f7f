"""SCP: the XML control texts between modules, through the library's ScpParser.

>>> sorvek.scp.send("127.0.0.1:48179", '<SimCtrl><Start/></SimCtrl>', wait=2.0)
[<ScpMessage demo -> sorvek-python: <Reply .../>>]
>>> [e.name for e in sorvek.scp.parse('<Set><Traffic speed="12"/></Set>')]
['Set', 'Traffic']
"""

from __future__ import annotations

import time
from typing import Dict, List, Optional, Union

from . import _sorvek

DEFAULT_PORT: int = _sorvek.SCP_DEFAULT_PORT
DEFAULT_SENDER = "sorvek-python"


class ScpMessage:
    """One SCP message: sender, receiver and text, and its bytes on the wire."""

    __slots__ = ("sender", "receiver", "text", "bytes")

    def __init__(self, sender: str, receiver: str, text: str, data: bytes) -> None:
        self.sender = sender
        self.receiver = receiver
        self.text = text
        self.bytes = data

    @classmethod
    def from_bytes(cls, data: Union[bytes, bytearray, memoryview]) -> "ScpMessage":
        """Takes one whole SCP message apart; ValueError with the reason for other bytes."""
        sender, receiver, text = _sorvek.scp_unpack(data)
        return cls(sender, receiver, text, bytes(data))

    def elements(self) -> List["Element"]:
        """The elements of the text (see parse())."""
        return parse(self.text)

    def __bytes__(self) -> bytes:
        return self.bytes

    def __repr__(self) -> str:
        return "<ScpMessage %s -> %s: %s>" % (self.sender, self.receiver, self.text)


class Element:
    """One element of an SCP text: its name as written, its opcode (the parser's
    element table, 0 for unknown names), its attributes and its text."""

    __slots__ = ("name", "opcode", "attributes", "text")

    def __init__(self, name: str, opcode: int, attributes: Dict[str, str], text: str) -> None:
        self.name = name
        self.opcode = opcode
        self.attributes = attributes
        self.text = text

    @property
    def opcode_name(self) -> str:
        """The lower-case element name of the opcode ("unknown" for unknown names)."""
        return opcode_name(self.opcode)

    def __getitem__(self, attribute: str) -> str:
        return self.attributes[attribute.lower()]

    def get(self, attribute: str, default: Optional[str] = None) -> Optional[str]:
        """The attribute's value (names without regard to case), or `default`."""
        return self.attributes.get(attribute.lower(), default)

    def __repr__(self) -> str:
        return "<Element %s %r>" % (self.name, self.attributes)


def opcode_name(opcode: int) -> str:
    """The lower-case element name of an opcode, "unknown" for codes without one."""
    return _sorvek.scp_opcode_name(opcode)


def parse(text: str) -> List[Element]:
    """The elements of an SCP text in the order the library's parser walks them (depth
    first). Attribute names are lower case, as the parser keys them. ValueError with
    the parser's report for text that is not well-formed XML."""
    return [Element(name, code, dict(attrs), body) for name, code, attrs, body in _sorvek.scp_parse(text)]


def message(text: str, sender: str = DEFAULT_SENDER, receiver: str = "any") -> bytes:
    """The SCP message of `text` as the library builds it (names cut to 63 characters)."""
    return _sorvek.scp_message(text, sender, receiver)


def unpack(data: Union[bytes, bytearray, memoryview]) -> ScpMessage:
    """Takes one whole SCP message apart; ValueError with the reason for other bytes."""
    return ScpMessage.from_bytes(data)


def _tcp_endpoint(endpoint: str) -> str:
    return endpoint if endpoint.startswith("tcp:") else "tcp:" + endpoint


def send(endpoint: str, text: str, wait: float = 2.0, count: Optional[int] = None,
         sender: str = DEFAULT_SENDER, receiver: str = "any") -> List[ScpMessage]:
    """Sends `text` to the module at `endpoint` ("HOST:PORT" or "tcp:HOST:PORT") and
    returns the SCP messages that come back on the connection within `wait` seconds
    (all of them, or the first `count`). RDB messages on the connection are not
    answers and are skipped. ConnectionRefusedError when nobody listens there;
    ValueError when the module's stream is malformed; Ctrl-C interrupts the wait."""
    from .net import Source

    answers: List[ScpMessage] = []
    with Source(_tcp_endpoint(endpoint)) as conn:
        conn.send(message(text, sender, receiver))
        deadline = time.monotonic() + max(0.0, wait)
        while count is None or len(answers) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            try:
                received = conn.receive(left)
            except EOFError:
                break
            for r in received:
                if isinstance(r.message, ScpMessage):
                    answers.append(r.message)
    return answers if count is None else answers[:count]
