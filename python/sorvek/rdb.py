"""RDB messages: parse any bytes-like object without copying, compose from numpy arrays.

>>> msg = sorvek.rdb.Message(data)            # checks the whole message once
>>> states = msg.array(sorvek.rdb.PKG_ID_OBJECT_STATE)
>>> states["base"]["pos"]["x"]                 # a view into `data`

Malformed bytes raise ValueError with the reason; nothing behind the check reads
beyond the sizes the message declares.
"""

from __future__ import annotations

from typing import Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _dtypes, _sorvek

PKG_ID_START_OF_FRAME = 1
PKG_ID_END_OF_FRAME = 2
PKG_ID_OBJECT_STATE = 9
PKG_FLAG_EXTENDED = 0x0001

BytesLike = Union[bytes, bytearray, memoryview, np.ndarray]

record_names = _dtypes.record_names
record_info = _dtypes.record_info
record_dtype = _dtypes.record_dtype
package_record = _dtypes.package_record


def package_name(pkg_id: int) -> str:
    """The name of package `pkg_id` as the library's texts name it ("unknown" if none)."""
    return _sorvek.rdb_pkg_name(pkg_id)


def package_size(pkg_id: int, extended: bool = False) -> int:
    """Element size of the package's record in base or extended form; 0 if it has none."""
    return _sorvek.rdb_pkg_size(pkg_id, extended)


def has_extended_form(pkg_id: int) -> bool:
    """Whether the package's record has an extended form of another size."""
    return package_size(pkg_id, True) != package_size(pkg_id, False)


def dtype(pkg_id: int, extended: bool = False, element_size: Optional[int] = None) -> np.dtype:
    """The numpy dtype of one element of package `pkg_id` (base or extended form);
    `element_size` makes room for data that follows the record in each element.
    ValueError for packages whose elements have no record."""
    name = package_record(pkg_id)
    if name is None:
        raise ValueError("the elements of package %d (%s) have no record" % (pkg_id, package_name(pkg_id)))
    return record_dtype(name, extended, element_size)


def zeros(pkg_id: int, count: int, extended: bool = False, element_size: Optional[int] = None) -> np.ndarray:
    """`count` zeroed elements of package `pkg_id`, ready to fill and compose."""
    return np.zeros(count, dtype=dtype(pkg_id, extended, element_size))


class Entry:
    """One entry of a message: a header and `count` elements of one package."""

    __slots__ = ("message", "offset", "header_size", "data_size", "element_size", "pkg_id", "flags")

    def __init__(self, message: "Message", offset: int, header_size: int, data_size: int,
                 element_size: int, pkg_id: int, flags: int) -> None:
        self.message = message
        self.offset = offset
        self.header_size = header_size
        self.data_size = data_size
        self.element_size = element_size
        self.pkg_id = pkg_id
        self.flags = flags

    @property
    def name(self) -> str:
        """The package's name."""
        return package_name(self.pkg_id)

    @property
    def extended(self) -> bool:
        """Whether the elements are in extended form (flags bit 0)."""
        return bool(self.flags & PKG_FLAG_EXTENDED)

    @property
    def count(self) -> int:
        """Number of elements: data size / element size (0 for element size 0)."""
        return self.data_size // self.element_size if self.element_size else 0

    @property
    def data(self) -> memoryview:
        """The entry's data bytes (a view)."""
        start = self.offset + self.header_size
        return self.message.view[start:start + self.data_size]

    @property
    def array(self) -> np.ndarray:
        """The elements as a structured array over the message's bytes (writable when
        the message's buffer is). Packages without a record give a (count, element
        size) array of bytes."""
        start = self.offset + self.header_size
        name = package_record(self.pkg_id)
        if name is None:
            raw = np.frombuffer(self.message.buffer, dtype=np.uint8, count=self.count * self.element_size,
                                offset=start)
            return raw.reshape(self.count, self.element_size)
        dt = record_dtype(name, self.extended, self.element_size or None)
        return np.frombuffer(self.message.buffer, dtype=dt, count=self.count, offset=start)

    def trailing(self, index: int) -> memoryview:
        """The bytes behind the record in element `index` (image pixels, points, ...)."""
        if not 0 <= index < self.count:
            raise IndexError("element %d of %d" % (index, self.count))
        record = package_size(self.pkg_id, self.extended)
        start = self.offset + self.header_size + index * self.element_size
        return self.message.view[start + record:start + self.element_size]

    def __repr__(self) -> str:
        return "<Entry %s: %d x %d bytes%s>" % (self.name, self.count, self.element_size,
                                                ", extended" if self.extended else "")


