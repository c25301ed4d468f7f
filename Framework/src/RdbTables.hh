#pragma once
// Internal tables of the RDB handler: the package catalogue (names, element sizes,
// record, primary id), the record kinds, the variable data that records announce, and
// the bounded walk over the entries of a message. Not installed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "qzRDBIcd.h"

namespace Framework {
namespace rdb {

/// Element records, in the order of the parseEntry() overloads.
enum class Rec : uint8_t
{
    None,
    Geometry,
    CoordSystem,
    Coord,
    RoadPos,
    LaneInfo,
    Roadmark,
    ObjectCfg,
    ObjectState,
    VehicleSystems,
    VehicleSetup,
    Engine,
    Drivetrain,
    Wheel,
    PedAnimation,
    SensorState,
    SensorObject,
    Camera,
    ContactPoint,
    TrafficSign,
    RoadState,
    Image,
    LightSource,
    Environment,
    Trigger,
    DriverCtrl,
    TrafficLight,
    Sync,
    DriverPerception,
    Function,
    RoadQuery,
    Point,
    Trajectory,
    CustomScoring,
    Dyn2Steer,
    Scp,
    Steer2Dyn,
    Proxy,
    MotionSystem,
    Freespace,
    DynElSwitch,
    DynElDof,
    IgFrame,
    RtPerformance,
    CustomObjectCtrlTrack,
    Ray,
    SymbolState,
    Count
};

/// One known package identifier.
struct PackageInfo
{
    unsigned int id;
    const char* name;
    Rec rec;               ///< record of one element (None: frame delimiters, uninterpreted customs)
    uint32_t baseSize;     ///< element size in base form
    uint32_t extSize;      ///< element size in extended form (== baseSize when there is none)
    uint8_t primaryOffset; ///< offset of the primary id in the element
    uint8_t primaryWidth;  ///< 0: no primary id, else 2 or 4 bytes
};

/// The catalogue entry of `id`, null for unknown ids. Constant time: the ids below 64
/// index a table, the few custom ids above are compared one by one.
const PackageInfo* findPackage(unsigned int id);

/// Size of a record in base or extended form (the extended form only for the six
/// extendable records; for the others both are the same).
uint32_t recordSize(Rec rec, bool ext);
/// True for the six records with a base and an extended form.
bool isExtendable(Rec rec);

/// True if the record announces variable data behind itself in the given form.
bool hasTrailing(Rec rec, bool ext);
/// Bytes of variable data that the record at `p` announces behind itself (points,
/// phases, pixels, text, wrapped data); 0 for records without any.
uint64_t announcedTrailing(Rec rec, const unsigned char* p, bool ext);
/// Limits the counts and sizes of variable data in the record at `p` so that they claim
/// no more than `avail` bytes behind it. Returns true if anything was changed.
bool limitTrailing(Rec rec, unsigned char* p, bool ext, uint64_t avail);

/// A count or byte size in a record that announces data behind it: `unit` bytes per
/// counted item (1 for a byte size).
struct Claim
{
    uint8_t offset;
    uint8_t width; ///< 2 or 4
    uint8_t unit;
};
/// The variable data that a record announces behind itself.
struct TrailingRule
{
    Rec rec;
    bool extOnly; ///< announced by the extended form only
    Claim claims[2];
    uint8_t noClaims;
};
/// The rule of `rec` in the form `ext` names; null when it announces nothing.
const TrailingRule* trailingRule(Rec rec, bool ext);
/// announcedTrailing() and limitTrailing() for a rule found once for a whole entry.
uint64_t announcedTrailing(const TrailingRule& rule, const unsigned char* p);
bool limitTrailing(const TrailingRule& rule, unsigned char* p, uint64_t avail);

template <class T> inline T load(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T> inline void store(unsigned char* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

/// Copies the message header out of `msg` (any alignment). False, with a line naming
/// `who`, if its headerSize is below 24.
bool readMsgHeader(const unsigned char* msg, RDB_MSG_HDR_t& hdr, const char* who);

/// Walks the entries of the message at `msg` whose header is `hdr`: calls
/// `f(entryBytes, entryHdr)` for every entry that fits into the remaining data, with a
/// copy of its header; `f` returns false to stop. Stops, with a line naming `who`, at
/// an entry header below 16 bytes, and silently at an entry that does not fit. Sizes
/// are added in 64 bits. Returns true if the entries exactly filled `dataSize` (and the
/// walk was not stopped by `f`).
template <class F> bool forEachEntry(unsigned char* msg, const RDB_MSG_HDR_t& hdr, const char* who, F&& f)
{
    uint64_t remaining = hdr.dataSize;
    unsigned char* pos = msg + hdr.headerSize;
    while (remaining >= sizeof(RDB_MSG_ENTRY_HDR_t)) {
        RDB_MSG_ENTRY_HDR_t entry;
        std::memcpy(&entry, pos, sizeof entry);
        if (entry.headerSize < sizeof(RDB_MSG_ENTRY_HDR_t)) {
            fprintf(stderr, "RDBHandler::%s: entry header size <%u> below 16, rest of the message ignored\n",
                    who, entry.headerSize);
            return false;
        }
        const uint64_t size = uint64_t(entry.headerSize) + entry.dataSize;
        if (size > remaining)
            return false;
        if (!f(pos, entry))
            return false;
        remaining -= size;
        pos += size;
    }
    return remaining == 0;
}

} // namespace rdb
} // namespace Framework

// Every record with a parseEntry() and a print() overload, as (type, Rec), in the order of the
// overloads. EXT names the six extendable records, whose base handlers print the
// extended part when the entry's flags say so.
#define RDB_HANDLED_RECORDS(BASE, EXT)                                                                       \
    BASE(RDB_GEOMETRY_t, Geometry)                                                                           \
    BASE(RDB_COORD_SYSTEM_t, CoordSystem)                                                                    \
    BASE(RDB_COORD_t, Coord)                                                                                 \
    BASE(RDB_ROAD_POS_t, RoadPos)                                                                            \
    BASE(RDB_LANE_INFO_t, LaneInfo)                                                                          \
    BASE(RDB_ROADMARK_t, Roadmark)                                                                           \
    BASE(RDB_OBJECT_CFG_t, ObjectCfg)                                                                        \
    EXT(RDB_OBJECT_STATE_t, ObjectState)                                                                     \
    BASE(RDB_VEHICLE_SYSTEMS_t, VehicleSystems)                                                              \
    BASE(RDB_VEHICLE_SETUP_t, VehicleSetup)                                                                  \
    EXT(RDB_ENGINE_t, Engine)                                                                                \
    EXT(RDB_DRIVETRAIN_t, Drivetrain)                                                                        \
    EXT(RDB_WHEEL_t, Wheel)                                                                                  \
    BASE(RDB_PED_ANIMATION_t, PedAnimation)                                                                  \
    BASE(RDB_SENSOR_STATE_t, SensorState)                                                                    \
    BASE(RDB_SENSOR_OBJECT_t, SensorObject)                                                                  \
    BASE(RDB_CAMERA_t, Camera)                                                                               \
    BASE(RDB_CONTACT_POINT_t, ContactPoint)                                                                  \
    BASE(RDB_TRAFFIC_SIGN_t, TrafficSign)                                                                    \
    BASE(RDB_ROAD_STATE_t, RoadState)                                                                        \
    BASE(RDB_IMAGE_t, Image)                                                                                 \
    EXT(RDB_LIGHT_SOURCE_t, LightSource)                                                                     \
    BASE(RDB_ENVIRONMENT_t, Environment)                                                                     \
    BASE(RDB_TRIGGER_t, Trigger)                                                                             \
    BASE(RDB_DRIVER_CTRL_t, DriverCtrl)                                                                      \
    EXT(RDB_TRAFFIC_LIGHT_t, TrafficLight)                                                                   \
    BASE(RDB_SYNC_t, Sync)                                                                                   \
    BASE(RDB_DRIVER_PERCEPTION_t, DriverPerception)                                                          \
    BASE(RDB_FUNCTION_t, Function)                                                                           \
    BASE(RDB_ROAD_QUERY_t, RoadQuery)                                                                        \
    BASE(RDB_POINT_t, Point)                                                                                 \
    BASE(RDB_TRAJECTORY_t, Trajectory)                                                                       \
    BASE(RDB_CUSTOM_SCORING_t, CustomScoring)                                                                \
    BASE(RDB_DYN_2_STEER_t, Dyn2Steer)                                                                       \
    BASE(RDB_SCP_t, Scp)                                                                                     \
    BASE(RDB_STEER_2_DYN_t, Steer2Dyn)                                                                       \
    BASE(RDB_PROXY_t, Proxy)                                                                                 \
    BASE(RDB_MOTION_SYSTEM_t, MotionSystem)                                                                  \
    BASE(RDB_FREESPACE_t, Freespace)                                                                         \
    BASE(RDB_DYN_EL_SWITCH_t, DynElSwitch)                                                                   \
    BASE(RDB_DYN_EL_DOF_t, DynElDof)                                                                         \
    BASE(RDB_IG_FRAME_t, IgFrame)                                                                            \
    BASE(RDB_RT_PERFORMANCE_t, RtPerformance)                                                                \
    BASE(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, CustomObjectCtrlTrack)                                              \
    BASE(RDB_RAY_t, Ray)                                                                                     \
    BASE(RDB_SYMBOL_STATE_t, SymbolState)

namespace Framework {
namespace rdb {

/// The Rec of each handled record type and its element sizes in base and extended form,
/// taken from the type itself (the extended records hold their base part as `base`).
template <class R> struct RecordOf;
#define RDB_RECORD_OF_BASE(RECORD, REC)                                                                      \
    template <> struct RecordOf<RECORD>                                                                      \
    {                                                                                                        \
        static constexpr Rec rec = Rec::REC;                                                                 \
        static constexpr uint32_t base = sizeof(RECORD);                                                     \
        static constexpr uint32_t ext = sizeof(RECORD);                                                      \
    };
#define RDB_RECORD_OF_EXT(RECORD, REC)                                                                       \
    template <> struct RecordOf<RECORD>                                                                      \
    {                                                                                                        \
        static constexpr Rec rec = Rec::REC;                                                                 \
        static constexpr uint32_t base = sizeof(RECORD::base);                                               \
        static constexpr uint32_t ext = sizeof(RECORD);                                                      \
    };
RDB_HANDLED_RECORDS(RDB_RECORD_OF_BASE, RDB_RECORD_OF_EXT)
#undef RDB_RECORD_OF_EXT
#undef RDB_RECORD_OF_BASE

} // namespace rdb
} // namespace Framework
