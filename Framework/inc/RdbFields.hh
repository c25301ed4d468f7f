#pragma once
/// The field tables of the RDB element records: for every record the RDB handler
/// prints (by package id, and the records nested in others) its name, its sizes and
/// its fields with their names, offsets and storage. They are the tables the handler's
/// dump itself prints from, so a tool, binding or bridge that takes its field lists
/// from here lists the same fields, under the same names, as the CSV form of the dump.
///
/// The tables are built once, on first use, and stay valid (and unchanged) for the
/// life of the process; every pointer returned may be kept.

#include <cstddef>
#include <cstdint>

#include "SorvekExport.hh"

namespace Framework {

/// How a field is stored in its record (all values in host byte order, packed, at any
/// alignment).
enum class RdbStorage : uint8_t
{
    UInt8,
    Int8,
    UInt16,
    Int16,
    UInt32,
    Int32,
    Float32,
    Float64,
    Text,  ///< char[count], up to its terminator or its size
    Bit,   ///< 0 or 1: the bit `bitMask` of the uint32 at the offset (a validity flag)
    Record ///< the nested record `record` at the offset
};

struct RdbRecordInfo;

/// One field of a record. Each member of the record type that the dump prints appears
/// once, in the order the dump prints them.
struct SORVEK_API RdbFieldInfo
{
    /// The column name in the CSV form; for a field that the CSV form leaves out
    /// (`csvColumn` false) and for a nested record, the label of the readable form.
    const char* name;
    /// The member in the record type of the protocol header, as written in C:
    /// "id", "base.pos", "ext.forceTireWheelXYZ[0]". Bit fields name their flags word.
    const char* member;
    uint32_t offset; ///< bytes from the start of the record
    RdbStorage storage;
    uint32_t count;              ///< characters of a Text (its array size); 1 otherwise
    uint32_t bitMask;            ///< for Bit: the bit in the flags word; 0 otherwise
    const RdbRecordInfo* record; ///< for Record: the nested record; null otherwise
    bool extendedOnly;           ///< present only in the extended form of the record
    bool csvColumn;              ///< a column of the CSV form (a Record: its fields are)
};

/// One record type.
struct SORVEK_API RdbRecordInfo
{
    const char* name;      ///< the record type's name, e.g. "RDB_OBJECT_STATE_t"
    uint32_t size;         ///< bytes of one element in base form
    uint32_t extendedSize; ///< bytes in extended form; == size for records without one
    const RdbFieldInfo* fields;
    size_t fieldCount;
};

/// Bytes the field `f` takes in its record: its storage's size, a Text's characters,
/// a nested record's base size; a Bit field names its whole flags word (4 bytes).
inline uint32_t rdbFieldSize(const RdbFieldInfo& f)
{
    switch (f.storage) {
    case RdbStorage::UInt8:
    case RdbStorage::Int8:
        return 1;
    case RdbStorage::UInt16:
    case RdbStorage::Int16:
        return 2;
    case RdbStorage::UInt32:
    case RdbStorage::Int32:
    case RdbStorage::Float32:
    case RdbStorage::Bit:
        return 4;
    case RdbStorage::Float64:
        return 8;
    case RdbStorage::Text:
        return f.count;
    case RdbStorage::Record:
        return f.record ? f.record->size : 0;
    }
    return 0;
}

/// The record of one element of the package `pkgId`; null for ids whose elements have
/// no record (start and end of frame, uninterpreted custom packages) and unknown ids.
SORVEK_API const RdbRecordInfo* rdbRecordOfPackage(unsigned int pkgId);
/// Number of records in the tables (every record of a package and every nested one).
SORVEK_API size_t rdbRecordCount();
/// Record `index` (0 .. rdbRecordCount() - 1), null beyond.
SORVEK_API const RdbRecordInfo* rdbRecordAt(size_t index);
/// The record of that type name ("RDB_COORD_t"), null if there is none.
SORVEK_API const RdbRecordInfo* rdbRecordNamed(const char* name);

} // namespace Framework
