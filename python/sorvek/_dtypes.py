"""numpy dtypes of the RDB records, derived from the library's field tables.

Every field the tables list becomes a field of the dtype under its name in the
protocol header: members of ``base`` and ``ext`` become nested fields ``base`` and
``ext``, nested records nested dtypes, ``x[0]``, ``x[1]``, ... one sub-array field
``x``, and validity bits their flags word. The offsets are the tables' offsets, so a
dtype lies over the record's bytes exactly as the C type does.
"""

from __future__ import annotations

import functools
import re
from typing import Any, Dict, List, Optional, Tuple

import numpy as np

from . import _sorvek

_SCALARS = {"u1": "<u1", "i1": "<i1", "u2": "<u2", "i2": "<i2", "u4": "<u4", "i4": "<i4",
            "f4": "<f4", "f8": "<f8", "bit": "<u4"}
_INDEXED = re.compile(r"^(?P<name>[A-Za-z_]\w*)\[(?P<index>\d+)\]$")


@functools.lru_cache(maxsize=None)
def _tables() -> Dict[str, Dict[str, Any]]:
    return {rec["name"]: rec for rec in _sorvek.rdb_records()}


def record_names() -> List[str]:
    """The names of every record in the library's field tables."""
    return list(_tables())


def record_info(name: str) -> Dict[str, Any]:
    """The table of one record (name, size, extended_size, fields); KeyError if unknown."""
    return _tables()[name]


def _leaf_format(field: Dict[str, Any]) -> Any:
    storage = field["storage"]
    if storage == "record":
        return record_dtype(field["record"], False)
    if storage == "text":
        return np.dtype("S%d" % field["count"])
    return np.dtype(_SCALARS[storage])


def _to_dtype(node: Dict[str, Any]) -> Tuple[np.dtype, int]:
    """The dtype of a tree node and its offset in the record."""
    names: List[str] = []
    formats: List[Any] = []
    offsets: List[int] = []
    for name, child in node.items():
        if isinstance(child, dict):
            fmt, off = _to_dtype(child)
        else:
            fmt, off = child
        names.append(name)
        formats.append(fmt)
        offsets.append(off)
    start = min(offsets)
    order = sorted(range(len(names)), key=lambda i: offsets[i])
    end = max(offsets[i] + np.dtype(formats[i]).itemsize for i in order)
    dt = np.dtype({"names": [names[i] for i in order], "formats": [formats[i] for i in order],
                   "offsets": [offsets[i] - start for i in order], "itemsize": end - start})
    return dt, start


def _group_arrays(leaves: Dict[str, Any]) -> Dict[str, Any]:
    """Turns complete, evenly spaced x[0..n-1] of one type into one sub-array field x."""
    groups: Dict[str, List[Tuple[int, str]]] = {}
    for key in leaves:
        if isinstance(leaves[key], tuple):
            m = _INDEXED.match(key)
            if m:
                groups.setdefault(m.group("name"), []).append((int(m.group("index")), key))
    for name, items in groups.items():
        items.sort()
        fmts = [np.dtype(leaves[k][0]) for _, k in items]
        offs = [leaves[k][1] for _, k in items]
        size = fmts[0].itemsize
        regular = ([i for i, _ in items] == list(range(len(items))) and name not in leaves and
                   all(f == fmts[0] for f in fmts) and
                   all(offs[i] == offs[0] + i * size for i in range(len(offs))))
        if regular:
            first = items[0][1]
            replaced: Dict[str, Any] = {}
            for key, value in leaves.items():
                if key == first:
                    replaced[name] = ((fmts[0], (len(items),)), offs[0])
                elif not any(key == k for _, k in items):
                    replaced[key] = value
            leaves.clear()
            leaves.update(replaced)
    for value in leaves.values():
        if isinstance(value, dict):
            _group_arrays(value)
    return leaves


@functools.lru_cache(maxsize=None)
def record_dtype(name: str, extended: bool = False, itemsize: Optional[int] = None) -> np.dtype:
    """The dtype of record `name` in base or extended form, `itemsize` bytes per element
    (default: the record's size in that form; more for elements with data behind the
    record)."""
    rec = _tables()[name]
    size = rec["extended_size"] if extended else rec["size"]
    tree: Dict[str, Any] = {}
    for field in rec["fields"]:
        if field["extended_only"] and not extended:
            continue
        path = field["member"].split(".")
        node = tree
        for part in path[:-1]:
            node = node.setdefault(part, {})
        if path[-1] in node:  # a flags word named by several validity bits
            continue
        node[path[-1]] = (_leaf_format(field), field["offset"])
    _group_arrays(tree)
    dt, start = _to_dtype(tree)
    if start != 0:
        dt = np.dtype({"names": list(dt.names), "formats": [dt.fields[n][0] for n in dt.names],
                       "offsets": [dt.fields[n][1] + start for n in dt.names],
                       "itemsize": dt.itemsize + start})
    full = size if itemsize is None else itemsize
    if full < size:
        raise ValueError("elements of %d bytes are smaller than the %d bytes of %s" % (full, size, name))
    return np.dtype({"names": list(dt.names), "formats": [dt.fields[n][0] for n in dt.names],
                     "offsets": [dt.fields[n][1] for n in dt.names], "itemsize": full})


def package_record(pkg_id: int) -> Optional[str]:
    """The record name of the elements of package `pkg_id`, None if they have none."""
    return _sorvek.rdb_record_of_package(pkg_id)
