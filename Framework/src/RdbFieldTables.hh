#pragma once
// Internal: the field descriptions of the RDB element records and the one printer
// that turns a description into the readable form, a CSV line or the CSV column names.
// Not installed.

#include <cstdint>

#include "RdbTables.hh"

namespace Framework {
namespace rdb {

// Storage of a field in the record.
enum class Storage : uint8_t
{
    U8,
    I8,
    U16,
    I16,
    U32,
    I32,
    F32,
    F64,
    Text,  ///< char[arg], printed up to its terminator or its size
    Bit,   ///< 0 or 1: bit mask `arg` of the uint32 at the offset
    NA,    ///< the constant column value "n/a"
    Nested ///< the record Rec(arg) at the offset
};

// How a value is shown. Auto: integers "%d", floating-point values "%.3f".
enum class Style : uint8_t
{
    Auto,
    DecPlus, ///< readable "%d", CSV "%+23d"
    Hex,     ///< readable "0x%x", CSV "%#23x"
    F4,
    F6,
    Ms,       ///< seconds shown as "%.3fms" (CSV keeps the seconds)
    Category, ///< readable: object category name; CSV: the number
    ObjType,  ///< readable: object type name; CSV: the number
    CoordType ///< readable: co-ordinate type name; CSV: the number
};

// One field of a record and the forms it appears in:
//  - csv non-null: a CSV column of that name (for Nested: the inner record's columns);
//  - label non-null: starts a readable line "label = value" (for Nested: the line that
//    names the nested record, which follows at indentation + 4);
//  - join non-null: the value continues the previous readable line after this text;
//  - label and join null: not shown in the readable form.
struct Field
{
    const char* csv;
    const char* label;
    const char* join;
    const char* member; ///< the member in the record type ("base.id"); null for "n/a"
    uint16_t off;
    Storage type;
    Style style;
    uint32_t arg;
    bool ext; ///< only in extended form
};

/// The fields of one record's description, in the order they are printed.
struct FieldList
{
    const Field* fields;
    uint8_t count;
};
/// The description of `rec` (empty for Rec::None and out-of-range values).
FieldList fieldsOf(Rec rec);

enum class Mode : uint8_t
{
    Readable, ///< one field per line, indented, "label = value"
    Csv,      ///< fixed-width values, each followed by a comma
    Header    ///< the column names of the CSV form
};

/// Prints the record `rec` whose bytes start at `p` (any alignment). `avail` bytes are
/// readable from `p` (at least the record size in the form `ext` names); variable data
/// behind the record is printed only as far as it lies within them.
void printRecord(Rec rec, const unsigned char* p, uint64_t avail, bool ext, unsigned int ident, Mode mode);

/// `height` rows of `width` 32-bit values from `p` (any alignment) as "%5d", one line per row.
void printMatrixRows(const unsigned char* p, unsigned int width, unsigned int height);

} // namespace rdb
} // namespace Framework
