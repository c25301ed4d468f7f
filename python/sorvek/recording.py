"""Recordings of the tools (``sorvek-record``, schema version 1): rows of messages with
their receive times and sources, and the object states of a whole recording as one
numpy array (or pandas DataFrame, when pandas is installed)."""

from __future__ import annotations

from typing import Any, Iterator, Tuple, Union

import numpy as np

from . import _sorvek
from .rdb import Message, PKG_ID_OBJECT_STATE, dtype as _rdb_dtype
from .scp import ScpMessage


class Row:
    """One recorded message: id (order of receipt), receive time, protocol, source and
    the message (rdb.Message or scp.ScpMessage)."""

    __slots__ = ("id", "recv_time", "protocol", "source", "message")

    def __init__(self, id: int, recv_time: float, protocol: str, source: str, data: bytes) -> None:
        self.id = id
        self.recv_time = recv_time
        self.protocol = protocol
        self.source = source
        self.message: Union[Message, ScpMessage] = Message(data) if protocol == "rdb" else ScpMessage.from_bytes(data)

    def __repr__(self) -> str:
        return "<Row %d %s %.6f %s: %r>" % (self.id, self.protocol, self.recv_time, self.source, self.message)


def state_dtype() -> np.dtype:
    """The dtype of a row of object_states(): recv_time, sim_time, frame, extended and
    the fields of RDB_OBJECT_STATE_t in extended form (zero ext for base-form states)."""
    layout = _sorvek.recording_state_layout()
    state = _rdb_dtype(PKG_ID_OBJECT_STATE, True)
    names = ["recv_time", "sim_time", "frame", "extended"] + list(state.names)
    formats = ["<f8", "<f8", "<u4", "?"] + [state.fields[n][0] for n in state.names]
    offsets = [layout["recv_time"], layout["sim_time"], layout["frame"], layout["extended"]] + [
        layout["state"] + state.fields[n][1] for n in state.names]
    return np.dtype({"names": names, "formats": formats, "offsets": offsets,
                     "itemsize": layout["state"] + state.itemsize})


class Recording:
    """A recording opened read-only. ValueError for a file that is not a recording of
    a known schema or holds a row that is not one whole message of its protocol;
    OSError for a file that cannot be opened."""

    def __init__(self, path: str) -> None:
        self.path = path
        self._file = _sorvek.RecordingFile(path)

    def summary(self) -> Tuple[int, float, float, int]:
        """(messages, first receive time, last receive time, largest message in bytes)."""
        return self._file.summary()

    def __len__(self) -> int:
        return self.summary()[0]

    def rows(self, from_time: float = 0.0) -> Iterator[Row]:
        """The rows in order of receipt, from those received at or after `from_time`."""
        self._file.start(float(from_time))
        while True:
            r = self._file.next()
            if r is None:
                return
            yield Row(*r)

    def __iter__(self) -> Iterator[Row]:
        return self.rows()

    def object_states(self) -> np.ndarray:
        """Every object state of every RDB message as one structured array (state_dtype()),
        in order of receipt."""
        raw = self._file.object_states()
        return raw.view(state_dtype())

    def object_states_frame(self) -> Any:
        """object_states() as a pandas DataFrame with one column per field ("base.pos.x");
        ImportError without pandas."""
        import pandas

        return pandas.DataFrame(flatten(self.object_states()))

    def close(self) -> None:
        """Closes the file."""
        self._file.close()

    def __enter__(self) -> "Recording":
        return self

    def __exit__(self, *exc) -> None:
        self.close()


def flatten(array: np.ndarray, prefix: str = "") -> dict:
    """The leaf fields of a structured array as {"a.b.c": column}, sub-arrays as
    "x[0]", ...; texts decoded."""
    out: dict = {}
    for name in array.dtype.names or ():
        column = array[name]
        key = prefix + name
        if column.dtype.names:
            out.update(flatten(column, key + "."))
        elif column.ndim > 1:
            for i in range(column.shape[1]):
                out["%s[%d]" % (key, i)] = column[:, i]
        elif column.dtype.kind == "S":
            out[key] = np.char.decode(column, "utf-8", "replace")
        else:
            out[key] = column
    return out


def object_states(path: str) -> np.ndarray:
    """The object states of the recording at `path` (see Recording.object_states)."""
    with Recording(path) as rec:
        return rec.object_states()
