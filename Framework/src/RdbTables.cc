/*
 * Holds the constant tables that tie package ids to records, records to sizes, and records to the
 * length fields that announce variable data, and answers lookups in them. An id leads through
 * findPackage to its PackageInfo, whose record type is the key for recordSize and trailingRule.
 * The trailing functions then apply the rule found to the raw bytes of one record, reading its
 * counts or lowering them in place. The tables are built at compile time and static assertions
 * check the orderings that the lookups index by, so a misplaced row stops the build.
 */
#include "RdbTables.hh"

#include <cstddef>
#include <utility>

namespace Framework {
namespace rdb {

namespace {

// A package whose elements are records of RECORD: name, record and sizes come from the
// id's own name and the record type, the primary id (if any) from the named field.
#define RDB_PKG(ID, RECORD)                                                                                  \
    PackageInfo                                                                                              \
    {                                                                                                        \
        ID, #ID, RecordOf<RECORD>::rec, RecordOf<RECORD>::base, RecordOf<RECORD>::ext, 0, 0                  \
    }
// FIELD may be a nested member such as base.id, since offsetof and sizeof both accept it. The
// casts to uint8_t would silently wrap a larger offset, so the field has to start within the first
// 256 bytes of the record.
#define RDB_PKG_PRIMARY(ID, RECORD, FIELD)                                                                   \
    PackageInfo                                                                                              \
    {                                                                                                        \
        ID, #ID, RecordOf<RECORD>::rec, RecordOf<RECORD>::base, RecordOf<RECORD>::ext,                       \
            uint8_t(offsetof(RECORD, FIELD)), uint8_t(sizeof(std::declval<RECORD&>().FIELD))                 \
    }
// A package without a record of its own (frame delimiters, uninterpreted customs).
#define RDB_PKG_PLAIN(ID, SIZE)                                                                              \
    PackageInfo                                                                                              \
    {                                                                                                        \
        ID, #ID, Rec::None, SIZE, SIZE, 0, 0                                                                 \
    }

// Elements of RDB_PKG_ID_CUSTOM_LOOK_AHEAD are passed through uninterpreted; the protocol
// header fixes their size without a record.
constexpr uint32_t kLookAheadSize = 56;

// Rows with ids below kDirectIds must come before the others; a new row goes into the matching
// part. Several ids can share one record, as RDB_IMAGE_t shows, so a record type does not identify
// its package. A primary id width of 0 marks a package without one; the offset cannot tell,
// because 0 is also a valid position.
constexpr PackageInfo kPackages[] = {
    RDB_PKG_PLAIN(RDB_PKG_ID_START_OF_FRAME, 0),
    RDB_PKG_PLAIN(RDB_PKG_ID_END_OF_FRAME, 0),
    RDB_PKG(RDB_PKG_ID_COORD_SYSTEM, RDB_COORD_SYSTEM_t),
    RDB_PKG(RDB_PKG_ID_COORD, RDB_COORD_t),
    RDB_PKG_PRIMARY(RDB_PKG_ID_ROAD_POS, RDB_ROAD_POS_t, playerId),
    RDB_PKG_PRIMARY(RDB_PKG_ID_LANE_INFO, RDB_LANE_INFO_t, playerId),
    RDB_PKG_PRIMARY(RDB_PKG_ID_ROADMARK, RDB_ROADMARK_t, playerId),
    RDB_PKG_PRIMARY(RDB_PKG_ID_OBJECT_CFG, RDB_OBJECT_CFG_t, id),
    RDB_PKG_PRIMARY(RDB_PKG_ID_OBJECT_STATE, RDB_OBJECT_STATE_t, base.id),
    RDB_PKG_PRIMARY(RDB_PKG_ID_VEHICLE_SYSTEMS, RDB_VEHICLE_SYSTEMS_t, playerId),
    RDB_PKG_PRIMARY(RDB_PKG_ID_VEHICLE_SETUP, RDB_VEHICLE_SETUP_t, playerId),
    RDB_PKG_PRIMARY(RDB_PKG_ID_ENGINE, RDB_ENGINE_t, base.playerId),
    RDB_PKG_PRIMARY(RDB_PKG_ID_DRIVETRAIN, RDB_DRIVETRAIN_t, base.playerId),
    RDB_PKG_PRIMARY(RDB_PKG_ID_WHEEL, RDB_WHEEL_t, base.playerId),
    RDB_PKG_PRIMARY(RDB_PKG_ID_PED_ANIMATION, RDB_PED_ANIMATION_t, playerId),
    RDB_PKG_PRIMARY(RDB_PKG_ID_SENSOR_STATE, RDB_SENSOR_STATE_t, id),
    RDB_PKG_PRIMARY(RDB_PKG_ID_SENSOR_OBJECT, RDB_SENSOR_OBJECT_t, id),
    RDB_PKG_PRIMARY(RDB_PKG_ID_CAMERA, RDB_CAMERA_t, id),
    RDB_PKG_PRIMARY(RDB_PKG_ID_CONTACT_POINT, RDB_CONTACT_POINT_t, id),
    RDB_PKG_PRIMARY(RDB_PKG_ID_TRAFFIC_SIGN, RDB_TRAFFIC_SIGN_t, id),
    RDB_PKG_PRIMARY(RDB_PKG_ID_ROAD_STATE, RDB_ROAD_STATE_t, playerId),
    RDB_PKG(RDB_PKG_ID_IMAGE, RDB_IMAGE_t),
    RDB_PKG_PRIMARY(RDB_PKG_ID_LIGHT_SOURCE, RDB_LIGHT_SOURCE_t, base.id),
    RDB_PKG(RDB_PKG_ID_ENVIRONMENT, RDB_ENVIRONMENT_t),
    RDB_PKG(RDB_PKG_ID_TRIGGER, RDB_TRIGGER_t),
    RDB_PKG_PRIMARY(RDB_PKG_ID_DRIVER_CTRL, RDB_DRIVER_CTRL_t, playerId),
    RDB_PKG_PRIMARY(RDB_PKG_ID_TRAFFIC_LIGHT, RDB_TRAFFIC_LIGHT_t, base.id),
    RDB_PKG(RDB_PKG_ID_SYNC, RDB_SYNC_t),
    RDB_PKG_PRIMARY(RDB_PKG_ID_DRIVER_PERCEPTION, RDB_DRIVER_PERCEPTION_t, playerId),
    RDB_PKG(RDB_PKG_ID_LIGHT_MAP, RDB_IMAGE_t),
    RDB_PKG(RDB_PKG_ID_TONE_MAPPING, RDB_FUNCTION_t),
    RDB_PKG_PRIMARY(RDB_PKG_ROAD_QUERY, RDB_ROAD_QUERY_t, id),
    RDB_PKG(RDB_PKG_ID_SCP, RDB_SCP_t),
    RDB_PKG_PRIMARY(RDB_PKG_ID_TRAJECTORY, RDB_TRAJECTORY_t, playerId),
    RDB_PKG_PRIMARY(RDB_PKG_ID_DYN_2_STEER, RDB_DYN_2_STEER_t, playerId),
    RDB_PKG_PRIMARY(RDB_PKG_ID_STEER_2_DYN, RDB_STEER_2_DYN_t, playerId),
    RDB_PKG(RDB_PKG_ID_PROXY, RDB_PROXY_t),
    RDB_PKG_PRIMARY(RDB_PKG_ID_MOTION_SYSTEM, RDB_MOTION_SYSTEM_t, playerId),
    RDB_PKG(RDB_PKG_ID_OCCLUSION_MATRIX, RDB_IMAGE_t),
    RDB_PKG_PRIMARY(RDB_PKG_ID_FREESPACE, RDB_FREESPACE_t, playerId),
    RDB_PKG_PRIMARY(RDB_PKG_ID_DYN_EL_SWITCH, RDB_DYN_EL_SWITCH_t, objectId),
    RDB_PKG_PRIMARY(RDB_PKG_ID_DYN_EL_DOF, RDB_DYN_EL_DOF_t, objectId),
    RDB_PKG(RDB_PKG_ID_IG_FRAME, RDB_IG_FRAME_t),
    RDB_PKG_PRIMARY(RDB_PKG_ID_RAY, RDB_RAY_t, id),
    RDB_PKG(RDB_PKG_ID_RT_PERFORMANCE, RDB_RT_PERFORMANCE_t),
    RDB_PKG_PRIMARY(RDB_PKG_ID_SYMBOL_STATE, RDB_SYMBOL_STATE_t, id),
    RDB_PKG_PRIMARY(RDB_PKG_ID_CUSTOM_SCORING, RDB_CUSTOM_SCORING_t, playerId),
    RDB_PKG_PRIMARY(RDB_PKG_ID_CUSTOM_OBJECT_CTRL_TRACK, RDB_CUSTOM_OBJECT_CTRL_TRACK_t, playerId),
    RDB_PKG_PLAIN(RDB_PKG_ID_CUSTOM_LOOK_AHEAD, kLookAheadSize),
    RDB_PKG_PLAIN(RDB_PKG_ID_CUSTOM_BRENNIK_FORUM, 0),
    RDB_PKG_PLAIN(RDB_PKG_ID_CUSTOM_OPTIX_START, 0),
    RDB_PKG_PLAIN(RDB_PKG_ID_CUSTOM_OPTIX_END, 0),
};
constexpr size_t kNoPackages = sizeof(kPackages) / sizeof(kPackages[0]);

#undef RDB_PKG_PLAIN
#undef RDB_PKG_PRIMARY
#undef RDB_PKG

// Ids below this index a table; the custom ids above follow at the end of kPackages.
constexpr unsigned int kDirectIds = 64;

// Counts the leading rows with a direct id and stops at the first custom one. A direct id placed
// further down goes unnoticed here, which is why idsAreUniqueAndSplit checks the whole table.
constexpr size_t firstHighPackage()
{
    size_t i = 0;
    while (i < kNoPackages && kPackages[i].id < kDirectIds)
        ++i;
    return i;
}
constexpr size_t kFirstHighPackage = firstHighPackage();

constexpr bool idsAreUniqueAndSplit()
{
    for (size_t i = 0; i < kNoPackages; ++i) {
        // A direct id behind the split would get no slot in kDirectIndex, and findPackage would
        // report it as unknown because it never searches the rows for ids below kDirectIds.
        if ((i < kFirstHighPackage) != (kPackages[i].id < kDirectIds))
            return false;
        // Of two rows with the same id one would be unreachable: the later one overwrites the slot
        // of a direct id, while the search for custom ids stops at the earlier one.
        for (size_t j = i + 1; j < kNoPackages; ++j)
            if (kPackages[i].id == kPackages[j].id)
                return false;
    }
    return true;
}
static_assert(idsAreUniqueAndSplit(), "package ids unique, the direct ones first");

// The array is wrapped in a struct because a function cannot return a plain array.
struct DirectIndex
{
    uint8_t slot[kDirectIds]; ///< index + 1 into kPackages; 0 for unknown ids
};
constexpr DirectIndex makeDirectIndex()
{
    // Value initialization zeroes every slot, so ids without a row read as unknown.
    DirectIndex d{};
    // The shift by one keeps 0 free for unknown ids: row 0 is stored as 1, and findPackage
    // subtracts the 1 again.
    for (size_t i = 0; i < kFirstHighPackage; ++i)
        d.slot[kPackages[i].id] = uint8_t(i + 1);
    return d;
}
constexpr DirectIndex kDirectIndex = makeDirectIndex();
static_assert(kNoPackages < 255, "package indices fit the direct table");

// Base and extended size of every record, in the order of Rec.
struct RecSize
{
    // Read by recordsInOrder alone; recordSize finds its row by position.
    Rec rec;
    uint32_t base;
    uint32_t ext;
};
#define RDB_REC_SIZE(RECORD, REC) RecSize{Rec::REC, RecordOf<RECORD>::base, RecordOf<RECORD>::ext},
// The None row comes first with both sizes 0, which also makes it the fallback for values outside
// the enumeration.
constexpr RecSize kRecSizes[] = {RecSize{Rec::None, 0, 0}, RDB_HANDLED_RECORDS(RDB_REC_SIZE, RDB_REC_SIZE)};
#undef RDB_REC_SIZE
static_assert(sizeof(kRecSizes) / sizeof(kRecSizes[0]) == size_t(Rec::Count), "one size per record");

constexpr bool recordsInOrder()
{
    for (size_t i = 0; i < size_t(Rec::Count); ++i)
        if (kRecSizes[i].rec != Rec(i))
            return false;
    return true;
}
static_assert(recordsInOrder(), "the handled records are listed in the order of Rec");

// A count or byte size at FIELD of RECORD, UNIT bytes per counted item.
#define RDB_CLAIM(RECORD, FIELD, UNIT)                                                                       \
    Claim                                                                                                    \
    {                                                                                                        \
        uint8_t(offsetof(RECORD, FIELD)), uint8_t(sizeof(std::declval<RECORD&>().FIELD)), uint8_t(UNIT)      \
    }
// Fills the unused second place of a rule. The loops stop at noClaims, so its unit of 0 never
// becomes a divisor in limitTrailing.
constexpr Claim kNoClaim{0, 0, 0};
constexpr TrailingRule kTrailing[] = {
    {Rec::Roadmark, false, {RDB_CLAIM(RDB_ROADMARK_t, noDataPoints, sizeof(RDB_POINT_t)), kNoClaim}, 1},
    {Rec::Trajectory, false, {RDB_CLAIM(RDB_TRAJECTORY_t, noDataPoints, sizeof(RDB_POINT_t)), kNoClaim}, 1},
    {Rec::TrafficLight,
     true,
     {RDB_CLAIM(RDB_TRAFFIC_LIGHT_t, ext.noPhases, sizeof(RDB_TRAFFIC_LIGHT_PHASE_t)),
      RDB_CLAIM(RDB_TRAFFIC_LIGHT_t, ext.dataSize, 1)},
     2},
    {Rec::PedAnimation, false, {RDB_CLAIM(RDB_PED_ANIMATION_t, dataSize, 1), kNoClaim}, 1},
    {Rec::Image, false, {RDB_CLAIM(RDB_IMAGE_t, imgSize, 1), kNoClaim}, 1},
    {Rec::Function, false, {RDB_CLAIM(RDB_FUNCTION_t, dataSize, 1), kNoClaim}, 1},
    {Rec::Scp, false, {RDB_CLAIM(RDB_SCP_t, dataSize, 1), kNoClaim}, 1},
    {Rec::Proxy, false, {RDB_CLAIM(RDB_PROXY_t, dataSize, 1), kNoClaim}, 1},
};
#undef RDB_CLAIM

// Any width other than 2 is read as four bytes, so counted fields must be 16 or 32 bits wide. The
// 64-bit result lets callers multiply by the unit without overflow.
uint64_t claimValue(const unsigned char* p, const Claim& c)
{
    return c.width == 2 ? load<uint16_t>(p + c.offset) : load<uint32_t>(p + c.offset);
}

} // namespace

// Direct ids take one table access, custom ids a linear search through the rows behind the split.
// The result points into the constant table, so it stays valid and is not to be freed; it is null
// for an unknown id.
const PackageInfo* findPackage(unsigned int id)
{
    if (id < kDirectIds) {
        const uint8_t slot = kDirectIndex.slot[id];
        return slot ? &kPackages[slot - 1] : nullptr;
    }
    for (size_t i = kFirstHighPackage; i < kNoPackages; ++i)
        if (kPackages[i].id == id)
            return &kPackages[i];
    return nullptr;
}

// Yields 0 for Rec::None and for values out of range. Packages without a record may still have a
// size, as the look-ahead elements do, and that one is found in their PackageInfo.
uint32_t recordSize(Rec rec, bool ext)
{
    const RecSize& s = kRecSizes[size_t(rec) < size_t(Rec::Count) ? size_t(rec) : 0];
    return ext ? s.ext : s.base;
}

bool isExtendable(Rec rec)
{
    return recordSize(rec, false) != recordSize(rec, true);
}

// Gives null both for records without variable data and for a traffic light in its base form,
// whose counts lie in the extension that the base form lacks.
const TrailingRule* trailingRule(Rec rec, bool ext)
{
    for (const TrailingRule& r : kTrailing)
        if (r.rec == rec)
            return (r.extOnly && !ext) ? nullptr : &r;
    return nullptr;
}

bool hasTrailing(Rec rec, bool ext)
{
    return trailingRule(rec, ext) != nullptr;
}

// Takes the largest claim, not the sum, as the claims of a rule cover the same bytes. With 3
// phases of, say, 8 bytes and a dataSize of 20 the result is 24. The value is what the record
// states and is not checked against any buffer.
uint64_t announcedTrailing(const TrailingRule& r, const unsigned char* p)
{
    uint64_t most = 0;
    for (uint8_t i = 0; i < r.noClaims; ++i) {
        const uint64_t bytes = claimValue(p, r.claims[i]) * r.claims[i].unit;
        if (bytes > most)
            most = bytes;
    }
    return most;
}

uint64_t announcedTrailing(Rec rec, const unsigned char* p, bool ext)
{
    const TrailingRule* r = trailingRule(rec, ext);
    return r ? announcedTrailing(*r, p) : 0;
}

// Lowers each count that claims more than `avail` bytes, so that announcedTrailing afterwards
// returns at most `avail`. The claims are treated separately: with 20 bytes available, 3 phases of
// 8 bytes become 2 while a dataSize of 20 stays. Returns whether the record was modified.
bool limitTrailing(const TrailingRule& r, unsigned char* p, uint64_t avail)
{
    bool changed = false;
    for (uint8_t i = 0; i < r.noClaims; ++i) {
        const Claim& c = r.claims[i];
        if (claimValue(p, c) * c.unit <= avail)
            continue;
        // The division rounds down to whole items, so a partly available last item is dropped. The
        // new count is below the one it replaces and therefore fits the field.
        const uint64_t fit = avail / c.unit;
        if (c.width == 2)
            store<uint16_t>(p + c.offset, uint16_t(fit > 0xFFFF ? 0xFFFF : fit));
        else
            store<uint32_t>(p + c.offset, uint32_t(fit > 0xFFFFFFFFu ? 0xFFFFFFFFu : fit));
        changed = true;
    }
    return changed;
}

// Without a rule for this record and form the bytes stay untouched and the result is false.
bool limitTrailing(Rec rec, unsigned char* p, bool ext, uint64_t avail)
{
    const TrailingRule* r = trailingRule(rec, ext);
    return r ? limitTrailing(*r, p, avail) : false;
}

// Needs sizeof(RDB_MSG_HDR_t) readable bytes at `msg`, because the copy comes before the check.
// `hdr` is therefore filled even when the result is false. A headerSize larger than the struct is
// accepted.
bool readMsgHeader(const unsigned char* msg, RDB_MSG_HDR_t& hdr, const char* who)
{
    // Copying the bytes allows `msg` to have any alignment.
    std::memcpy(&hdr, msg, sizeof hdr);
    if (hdr.headerSize < sizeof(RDB_MSG_HDR_t)) {
        fprintf(stderr, "RDBHandler::%s: message header size <%u> below 24, message ignored\n", who,
                hdr.headerSize);
        return false;
    }
    return true;
}

} // namespace rdb
} // namespace Framework
