// The public field tables of the RDB records against the protocol header's types and
// against the columns the dump prints.

#include "RdbFields.hh"

#include "RdbFieldTables.hh"
#include "qzRDBIcd.h"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using Framework::RdbFieldInfo;
using Framework::RdbRecordInfo;
using Framework::RdbStorage;
using SorvekTest::StderrCapture;

namespace {

// Compares by content and returns the first match, as a pointer into the record's own field array,
// or nullptr when no entry has that member path. The validity bits of one flags word are listed
// under the same member, so for them this finds just the first bit; callers that need the others
// walk the array themselves.
const RdbFieldInfo* fieldOf(const RdbRecordInfo& rec, const std::string& member)
{
    for (size_t i = 0; i < rec.fieldCount; ++i)
        if (member == rec.fields[i].member)
            return &rec.fields[i];
    return nullptr;
}

// One expected field: the package whose record holds it, the record type's name and
// sizes, and the member's offset and size from the type itself.
struct Expected
{
    unsigned int pkgId;
    const char* recordName;
    uint32_t size;
    // Equal to size for a record without an extension; otherwise the size of the base and
    // extension parts together.
    uint32_t extendedSize;
    const char* member;
    // Counted from the start of the whole type, so an "ext." member's offset includes the base
    // part in front of it.
    uint32_t offset;
    uint32_t memberSize;
    RdbStorage storage;
    const char* nestedName; ///< for Record
    const char* name;
};

// Expands to three initialisers, recordName, size and extendedSize, so it relies on the order of
// the members in Expected; the same holds for the two macros below.
#define PLAIN_SIZES(TYPE) #TYPE, uint32_t(sizeof(TYPE)), uint32_t(sizeof(TYPE))
#define EXT_SIZES(TYPE) #TYPE, uint32_t(sizeof(TYPE::base)), uint32_t(sizeof(TYPE))
// The spelling of M becomes the string that fieldOf looks up, so it has to match the table's
// member path exactly, index included. For ext.forceTireWheelXYZ[1] the offset is that of element
// 1 and the size that of one element, not of the array. The declval stands in an unevaluated
// sizeof, so no object is ever built.
#define MEMBER(TYPE, M) #M, uint32_t(offsetof(TYPE, M)), uint32_t(sizeof(std::declval <TYPE&>().M))

// A sample rather than the full tables: plain and extended records, nested records, a text, an
// array element and several storage kinds. The last column is the field's public name, which may
// differ from the member, as "distance" does for ext.traveledDist.
const Expected kExpected[] = {
    {RDB_PKG_ID_OBJECT_STATE, EXT_SIZES(RDB_OBJECT_STATE_t), MEMBER(RDB_OBJECT_STATE_t, base.id),
     RdbStorage::UInt32, nullptr, "objectId"},
    {RDB_PKG_ID_OBJECT_STATE, EXT_SIZES(RDB_OBJECT_STATE_t), MEMBER(RDB_OBJECT_STATE_t, base.category),
     RdbStorage::UInt8, nullptr, "category"},
    {RDB_PKG_ID_OBJECT_STATE, EXT_SIZES(RDB_OBJECT_STATE_t), MEMBER(RDB_OBJECT_STATE_t, base.name),
     RdbStorage::Text, nullptr, "name"},
    {RDB_PKG_ID_OBJECT_STATE, EXT_SIZES(RDB_OBJECT_STATE_t), MEMBER(RDB_OBJECT_STATE_t, base.geo),
     RdbStorage::Record, "RDB_GEOMETRY_t", "geometry"},
    {RDB_PKG_ID_OBJECT_STATE, EXT_SIZES(RDB_OBJECT_STATE_t), MEMBER(RDB_OBJECT_STATE_t, base.pos),
     RdbStorage::Record, "RDB_COORD_t", "position"},
    {RDB_PKG_ID_OBJECT_STATE, EXT_SIZES(RDB_OBJECT_STATE_t), MEMBER(RDB_OBJECT_STATE_t, ext.speed),
     RdbStorage::Record, "RDB_COORD_t", "speed"},
    {RDB_PKG_ID_OBJECT_STATE, EXT_SIZES(RDB_OBJECT_STATE_t), MEMBER(RDB_OBJECT_STATE_t, ext.accel),
     RdbStorage::Record, "RDB_COORD_t", "acceleration"},
    {RDB_PKG_ID_OBJECT_STATE, EXT_SIZES(RDB_OBJECT_STATE_t), MEMBER(RDB_OBJECT_STATE_t, ext.traveledDist),
     RdbStorage::Float32, nullptr, "distance"},
    {RDB_PKG_ID_COORD, PLAIN_SIZES(RDB_COORD_t), MEMBER(RDB_COORD_t, x), RdbStorage::Float64, nullptr, "x"},
    {RDB_PKG_ID_COORD, PLAIN_SIZES(RDB_COORD_t), MEMBER(RDB_COORD_t, r), RdbStorage::Float32, nullptr, "r"},
    {RDB_PKG_ID_COORD, PLAIN_SIZES(RDB_COORD_t), MEMBER(RDB_COORD_t, system), RdbStorage::UInt16, nullptr,
     "system"},
    {RDB_PKG_ID_WHEEL, EXT_SIZES(RDB_WHEEL_t), MEMBER(RDB_WHEEL_t, ext.forceTireWheelXYZ[1]),
     RdbStorage::Float32, nullptr, "forceTireWheelY"},
    {RDB_PKG_ID_SENSOR_STATE, PLAIN_SIZES(RDB_SENSOR_STATE_t), MEMBER(RDB_SENSOR_STATE_t, originCoordSys),
     RdbStorage::Record, "RDB_COORD_t", "originCoordSys"},
    {RDB_PKG_ID_MOTION_SYSTEM, PLAIN_SIZES(RDB_MOTION_SYSTEM_t), MEMBER(RDB_MOTION_SYSTEM_t, speed),
     RdbStorage::Record, "RDB_COORD_t", "speed"},
    {RDB_PKG_ID_TRAFFIC_LIGHT, EXT_SIZES(RDB_TRAFFIC_LIGHT_t), MEMBER(RDB_TRAFFIC_LIGHT_t, ext.cycleTime),
     RdbStorage::Float32, nullptr, "cycleTime"},
    {RDB_PKG_ID_LIGHT_MAP, PLAIN_SIZES(RDB_IMAGE_t), MEMBER(RDB_IMAGE_t, imgSize), RdbStorage::UInt32,
     nullptr, "imgSize"},
    {RDB_PKG_ID_ROADMARK, PLAIN_SIZES(RDB_ROADMARK_t), MEMBER(RDB_ROADMARK_t, laneId), RdbStorage::Int8,
     nullptr, "laneId"},
};

#undef MEMBER
#undef EXT_SIZES
#undef PLAIN_SIZES

TEST(RdbFieldsTest, RecordsAndFieldsLieWhereTheProtocolTypesPutThem)
{
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(std::string(e.recordName) + "." + e.member);
        const RdbRecordInfo* rec = Framework::rdbRecordOfPackage(e.pkgId);
        ASSERT_NE(rec, nullptr);
        EXPECT_STREQ(rec->name, e.recordName);
        EXPECT_EQ(rec->size, e.size);
        EXPECT_EQ(rec->extendedSize, e.extendedSize);
        // Compares addresses: lookup by package and lookup by name have to end at the same record
        // object, not at equal copies.
        EXPECT_EQ(Framework::rdbRecordNamed(e.recordName), rec);
        const RdbFieldInfo* f = fieldOf(*rec, e.member);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->offset, e.offset);
        EXPECT_EQ(f->storage, e.storage);
        EXPECT_EQ(Framework::rdbFieldSize(*f), e.memberSize);
        EXPECT_STREQ(f->name, e.name);
        // The member path alone decides what is expected here: "ext.speed" has to be marked as
        // extended only, "base.id" and the plain "x" must not be.
        EXPECT_EQ(f->extendedOnly, std::strncmp(e.member, "ext.", 4) == 0);
        if (e.nestedName) {
            ASSERT_NE(f->record, nullptr);
            EXPECT_STREQ(f->record->name, e.nestedName);
        } else {
            EXPECT_EQ(f->record, nullptr);
        }
    }
}

