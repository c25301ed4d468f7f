#pragma once
// The values of RDB element records as the library's field tables (RdbFields.hh) name
// them: a message as one JSON object, and object states as rows of named columns.

#include "RdbEntries.hh"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Framework {
struct RdbFieldInfo;
struct RdbRecordInfo;
} // namespace Framework

namespace SorvekTools {

/// An RDB message that checkFrame accepted as one line of JSON: its header, when and
/// where it was received, and every entry with its elements, each element an object
/// of its record's fields (nested records as nested objects; fields of the extended
/// form only in extended elements). Values that JSON cannot hold (NaN, infinities)
/// are null.
std::string rdbMessageJson(const uint8_t* data, size_t size, double recvTime, const std::string& source);

/// One column of a record flattened: a field of a nested record is named after the
/// nesting field and its own name ("pos.x").
struct RdbColumn
{
    std::string name;
    const Framework::RdbFieldInfo* field = nullptr;
    uint32_t offset = 0; ///< from the start of the element
    bool extendedOnly = false;
};

/// The columns of `record` with names unique among them.
std::vector<RdbColumn> rdbColumns(const Framework::RdbRecordInfo& record);

/// The value of `column` in one element as CSV text (quoted where it must be); empty
/// when the element does not hold it (a field of the extended form in a base element).
std::string rdbCsvValue(const RdbColumn& column, const uint8_t* element, size_t elementSize, bool extended);

/// Whether the elements of an entry are in the record's extended form.
bool rdbExtendedElements(const RdbEntry& entry, const Framework::RdbRecordInfo& record);

} // namespace SorvekTools
