#pragma once
// Internal: the field descriptions of the RDB element records and the one printer
// that turns a description into the readable form, a CSV line or the CSV column names.
// Not installed.

#include <cstdint>

#include "RdbTables.hh"

namespace Framework {
namespace rdb {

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
