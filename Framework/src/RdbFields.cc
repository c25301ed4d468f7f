/*
 * Turns the field descriptions used for printing into public read-only tables, so that a caller
 * can look up a record by package id, index or type name and learn its sizes and member layout.
 * The first lookup that needs them builds all tables at once. Records point to their fields, and
 * fields to their names and nested records, all held by one Tables instance, so returned pointers
 * stay valid until static destruction.
 */
#include "RdbFields.hh"

#include <cstring>
#include <string>
#include <vector>

#include "RdbFieldTables.hh"
#include "RdbTables.hh"

namespace Framework {

namespace {

using rdb::Rec;

// The record type names, one per Rec, from the list of handled records.
struct NamedRecord
{
    Rec rec;
    const char* name;
};
#define RDB_NAMED_RECORD(RECORD, REC) NamedRecord{Rec::REC, #RECORD},
constexpr NamedRecord kRecordNames[] = {NamedRecord{Rec::None, nullptr},
                                        RDB_HANDLED_RECORDS(RDB_NAMED_RECORD, RDB_NAMED_RECORD)};
#undef RDB_NAMED_RECORD
static_assert(sizeof(kRecordNames) / sizeof(kRecordNames[0]) == size_t(Rec::Count), "one name per record");

// The length check alone would accept two swapped entries, and kRecordNames[size_t(rec)] would
// then give each the other's name.
constexpr bool namesInOrder()
{
    for (size_t i = 0; i < size_t(Rec::Count); ++i)
        if (kRecordNames[i].rec != Rec(i))
            return false;
    return true;
}
static_assert(namesInOrder(), "every record's name at the place of its Rec");

constexpr size_t kNoRecords = size_t(Rec::Count) - 1; // without Rec::None

// Slots leave out Rec::None, so Geometry (1) is slot 0. None would wrap round to the largest
// size_t, hence record() tests for it first.
size_t indexOf(Rec rec)
{
    return size_t(rec) - 1;
}

bool publicStorage(rdb::Storage s, RdbStorage& out)
{
    switch (s) {
    case rdb::Storage::U8:
        out = RdbStorage::UInt8;
        return true;
    case rdb::Storage::I8:
        out = RdbStorage::Int8;
        return true;
    case rdb::Storage::U16:
        out = RdbStorage::UInt16;
        return true;
    case rdb::Storage::I16:
        out = RdbStorage::Int16;
        return true;
    case rdb::Storage::U32:
        out = RdbStorage::UInt32;
        return true;
    case rdb::Storage::I32:
        out = RdbStorage::Int32;
        return true;
    case rdb::Storage::F32:
        out = RdbStorage::Float32;
        return true;
    case rdb::Storage::F64:
        out = RdbStorage::Float64;
        return true;
    case rdb::Storage::Text:
        out = RdbStorage::Text;
        return true;
    case rdb::Storage::Bit:
        out = RdbStorage::Bit;
        return true;
    case rdb::Storage::Nested:
        out = RdbStorage::Record;
        return true;
    case rdb::Storage::NA:
        break;
    }
    return false; // a constant column, no data of the record
}

// A field's name: its CSV column, else its readable label without a closing colon.
std::string fieldName(const rdb::Field& f)
{
    // An empty CSV name falls through to the label, and the member is the last resort. A label
    // "id:" gives "id".
    std::string name = f.csv && *f.csv ? f.csv : (f.label ? f.label : f.member);
    if (!name.empty() && name.back() == ':')
        name.pop_back();
    return name;
}

// Needs non-null members, so addFields() first drops the constant columns. The mask is compared
// because several flags can share one offset.
bool sameMember(const RdbFieldInfo& a, const RdbFieldInfo& b)
{
    return a.offset == b.offset && a.storage == b.storage && a.bitMask == b.bitMask &&
           std::strcmp(a.member, b.member) == 0;
}

// The public tables, built once from the dump's descriptions.
class Tables
{
public:
    Tables()
    {
        for (size_t i = 0; i < kNoRecords; ++i) {
            const Rec rec = Rec(i + 1);
            mRecords[i] = RdbRecordInfo{kRecordNames[size_t(rec)].name, rdb::recordSize(rec, false),
                                        rdb::recordSize(rec, true), nullptr, 0};
        }
        for (size_t i = 0; i < kNoRecords; ++i)
            addFields(i);
    }

    const RdbRecordInfo* record(Rec rec) const
    {
        return rec == Rec::None || rec >= Rec::Count ? nullptr : &mRecords[indexOf(rec)];
    }
    const RdbRecordInfo* at(size_t index) const { return index < kNoRecords ? &mRecords[index] : nullptr; }

private:
    void addFields(size_t index)
    {
        const rdb::FieldList list = rdb::fieldsOf(Rec(index + 1));
        std::vector<RdbFieldInfo>& fields = mFields[index];
        std::vector<std::string>& names = mNames[index];
        // Skipped fields only lower the number, so list.count is enough. Growth would move the
        // strings, and short ones stored inside the string object would leave earlier names
        // dangling.
        names.reserve(list.count); // the fields point into these strings
        for (uint8_t i = 0; i < list.count; ++i) {
            const rdb::Field& f = list.fields[i];
            RdbFieldInfo info{};
            if (!publicStorage(f.type, info.storage))
                continue;
            info.member = f.member;
            info.offset = f.off;
            info.count = info.storage == RdbStorage::Text ? f.arg : 1;
            info.bitMask = info.storage == RdbStorage::Bit ? f.arg : 0;
            // This address is final even if the nested record gets its own fields later, since
            // mRecords is a fixed array.
            info.record = info.storage == RdbStorage::Record ? record(Rec(f.arg)) : nullptr;
            info.extendedOnly = f.ext;
            info.csvColumn = f.csv != nullptr;
            bool seen = false;
            for (const RdbFieldInfo& other : fields)
                seen = seen || sameMember(other, info);
            if (seen) // the dump prints some members twice; the table lists each once
                continue;
            names.push_back(fieldName(f));
            info.name = names.back().c_str();
            fields.push_back(info);
        }
        // Taken only after the loop, because push_back() may move the array as it grows.
        mRecords[index].fields = fields.data();
        mRecords[index].fieldCount = fields.size();
    }

    RdbRecordInfo mRecords[kNoRecords];
    std::vector<RdbFieldInfo> mFields[kNoRecords];
    std::vector<std::string> mNames[kNoRecords];
};

const Tables& tables()
{
    // Initialised once even with concurrent first callers. It must not be copied: nested record
    // pointers lead into this very object.
    static const Tables instance;
    return instance;
}

} // namespace

// Null for an unknown id and also for a known package whose Rec is None, such as a frame
// delimiter.
const RdbRecordInfo* rdbRecordOfPackage(unsigned int pkgId)
{
    const rdb::PackageInfo* pkg = rdb::findPackage(pkgId);
    return pkg ? tables().record(pkg->rec) : nullptr;
}

size_t rdbRecordCount()
{
    return kNoRecords;
}

const RdbRecordInfo* rdbRecordAt(size_t index)
{
    return tables().at(index);
}

const RdbRecordInfo* rdbRecordNamed(const char* name)
{
    if (!name)
        return nullptr;
    // Slot 0 is Geometry, so the null name kept for Rec::None never reaches strcmp().
    for (size_t i = 0; i < kNoRecords; ++i)
        if (std::strcmp(tables().at(i)->name, name) == 0)
            return tables().at(i);
    return nullptr;
}

} // namespace Framework
