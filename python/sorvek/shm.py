"""RDB shared memory: a reader and a writer over the library's RDBShmReader and
RDBHandler::shmWriteMsg, with the buffer protocol's failure reasons as exceptions:
FileNotFoundError (no segment), FileExistsError (key in use), TimeoutError (no buffer
ready or free in time), ValueError (malformed message, damaged layout, message larger
than a buffer)."""

from __future__ import annotations

from typing import Iterator, List, Optional, Union

from . import _sorvek
from .rdb import Message


class Reader:
    """Reads an existing segment with the release bits `mask` (the writer's mask for
    this reader). Each message is a checked copy (the writer may refill the buffer)."""

    def __init__(self, key: int, mask: int = 0x2, timeout: Optional[float] = None) -> None:
        self._reader = _sorvek.ShmReader(int(key), int(mask))
        self.timeout = timeout

    @property
    def key(self) -> int:
        """The segment's System V key."""
        return self._reader.key

    @property
    def mask(self) -> int:
        """This reader's release bits."""
        return self._reader.mask

    @property
    def size(self) -> int:
        """Bytes of the segment."""
        return self._reader.size

    def read(self, timeout: Optional[float] = 1.0) -> List[Message]:
        """The messages of the next ready buffer (None: waits without limit);
        TimeoutError when none is ready in time."""
        return [Message(b) for b in self._reader.read(-1.0 if timeout is None else float(timeout))]

    def __iter__(self) -> Iterator[Message]:
        """Messages until, with `timeout`, no buffer is ready for that long."""
        while True:
            try:
                got = self.read(self.timeout)
            except TimeoutError:
                return
            yield from got

    def close(self) -> None:
        """Clears this reader's bits in every buffer (so the writer does not wait for
        it) and detaches."""
        self._reader.close()

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


class Writer:
    """Creates segment `key` of `size` bytes with `buffers` (1 or 2) buffers and writes
    messages with the readers' `release_mask`; the segment is removed on close()."""

    def __init__(self, key: int, size: int = 1 << 20, buffers: int = 2, release_mask: int = 0x2) -> None:
        self._writer = _sorvek.ShmWriter(int(key), int(size), int(buffers), int(release_mask))

    @property
    def key(self) -> int:
        """The segment's System V key."""
        return self._writer.key

    @property
    def buffer_size(self) -> int:
        """Bytes of one buffer: the largest message that can be written."""
        return self._writer.buffer_size

    def write(self, message: Union[bytes, bytearray, memoryview, Message], timeout: float = 1.0) -> None:
        """Writes one RDB message into the next buffer once its readers have released it;
        TimeoutError when they have not within `timeout` seconds (None: no limit)."""
        data = message.view if isinstance(message, Message) else message
        self._writer.write(data, -1.0 if timeout is None else float(timeout))

    def close(self) -> None:
        """Marks the segment for removal and detaches."""
        self._writer.close()

    def __enter__(self) -> "Writer":
        return self

    def __exit__(self, *exc) -> None:
        self.close()