TEST(RdbFieldsTest, ValidityBitsAndTextsCarryTheirMaskAndLength)
{
    const RdbRecordInfo* ctrl = Framework::rdbRecordNamed("RDB_DRIVER_CTRL_t");
    ASSERT_NE(ctrl, nullptr);
    unsigned bits = 0;
    for (size_t i = 0; i < ctrl->fieldCount; ++i) {
        const RdbFieldInfo& f = ctrl->fields[i];
        if (f.storage != RdbStorage::Bit)
            continue;
        ++bits;
        EXPECT_STREQ(f.member, "validityFlags");
        // A bit entry gives the offset of the whole flags word; the mask alone tells which bit of
        // it is meant.
        EXPECT_EQ(f.offset, offsetof(RDB_DRIVER_CTRL_t, validityFlags));
        EXPECT_NE(f.bitMask, 0u);
        if (std::string(f.name) == "gearV") {
            EXPECT_EQ(f.bitMask, 0x80u);
        }
    }
    EXPECT_EQ(bits, 13u);
    const RdbFieldInfo* name = fieldOf(*Framework::rdbRecordNamed("RDB_OBJECT_CFG_t"), "modelName");
    ASSERT_NE(name, nullptr);
    // For a text, count is the full length of the character array in bytes, not the length of a
    // string stored in it.
    EXPECT_EQ(name->count, sizeof(RDB_OBJECT_CFG_t::modelName));
}

