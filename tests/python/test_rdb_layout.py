"""Every dtype against the C++ layout: the oracle, compiled from the protocol header,
prints offsetof and sizeof of every member the field tables name."""

import os
import re
import subprocess

import numpy as np
import pytest

from conftest import native_env
from sorvek import rdb


def oracle():
    out = subprocess.run([os.environ["SORVEK_PYTHON_LAYOUT_ORACLE"]], check=True, capture_output=True,
                         text=True, env=native_env()).stdout
    sizes, members = {}, {}
    for line in out.splitlines():
        parts = line.split()
        if parts[1] in ("sizeof", "sizeof-base"):
            sizes[(parts[0], parts[1])] = int(parts[2])
        else:
            members[(parts[0], parts[1])] = (int(parts[2]), int(parts[3]))
    return sizes, members


SIZES, MEMBERS = oracle()


def locate(dt: np.dtype, member: str):
    """Offset and size of a member path ("base.pos", "ext.forceTireWheelXYZ[1]") in `dt`."""
    offset = 0
    for part in member.split("."):
        m = re.match(r"^(\w+)(?:\[(\d+)\])?$", part)
        name, index = m.group(1), m.group(2)
        sub, off = dt.fields[name][:2]
        offset += off
        if index is not None:
            base = sub.base
            offset += int(index) * base.itemsize
            sub = base
        dt = sub
    return offset, dt.itemsize


def test_every_record_of_the_tables_is_in_the_oracle():
    assert set(rdb.record_names()) == {name for name, kind in SIZES if kind == "sizeof"}
    assert len(MEMBERS) > 200


@pytest.mark.parametrize("record", rdb.record_names())
def test_the_dtype_of_every_record_has_the_layout_of_the_c_type(record):
    info = rdb.record_info(record)
    extended = rdb.record_dtype(record, True)
    base = rdb.record_dtype(record, False)
    assert extended.itemsize == SIZES[(record, "sizeof")] == info["extended_size"]
    assert base.itemsize == SIZES.get((record, "sizeof-base"), SIZES[(record, "sizeof")]) == info["size"]
    for (name, member), expected in MEMBERS.items():
        if name != record:
            continue
        assert locate(extended, member) == expected, member
        if not member.startswith("ext."):
            assert locate(base, member) == expected, member
        else:
            assert "ext" not in base.names


def test_validity_bits_read_their_flags_word():
    ctrl = rdb.zeros(26, 1)  # RDB_PKG_ID_DRIVER_CTRL
    ctrl["validityFlags"] = 0x5
    assert ctrl.dtype.fields["validityFlags"][1] == MEMBERS[("RDB_DRIVER_CTRL_t", "validityFlags")][0]


@pytest.mark.parametrize("pkg_id", list(range(3, 47)) + [10000, 10001])
def test_every_package_with_a_record_has_a_dtype_of_its_element_size(pkg_id):
    if rdb.package_record(pkg_id) is None:
        pytest.skip("package %d has no record" % pkg_id)
    assert rdb.dtype(pkg_id).itemsize == rdb.package_size(pkg_id)
    assert rdb.dtype(pkg_id, True).itemsize == rdb.package_size(pkg_id, True)


def test_packages_without_a_record_have_no_dtype():
    for pkg_id in (1, 2, 10005, 47):
        assert rdb.package_record(pkg_id) is None
        with pytest.raises(ValueError, match="no record"):
            rdb.dtype(pkg_id)


def test_an_element_size_below_the_record_is_refused():
    with pytest.raises(ValueError, match="smaller than the 112 bytes"):
        rdb.dtype(9, False, 100)
