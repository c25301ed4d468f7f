/*
 * Turns the raw bytes of RDB elements into JSON or CSV text, guided by field tables instead of
 * code for each record type. For JSON, rdbMessageJson walks the entries and appendJsonRecord
 * descends into nested records. For CSV, rdbColumns flattens a record once into columns with
 * absolute offsets, and rdbCsvValue then reads one column from one element. Callers of rdbCsvValue
 * pass in the form of the element, which rdbExtendedElements determines for an entry.
 */
#include "RdbRecords.hh"

#include "ByteFields.hh"
#include "JsonText.hh"
#include "RDBHandler.hh"
#include "RdbFields.hh"
#include "qzRDBIcd.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace SorvekTools {

namespace {

using Framework::RdbFieldInfo;
using Framework::RdbRecordInfo;
using Framework::RdbStorage;

// Copies the value out because a field may sit at any byte offset in the message, where reading
// through a cast pointer could be misaligned.
template <typename T> T load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

/// A floating-point value with the digits that give it back exactly, and always with
/// a point or an exponent, so that readers take it as a floating-point number.
std::string number(double v, int digits)
{
    char buf[40];
    std::snprintf(buf, sizeof(buf), "%.*g", digits, v);
    std::string s = buf;
    // 5 prints as "5" and becomes "5.0", while "1e+20" stays as it is. NaN and infinities get no
    // suffix.
    if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

/// A scalar field as text: numbers as C writes them ("nan", "inf" for the values JSON
/// lacks, which the caller replaces), a Bit as 0 or 1. Not for Text or Record.
std::string scalarText(const RdbFieldInfo& f, const uint8_t* p, bool& finite)
{
    finite = true;
    switch (f.storage) {
    case RdbStorage::UInt8:
        return std::to_string(load<uint8_t>(p));
    case RdbStorage::Int8:
        return std::to_string(load<int8_t>(p));
    case RdbStorage::UInt16:
        return std::to_string(load<uint16_t>(p));
    case RdbStorage::Int16:
        return std::to_string(load<int16_t>(p));
    case RdbStorage::UInt32:
        return std::to_string(load<uint32_t>(p));
    case RdbStorage::Int32:
        return std::to_string(load<int32_t>(p));
    case RdbStorage::Float32: {
        const float v = load<float>(p);
        finite = std::isfinite(v);
        return number(v, 9);
    }
    case RdbStorage::Float64: {
        const double v = load<double>(p);
        finite = std::isfinite(v);
        return number(v, 17);
    }
    case RdbStorage::Bit:
        // A bit field is read as the whole 32-bit word at its offset, and the mask picks the bit.
        return (load<uint32_t>(p) & f.bitMask) ? "1" : "0";
    case RdbStorage::Text:
    case RdbStorage::Record:
        break;
    }
    return "";
}

// The text ends at the first NUL or after f.count bytes, so a field filled to its end needs no
// terminator.
std::string textOf(const RdbFieldInfo& f, const uint8_t* p)
{
    const char* c = reinterpret_cast<const char*>(p);
    return std::string(c, strnlen(c, f.count));
}

/// Whether a field is there in an element of `avail` bytes (and its form).
bool present(const RdbFieldInfo& f, uint32_t offset, size_t avail, bool extended)
{
    // A field counts only when it fits completely: offset 44 and size 8 need 52 bytes, so an
    // element of 48 does not hold it. The 64-bit sum cannot wrap.
    return (extended || !f.extendedOnly) && uint64_t(offset) + Framework::rdbFieldSize(f) <= avail;
}

// Appends one record as a JSON object, calling itself for nested records with the bytes left from
// the nested offset on. That subtraction cannot go below zero, because present has already found
// the nested record within avail.
void appendJsonRecord(std::string& out, const RdbRecordInfo& rec, const uint8_t* p, size_t avail,
                      bool extended)
{
    out += '{';
    std::set<std::string> used;
    bool first = true;
    for (size_t i = 0; i < rec.fieldCount; ++i) {
        const RdbFieldInfo& f = rec.fields[i];
        if (!present(f, f.offset, avail, extended))
            continue;
        std::string key = f.name;
        // Keys within one object must differ: a second field "x" becomes "x_2", a third "x_3". The
        // loop also steps past a suffixed name that is already taken.
        for (int n = 2; !used.insert(key).second; ++n)
            key = std::string(f.name) + "_" + std::to_string(n);
        if (!first)
            out += ',';
        first = false;
        appendJsonString(out, key);
        out += ':';
        if (f.storage == RdbStorage::Record && f.record) {
            appendJsonRecord(out, *f.record, p + f.offset, avail - f.offset, extended);
        } else if (f.storage == RdbStorage::Text) {
            appendJsonString(out, textOf(f, p + f.offset));
        } else if (f.storage == RdbStorage::Bit) {
            out += (load<uint32_t>(p + f.offset) & f.bitMask) ? "true" : "false";
        } else {
            bool finite = true;
            const std::string v = scalarText(f, p + f.offset, finite);
            out += finite ? v : "null";
        }
    }
    out += '}';
}

// Goes depth first, so columns keep the order of the field table. Offsets add up on the way down:
// a record at 16 with an inner field at 8 gives column offset 24. A field inside an extended-only
// record is extended-only too, even if its own entry does not say so.
void flatten(const RdbRecordInfo& rec, const std::string& prefix, uint32_t base, bool extendedOnly,
             std::vector<RdbColumn>& out)
{
    for (size_t i = 0; i < rec.fieldCount; ++i) {
        const RdbFieldInfo& f = rec.fields[i];
        const std::string name = prefix + f.name;
        if (f.storage == RdbStorage::Record && f.record) {
            flatten(*f.record, name + ".", base + f.offset, extendedOnly || f.extendedOnly, out);
            continue;
        }
        RdbColumn c;
        c.name = name;
        // Points into the field table without copying it, so the table must outlive the columns.
        c.field = &f;
        c.offset = base + f.offset;
        c.extendedOnly = extendedOnly || f.extendedOnly;
        out.push_back(c);
    }
}

std::string csvQuoted(const std::string& s)
{
    // Only text with a comma, quote or line break is quoted, and inner quotes are doubled: a"b
    // becomes "a""b".
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

} // namespace

// Needs both the flag and enough bytes: an entry flagged as extended but with elements shorter
// than extendedSize is read in its base form.
bool rdbExtendedElements(const RdbEntry& entry, const RdbRecordInfo& record)
{
    return (entry.flags & RDB_PKG_FLAG_EXTENDED) != 0 && entry.elementSize >= record.extendedSize;
}

std::string rdbMessageJson(const uint8_t* data, size_t size, double recvTime, const std::string& source)
{
    RDB_MSG_HDR_t hdr;
    std::memcpy(&hdr, data, sizeof(hdr));
    std::string out = "{\"frame\":" + std::to_string(hdr.frameNo) + ",\"simTime\":";
    out += std::isfinite(hdr.simTime) ? number(hdr.simTime, 17) : "null";
    out += ",\"version\":" + std::to_string(hdr.version) + ",\"recvTime\":" + number(recvTime, 17) +
           ",\"source\":";
    appendJsonString(out, source);
    out += ",\"entries\":[";
    bool firstEntry = true;
    forEachRdbEntry(data, size, [&](const RdbEntry& e) {
        if (!firstEntry)
            out += ',';
        firstEntry = false;
        out += "{\"pkgId\":" + std::to_string(e.pkgId) + ",\"package\":";
        appendJsonString(out, Framework::RDBHandler::pkgId2string(e.pkgId));
        out += ",\"flags\":" + std::to_string(e.flags) + ",\"elementSize\":" + std::to_string(e.elementSize);
        const RdbRecordInfo* rec = Framework::rdbRecordOfPackage(e.pkgId);
        // A trailing partial element is dropped: dataSize 100 with elementSize 48 gives 2
        // elements. An elementSize of 0 gives none and avoids a division by zero.
        const uint32_t count = e.elementSize ? e.dataSize / e.elementSize : 0;
        out += ",\"elementCount\":" + std::to_string(count) + ",\"elements\":[";
        // A package without a field table still appears with its id, flags and count, but with an
        // empty elements array.
        if (rec) {
            const bool extended = rdbExtendedElements(e, *rec);
            const uint8_t* elements = data + e.offset + e.headerSize;
            for (uint32_t i = 0; i < count; ++i) {
                if (i > 0)
                    out += ',';
                appendJsonRecord(out, *rec, elements + uint64_t(i) * e.elementSize, e.elementSize, extended);
            }
        }
        out += "]}";
    });
    out += "]}";
    return out;
}

std::vector<RdbColumn> rdbColumns(const RdbRecordInfo& record)
{
    std::vector<RdbColumn> columns;
    flatten(record, "", 0, false, columns);
    // Joining names with a point can still produce equal ones, so they are made unique over the
    // whole flattened list, with the same numbering as the JSON keys.
    std::set<std::string> used;
    for (RdbColumn& c : columns) {
        const std::string base = c.name;
        for (int n = 2; !used.insert(c.name).second; ++n)
            c.name = base + "_" + std::to_string(n);
    }
    return columns;
}

std::string rdbCsvValue(const RdbColumn& column, const uint8_t* element, size_t elementSize, bool extended)
{
    const RdbFieldInfo& f = *column.field;
    // The inherited extendedOnly of the column is tested first, so present is called with true and
    // only checks the size. It takes the column's offset, since f.offset counts from the nested
    // record and not from the element.
    if ((column.extendedOnly && !extended) || !present(f, column.offset, elementSize, true))
        return "";
    if (f.storage == RdbStorage::Text)
        return csvQuoted(textOf(f, element + column.offset));
    bool finite = true;
    // The finite result is not used here: unlike in JSON, NaN and infinities stay in the CSV as
    // text.
    return scalarText(f, element + column.offset, finite);
}

} // namespace SorvekTools