class Message:
    """One RDB message in a bytes-like object, checked once and never copied: the
    header's fields, the entries and each entry's elements as numpy views.

    ValueError (with the reason) when the bytes are not exactly one whole message, an
    entry does not fit into it or its elements are smaller than its package's record.
    """

    __slots__ = ("buffer", "view", "magic", "version", "header_size", "data_size", "frame", "sim_time",
                 "entries")

    def __init__(self, buffer: BytesLike) -> None:
        view = memoryview(buffer)
        if view.ndim != 1 or view.itemsize != 1:
            view = view.cast("B")
        (self.magic, self.version, self.header_size, self.data_size, self.frame, self.sim_time,
         entries) = _sorvek.rdb_walk(view)
        self.buffer = buffer
        self.view = view
        self.entries: List[Entry] = [Entry(self, *e) for e in entries]

    @property
    def size(self) -> int:
        """headerSize + dataSize: the bytes of the message."""
        return self.header_size + self.data_size

    def __len__(self) -> int:
        return self.size

    def __iter__(self) -> Iterator[Entry]:
        return iter(self.entries)

    def __bytes__(self) -> bytes:
        return bytes(self.view)

    def entry(self, pkg_id: int, extended: Optional[bool] = None) -> Optional[Entry]:
        """The first entry of package `pkg_id` (in the given form, or either); None."""
        for e in self.entries:
            if e.pkg_id == pkg_id and (extended is None or e.extended == extended):
                return e
        return None

    def array(self, pkg_id: int, extended: Optional[bool] = None) -> np.ndarray:
        """The elements of the first entry of package `pkg_id` as a view; an empty array
        of the package's dtype when there is none."""
        e = self.entry(pkg_id, extended)
        if e is not None:
            return e.array
        return np.zeros(0, dtype=dtype(pkg_id, bool(extended)))

    def __repr__(self) -> str:
        return "<Message frame %d, simTime %.3f, %d bytes, %d entries>" % (
            self.frame, self.sim_time, self.size, len(self.entries))


Part = Union[Tuple[int, np.ndarray], Tuple[int, np.ndarray, bool]]


def compose(parts: Sequence[Part], sim_time: float = 0.0, frame: int = 0,
            frame_delimiters: bool = True) -> Message:
    """A new message of the given elements, composed by the library's RDBHandler: each
    part is (package id, array) or (package id, array, extended). The arrays have the
    package's dtype (an element size above the record's carries data behind it), or are
    (count, element size) arrays of bytes for packages without a record; a structured
    array of another dtype is refused (ValueError), as the bytes would be misread. Consecutive
    parts of one package and element size merge into one entry; start and end of frame
    come around them as the handler adds them (`frame_delimiters`). The form is extended
    when the array's dtype has an ``ext`` field, unless given."""
    prepared = []
    for part in parts:
        pkg_id, array = int(part[0]), np.asarray(part[1])
        if array.dtype.names is not None or array.dtype.kind == "V":
            count, itemsize = array.size, array.dtype.itemsize
            extended = part[2] if len(part) > 2 else "ext" in (array.dtype.names or ())
            record = package_record(pkg_id)
            if array.dtype.names is not None and record is not None and \
                    itemsize >= package_size(pkg_id, bool(extended)) and \
                    array.dtype != record_dtype(record, bool(extended), itemsize):
                raise ValueError("the elements for package %d (%s) are not of its dtype (%s%s)" % (
                    pkg_id, package_name(pkg_id), record, " in extended form" if extended else ""))
        elif array.ndim == 2 and array.dtype == np.uint8:
            count, itemsize = array.shape[0], array.shape[1]
            extended = part[2] if len(part) > 2 else False
        else:
            raise ValueError("the elements of package %d are neither a structured array nor a (count, "
                             "element size) array of bytes" % pkg_id)
        data = np.ascontiguousarray(array)
        prepared.append((pkg_id, memoryview(data.reshape(-1).view(np.uint8)), count, itemsize, bool(extended)))
    return Message(_sorvek.rdb_compose(prepared, float(sim_time), int(frame), bool(frame_delimiters)))


def messages(buffer: BytesLike) -> Iterator[Message]:
    """The messages laid end to end in `buffer` (a shared-memory buffer's contents or a
    file of messages), each a view; ValueError when the bytes do not split into whole
    messages or one of them is malformed."""
    view = memoryview(buffer)
    if view.ndim != 1 or view.itemsize != 1:
        view = view.cast("B")
    for offset, size in _sorvek.rdb_split(view):
        yield Message(view[offset:offset + size])