TEST(RdbFieldsTest, EveryRecordIsReachableAndEveryFieldLiesInsideItsRecord)
{
    const size_t n = Framework::rdbRecordCount();
    ASSERT_GT(n, 40u);
    // The count is one past the last valid index, and asking for it yields nullptr instead of
    // reading beyond the table.
    EXPECT_EQ(Framework::rdbRecordAt(n), nullptr);
    std::set<const RdbRecordInfo*> all;
    for (size_t i = 0; i < n; ++i)
        all.insert(Framework::rdbRecordAt(i));
    // The set drops repeated pointers, so the sizes agree only when each index gives a different
    // record.
    EXPECT_EQ(all.size(), n);
    for (const RdbRecordInfo* rec : all) {
        ASSERT_NE(rec, nullptr);
        SCOPED_TRACE(rec->name);
        // This also keeps record names unique: if two records shared a name, the lookup could
        // return only one of them and the other would fail here.
        EXPECT_EQ(Framework::rdbRecordNamed(rec->name), rec);
        EXPECT_GE(rec->extendedSize, rec->size);
        EXPECT_GT(rec->fieldCount, 0u);
        std::set<std::string> members;
        for (size_t i = 0; i < rec->fieldCount; ++i) {
            const RdbFieldInfo& f = rec->fields[i];
            SCOPED_TRACE(f.member);
            EXPECT_GT(std::strlen(f.name), 0u);
            EXPECT_EQ(std::strchr(f.name, ':'), nullptr);
            // The end of the field is checked, not just its start. A base field has to end within
            // the base size, because a package without the extension holds no more than that.
            EXPECT_LE(f.offset + Framework::rdbFieldSize(f), f.extendedOnly ? rec->extendedSize : rec->size);
            EXPECT_EQ(f.record != nullptr, f.storage == RdbStorage::Record);
            if (f.record) {
                // A nested record must itself be an entry of the table, so that a caller walking
                // by index or by name can reach it too.
                EXPECT_EQ(all.count(f.record), 1u);
            }
            EXPECT_EQ(f.bitMask != 0, f.storage == RdbStorage::Bit);
            // Bits are exempt because they share the member of their flags word; any other member
            // may appear once, which keeps fieldOf unambiguous for them.
            if (f.storage != RdbStorage::Bit) {
                EXPECT_TRUE(members.insert(f.member).second) << "member listed twice";
            }
        }
    }
}

TEST(RdbFieldsTest, PackagesWithoutARecordAndUnknownIdsHaveNone)
{
    for (unsigned int id : {unsigned(RDB_PKG_ID_START_OF_FRAME), unsigned(RDB_PKG_ID_END_OF_FRAME),
                            unsigned(RDB_PKG_ID_CUSTOM_LOOK_AHEAD), 63u, 9999u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Framework::rdbRecordOfPackage(id), nullptr);
    }
    EXPECT_EQ(Framework::rdbRecordNamed("RDB_NO_SUCH_t"), nullptr);
    // A null name is a permitted argument and counts as not found.
    EXPECT_EQ(Framework::rdbRecordNamed(nullptr), nullptr);
    // Several package ids may share one record, so the mapping from package to record cannot be
    // reversed.
    EXPECT_EQ(Framework::rdbRecordOfPackage(RDB_PKG_ID_OCCLUSION_MATRIX),
              Framework::rdbRecordOfPackage(RDB_PKG_ID_IMAGE));
}

