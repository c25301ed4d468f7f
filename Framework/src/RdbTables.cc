#include "RdbTables.hh"

namespace Framework {
namespace rdb {

namespace {

// id, name, record, base size, extended size, primary id offset, primary id width
const PackageInfo kPackages[] = {
    {RDB_PKG_ID_START_OF_FRAME, "RDB_PKG_ID_START_OF_FRAME", Rec::None, 0, 0, 0, 0},
    {RDB_PKG_ID_END_OF_FRAME, "RDB_PKG_ID_END_OF_FRAME", Rec::None, 0, 0, 0, 0},
    {RDB_PKG_ID_COORD_SYSTEM, "RDB_PKG_ID_COORD_SYSTEM", Rec::CoordSystem, 44, 44, 0, 0},
    {RDB_PKG_ID_COORD, "RDB_PKG_ID_COORD", Rec::Coord, 40, 40, 0, 0},
    {RDB_PKG_ID_ROAD_POS, "RDB_PKG_ID_ROAD_POS", Rec::RoadPos, 40, 40, 0, 4},
    {RDB_PKG_ID_LANE_INFO, "RDB_PKG_ID_LANE_INFO", Rec::LaneInfo, 56, 56, 48, 4},
    {RDB_PKG_ID_ROADMARK, "RDB_PKG_ID_ROADMARK", Rec::Roadmark, 76, 76, 0, 4},
    {RDB_PKG_ID_OBJECT_CFG, "RDB_PKG_ID_OBJECT_CFG", Rec::ObjectCfg, 1104, 1104, 0, 4},
    {RDB_PKG_ID_OBJECT_STATE, "RDB_PKG_ID_OBJECT_STATE", Rec::ObjectState, 112, 208, 0, 4},
    {RDB_PKG_ID_VEHICLE_SYSTEMS, "RDB_PKG_ID_VEHICLE_SYSTEMS", Rec::VehicleSystems, 44, 44, 0, 4},
    {RDB_PKG_ID_VEHICLE_SETUP, "RDB_PKG_ID_VEHICLE_SETUP", Rec::VehicleSetup, 28, 28, 0, 4},
    {RDB_PKG_ID_ENGINE, "RDB_PKG_ID_ENGINE", Rec::Engine, 20, 56, 0, 4},
    {RDB_PKG_ID_DRIVETRAIN, "RDB_PKG_ID_DRIVETRAIN", Rec::Drivetrain, 16, 36, 0, 4},
    {RDB_PKG_ID_WHEEL, "RDB_PKG_ID_WHEEL", Rec::Wheel, 44, 104, 0, 4},
    {RDB_PKG_ID_PED_ANIMATION, "RDB_PKG_ID_PED_ANIMATION", Rec::PedAnimation, 68, 68, 0, 4},
    {RDB_PKG_ID_SENSOR_STATE, "RDB_PKG_ID_SENSOR_STATE", Rec::SensorState, 156, 156, 0, 4},
    {RDB_PKG_ID_SENSOR_OBJECT, "RDB_PKG_ID_SENSOR_OBJECT", Rec::SensorObject, 76, 76, 4, 4},
    {RDB_PKG_ID_CAMERA, "RDB_PKG_ID_CAMERA", Rec::Camera, 88, 88, 0, 2},
    {RDB_PKG_ID_CONTACT_POINT, "RDB_PKG_ID_CONTACT_POINT", Rec::ContactPoint, 56, 56, 0, 2},
    {RDB_PKG_ID_TRAFFIC_SIGN, "RDB_PKG_ID_TRAFFIC_SIGN", Rec::TrafficSign, 80, 80, 0, 4},
    {RDB_PKG_ID_ROAD_STATE, "RDB_PKG_ID_ROAD_STATE", Rec::RoadState, 72, 72, 0, 4},
    {RDB_PKG_ID_IMAGE, "RDB_PKG_ID_IMAGE", Rec::Image, 32, 32, 0, 0},
    {RDB_PKG_ID_LIGHT_SOURCE, "RDB_PKG_ID_LIGHT_SOURCE", Rec::LightSource, 60, 120, 0, 2},
    {RDB_PKG_ID_ENVIRONMENT, "RDB_PKG_ID_ENVIRONMENT", Rec::Environment, 48, 48, 0, 0},
    {RDB_PKG_ID_TRIGGER, "RDB_PKG_ID_TRIGGER", Rec::Trigger, 12, 12, 0, 0},
    {RDB_PKG_ID_DRIVER_CTRL, "RDB_PKG_ID_DRIVER_CTRL", Rec::DriverCtrl, 80, 80, 0, 4},
    {RDB_PKG_ID_TRAFFIC_LIGHT, "RDB_PKG_ID_TRAFFIC_LIGHT", Rec::TrafficLight, 12, 28, 0, 4},
    {RDB_PKG_ID_SYNC, "RDB_PKG_ID_SYNC", Rec::Sync, 16, 16, 0, 0},
    {RDB_PKG_ID_DRIVER_PERCEPTION, "RDB_PKG_ID_DRIVER_PERCEPTION", Rec::DriverPerception, 48, 48, 0, 4},
    {RDB_PKG_ID_LIGHT_MAP, "RDB_PKG_ID_LIGHT_MAP", Rec::Image, 32, 32, 0, 0},
    {RDB_PKG_ID_TONE_MAPPING, "RDB_PKG_ID_TONE_MAPPING", Rec::Function, 28, 28, 0, 0},
    {RDB_PKG_ROAD_QUERY, "RDB_PKG_ROAD_QUERY", Rec::RoadQuery, 24, 24, 0, 2},
    {RDB_PKG_ID_SCP, "RDB_PKG_ID_SCP", Rec::Scp, 136, 136, 0, 0},
    {RDB_PKG_ID_TRAJECTORY, "RDB_PKG_ID_TRAJECTORY", Rec::Trajectory, 32, 32, 0, 4},
    {RDB_PKG_ID_DYN_2_STEER, "RDB_PKG_ID_DYN_2_STEER", Rec::Dyn2Steer, 68, 68, 0, 4},
    {RDB_PKG_ID_STEER_2_DYN, "RDB_PKG_ID_STEER_2_DYN", Rec::Steer2Dyn, 52, 52, 0, 4},
    {RDB_PKG_ID_PROXY, "RDB_PKG_ID_PROXY", Rec::Proxy, 32, 32, 0, 0},
    {RDB_PKG_ID_MOTION_SYSTEM, "RDB_PKG_ID_MOTION_SYSTEM", Rec::MotionSystem, 112, 112, 0, 4},
    {RDB_PKG_ID_OCCLUSION_MATRIX, "RDB_PKG_ID_OCCLUSION_MATRIX", Rec::Image, 32, 32, 0, 0},
    {RDB_PKG_ID_FREESPACE, "RDB_PKG_ID_FREESPACE", Rec::Freespace, 40, 40, 0, 4},
    {RDB_PKG_ID_DYN_EL_SWITCH, "RDB_PKG_ID_DYN_EL_SWITCH", Rec::DynElSwitch, 24, 24, 0, 4},
    {RDB_PKG_ID_DYN_EL_DOF, "RDB_PKG_ID_DYN_EL_DOF", Rec::DynElDof, 24, 24, 0, 4},
    {RDB_PKG_ID_IG_FRAME, "RDB_PKG_ID_IG_FRAME", Rec::IgFrame, 16, 16, 0, 0},
    {RDB_PKG_ID_RAY, "RDB_PKG_ID_RAY", Rec::Ray, 68, 68, 0, 4},
    {RDB_PKG_ID_RT_PERFORMANCE, "RDB_PKG_ID_RT_PERFORMANCE", Rec::RtPerformance, 48, 48, 0, 0},
    {RDB_PKG_ID_SYMBOL_STATE, "RDB_PKG_ID_SYMBOL_STATE", Rec::SymbolState, 96, 96, 0, 4},
    {RDB_PKG_ID_CUSTOM_SCORING, "RDB_PKG_ID_CUSTOM_SCORING", Rec::CustomScoring, 44, 44, 0, 4},
    {RDB_PKG_ID_CUSTOM_OBJECT_CTRL_TRACK, "RDB_PKG_ID_CUSTOM_OBJECT_CTRL_TRACK", Rec::CustomObjectCtrlTrack,
     60, 60, 0, 4},
    {RDB_PKG_ID_CUSTOM_LOOK_AHEAD, "RDB_PKG_ID_CUSTOM_LOOK_AHEAD", Rec::None, 56, 56, 0, 0},
    {RDB_PKG_ID_CUSTOM_BRENNIK_FORUM, "RDB_PKG_ID_CUSTOM_BRENNIK_FORUM", Rec::None, 0, 0, 0, 0},
    {RDB_PKG_ID_CUSTOM_OPTIX_START, "RDB_PKG_ID_CUSTOM_OPTIX_START", Rec::None, 0, 0, 0, 0},
    {RDB_PKG_ID_CUSTOM_OPTIX_END, "RDB_PKG_ID_CUSTOM_OPTIX_END", Rec::None, 0, 0, 0, 0},
};

// Base and extended size of every record, indexed by Rec.
struct RecSize
{
    uint32_t base;
    uint32_t ext;
};
const RecSize kRecSizes[] = {
    {0, 0},       // None
    {24, 24},     // Geometry
    {44, 44},     // CoordSystem
    {40, 40},     // Coord
    {40, 40},     // RoadPos
    {56, 56},     // LaneInfo
    {76, 76},     // Roadmark
    {1104, 1104}, // ObjectCfg
    {112, 208},   // ObjectState
    {44, 44},     // VehicleSystems
    {28, 28},     // VehicleSetup
    {20, 56},     // Engine
    {16, 36},     // Drivetrain
    {44, 104},    // Wheel
    {68, 68},     // PedAnimation
    {156, 156},   // SensorState
    {76, 76},     // SensorObject
    {88, 88},     // Camera
    {56, 56},     // ContactPoint
    {80, 80},     // TrafficSign
    {72, 72},     // RoadState
    {32, 32},     // Image
    {60, 120},    // LightSource
    {48, 48},     // Environment
    {12, 12},     // Trigger
    {80, 80},     // DriverCtrl
    {12, 28},     // TrafficLight
    {16, 16},     // Sync
    {48, 48},     // DriverPerception
    {28, 28},     // Function
    {24, 24},     // RoadQuery
    {28, 28},     // Point
    {32, 32},     // Trajectory
    {44, 44},     // CustomScoring
    {68, 68},     // Dyn2Steer
    {136, 136},   // Scp
    {52, 52},     // Steer2Dyn
    {32, 32},     // Proxy
    {112, 112},   // MotionSystem
    {40, 40},     // Freespace
    {24, 24},     // DynElSwitch
    {24, 24},     // DynElDof
    {16, 16},     // IgFrame
    {48, 48},     // RtPerformance
    {60, 60},     // CustomObjectCtrlTrack
    {68, 68},     // Ray
    {96, 96},     // SymbolState
};
static_assert(sizeof(kRecSizes) / sizeof(kRecSizes[0]) == size_t(Rec::Count), "one size per record");

// A count or byte size in a record that announces data behind it: `unit` bytes per
// counted item (1 for a byte size).
struct Claim
{
    uint8_t offset;
    uint8_t width; // 2 or 4
    uint8_t unit;
};
struct TrailingRule
{
    Rec rec;
    bool extOnly;
    Claim claims[2];
    uint8_t noClaims;
};
const TrailingRule kTrailing[] = {
    {Rec::Roadmark, false, {{66, 2, 28}, {0, 0, 0}}, 1},
    {Rec::Trajectory, false, {{14, 2, 28}, {0, 0, 0}}, 1},
    {Rec::TrafficLight, true, {{20, 2, 8}, {24, 4, 1}}, 2},
    {Rec::PedAnimation, false, {{64, 4, 1}, {0, 0, 0}}, 1},
    {Rec::Image, false, {{12, 4, 1}, {0, 0, 0}}, 1},
    {Rec::Function, false, {{8, 4, 1}, {0, 0, 0}}, 1},
    {Rec::Scp, false, {{132, 4, 1}, {0, 0, 0}}, 1},
    {Rec::Proxy, false, {{28, 4, 1}, {0, 0, 0}}, 1},
};

const TrailingRule* findRule(Rec rec, bool ext)
{
    for (const TrailingRule& r : kTrailing)
        if (r.rec == rec)
            return (r.extOnly && !ext) ? nullptr : &r;
    return nullptr;
}

uint64_t claimValue(const unsigned char* p, const Claim& c)
{
    return c.width == 2 ? load<uint16_t>(p + c.offset) : load<uint32_t>(p + c.offset);
}

} // namespace

const PackageInfo* findPackage(unsigned int id)
{
    for (const PackageInfo& p : kPackages)
        if (p.id == id)
            return &p;
    return nullptr;
}

uint32_t recordSize(Rec rec, bool ext)
{
    const RecSize& s = kRecSizes[size_t(rec) < size_t(Rec::Count) ? size_t(rec) : 0];
    return ext ? s.ext : s.base;
}

bool isExtendable(Rec rec)
{
    return recordSize(rec, false) != recordSize(rec, true);
}

bool hasTrailing(Rec rec, bool ext)
{
    return findRule(rec, ext) != nullptr;
}

uint64_t announcedTrailing(Rec rec, const unsigned char* p, bool ext)
{
    const TrailingRule* r = findRule(rec, ext);
    if (!r)
        return 0;
    uint64_t most = 0;
    for (uint8_t i = 0; i < r->noClaims; ++i) {
        const uint64_t bytes = claimValue(p, r->claims[i]) * r->claims[i].unit;
        if (bytes > most)
            most = bytes;
    }
    return most;
}

bool limitTrailing(Rec rec, unsigned char* p, bool ext, uint64_t avail)
{
    const TrailingRule* r = findRule(rec, ext);
    if (!r)
        return false;
    bool changed = false;
    for (uint8_t i = 0; i < r->noClaims; ++i) {
        const Claim& c = r->claims[i];
        if (claimValue(p, c) * c.unit <= avail)
            continue;
        const uint64_t fit = avail / c.unit;
        if (c.width == 2)
            store<uint16_t>(p + c.offset, uint16_t(fit > 0xFFFF ? 0xFFFF : fit));
        else
            store<uint32_t>(p + c.offset, uint32_t(fit > 0xFFFFFFFFu ? 0xFFFFFFFFu : fit));
        changed = true;
    }
    return changed;
}

bool readMsgHeader(const unsigned char* msg, RDB_MSG_HDR_t& hdr, const char* who)
{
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
