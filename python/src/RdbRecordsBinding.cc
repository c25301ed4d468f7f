// The library's field tables of the RDB records, handed to the Python side, which
// derives every numpy dtype from them (sorvek/_dtypes.py): the dtypes cannot drift
// from the protocol header because the tables are derived from its types.

#include "Bindings.hh"
#include "RdbBinding.hh"

#include "RdbFields.hh"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace SorvekPython {

namespace {

// The numeric names are numpy type codes, kind letter and byte count, without a byte order: UInt16
// becomes "u2", Float64 "f8". "text", "bit" and "record" are no such codes, so the Python side has
// to handle them separately, with the count, bit mask or record name of the field.
const char* storageName(Framework::RdbStorage s)
{
    switch (s) {
    case Framework::RdbStorage::UInt8:
        return "u1";
    case Framework::RdbStorage::Int8:
        return "i1";
    case Framework::RdbStorage::UInt16:
        return "u2";
    case Framework::RdbStorage::Int16:
        return "i2";
    case Framework::RdbStorage::UInt32:
        return "u4";
    case Framework::RdbStorage::Int32:
        return "i4";
    case Framework::RdbStorage::Float32:
        return "f4";
    case Framework::RdbStorage::Float64:
        return "f8";
    case Framework::RdbStorage::Text:
        return "text";
    case Framework::RdbStorage::Bit:
        return "bit";
    case Framework::RdbStorage::Record:
        return "record";
    }
    // Reached only by a value outside the cases above. The switch has no default, so compilers can
    // warn when a new storage kind is not handled.
    return "unknown";
}

// Flattens one table entry into plain Python values, keeping the fields in table order.
py::dict recordDict(const Framework::RdbRecordInfo& rec)
{
    py::list fields;
    for (size_t i = 0; i < rec.fieldCount; ++i) {
        const Framework::RdbFieldInfo& f = rec.fields[i];
        py::dict d;
        d["name"] = f.name;
        d["member"] = f.member;
        d["offset"] = f.offset;
        d["storage"] = storageName(f.storage);
        d["count"] = f.count;
        d["bit_mask"] = f.bitMask;
        // A nested record is given by name only, to be looked up in the list of rdb_records; other
        // fields get None. Both branches are wrapped as py::object because the conditional needs
        // one common type.
        d["record"] = f.record ? py::object(py::str(f.record->name)) : py::object(py::none());
        d["extended_only"] = f.extendedOnly;
        d["csv_column"] = f.csvColumn;
        fields.append(d);
    }
    py::dict d;
    d["name"] = rec.name;
    d["size"] = rec.size;
    d["extended_size"] = rec.extendedSize;
    d["fields"] = fields;
    return d;
}

} // namespace

void bindRdbRecords(py::module_& m)
{
    m.def(
        "rdb_records",
        []() {
            py::list out;
            // Null entries are skipped, so the list can be shorter than rdbRecordCount.
            for (size_t i = 0; i < Framework::rdbRecordCount(); ++i)
                if (const Framework::RdbRecordInfo* rec = Framework::rdbRecordAt(i))
                    out.append(recordDict(*rec));
            return out;
        },
        "Every record of the library's field tables as a dict: name, size, extended_size and fields "
        "(name, member, offset, storage, count, bit_mask, record, extended_only, csv_column).");
    m.def(
        "rdb_record_of_package",
        [](unsigned int pkgId) -> py::object {
            // The name returned here is the "name" key of the dicts from rdb_records.
            const Framework::RdbRecordInfo* rec = Framework::rdbRecordOfPackage(pkgId);
            return rec ? py::object(py::str(rec->name)) : py::object(py::none());
        },
        py::arg("pkg_id"), "The record name of the package's elements, None for packages without one.");
}

} // namespace SorvekPython