// The CSV columns of a record as the table gives them, nested records flattened.
void columnsOf(const RdbRecordInfo& rec, bool ext, std::vector<std::string>& out)
{
    for (size_t i = 0; i < rec.fieldCount; ++i) {
        const RdbFieldInfo& f = rec.fields[i];
        // Clearing csvColumn on a nested record's field drops all the columns below it, since the
        // recursion is never reached.
        if (!f.csvColumn || (f.extendedOnly && !ext))
            continue;
        // A nested record adds its own columns in place, and the name of the field that holds it
        // does not appear. It is flattened with ext false, so its extended-only fields stay out
        // even when the outer record is extended.
        if (f.record)
            columnsOf(*f.record, false, out);
        else
            out.push_back(f.name);
    }
}

std::vector<std::string> split(const std::string& header)
{
    std::vector<std::string> names;
    std::istringstream in(header);
    std::string item;
    // Items of blanks and newlines alone are dropped, which swallows the rest after a trailing
    // comma, and leading blanks are cut off: "a, b,\n" splits into "a", " b" and "\n" and gives
    // "a" and "b".
    while (std::getline(in, item, ','))
        if (item.find_first_not_of(" \n") != std::string::npos)
            names.push_back(item.substr(item.find_first_not_of(' ')));
    return names;
}

TEST(RdbFieldsTest, CsvColumnsAreTheColumnsTheDumpPrints)
{
    // The dump adds a constant "n/a" column to three records and repeats four members of
    // a wheel; the tables list data only, each member once.
    const std::set<std::string> differing = {"RDB_SCP_t", "RDB_FUNCTION_t", "RDB_PED_ANIMATION_t",
                                             "RDB_WHEEL_t"};
    // Backing bytes for the records passed to printRecord below, whose extendedSize is given as
    // the length and therefore has to stay within 4096.
    std::vector<unsigned char> zeros(4096, 0);
    for (size_t i = 0; i < Framework::rdbRecordCount(); ++i) {
        const RdbRecordInfo& rec = *Framework::rdbRecordAt(i);
        if (differing.count(rec.name))
            continue;
        for (bool ext : {false, true}) {
            SCOPED_TRACE(std::string(rec.name) + (ext ? " extended" : " base"));
            // The header line is taken from stderr, with a fresh capture for each run so that the
            // columns of one run do not mix with those of the next.
            StderrCapture err;
            // The enumerator is the table index plus one, so index 0 is passed as Rec(1). The
            // comparison holds only while the enumerators and the table keep the same order.
            Framework::rdb::printRecord(Framework::rdb::Rec(i + 1), zeros.data(), rec.extendedSize, ext, 0,
                                        Framework::rdb::Mode::Header);
            std::vector<std::string> fromTable;
            columnsOf(rec, ext, fromTable);
            // Compares whole vectors, so the order of the columns counts as well as their names.
            EXPECT_EQ(fromTable, split(err.stop()));
        }
    }
}

TEST(RdbFieldsTest, TheConstantAndRepeatedColumnsOfTheDumpAreNotListed)
{
    // The member stays listed as a field and is only kept out of the CSV columns.
    EXPECT_EQ(fieldOf(*Framework::rdbRecordNamed("RDB_SCP_t"), "sender")->csvColumn, false);
    for (size_t i = 0; i < Framework::rdbRecordNamed("RDB_SCP_t")->fieldCount; ++i)
        EXPECT_STRNE(Framework::rdbRecordNamed("RDB_SCP_t")->fields[i].name, "scp");
    const RdbRecordInfo& wheel = *Framework::rdbRecordNamed("RDB_WHEEL_t");
    std::vector<std::string> columns;
    columnsOf(wheel, true, columns);
    // Exactly one: a missing column fails here just as a repeated one does.
    EXPECT_EQ(std::count(columns.begin(), columns.end(), "vAngular"), 1);
    EXPECT_EQ(columns.back(), "damperSpeed");
}

} // namespace
