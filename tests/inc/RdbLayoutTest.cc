// Layout of the RDB records: every field of every record at its offset, with its
// size and type, the records tiled by their fields without gaps or overlaps, the
// element sizes of the package table against the records, and the code tables.

#include "qzRDBIcd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// ---- type names as the tables write them -------------------------------------------

template <typename T> struct TypeName;
// clang-format off
#define LAYOUT_TYPE_NAME(T, text) \
    template <> struct TypeName<T> { static std::string get() { return text; } };
// clang-format on
LAYOUT_TYPE_NAME(uint8_t, "uint8")
LAYOUT_TYPE_NAME(int8_t, "int8")
LAYOUT_TYPE_NAME(uint16_t, "uint16")
LAYOUT_TYPE_NAME(int16_t, "int16")
LAYOUT_TYPE_NAME(uint32_t, "uint32")
LAYOUT_TYPE_NAME(int32_t, "int32")
LAYOUT_TYPE_NAME(float, "float")
LAYOUT_TYPE_NAME(double, "double")
LAYOUT_TYPE_NAME(char, "char")
#define LAYOUT_RECORD_NAME(T) LAYOUT_TYPE_NAME(T, #T)
LAYOUT_RECORD_NAME(RDB_MSG_HDR_t)
LAYOUT_RECORD_NAME(RDB_MSG_ENTRY_HDR_t)
LAYOUT_RECORD_NAME(RDB_MSG_UNION_t)
LAYOUT_RECORD_NAME(RDB_COORD_t)
LAYOUT_RECORD_NAME(RDB_POINT_t)
LAYOUT_RECORD_NAME(RDB_GEOMETRY_t)
LAYOUT_RECORD_NAME(RDB_TRAFFIC_LIGHT_BASE_t)
LAYOUT_RECORD_NAME(RDB_TRAFFIC_LIGHT_EXT_t)
LAYOUT_RECORD_NAME(RDB_OBJECT_STATE_BASE_t)
LAYOUT_RECORD_NAME(RDB_OBJECT_STATE_EXT_t)
LAYOUT_RECORD_NAME(RDB_ENGINE_BASE_t)
LAYOUT_RECORD_NAME(RDB_ENGINE_EXT_t)
LAYOUT_RECORD_NAME(RDB_DRIVETRAIN_BASE_t)
LAYOUT_RECORD_NAME(RDB_DRIVETRAIN_EXT_t)
LAYOUT_RECORD_NAME(RDB_WHEEL_BASE_t)
LAYOUT_RECORD_NAME(RDB_WHEEL_EXT_t)
LAYOUT_RECORD_NAME(RDB_LIGHT_SOURCE_BASE_t)
LAYOUT_RECORD_NAME(RDB_LIGHT_SOURCE_EXT_t)
#undef LAYOUT_RECORD_NAME
#undef LAYOUT_TYPE_NAME

template <typename T, size_t N> struct TypeName<T[N]>
{
    // Builds the text from the inside out: the element type's name first, then the bound, so
    // int32_t[11] gives "int32[11]" and RDB names work the same way. Since the bound is part of
    // the text, a field that keeps its byte size but changes from uint32[2] to double no longer
    // matches its row.
    static std::string get() { return TypeName<T>::get() + "[" + std::to_string(N) + "]"; }
};

// ---- the field table ---------------------------------------------------------------

struct FieldCase
{
    // The F macro fills this aggregate by position, so the order of these members must stay the
    // order of the initialisers in F: two names, three measured values, three wanted ones. The
    // names are string literals made by the preprocessor and live as long as the program, so plain
    // pointers are enough.
    const char* record;
    const char* field;
    // Counted from the start of the outermost record, also for nested members: ext.speed of
    // RDB_OBJECT_STATE_t stands at 112, not at 0. The tiling test relies on this when it compares
    // a nested field with the extent of its parent.
    size_t offset;     // measured
    size_t size;       // measured
    // The measured type is a std::string because array names are put together at run time.
    // Comparing it with the literal in wantType therefore compares the characters and not two
    // addresses.
    std::string type;  // measured
    // These three are typed into the rows by hand and must not be computed from the header. A
    // wanted value taken from sizeof or offsetof would move together with the header and the
    // comparison could no longer fail.
    size_t wantOffset; // from the record's table
    size_t wantSize;
    const char* wantType;
};

// Turns a field's declared type into the spelling used in the rows. The primary TypeName template
// is declared but not defined, so a field whose type has no specialisation stops the build instead
// of passing with a wrong name; a record used as a member needs its LAYOUT_RECORD_NAME line first.
template <typename M> std::string typeOf()
{
    // The specialisations are written for plain types, so const or volatile is stripped before the
    // lookup. Signedness is kept: uint8_t, int8_t and char are three distinct types in C++ and
    // give three names, although each of them takes one byte.
    return TypeName<std::remove_cv_t<M>>::get();
}

// One row of a record's table: record, field (nested members as base.id), offset,
// size, type. The measured values come from the header, the wanted ones are those
// written in the row.
// clang-format off
#define F(T, member, off, sz, type) \
    FieldCase{#T, #member, offsetof(T, member), sizeof(static_cast<T*>(nullptr)->member), \
              typeOf<decltype(static_cast<T*>(nullptr)->member)>(), off, sz, type}
// clang-format on

const std::vector<FieldCase>& fieldTable()
{
    // Built on the first call and shared by the tests that walk it. The rows of one record may
    // stand in any order as far as the tiling test goes, since it sorts them, but a member with
    // nested rows needs a row of its own too: "base" beside "base.id". Every record named here
    // also needs a row in recordTable().
    static const std::vector<FieldCase> table = {
        // message framing
        F(RDB_MSG_HDR_t, magicNo, 0, 2, "uint16"),
        F(RDB_MSG_HDR_t, version, 2, 2, "uint16"),
        F(RDB_MSG_HDR_t, headerSize, 4, 4, "uint32"),
        F(RDB_MSG_HDR_t, dataSize, 8, 4, "uint32"),
        F(RDB_MSG_HDR_t, frameNo, 12, 4, "uint32"),
        F(RDB_MSG_HDR_t, simTime, 16, 8, "double"),

        F(RDB_MSG_ENTRY_HDR_t, headerSize, 0, 4, "uint32"),
        F(RDB_MSG_ENTRY_HDR_t, dataSize, 4, 4, "uint32"),
        F(RDB_MSG_ENTRY_HDR_t, elementSize, 8, 4, "uint32"),
        F(RDB_MSG_ENTRY_HDR_t, pkgId, 12, 2, "uint16"),
        F(RDB_MSG_ENTRY_HDR_t, flags, 14, 2, "uint16"),

        F(RDB_MSG_t, hdr, 0, 24, "RDB_MSG_HDR_t"),
        F(RDB_MSG_t, entryHdr, 24, 16, "RDB_MSG_ENTRY_HDR_t"),
        F(RDB_MSG_t, u, 40, 1104, "RDB_MSG_UNION_t"),

        // co-ordinates
        F(RDB_COORD_t, x, 0, 8, "double"),
        F(RDB_COORD_t, y, 8, 8, "double"),
        F(RDB_COORD_t, z, 16, 8, "double"),
        F(RDB_COORD_t, h, 24, 4, "float"),
        F(RDB_COORD_t, p, 28, 4, "float"),
        F(RDB_COORD_t, r, 32, 4, "float"),
        F(RDB_COORD_t, flags, 36, 1, "uint8"),
        F(RDB_COORD_t, type, 37, 1, "uint8"),
        F(RDB_COORD_t, system, 38, 2, "uint16"),

        F(RDB_POINT_t, x, 0, 8, "double"),
        F(RDB_POINT_t, y, 8, 8, "double"),
        F(RDB_POINT_t, z, 16, 8, "double"),
        F(RDB_POINT_t, flags, 24, 1, "uint8"),
        F(RDB_POINT_t, type, 25, 1, "uint8"),
        F(RDB_POINT_t, system, 26, 2, "uint16"),

        F(RDB_GEOMETRY_t, dimX, 0, 4, "float"),
        F(RDB_GEOMETRY_t, dimY, 4, 4, "float"),
        F(RDB_GEOMETRY_t, dimZ, 8, 4, "float"),
        F(RDB_GEOMETRY_t, offX, 12, 4, "float"),
        F(RDB_GEOMETRY_t, offY, 16, 4, "float"),
        F(RDB_GEOMETRY_t, offZ, 20, 4, "float"),

        F(RDB_COORD_SYSTEM_t, id, 0, 2, "uint16"),
        F(RDB_COORD_SYSTEM_t, spare, 2, 2, "uint16"),
        F(RDB_COORD_SYSTEM_t, pos, 4, 40, "RDB_COORD_t"),

        // roads and lanes
        F(RDB_ROAD_POS_t, playerId, 0, 4, "uint32"),
        F(RDB_ROAD_POS_t, roadId, 4, 2, "uint16"),
        F(RDB_ROAD_POS_t, laneId, 6, 1, "int8"),
        F(RDB_ROAD_POS_t, flags, 7, 1, "uint8"),
        F(RDB_ROAD_POS_t, roadS, 8, 4, "float"),
        F(RDB_ROAD_POS_t, roadT, 12, 4, "float"),
        F(RDB_ROAD_POS_t, laneOffset, 16, 4, "float"),
        F(RDB_ROAD_POS_t, hdgRel, 20, 4, "float"),
        F(RDB_ROAD_POS_t, pitchRel, 24, 4, "float"),
        F(RDB_ROAD_POS_t, rollRel, 28, 4, "float"),
        F(RDB_ROAD_POS_t, roadType, 32, 1, "uint8"),
        F(RDB_ROAD_POS_t, spare1, 33, 1, "uint8"),
        F(RDB_ROAD_POS_t, spare2, 34, 2, "uint16"),
        F(RDB_ROAD_POS_t, pathS, 36, 4, "float"),

        F(RDB_LANE_INFO_t, roadId, 0, 2, "uint16"),
        F(RDB_LANE_INFO_t, id, 2, 1, "int8"),
        F(RDB_LANE_INFO_t, neighborMask, 3, 1, "uint8"),
        F(RDB_LANE_INFO_t, leftLaneId, 4, 1, "int8"),
        F(RDB_LANE_INFO_t, rightLaneId, 5, 1, "int8"),
        F(RDB_LANE_INFO_t, borderType, 6, 1, "uint8"),
        F(RDB_LANE_INFO_t, material, 7, 1, "uint8"),
        F(RDB_LANE_INFO_t, status, 8, 2, "uint16"),
        F(RDB_LANE_INFO_t, type, 10, 2, "uint16"),
        F(RDB_LANE_INFO_t, width, 12, 4, "float"),
        F(RDB_LANE_INFO_t, curvVert, 16, 8, "double"),
        F(RDB_LANE_INFO_t, curvVertDot, 24, 8, "double"),
        F(RDB_LANE_INFO_t, curvHor, 32, 8, "double"),
        F(RDB_LANE_INFO_t, curvHorDot, 40, 8, "double"),
        F(RDB_LANE_INFO_t, playerId, 48, 4, "uint32"),
        F(RDB_LANE_INFO_t, spare1, 52, 4, "uint32"),

        F(RDB_ROADMARK_t, playerId, 0, 4, "uint32"),
        F(RDB_ROADMARK_t, id, 4, 1, "int8"),
        F(RDB_ROADMARK_t, prevId, 5, 1, "int8"),
        F(RDB_ROADMARK_t, nextId, 6, 1, "int8"),
        F(RDB_ROADMARK_t, laneId, 7, 1, "int8"),
        F(RDB_ROADMARK_t, lateralDist, 8, 4, "float"),
        F(RDB_ROADMARK_t, yawRel, 12, 4, "float"),
        F(RDB_ROADMARK_t, curvHor, 16, 8, "double"),
        F(RDB_ROADMARK_t, curvHorDot, 24, 8, "double"),
        F(RDB_ROADMARK_t, startDx, 32, 4, "float"),
        F(RDB_ROADMARK_t, previewDx, 36, 4, "float"),
        F(RDB_ROADMARK_t, width, 40, 4, "float"),
        F(RDB_ROADMARK_t, height, 44, 4, "float"),
        F(RDB_ROADMARK_t, curvVert, 48, 8, "double"),
        F(RDB_ROADMARK_t, curvVertDot, 56, 8, "double"),
        F(RDB_ROADMARK_t, type, 64, 1, "uint8"),
        F(RDB_ROADMARK_t, color, 65, 1, "uint8"),
        F(RDB_ROADMARK_t, noDataPoints, 66, 2, "uint16"),
        F(RDB_ROADMARK_t, roadId, 68, 4, "uint32"),
        F(RDB_ROADMARK_t, spare1, 72, 4, "uint32"),

        F(RDB_ROAD_STATE_t, playerId, 0, 4, "uint32"),
        F(RDB_ROAD_STATE_t, wheelId, 4, 1, "int8"),
        F(RDB_ROAD_STATE_t, spare0, 5, 1, "uint8"),
        F(RDB_ROAD_STATE_t, spare1, 6, 2, "uint16"),
        F(RDB_ROAD_STATE_t, roadId, 8, 4, "uint32"),
        F(RDB_ROAD_STATE_t, defaultSpeed, 12, 4, "float"),
        F(RDB_ROAD_STATE_t, waterLevel, 16, 4, "float"),
        F(RDB_ROAD_STATE_t, eventMask, 20, 4, "uint32"),
        F(RDB_ROAD_STATE_t, distToJunc, 24, 4, "float"),
        F(RDB_ROAD_STATE_t, spare2, 28, 44, "int32[11]"),

        F(RDB_ROAD_QUERY_t, id, 0, 2, "uint16"),
        F(RDB_ROAD_QUERY_t, flags, 2, 2, "uint16"),
        F(RDB_ROAD_QUERY_t, spare, 4, 4, "uint16[2]"),
        F(RDB_ROAD_QUERY_t, x, 8, 8, "double"),
        F(RDB_ROAD_QUERY_t, y, 16, 8, "double"),

        F(RDB_TRAJECTORY_t, playerId, 0, 4, "uint32"),
        F(RDB_TRAJECTORY_t, spacing, 4, 8, "double"),
        F(RDB_TRAJECTORY_t, flags, 12, 2, "uint16"),
        F(RDB_TRAJECTORY_t, noDataPoints, 14, 2, "uint16"),
        F(RDB_TRAJECTORY_t, spare, 16, 16, "uint32[4]"),

        F(RDB_CONTACT_POINT_t, id, 0, 2, "uint16"),
        F(RDB_CONTACT_POINT_t, flags, 2, 2, "uint16"),
        F(RDB_CONTACT_POINT_t, roadDataIn, 4, 40, "RDB_COORD_t"),
        F(RDB_CONTACT_POINT_t, friction, 44, 4, "float"),
        F(RDB_CONTACT_POINT_t, playerId, 48, 4, "int32"),
        F(RDB_CONTACT_POINT_t, spare1, 52, 4, "int32"),

        // traffic signs and lights
        F(RDB_TRAFFIC_SIGN_t, id, 0, 4, "uint32"),
        F(RDB_TRAFFIC_SIGN_t, playerId, 4, 4, "uint32"),
        F(RDB_TRAFFIC_SIGN_t, roadDist, 8, 4, "float"),
        F(RDB_TRAFFIC_SIGN_t, pos, 12, 40, "RDB_COORD_t"),
        F(RDB_TRAFFIC_SIGN_t, type, 52, 4, "int32"),
        F(RDB_TRAFFIC_SIGN_t, subType, 56, 4, "int32"),
        F(RDB_TRAFFIC_SIGN_t, value, 60, 4, "float"),
        F(RDB_TRAFFIC_SIGN_t, state, 64, 4, "uint32"),
        F(RDB_TRAFFIC_SIGN_t, readability, 68, 1, "int8"),
        F(RDB_TRAFFIC_SIGN_t, occlusion, 69, 1, "int8"),
        F(RDB_TRAFFIC_SIGN_t, spare0, 70, 2, "uint16"),
        F(RDB_TRAFFIC_SIGN_t, addOnId, 72, 4, "uint32"),
        F(RDB_TRAFFIC_SIGN_t, minLane, 76, 1, "int8"),
        F(RDB_TRAFFIC_SIGN_t, maxLane, 77, 1, "int8"),
        F(RDB_TRAFFIC_SIGN_t, spare, 78, 2, "uint16"),

        F(RDB_TRAFFIC_LIGHT_PHASE_t, duration, 0, 4, "float"),
        F(RDB_TRAFFIC_LIGHT_PHASE_t, type, 4, 1, "uint8"),
        F(RDB_TRAFFIC_LIGHT_PHASE_t, spare, 5, 3, "uint8[3]"),

        F(RDB_TRAFFIC_LIGHT_t, base, 0, 12, "RDB_TRAFFIC_LIGHT_BASE_t"),
        F(RDB_TRAFFIC_LIGHT_t, base.id, 0, 4, "int32"),
        F(RDB_TRAFFIC_LIGHT_t, base.state, 4, 4, "float"),
        F(RDB_TRAFFIC_LIGHT_t, base.stateMask, 8, 4, "uint32"),
        F(RDB_TRAFFIC_LIGHT_t, ext, 12, 16, "RDB_TRAFFIC_LIGHT_EXT_t"),
        F(RDB_TRAFFIC_LIGHT_t, ext.ctrlId, 12, 4, "int32"),
        F(RDB_TRAFFIC_LIGHT_t, ext.cycleTime, 16, 4, "float"),
        F(RDB_TRAFFIC_LIGHT_t, ext.noPhases, 20, 2, "uint16"),
        F(RDB_TRAFFIC_LIGHT_t, ext.padding, 22, 2, "uint8[2]"),
        F(RDB_TRAFFIC_LIGHT_t, ext.dataSize, 24, 4, "uint32"),

        // objects
        F(RDB_OBJECT_CFG_t, id, 0, 4, "uint32"),
        F(RDB_OBJECT_CFG_t, category, 4, 1, "uint8"),
        F(RDB_OBJECT_CFG_t, type, 5, 1, "uint8"),
        F(RDB_OBJECT_CFG_t, modelId, 6, 2, "int16"),
        F(RDB_OBJECT_CFG_t, name, 8, 32, "char[32]"),
        F(RDB_OBJECT_CFG_t, modelName, 40, 32, "char[32]"),
        F(RDB_OBJECT_CFG_t, fileName, 72, 1024, "char[1024]"),
        F(RDB_OBJECT_CFG_t, flags, 1096, 2, "uint16"),
        F(RDB_OBJECT_CFG_t, spare0, 1098, 2, "uint16"),
        F(RDB_OBJECT_CFG_t, spare1, 1100, 4, "uint32"),

        F(RDB_OBJECT_STATE_t, base, 0, 112, "RDB_OBJECT_STATE_BASE_t"),
        F(RDB_OBJECT_STATE_t, base.id, 0, 4, "uint32"),
        F(RDB_OBJECT_STATE_t, base.category, 4, 1, "uint8"),
        F(RDB_OBJECT_STATE_t, base.type, 5, 1, "uint8"),
        F(RDB_OBJECT_STATE_t, base.visMask, 6, 2, "uint16"),
        F(RDB_OBJECT_STATE_t, base.name, 8, 32, "char[32]"),
        F(RDB_OBJECT_STATE_t, base.geo, 40, 24, "RDB_GEOMETRY_t"),
        F(RDB_OBJECT_STATE_t, base.pos, 64, 40, "RDB_COORD_t"),
        F(RDB_OBJECT_STATE_t, base.parent, 104, 4, "uint32"),
        F(RDB_OBJECT_STATE_t, base.cfgFlags, 108, 2, "uint16"),
        F(RDB_OBJECT_STATE_t, base.cfgModelId, 110, 2, "int16"),
        F(RDB_OBJECT_STATE_t, ext, 112, 96, "RDB_OBJECT_STATE_EXT_t"),
        F(RDB_OBJECT_STATE_t, ext.speed, 112, 40, "RDB_COORD_t"),
        F(RDB_OBJECT_STATE_t, ext.accel, 152, 40, "RDB_COORD_t"),
        F(RDB_OBJECT_STATE_t, ext.traveledDist, 192, 4, "float"),
        F(RDB_OBJECT_STATE_t, ext.spare, 196, 12, "uint32[3]"),

        F(RDB_SYMBOL_STATE_t, id, 0, 4, "uint32"),
        F(RDB_SYMBOL_STATE_t, pos, 4, 40, "RDB_COORD_t"),
        F(RDB_SYMBOL_STATE_t, scale, 44, 28, "RDB_POINT_t"),
        F(RDB_SYMBOL_STATE_t, spare, 72, 24, "uint32[6]"),

        F(RDB_DYN_EL_SWITCH_t, objectId, 0, 4, "uint32"),
        F(RDB_DYN_EL_SWITCH_t, elementId, 4, 4, "uint32"),
        F(RDB_DYN_EL_SWITCH_t, scope, 8, 1, "uint8"),
        F(RDB_DYN_EL_SWITCH_t, spare0, 9, 3, "uint8[3]"),
        F(RDB_DYN_EL_SWITCH_t, state, 12, 4, "uint32"),
        F(RDB_DYN_EL_SWITCH_t, spare1, 16, 8, "uint32[2]"),

        F(RDB_DYN_EL_DOF_t, objectId, 0, 4, "uint32"),
        F(RDB_DYN_EL_DOF_t, elementId, 4, 4, "uint32"),
        F(RDB_DYN_EL_DOF_t, scope, 8, 1, "uint8"),
        F(RDB_DYN_EL_DOF_t, validity, 9, 1, "uint8"),
        F(RDB_DYN_EL_DOF_t, nValues, 10, 1, "uint8"),
        F(RDB_DYN_EL_DOF_t, spare0, 11, 1, "uint8"),
        F(RDB_DYN_EL_DOF_t, spare1, 12, 12, "uint32[3]"),

        F(RDB_PED_ANIMATION_t, playerId, 0, 4, "uint32"),
        F(RDB_PED_ANIMATION_t, pos, 4, 40, "RDB_COORD_t"),
        F(RDB_PED_ANIMATION_t, spare, 44, 16, "uint32[4]"),
        F(RDB_PED_ANIMATION_t, noCoords, 60, 4, "uint32"),
        F(RDB_PED_ANIMATION_t, dataSize, 64, 4, "uint32"),

        // vehicles and drivers
        F(RDB_VEHICLE_SYSTEMS_t, playerId, 0, 4, "uint32"),
        F(RDB_VEHICLE_SYSTEMS_t, lightMask, 4, 4, "uint32"),
        F(RDB_VEHICLE_SYSTEMS_t, steering, 8, 4, "float"),
        F(RDB_VEHICLE_SYSTEMS_t, steeringWheelTorque, 12, 4, "float"),
        F(RDB_VEHICLE_SYSTEMS_t, accMask, 16, 1, "uint8"),
        F(RDB_VEHICLE_SYSTEMS_t, accSpeed, 17, 1, "uint8"),
        F(RDB_VEHICLE_SYSTEMS_t, batteryState, 18, 1, "uint8"),
        F(RDB_VEHICLE_SYSTEMS_t, batteryRate, 19, 1, "int8"),
        F(RDB_VEHICLE_SYSTEMS_t, displayLightMask, 20, 2, "uint16"),
        F(RDB_VEHICLE_SYSTEMS_t, fuelGauge, 22, 2, "uint16"),
        F(RDB_VEHICLE_SYSTEMS_t, spare, 24, 20, "uint32[5]"),

        F(RDB_VEHICLE_SETUP_t, playerId, 0, 4, "uint32"),
        F(RDB_VEHICLE_SETUP_t, mass, 4, 4, "float"),
        F(RDB_VEHICLE_SETUP_t, wheelBase, 8, 4, "float"),
        F(RDB_VEHICLE_SETUP_t, spare, 12, 16, "int32[4]"),

        F(RDB_ENGINE_t, base, 0, 20, "RDB_ENGINE_BASE_t"),
        F(RDB_ENGINE_t, base.playerId, 0, 4, "uint32"),
        F(RDB_ENGINE_t, base.rps, 4, 4, "float"),
        F(RDB_ENGINE_t, base.load, 8, 4, "float"),
        F(RDB_ENGINE_t, base.spare1, 12, 8, "uint32[2]"),
        F(RDB_ENGINE_t, ext, 20, 36, "RDB_ENGINE_EXT_t"),
        F(RDB_ENGINE_t, ext.rpsStart, 20, 4, "float"),
        F(RDB_ENGINE_t, ext.torque, 24, 4, "float"),
        F(RDB_ENGINE_t, ext.torqueInner, 28, 4, "float"),
        F(RDB_ENGINE_t, ext.torqueMax, 32, 4, "float"),
        F(RDB_ENGINE_t, ext.torqueFriction, 36, 4, "float"),
        F(RDB_ENGINE_t, ext.fuelCurrent, 40, 4, "float"),
        F(RDB_ENGINE_t, ext.fuelAverage, 44, 4, "float"),
        F(RDB_ENGINE_t, ext.oilTemperature, 48, 4, "float"),
        F(RDB_ENGINE_t, ext.temperature, 52, 4, "float"),

        F(RDB_DRIVETRAIN_t, base, 0, 16, "RDB_DRIVETRAIN_BASE_t"),
        F(RDB_DRIVETRAIN_t, base.playerId, 0, 4, "uint32"),
        F(RDB_DRIVETRAIN_t, base.gearBoxType, 4, 1, "uint8"),
        F(RDB_DRIVETRAIN_t, base.driveTrainType, 5, 1, "uint8"),
        F(RDB_DRIVETRAIN_t, base.gear, 6, 1, "uint8"),
        F(RDB_DRIVETRAIN_t, base.spare0, 7, 1, "uint8"),
        F(RDB_DRIVETRAIN_t, base.spare1, 8, 8, "uint32[2]"),
        F(RDB_DRIVETRAIN_t, ext, 16, 20, "RDB_DRIVETRAIN_EXT_t"),
        F(RDB_DRIVETRAIN_t, ext.torqueGearBoxIn, 16, 4, "float"),
        F(RDB_DRIVETRAIN_t, ext.torqueCenterDiffOut, 20, 4, "float"),
        F(RDB_DRIVETRAIN_t, ext.torqueShaft, 24, 4, "float"),
        F(RDB_DRIVETRAIN_t, ext.spare1, 28, 8, "uint32[2]"),

        F(RDB_WHEEL_t, base, 0, 44, "RDB_WHEEL_BASE_t"),
        F(RDB_WHEEL_t, base.playerId, 0, 4, "uint32"),
        F(RDB_WHEEL_t, base.id, 4, 1, "uint8"),
        F(RDB_WHEEL_t, base.flags, 5, 1, "uint8"),
        F(RDB_WHEEL_t, base.spare0, 6, 2, "uint8[2]"),
        F(RDB_WHEEL_t, base.radiusStatic, 8, 4, "float"),
        F(RDB_WHEEL_t, base.springCompression, 12, 4, "float"),
        F(RDB_WHEEL_t, base.rotAngle, 16, 4, "float"),
        F(RDB_WHEEL_t, base.slip, 20, 4, "float"),
        F(RDB_WHEEL_t, base.steeringAngle, 24, 4, "float"),
        F(RDB_WHEEL_t, base.spare1, 28, 16, "uint32[4]"),
        F(RDB_WHEEL_t, ext, 44, 60, "RDB_WHEEL_EXT_t"),
        F(RDB_WHEEL_t, ext.vAngular, 44, 4, "float"),
        F(RDB_WHEEL_t, ext.forceZ, 48, 4, "float"),
        F(RDB_WHEEL_t, ext.forceLat, 52, 4, "float"),
        F(RDB_WHEEL_t, ext.forceLong, 56, 4, "float"),
        F(RDB_WHEEL_t, ext.forceTireWheelXYZ, 60, 12, "float[3]"),
        F(RDB_WHEEL_t, ext.radiusDynamic, 72, 4, "float"),
        F(RDB_WHEEL_t, ext.brakePressure, 76, 4, "float"),
        F(RDB_WHEEL_t, ext.torqueDriveShaft, 80, 4, "float"),
        F(RDB_WHEEL_t, ext.damperSpeed, 84, 4, "float"),
        F(RDB_WHEEL_t, ext.spare2, 88, 16, "uint32[4]"),

        F(RDB_DRIVER_CTRL_t, playerId, 0, 4, "uint32"),
        F(RDB_DRIVER_CTRL_t, steeringWheel, 4, 4, "float"),
        F(RDB_DRIVER_CTRL_t, steeringSpeed, 8, 4, "float"),
        F(RDB_DRIVER_CTRL_t, throttlePedal, 12, 4, "float"),
        F(RDB_DRIVER_CTRL_t, brakePedal, 16, 4, "float"),
        F(RDB_DRIVER_CTRL_t, clutchPedal, 20, 4, "float"),
        F(RDB_DRIVER_CTRL_t, accelTgt, 24, 4, "float"),
        F(RDB_DRIVER_CTRL_t, steeringTgt, 28, 4, "float"),
        F(RDB_DRIVER_CTRL_t, curvatureTgt, 32, 8, "double"),
        F(RDB_DRIVER_CTRL_t, steeringTorque, 40, 4, "float"),
        F(RDB_DRIVER_CTRL_t, engineTorqueTgt, 44, 4, "float"),
        F(RDB_DRIVER_CTRL_t, speedTgt, 48, 4, "float"),
        F(RDB_DRIVER_CTRL_t, gear, 52, 1, "uint8"),
        F(RDB_DRIVER_CTRL_t, sourceId, 53, 1, "uint8"),
        F(RDB_DRIVER_CTRL_t, spare0, 54, 2, "uint8[2]"),
        F(RDB_DRIVER_CTRL_t, validityFlags, 56, 4, "uint32"),
        F(RDB_DRIVER_CTRL_t, flags, 60, 4, "uint32"),
        F(RDB_DRIVER_CTRL_t, mockupInput0, 64, 4, "uint32"),
        F(RDB_DRIVER_CTRL_t, mockupInput1, 68, 4, "uint32"),
        F(RDB_DRIVER_CTRL_t, mockupInput2, 72, 4, "uint32"),
        F(RDB_DRIVER_CTRL_t, spare, 76, 4, "uint32"),

        F(RDB_DRIVER_PERCEPTION_t, playerId, 0, 4, "uint32"),
        F(RDB_DRIVER_PERCEPTION_t, speedFromRules, 4, 4, "float"),
        F(RDB_DRIVER_PERCEPTION_t, distToSpeed, 8, 4, "float"),
        F(RDB_DRIVER_PERCEPTION_t, spare0, 12, 16, "float[4]"),
        F(RDB_DRIVER_PERCEPTION_t, flags, 28, 4, "uint32"),
        F(RDB_DRIVER_PERCEPTION_t, spare, 32, 16, "uint32[4]"),

        F(RDB_DYN_2_STEER_t, playerId, 0, 4, "uint32"),
        F(RDB_DYN_2_STEER_t, state, 4, 2, "uint16"),
        F(RDB_DYN_2_STEER_t, cmd, 6, 2, "uint16"),
        F(RDB_DYN_2_STEER_t, effects, 8, 4, "uint32"),
        F(RDB_DYN_2_STEER_t, torque, 12, 4, "float"),
        F(RDB_DYN_2_STEER_t, friction, 16, 4, "float"),
        F(RDB_DYN_2_STEER_t, damping, 20, 4, "float"),
        F(RDB_DYN_2_STEER_t, stiffness, 24, 4, "float"),
        F(RDB_DYN_2_STEER_t, velocity, 28, 4, "float"),
        F(RDB_DYN_2_STEER_t, angle, 32, 4, "float"),
        F(RDB_DYN_2_STEER_t, neutralPos, 36, 4, "float"),
        F(RDB_DYN_2_STEER_t, dampingMaxTorque, 40, 4, "float"),
        F(RDB_DYN_2_STEER_t, spare, 44, 24, "uint32[6]"),

        F(RDB_STEER_2_DYN_t, playerId, 0, 4, "uint32"),
        F(RDB_STEER_2_DYN_t, state, 4, 4, "uint32"),
        F(RDB_STEER_2_DYN_t, angle, 8, 4, "float"),
        F(RDB_STEER_2_DYN_t, rev, 12, 4, "float"),
        F(RDB_STEER_2_DYN_t, torque, 16, 4, "float"),
        F(RDB_STEER_2_DYN_t, spare, 20, 32, "uint32[8]"),

        F(RDB_MOTION_SYSTEM_t, playerId, 0, 4, "uint32"),
        F(RDB_MOTION_SYSTEM_t, flags, 4, 4, "uint32"),
        F(RDB_MOTION_SYSTEM_t, pos, 8, 40, "RDB_COORD_t"),
        F(RDB_MOTION_SYSTEM_t, speed, 48, 40, "RDB_COORD_t"),
        F(RDB_MOTION_SYSTEM_t, subSystem, 88, 1, "uint8"),
        F(RDB_MOTION_SYSTEM_t, spare1, 89, 3, "uint8[3]"),
        F(RDB_MOTION_SYSTEM_t, spare, 92, 20, "uint32[5]"),

        F(RDB_FREESPACE_t, playerId, 0, 4, "uint32"),
        F(RDB_FREESPACE_t, distance, 4, 4, "float"),
        F(RDB_FREESPACE_t, angleLeft, 8, 4, "float"),
        F(RDB_FREESPACE_t, angleRight, 12, 4, "float"),
        F(RDB_FREESPACE_t, distanceLeft, 16, 4, "float"),
        F(RDB_FREESPACE_t, distanceRight, 20, 4, "float"),
        F(RDB_FREESPACE_t, stateLeft, 24, 1, "uint8"),
        F(RDB_FREESPACE_t, stateRight, 25, 1, "uint8"),
        F(RDB_FREESPACE_t, stateDistance, 26, 1, "uint8"),
        F(RDB_FREESPACE_t, noVisibleObjects, 27, 1, "uint8"),
        F(RDB_FREESPACE_t, spare1, 28, 12, "uint32[3]"),

        F(RDB_CUSTOM_SCORING_t, playerId, 0, 4, "uint32"),
        F(RDB_CUSTOM_SCORING_t, pathS, 4, 4, "float"),
        F(RDB_CUSTOM_SCORING_t, roadS, 8, 4, "float"),
        F(RDB_CUSTOM_SCORING_t, fuelCurrent, 12, 4, "float"),
        F(RDB_CUSTOM_SCORING_t, fuelAverage, 16, 4, "float"),
        F(RDB_CUSTOM_SCORING_t, stateFlags, 20, 4, "uint32"),
        F(RDB_CUSTOM_SCORING_t, slip, 24, 4, "float"),
        F(RDB_CUSTOM_SCORING_t, spare, 28, 16, "uint32[4]"),

        F(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, playerId, 0, 4, "uint32"),
        F(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, flags, 4, 2, "uint16"),
        F(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, posType, 6, 1, "uint8"),
        F(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, dir, 7, 1, "int8"),
        F(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, roadId, 8, 4, "uint32"),
        F(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, initialRoadDeltaS, 12, 8, "double"),
        F(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, targetRoadT, 20, 4, "float"),
        F(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, speedTgtS, 24, 4, "float"),
        F(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, minAccelS, 28, 4, "float"),
        F(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, maxAccelS, 32, 4, "float"),
        F(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, accelTgt, 36, 4, "float"),
        F(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, validityFlags, 40, 4, "uint32"),
        F(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, canTimeStamp, 44, 1, "uint8"),
        F(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, spare0, 45, 3, "uint8[3]"),
        F(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, spare, 48, 12, "uint32[3]"),

        // sensors and cameras
        F(RDB_SENSOR_STATE_t, id, 0, 4, "uint32"),
        F(RDB_SENSOR_STATE_t, type, 4, 1, "uint8"),
        F(RDB_SENSOR_STATE_t, hostCategory, 5, 1, "uint8"),
        F(RDB_SENSOR_STATE_t, spare0, 6, 2, "uint16"),
        F(RDB_SENSOR_STATE_t, hostId, 8, 4, "uint32"),
        F(RDB_SENSOR_STATE_t, name, 12, 32, "char[32]"),
        F(RDB_SENSOR_STATE_t, fovHV, 44, 8, "float[2]"),
        F(RDB_SENSOR_STATE_t, clipNF, 52, 8, "float[2]"),
        F(RDB_SENSOR_STATE_t, pos, 60, 40, "RDB_COORD_t"),
        F(RDB_SENSOR_STATE_t, originCoordSys, 100, 40, "RDB_COORD_t"),
        F(RDB_SENSOR_STATE_t, fovOffHV, 140, 8, "float[2]"),
        F(RDB_SENSOR_STATE_t, spare, 148, 8, "int32[2]"),

        F(RDB_SENSOR_OBJECT_t, category, 0, 1, "uint8"),
        F(RDB_SENSOR_OBJECT_t, type, 1, 1, "uint8"),
        F(RDB_SENSOR_OBJECT_t, flags, 2, 2, "uint16"),
        F(RDB_SENSOR_OBJECT_t, id, 4, 4, "uint32"),
        F(RDB_SENSOR_OBJECT_t, sensorId, 8, 4, "uint32"),
        F(RDB_SENSOR_OBJECT_t, dist, 12, 8, "double"),
        F(RDB_SENSOR_OBJECT_t, sensorPos, 20, 40, "RDB_COORD_t"),
        F(RDB_SENSOR_OBJECT_t, occlusion, 60, 1, "int8"),
        F(RDB_SENSOR_OBJECT_t, deltaLanePos, 61, 1, "int8"),
        F(RDB_SENSOR_OBJECT_t, spare0, 62, 2, "uint8[2]"),
        F(RDB_SENSOR_OBJECT_t, spare, 64, 12, "uint32[3]"),

        F(RDB_CAMERA_t, id, 0, 2, "uint16"),
        F(RDB_CAMERA_t, width, 2, 2, "uint16"),
        F(RDB_CAMERA_t, height, 4, 2, "uint16"),
        F(RDB_CAMERA_t, spare0, 6, 2, "uint16"),
        F(RDB_CAMERA_t, clipNear, 8, 4, "float"),
        F(RDB_CAMERA_t, clipFar, 12, 4, "float"),
        F(RDB_CAMERA_t, focalX, 16, 4, "float"),
        F(RDB_CAMERA_t, focalY, 20, 4, "float"),
        F(RDB_CAMERA_t, principalX, 24, 4, "float"),
        F(RDB_CAMERA_t, principalY, 28, 4, "float"),
        F(RDB_CAMERA_t, pos, 32, 40, "RDB_COORD_t"),
        F(RDB_CAMERA_t, spare1, 72, 16, "uint32[4]"),

        // images, light sources, functions, rays
        F(RDB_IMAGE_t, id, 0, 4, "uint32"),
        F(RDB_IMAGE_t, width, 4, 2, "uint16"),
        F(RDB_IMAGE_t, height, 6, 2, "uint16"),
        F(RDB_IMAGE_t, pixelSize, 8, 1, "uint8"),
        F(RDB_IMAGE_t, pixelFormat, 9, 1, "uint8"),
        F(RDB_IMAGE_t, cameraId, 10, 2, "uint16"),
        F(RDB_IMAGE_t, imgSize, 12, 4, "uint32"),
        F(RDB_IMAGE_t, color, 16, 4, "uint8[4]"),
        F(RDB_IMAGE_t, spare1, 20, 12, "uint32[3]"),

        F(RDB_LIGHT_SOURCE_t, base, 0, 60, "RDB_LIGHT_SOURCE_BASE_t"),
        F(RDB_LIGHT_SOURCE_t, base.id, 0, 2, "uint16"),
        F(RDB_LIGHT_SOURCE_t, base.templateId, 2, 1, "int8"),
        F(RDB_LIGHT_SOURCE_t, base.state, 3, 1, "uint8"),
        F(RDB_LIGHT_SOURCE_t, base.playerId, 4, 4, "int32"),
        F(RDB_LIGHT_SOURCE_t, base.pos, 8, 40, "RDB_COORD_t"),
        F(RDB_LIGHT_SOURCE_t, base.flags, 48, 2, "uint16"),
        F(RDB_LIGHT_SOURCE_t, base.spare0, 50, 2, "uint16"),
        F(RDB_LIGHT_SOURCE_t, base.spare1, 52, 8, "int32[2]"),
        F(RDB_LIGHT_SOURCE_t, ext, 60, 60, "RDB_LIGHT_SOURCE_EXT_t"),
        F(RDB_LIGHT_SOURCE_t, ext.nearFar, 60, 8, "float[2]"),
        F(RDB_LIGHT_SOURCE_t, ext.frustumLRBT, 68, 16, "float[4]"),
        F(RDB_LIGHT_SOURCE_t, ext.intensity, 84, 12, "float[3]"),
        F(RDB_LIGHT_SOURCE_t, ext.atten, 96, 12, "float[3]"),
        F(RDB_LIGHT_SOURCE_t, ext.spare1, 108, 12, "int32[3]"),

        F(RDB_FUNCTION_t, id, 0, 4, "uint32"),
        F(RDB_FUNCTION_t, type, 4, 1, "uint8"),
        F(RDB_FUNCTION_t, dimension, 5, 1, "uint8"),
        F(RDB_FUNCTION_t, spare, 6, 2, "uint16"),
        F(RDB_FUNCTION_t, dataSize, 8, 4, "uint32"),
        F(RDB_FUNCTION_t, spare1, 12, 16, "uint32[4]"),

        F(RDB_RAY_t, id, 0, 4, "uint32"),
        F(RDB_RAY_t, emitterId, 4, 4, "uint32"),
        F(RDB_RAY_t, type, 8, 1, "uint8"),
        F(RDB_RAY_t, spare0, 9, 1, "uint8"),
        F(RDB_RAY_t, spare2, 10, 2, "uint16"),
        F(RDB_RAY_t, length, 12, 4, "float"),
        F(RDB_RAY_t, spare1, 16, 12, "uint32[3]"),
        F(RDB_RAY_t, ray, 28, 40, "RDB_COORD_t"),

        // environment, frames and timing
        F(RDB_ENVIRONMENT_t, visibility, 0, 4, "float"),
        F(RDB_ENVIRONMENT_t, timeOfDay, 4, 4, "uint32"),
        F(RDB_ENVIRONMENT_t, brightness, 8, 4, "float"),
        F(RDB_ENVIRONMENT_t, precipitation, 12, 1, "uint8"),
        F(RDB_ENVIRONMENT_t, cloudState, 13, 1, "uint8"),
        F(RDB_ENVIRONMENT_t, flags, 14, 2, "uint16"),
        F(RDB_ENVIRONMENT_t, temperature, 16, 4, "float"),
        F(RDB_ENVIRONMENT_t, day, 20, 1, "uint8"),
        F(RDB_ENVIRONMENT_t, month, 21, 1, "uint8"),
        F(RDB_ENVIRONMENT_t, year, 22, 2, "uint16"),
        F(RDB_ENVIRONMENT_t, timeZoneMinutesWest, 24, 2, "int16"),
        F(RDB_ENVIRONMENT_t, spare2, 26, 2, "uint16"),
        F(RDB_ENVIRONMENT_t, spare1, 28, 20, "uint32[5]"),

        F(RDB_TRIGGER_t, deltaT, 0, 4, "float"),
        F(RDB_TRIGGER_t, frameNo, 4, 4, "uint32"),
        F(RDB_TRIGGER_t, features, 8, 2, "uint16"),
        F(RDB_TRIGGER_t, spare0, 10, 2, "int16"),

        F(RDB_IG_FRAME_t, deltaT, 0, 4, "float"),
        F(RDB_IG_FRAME_t, frameNo, 4, 4, "uint32"),
        F(RDB_IG_FRAME_t, spare, 8, 8, "uint32[2]"),

        F(RDB_SYNC_t, mask, 0, 4, "uint32"),
        F(RDB_SYNC_t, cmdMask, 4, 4, "uint32"),
        F(RDB_SYNC_t, systemTime, 8, 8, "double"),

        F(RDB_RT_PERFORMANCE_t, noOverruns, 0, 4, "uint32"),
        F(RDB_RT_PERFORMANCE_t, noUnderruns, 4, 4, "uint32"),
        F(RDB_RT_PERFORMANCE_t, noMeasurements, 8, 4, "uint32"),
        F(RDB_RT_PERFORMANCE_t, tolerance, 12, 4, "float"),
        F(RDB_RT_PERFORMANCE_t, nominalFrameTime, 16, 4, "float"),
        F(RDB_RT_PERFORMANCE_t, actualFrameTime, 20, 4, "float"),
        F(RDB_RT_PERFORMANCE_t, spare1, 24, 24, "uint32[6]"),

        // wrapped data
        F(RDB_SCP_t, version, 0, 2, "uint16"),
        F(RDB_SCP_t, spare, 2, 2, "uint16"),
        F(RDB_SCP_t, sender, 4, 64, "char[64]"),
        F(RDB_SCP_t, receiver, 68, 64, "char[64]"),
        F(RDB_SCP_t, dataSize, 132, 4, "uint32"),

        F(RDB_PROXY_t, protocol, 0, 2, "uint16"),
        F(RDB_PROXY_t, pkgId, 2, 2, "uint16"),
        F(RDB_PROXY_t, spare, 4, 24, "uint32[6]"),
        F(RDB_PROXY_t, dataSize, 28, 4, "uint32"),

        // shared-memory segment
        F(RDB_SHM_HDR_t, headerSize, 0, 4, "uint32"),
        F(RDB_SHM_HDR_t, dataSize, 4, 4, "uint32"),
        F(RDB_SHM_HDR_t, noBuffers, 8, 1, "uint8"),
        F(RDB_SHM_HDR_t, padding, 9, 3, "uint8[3]"),

        F(RDB_SHM_BUFFER_INFO_t, thisSize, 0, 4, "uint32"),
        F(RDB_SHM_BUFFER_INFO_t, bufferSize, 4, 4, "uint32"),
        F(RDB_SHM_BUFFER_INFO_t, id, 8, 2, "uint16"),
        F(RDB_SHM_BUFFER_INFO_t, spare0, 10, 2, "uint16"),
        F(RDB_SHM_BUFFER_INFO_t, flags, 12, 4, "uint32"),
        F(RDB_SHM_BUFFER_INFO_t, offset, 16, 4, "uint32"),
        F(RDB_SHM_BUFFER_INFO_t, spare1, 20, 16, "uint32[4]"),
    };
    // Returned by reference to a constant object that lives until the program ends. The tiling
    // test keeps pointers to single rows, and these would dangle if each call handed out its own
    // copy of the table.
    return table;
}
#undef F

// ---- the records with their sizes --------------------------------------------------

struct RecordCase
{
    // This name is the key that joins the two tables: it must be spelled exactly as in the F rows,
    // which holds because both macros stringise the type itself. A typedef with another spelling
    // would count as a different record.
    const char* name;
    size_t size;  // measured
    // The one measured value without a wanted partner in the row, since the limit is the same for
    // all records and stands in the test. It is measured apart from the size because a size alone
    // does not show the packing: 40 bytes fit an alignment of 4 as well as one of 8.
    size_t align; // measured
    // Written by hand like the wanted values of the fields. It must equal the end of the record's
    // last field, which the tiling test checks by way of the measured size: RDB_POINT_t ends with
    // system at 26 plus 2 bytes, hence 28.
    size_t wantSize;
};

// clang-format off
#define R(T, sz) RecordCase{#T, sizeof(T), alignof(T), sz}
// clang-format on

const std::vector<RecordCase>& recordTable()
{
    // Holds the outer records; the BASE and EXT halves have no rows here because the field table
    // measures them as the members base and ext. Several sizes are possible only with the packing:
    // RDB_POINT_t has three doubles and takes 28 bytes, where an alignment of 8 would round it up
    // to 32, and RDB_ROADMARK_t takes 76 instead of 80.
    static const std::vector<RecordCase> table = {
        R(RDB_MSG_HDR_t, 24),
        R(RDB_MSG_ENTRY_HDR_t, 16),
        R(RDB_MSG_t, 1144),
        R(RDB_COORD_t, 40),
        R(RDB_POINT_t, 28),
        R(RDB_GEOMETRY_t, 24),
        R(RDB_COORD_SYSTEM_t, 44),
        R(RDB_ROAD_POS_t, 40),
        R(RDB_LANE_INFO_t, 56),
        R(RDB_ROADMARK_t, 76),
        R(RDB_ROAD_STATE_t, 72),
        R(RDB_ROAD_QUERY_t, 24),
        R(RDB_TRAJECTORY_t, 32),
        R(RDB_CONTACT_POINT_t, 56),
        R(RDB_TRAFFIC_SIGN_t, 80),
        R(RDB_TRAFFIC_LIGHT_PHASE_t, 8),
        R(RDB_TRAFFIC_LIGHT_t, 28),
        R(RDB_OBJECT_CFG_t, 1104),
        R(RDB_OBJECT_STATE_t, 208),
        R(RDB_SYMBOL_STATE_t, 96),
        R(RDB_DYN_EL_SWITCH_t, 24),
        R(RDB_DYN_EL_DOF_t, 24),
        R(RDB_PED_ANIMATION_t, 68),
        R(RDB_VEHICLE_SYSTEMS_t, 44),
        R(RDB_VEHICLE_SETUP_t, 28),
        R(RDB_ENGINE_t, 56),
        R(RDB_DRIVETRAIN_t, 36),
        R(RDB_WHEEL_t, 104),
        R(RDB_DRIVER_CTRL_t, 80),
        R(RDB_DRIVER_PERCEPTION_t, 48),
        R(RDB_DYN_2_STEER_t, 68),
        R(RDB_STEER_2_DYN_t, 52),
        R(RDB_MOTION_SYSTEM_t, 112),
        R(RDB_FREESPACE_t, 40),
        R(RDB_CUSTOM_SCORING_t, 44),
        R(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, 60),
        R(RDB_SENSOR_STATE_t, 156),
        R(RDB_SENSOR_OBJECT_t, 76),
        R(RDB_CAMERA_t, 88),
        R(RDB_IMAGE_t, 32),
        R(RDB_LIGHT_SOURCE_t, 120),
        R(RDB_FUNCTION_t, 28),
        R(RDB_RAY_t, 68),
        R(RDB_ENVIRONMENT_t, 48),
        R(RDB_TRIGGER_t, 12),
        R(RDB_IG_FRAME_t, 16),
        R(RDB_SYNC_t, 16),
        R(RDB_RT_PERFORMANCE_t, 48),
        R(RDB_SCP_t, 136),
        R(RDB_PROXY_t, 32),
        R(RDB_SHM_HDR_t, 12),
        R(RDB_SHM_BUFFER_INFO_t, 36),
    };
    // The tiling test reads this table twice, first for the sizes and at its end to see that each
    // listed record also has field rows, so a record entered here without F rows makes that test
    // fail.
    return table;
}
#undef R

// Makes the label of a failure, such as "RDB_ENGINE_t.base.rps", and also a lookup key. For the
// row of a member with nested rows the result, "RDB_ENGINE_t.base", is the very group key that the
// tiling test builds for the fields inside it. Changing the separator here without changing it
// there would break that match.
std::string rowName(const FieldCase& c)
{
    return std::string(c.record) + "." + c.field;
}

} // namespace

// Compares the three measured values of each row with the three written ones. The type has to be
// compared besides the size, because a change from uint32 to float or from uint16 to int16 leaves
// all offsets and sizes as they were and would still change what a reader gets from the same
// bytes.
TEST(RdbLayoutTest, EveryFieldStandsAtItsOffsetWithItsSizeAndType)
{
    // The checks in this loop are EXPECTs, so one run lists every row that is off. That matters
    // here, because one field that grows shifts the fields behind it, and the first row reported
    // shows where the shift began.
    for (const FieldCase& c : fieldTable()) {
        SCOPED_TRACE(rowName(c));
        EXPECT_EQ(c.offset, c.wantOffset) << rowName(c) << " offset";
        EXPECT_EQ(c.size, c.wantSize) << rowName(c) << " size";
        // This compares a std::string with a C string, so it goes by content. For an array the
        // text includes the bound: spare2 of RDB_ROAD_STATE_t must read "int32[11]", which agrees
        // with its 44 bytes.
        EXPECT_EQ(c.type, c.wantType) << rowName(c) << " type";
    }
}

// Checks each record as a whole, which the field rows alone can't do: padding after the last field
// changes neither an offset nor a field size, but it moves the next element when records stand one
// behind another.
TEST(RdbLayoutTest, EveryRecordHasItsSizeAndAnAlignmentOfAtMostFourBytes)
{
    for (const RecordCase& r : recordTable()) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.size, r.wantSize) << r.name;
        // An upper limit and not an exact value, so a more tightly packed record would pass as
        // well. An alignment of 8 would break the layout, since a size is a multiple of the
        // alignment: the 28 bytes of RDB_POINT_t or the 44 of RDB_COORD_SYSTEM_t could not exist,
        // and the latter's pos could not stand at offset 4.
        EXPECT_LE(r.align, 4u) << r.name;
    }
}

// The field rows of a record, top level and within base/ext, must cover it without
// gap or overlap, so that no field of the tables is missing from the header.
TEST(RdbLayoutTest, TheFieldsOfEveryRecordTileItWithoutGapsOrOverlaps)
{
    // Sizes by record name, taken from the measured column. Measured values are used throughout
    // this test, so it compares the header with itself and uses the rows as the list of fields;
    // the wanted numbers are the business of the two tests before it.
    std::map<std::string, size_t> sizeOf;
    for (const RecordCase& r : recordTable())
        sizeOf[r.name] = r.size;

    // group key: record, or record.parent for nested members
    std::map<std::string, std::vector<const FieldCase*>> groups;
    // The end is exclusive, so it equals the offset at which a following field would start. Both
    // bounds count from the start of the outer record, also for a nested group: RDB_ENGINE_t.ext
    // has [20, 56).
    std::map<std::string, std::pair<size_t, size_t>> extent; // group -> [begin, end)
    // The first pass sorts the rows into groups and gives each outer record its extent. The
    // extents of nested groups have to wait for a second pass, because only after this loop is it
    // known which members have rows inside them.
    for (const FieldCase& c : fieldTable()) {
        const std::string field = c.field;
        // Searches from the right, so the part before the last dot is the direct parent at any
        // depth. For "base.id" that is "base"; for "playerId" there is no dot and the field
        // belongs to the record itself.
        const size_t dot = field.rfind('.');
        const std::string group = dot == std::string::npos
                                      ? std::string(c.record)
                                      : std::string(c.record) + "." + field.substr(0, dot);
        // Stores the address of the row within the static table. The loop variable must stay a
        // reference for this: with a copy per turn, each pointer would refer to an object that is
        // gone when the turn ends.
        groups[group].push_back(&c);
        if (dot == std::string::npos) {
            // Has to come before the lookup in the next line. operator[] would add a size of 0 for
            // an unknown name, and the record would then be reported as badly filled instead of as
            // one without a size row. ASSERT leaves the test at once, as the extents would be of
            // no use after that.
            ASSERT_TRUE(sizeOf.count(c.record)) << "record without size row: " << c.record;
            // Set again for each top-level row of the record, with the same value every time, so
            // the repetition does no harm. An outer record begins at 0 by definition and ends at
            // its sizeof, which includes any padding at its tail.
            extent[group] = {0, sizeOf[c.record]};
        }
    }
    // The second pass looks for rows that are parents. For a traffic light it finds the rows
    // "base" and "ext", whose names are group keys, and sets the extents [0, 12) and [12, 28) from
    // their own offset and size.
    for (const FieldCase& c : fieldTable()) {
        const std::string key = rowName(c);
        // count() looks without inserting; groups[key] would create an empty group for each simple
        // field. Members of a record type without nested rows, such as pos in RDB_SENSOR_OBJECT_t,
        // get no group here, since the fields of RDB_COORD_t are tiled once under that record's
        // own name.
        if (groups.count(key))
            extent[key] = {c.offset, c.offset + c.size};
    }

    // Walks each group from the start of its extent to its end. For RDB_TRAFFIC_LIGHT_t.base the
    // expected position goes 0, 4, 8, 12 over id, state and stateMask, and 12 is also the end of
    // the extent, so the group is tiled.
    for (auto& [group, rows] : groups) {
        SCOPED_TRACE(group);
        // Catches rows such as "base.id" whose parent "base" was not entered. Without this stop
        // the lookups below would insert an extent of [0, 0) and the group would fail with
        // misleading numbers.
        ASSERT_TRUE(extent.count(group)) << group << " has members but no row of its own";
        // Sorting makes the walk independent of the order in the table. The rows are pointers, so
        // a comparison function is needed: the default order would go by address, which is the
        // table order again.
        std::sort(rows.begin(), rows.end(),
                  [](const FieldCase* a, const FieldCase* b) { return a->offset < b->offset; });
        size_t pos = extent[group].first;
        for (const FieldCase* c : rows) {
            // An offset above pos means a hole: padding, or a field of the header that has no row.
            // An offset below pos means that two fields share bytes, or that a row was entered
            // twice.
            EXPECT_EQ(c->offset, pos) << rowName(*c) << " does not follow the field before it";
            // Goes on from the measured end of this field and not from the expected one, so a
            // single hole gives a single failure and the fields behind it are still judged on
            // their own.
            pos = c->offset + c->size;
        }
        // The loop compares beginnings, so space behind the last field would go unnoticed without
        // this line. It is what finds a field added to the end of a record, or tail padding:
        // RDB_TRAJECTORY_t has to reach 16 + 16 = 32.
        EXPECT_EQ(pos, extent[group].second) << group << " is not filled up to its end";
    }

    // every record of the size table has its fields in the field table
    for (const RecordCase& r : recordTable())
        EXPECT_TRUE(groups.count(r.name)) << r.name << " has no field rows";
}

// Ties the union of RDB_MSG_t to the records. Its members begin behind the message header and the
// entry header, 24 + 16 = 40 bytes, and each has the size of one record, so the first element of a
// message can be reached through the member that fits its package.
TEST(RdbLayoutTest, TheMessageUnionHoldsOneElementOfEveryListedRecordAtOffsetForty)
{
    // Local to this test because these rows are measured within RDB_MSG_t and are keyed by member
    // name and not by record. The U macro fills it by position, so the order of the fields counts.
    struct Member
    {
        const char* name;
        // Measured from the start of the whole message and not of the union. That makes the
        // comparison with 40 cover both the place of the union and the rule that all of its
        // members start together.
        size_t offset;
        size_t size;
        // Repeats the number of the record's size row under the name of the member. Two of the
        // names differ from their records: lightMap has the 32 bytes of RDB_IMAGE_t and
        // toneMapping the 28 of RDB_FUNCTION_t.
        size_t wantSize;
    };
// clang-format off
#define U(member, sz) \
    Member{#member, offsetof(RDB_MSG_t, u.member), sizeof(static_cast<RDB_MSG_t*>(nullptr)->u.member), sz}
    // clang-format on
    const Member members[] = {
        U(coordSystem, 44),  U(coord, 40),        U(roadPos, 40),          U(laneInfo, 56),
        U(roadMark, 76),     U(objectCfg, 1104),  U(objectState, 208),     U(vehicleSystems, 44),
        U(vehicleSetup, 28), U(engine, 56),       U(drivetrain, 36),       U(wheel, 104),
        U(pedAnimation, 68), U(sensorState, 156), U(sensorObject, 76),     U(camera, 88),
        U(contactPoint, 56), U(trafficSign, 80),  U(roadState, 72),        U(image, 32),
        U(lightSrc, 120),    U(environment, 48),  U(trigger, 12),          U(driverCtrl, 80),
        U(trafficLight, 28), U(sync, 16),         U(driverPerception, 48), U(lightMap, 32),
        U(toneMapping, 28),  U(proxy, 32),        U(motionSystem, 112),    U(igFrame, 16),
        U(scoring, 44),
    };
#undef U
    // Collects the measured maximum over the listed members, to be held against the size of the
    // union after the loop.
    size_t largest = 0;
    for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.offset, 40u) << m.name;
        EXPECT_EQ(m.size, m.wantSize) << m.name;
        largest = std::max(largest, m.size);
    }
    // A union is as large as its largest member, rounded up to its alignment; 1104 is a multiple
    // of 4, so nothing is added here. If the header gained a larger member that is not in the list
    // above, this comparison would fail. A smaller one would not show, so new members need a row
    // by hand.
    EXPECT_EQ(sizeof(RDB_MSG_UNION_t), largest);
    // Names the member that decides the size: the object configuration, with its file name of 1024
    // characters. It is why RDB_MSG_t takes 40 + 1104 = 1144 bytes even when it holds a trigger of
    // 12, so sizeof(RDB_MSG_t) is no measure of the length of a message.
    EXPECT_EQ(sizeof(RDB_MSG_UNION_t), sizeof(RDB_OBJECT_CFG_t));
}

// ---- package table -----------------------------------------------------------------

namespace {

// One row for each package id, filled by position by the macros P, PX and P0. It joins two
// independent checks: the number of the id, and the element sizes of the record that goes with it
// in base and extended form.
struct PackageCase
{
    const char* name;
    // The constant from the header, converted to unsigned so that ids of any integer or
    // enumeration type can be compared and used as a map key. The number beside it is typed by
    // hand and must not be replaced by the constant.
    unsigned id;       // value of the identifier in the header
    unsigned wantId;   // number of the table
    // The two measured sizes differ for records made of base and ext, as with 112 and 208 for an
    // object state, and are equal for the others. They cover the fixed record alone; data that
    // follows it, such as the points of a trajectory, is not counted.
    size_t recordBase; // sizeof the element record in base form (0: no record)
    size_t recordExt;  // sizeof in extended form
    unsigned wantBase; // element sizes of the table
    unsigned wantExt;
    // Needed as a flag of its own, so that the test can tell "nothing to measure" from a record
    // whose size is wrong. Such rows still have their id checked.
    bool hasRecord; // false: ids without an element record of their own here
};

// Gives the size of an element in base form. It compiles only for a record with a member named
// ext, so using PX for a record without that split is an error at build time and not a wrong
// number. For RDB_WHEEL_t the result is 44, out of 104 bytes in all.
template <typename T> constexpr size_t baseSizeOf()
{
    return offsetof(T, ext); // the base part is everything before ext
}

// clang-format off
#define P(ID, num, T, base, ext) PackageCase{#ID, ID, num, sizeof(T), sizeof(T), base, ext, true}
// For records that can be sent with or without their ext part. It differs from P in the measured
// base size alone; P puts sizeof(T) in both places, which would make the base comparison fail for
// these records.
#define PX(ID, num, T, base, ext) PackageCase{#ID, ID, num, baseSizeOf<T>(), sizeof(T), base, ext, true}
// Takes one size and enters it for both wanted forms, with zeros as the measured ones. hasRecord
// is false in these rows, so the zeros are not compared with anything.
#define P0(ID, num, base) PackageCase{#ID, ID, num, 0, 0, base, base, false}
// clang-format on

const std::vector<PackageCase>& packageTable()
{
    // The ids run from 1 to 46 without a break and go on in separate ranges from 10000 and from
    // 12000. One record may serve several ids: images, light maps and occlusion matrices all use
    // RDB_IMAGE_t, so the id and not the record tells them apart. A new id needs a row here, as
    // nothing in these tests lists the ids of the header.
    static const std::vector<PackageCase> table = {
        P0(RDB_PKG_ID_START_OF_FRAME, 1, 0),
        P0(RDB_PKG_ID_END_OF_FRAME, 2, 0),
        P(RDB_PKG_ID_COORD_SYSTEM, 3, RDB_COORD_SYSTEM_t, 44, 44),
        P(RDB_PKG_ID_COORD, 4, RDB_COORD_t, 40, 40),
        P(RDB_PKG_ID_ROAD_POS, 5, RDB_ROAD_POS_t, 40, 40),
        P(RDB_PKG_ID_LANE_INFO, 6, RDB_LANE_INFO_t, 56, 56),
        P(RDB_PKG_ID_ROADMARK, 7, RDB_ROADMARK_t, 76, 76),
        P(RDB_PKG_ID_OBJECT_CFG, 8, RDB_OBJECT_CFG_t, 1104, 1104),
        PX(RDB_PKG_ID_OBJECT_STATE, 9, RDB_OBJECT_STATE_t, 112, 208),
        P(RDB_PKG_ID_VEHICLE_SYSTEMS, 10, RDB_VEHICLE_SYSTEMS_t, 44, 44),
        P(RDB_PKG_ID_VEHICLE_SETUP, 11, RDB_VEHICLE_SETUP_t, 28, 28),
        PX(RDB_PKG_ID_ENGINE, 12, RDB_ENGINE_t, 20, 56),
        PX(RDB_PKG_ID_DRIVETRAIN, 13, RDB_DRIVETRAIN_t, 16, 36),
        PX(RDB_PKG_ID_WHEEL, 14, RDB_WHEEL_t, 44, 104),
        P(RDB_PKG_ID_PED_ANIMATION, 15, RDB_PED_ANIMATION_t, 68, 68),
        P(RDB_PKG_ID_SENSOR_STATE, 16, RDB_SENSOR_STATE_t, 156, 156),
        P(RDB_PKG_ID_SENSOR_OBJECT, 17, RDB_SENSOR_OBJECT_t, 76, 76),
        P(RDB_PKG_ID_CAMERA, 18, RDB_CAMERA_t, 88, 88),
        P(RDB_PKG_ID_CONTACT_POINT, 19, RDB_CONTACT_POINT_t, 56, 56),
        P(RDB_PKG_ID_TRAFFIC_SIGN, 20, RDB_TRAFFIC_SIGN_t, 80, 80),
        P(RDB_PKG_ID_ROAD_STATE, 21, RDB_ROAD_STATE_t, 72, 72),
        P(RDB_PKG_ID_IMAGE, 22, RDB_IMAGE_t, 32, 32),
        PX(RDB_PKG_ID_LIGHT_SOURCE, 23, RDB_LIGHT_SOURCE_t, 60, 120),
        P(RDB_PKG_ID_ENVIRONMENT, 24, RDB_ENVIRONMENT_t, 48, 48),
        P(RDB_PKG_ID_TRIGGER, 25, RDB_TRIGGER_t, 12, 12),
        P(RDB_PKG_ID_DRIVER_CTRL, 26, RDB_DRIVER_CTRL_t, 80, 80),
        PX(RDB_PKG_ID_TRAFFIC_LIGHT, 27, RDB_TRAFFIC_LIGHT_t, 12, 28),
        P(RDB_PKG_ID_SYNC, 28, RDB_SYNC_t, 16, 16),
        P(RDB_PKG_ID_DRIVER_PERCEPTION, 29, RDB_DRIVER_PERCEPTION_t, 48, 48),
        P(RDB_PKG_ID_LIGHT_MAP, 30, RDB_IMAGE_t, 32, 32),
        P(RDB_PKG_ID_TONE_MAPPING, 31, RDB_FUNCTION_t, 28, 28),
        P(RDB_PKG_ROAD_QUERY, 32, RDB_ROAD_QUERY_t, 24, 24),
        P(RDB_PKG_ID_SCP, 33, RDB_SCP_t, 136, 136),
        P(RDB_PKG_ID_TRAJECTORY, 34, RDB_TRAJECTORY_t, 32, 32),
        P(RDB_PKG_ID_DYN_2_STEER, 35, RDB_DYN_2_STEER_t, 68, 68),
        P(RDB_PKG_ID_STEER_2_DYN, 36, RDB_STEER_2_DYN_t, 52, 52),
        P(RDB_PKG_ID_PROXY, 37, RDB_PROXY_t, 32, 32),
        P(RDB_PKG_ID_MOTION_SYSTEM, 38, RDB_MOTION_SYSTEM_t, 112, 112),
        P(RDB_PKG_ID_OCCLUSION_MATRIX, 39, RDB_IMAGE_t, 32, 32),
        P(RDB_PKG_ID_FREESPACE, 40, RDB_FREESPACE_t, 40, 40),
        P(RDB_PKG_ID_DYN_EL_SWITCH, 41, RDB_DYN_EL_SWITCH_t, 24, 24),
        P(RDB_PKG_ID_DYN_EL_DOF, 42, RDB_DYN_EL_DOF_t, 24, 24),
        P(RDB_PKG_ID_IG_FRAME, 43, RDB_IG_FRAME_t, 16, 16),
        P(RDB_PKG_ID_RAY, 44, RDB_RAY_t, 68, 68),
        P(RDB_PKG_ID_RT_PERFORMANCE, 45, RDB_RT_PERFORMANCE_t, 48, 48),
        P(RDB_PKG_ID_SYMBOL_STATE, 46, RDB_SYMBOL_STATE_t, 96, 96),
        P(RDB_PKG_ID_CUSTOM_SCORING, 10000, RDB_CUSTOM_SCORING_t, 44, 44),
        P(RDB_PKG_ID_CUSTOM_OBJECT_CTRL_TRACK, 10001, RDB_CUSTOM_OBJECT_CTRL_TRACK_t, 60, 60),
        P0(RDB_PKG_ID_CUSTOM_LOOK_AHEAD, 10005, 56),
        P0(RDB_PKG_ID_CUSTOM_BRENNIK_FORUM, 12000, 0),
        P0(RDB_PKG_ID_CUSTOM_OPTIX_START, 12100, 0),
        P0(RDB_PKG_ID_CUSTOM_OPTIX_END, 12149, 0),
    };
    return table;
}
#undef P
#undef PX
#undef P0

} // namespace

// The sizes checked here are what an element of each package has as its fixed part. Both forms are
// checked for every record, so a field that slips from ext into base is noticed even though the
// full size stays the same.
TEST(RdbLayoutTest, EveryPackageIdHasItsNumberAndItsRecordsHaveTheElementSizesOfThePackageTable)
{
    for (const PackageCase& p : packageTable()) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.id, p.wantId) << p.name;
        // Leaves after the id check, because the measured sizes of these rows are placeholders of
        // 0 and a comparison would report the 56 of the look-ahead package as an error.
        if (!p.hasRecord)
            continue;
        // For the records with an ext part this is the offset of ext, for the others the full
        // size. An engine gives 20 here and 56 in the next line, so the extension adds 36 bytes to
        // each element.
        EXPECT_EQ(p.recordBase, p.wantBase) << p.name << " base form";
        EXPECT_EQ(p.recordExt, p.wantExt) << p.name << " extended form";
    }
}

// Complements the check of the numbers: if the same number were entered for two packages in the
// header and in the table alike, each row would agree with itself and that test would pass. A
// receiver that goes by pkgId could not tell the two apart.
TEST(RdbLayoutTest, PackageIdsAreDistinct)
{
    std::map<unsigned, const char*> seen;
    for (const PackageCase& p : packageTable()) {
        // emplace does not replace an existing entry. When an id comes a second time, fresh is
        // false and the iterator points to the entry made first, which lets the message name both
        // packages.
        auto [it, fresh] = seen.emplace(p.id, p.name);
        EXPECT_TRUE(fresh) << p.name << " repeats the id of " << it->second;
    }
}

// Shows that no padding lies between base and ext, so the base size used by the PX rows is at the
// same time the sizeof of the BASE type. An element in base form can then be copied into a BASE
// record, and a run of such elements has that size as its stride. The records listed are those
// with a PX row; a new one belongs in both places.
TEST(RdbLayoutTest, TheBasePartOfAnExtendableRecordIsExactlyItsBaseMember)
{
    EXPECT_EQ(sizeof(RDB_OBJECT_STATE_BASE_t), offsetof(RDB_OBJECT_STATE_t, ext));
    EXPECT_EQ(sizeof(RDB_ENGINE_BASE_t), offsetof(RDB_ENGINE_t, ext));
    EXPECT_EQ(sizeof(RDB_DRIVETRAIN_BASE_t), offsetof(RDB_DRIVETRAIN_t, ext));
    EXPECT_EQ(sizeof(RDB_WHEEL_BASE_t), offsetof(RDB_WHEEL_t, ext));
    EXPECT_EQ(sizeof(RDB_LIGHT_SOURCE_BASE_t), offsetof(RDB_LIGHT_SOURCE_t, ext));
    EXPECT_EQ(sizeof(RDB_TRAFFIC_LIGHT_BASE_t), offsetof(RDB_TRAFFIC_LIGHT_t, ext));
}

// ---- constants and code tables ------------------------------------------------------

namespace {

// A named constant of the header with the number it must have, for constants that are macros or
// enumeration values alike. The name is kept because the value alone would not tell which of two
// equal codes failed.
struct CodeCase
{
    const char* name;
    // The C macro casts each constant to long, so one type takes them all. Where long has 64 bits,
    // the mask 0xFFFFFFFE stays the positive number 4294967294 if it is unsigned in the header; a
    // signed 32-bit constant with the same bits would arrive as -2 and fail.
    long value;
    long want;
};
// clang-format off
#define C(NAME, v) CodeCase{#NAME, static_cast<long>(NAME), v}
// clang-format on

} // namespace

// Fixes the numbers that two programs must share before they can read each other's data. The three
// sizes at the end are the bounds of the char arrays in the field table: 32 for object names, 1024
// for the file name and 64 for the sender and receiver of an SCP package.
TEST(RdbLayoutTest, FramingAndSharedMemoryConstantsHaveTheirValues)
{
    const CodeCase codes[] = {
        C(RDB_MAGIC_NO, 35712),
        C(RDB_VERSION, 287),
        C(RDB_PKG_FLAG_NONE, 0),
        C(RDB_PKG_FLAG_EXTENDED, 1),
        C(RDB_SHM_BUFFER_FLAG_NONE, 0),
        C(RDB_SHM_BUFFER_FLAG_LOCK, 1),
        C(RDB_SHM_BUFFER_FLAG_RELEASE_MASK, 0xFFFFFFFEL),
        C(RDB_SIZE_OBJECT_NAME, 32),
        C(RDB_SIZE_FILENAME, 1024),
        C(RDB_SIZE_SCP_NAME, 64),
    };
    for (const CodeCase& c : codes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, c.want) << c.name;
    }
    // The release mask is meant to be combined with the flags by AND, and this shows that doing so
    // clears the lock bit: 1 & 0xFFFFFFFE is 0. Together with the two exact values above it
    // follows that the other 31 bits are kept.
    EXPECT_EQ(RDB_SHM_BUFFER_FLAG_LOCK & RDB_SHM_BUFFER_FLAG_RELEASE_MASK, 0u);
}

// Checks the codes by name and number, since a value inserted in the middle of an enumeration
// would shift the ones after it without any error from the build. Some names differ by little and
// have different values: RDB_PIX_FORMAT_DEPTH_32 is 20 and RDB_PIX_FORMAT_DEPTH32 is 53. The
// validity codes are single bits, so they can be combined with OR.
TEST(RdbLayoutTest, CodeTablesHaveTheirValues)
{
    const CodeCase codes[] = {
        C(RDB_COORD_TYPE_INERTIAL, 0),
        C(RDB_COORD_TYPE_RESERVED_1, 1),
        C(RDB_COORD_TYPE_PLAYER, 2),
        C(RDB_COORD_TYPE_SENSOR, 3),
        C(RDB_COORD_TYPE_USK, 4),
        C(RDB_COORD_TYPE_USER, 5),
        C(RDB_COORD_TYPE_WINDOW, 6),
        C(RDB_COORD_TYPE_TEXTURE, 7),
        C(RDB_COORD_TYPE_RELATIVE_START, 8),
        C(RDB_COORD_TYPE_GEO, 9),

        C(RDB_OBJECT_CATEGORY_NONE, 0),
        C(RDB_OBJECT_CATEGORY_PLAYER, 1),
        C(RDB_OBJECT_CATEGORY_SENSOR, 2),
        C(RDB_OBJECT_CATEGORY_CAMERA, 3),
        C(RDB_OBJECT_CATEGORY_LIGHT_POINT, 4),
        C(RDB_OBJECT_CATEGORY_COMMON, 5),
        C(RDB_OBJECT_CATEGORY_OPENDRIVE, 6),

        C(RDB_OBJECT_TYPE_PLAYER_NONE, 0),
        C(RDB_OBJECT_TYPE_PLAYER_CAR, 1),
        C(RDB_OBJECT_TYPE_PLAYER_TRUCK, 2),
        C(RDB_OBJECT_TYPE_PLAYER_VAN, 3),
        C(RDB_OBJECT_TYPE_PLAYER_BIKE, 4),
        C(RDB_OBJECT_TYPE_PLAYER_PEDESTRIAN, 5),
        C(RDB_OBJECT_TYPE_PLAYER_PED_GROUP, 6),
        C(RDB_OBJECT_TYPE_POLE, 7),
        C(RDB_OBJECT_TYPE_TREE, 8),
        C(RDB_OBJECT_TYPE_BARRIER, 9),
        C(RDB_OBJECT_TYPE_OPT1, 10),
        C(RDB_OBJECT_TYPE_OPT2, 11),
        C(RDB_OBJECT_TYPE_OPT3, 12),
        C(RDB_OBJECT_TYPE_PLAYER_MOTORBIKE, 13),
        C(RDB_OBJECT_TYPE_PLAYER_BUS, 14),
        C(RDB_OBJECT_TYPE_STREET_LAMP, 15),
        C(RDB_OBJECT_TYPE_TRAFFIC_SIGN, 16),
        C(RDB_OBJECT_TYPE_HEADLIGHT, 17),
        C(RDB_OBJECT_TYPE_PLAYER_TRAILER, 18),
        C(RDB_OBJECT_TYPE_BUILDING, 19),
        C(RDB_OBJECT_TYPE_PARKING_SPACE, 20),
        C(RDB_OBJECT_TYPE_ROAD_WORKS, 21),
        C(RDB_OBJECT_TYPE_ROAD_MISC, 22),
        C(RDB_OBJECT_TYPE_TUNNEL, 23),
        C(RDB_OBJECT_TYPE_LEGACY, 24),
        C(RDB_OBJECT_TYPE_VEGETATION, 25),
        C(RDB_OBJECT_TYPE_MISC_MOTORWAY, 26),
        C(RDB_OBJECT_TYPE_MISC_TOWN, 27),
        C(RDB_OBJECT_TYPE_PATCH, 28),
        C(RDB_OBJECT_TYPE_OTHER, 29),
        C(RDB_OBJECT_PLAYER_SEMI_TRAILER, 30),
        C(RDB_OBJECT_PLAYER_RAILCAR, 31),
        C(RDB_OBJECT_PLAYER_RAILCAR_SEMI_HEAD, 32),
        C(RDB_OBJECT_PLAYER_RAILCAR_SEMI_BACK, 33),

        C(RDB_PIX_FORMAT_DEPTH_8, 9),
        C(RDB_PIX_FORMAT_LUM_8, 11),
        C(RDB_PIX_FORMAT_RGB_32_F, 12),
        C(RDB_PIX_FORMAT_RGB32F, 47),
        C(RDB_PIX_FORMAT_LUM_32_F, 14),
        C(RDB_PIX_FORMAT_RED32F, 33),
        C(RDB_PIX_FORMAT_DEPTH_32, 20),
        C(RDB_PIX_FORMAT_DEPTH32, 53),
        C(RDB_PIX_FORMAT_RED16, 29),
        C(RDB_PIX_FORMAT_RGB8, 39),

        C(RDB_DRIVER_INPUT_VALIDITY_STEERING_WHEEL, 0x1),
        C(RDB_DRIVER_INPUT_VALIDITY_STEERING_SPEED, 0x2),
        C(RDB_DRIVER_INPUT_VALIDITY_THROTTLE, 0x4),
        C(RDB_DRIVER_INPUT_VALIDITY_BRAKE, 0x8),
        C(RDB_DRIVER_INPUT_VALIDITY_CLUTCH, 0x10),
        C(RDB_DRIVER_INPUT_VALIDITY_TGT_ACCEL, 0x20),
        C(RDB_DRIVER_INPUT_VALIDITY_TGT_STEERING, 0x40),
        C(RDB_DRIVER_INPUT_VALIDITY_GEAR, 0x80),
        C(RDB_DRIVER_INPUT_VALIDITY_CURVATURE, 0x100),
        C(RDB_DRIVER_INPUT_VALIDITY_STEERING_TORQUE, 0x200),
        C(RDB_DRIVER_INPUT_VALIDITY_ENGINE_TORQUE, 0x400),
        C(RDB_DRIVER_INPUT_VALIDITY_TGT_SPEED, 0x800),
        C(RDB_DRIVER_INPUT_VALIDITY_FLAGS, 0x4000),
    };
    for (const CodeCase& c : codes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, c.want) << c.name;
    }
}
#undef C

// ---- byte images and the packing -----------------------------------------------------

namespace {

// Writes the low byte first by shifting, so the result does not depend on the byte order of the
// machine that runs the test: 0x8B80 becomes 80 8B. It needs two writable bytes at p but no
// alignment, as it stores one byte at a time.
void putU16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    // v is promoted to int before the shift, and a 16-bit value stays positive there, so the high
    // byte comes out without sign bits.
    p[1] = static_cast<unsigned char>(v >> 8);
}
// The same order for four bytes: 4711 is 0x1267 and becomes 67 12 00 00. Negative numbers are
// passed as their two's complement pattern, such as 0xFFFFFFFD for -3.
void putU32(unsigned char* p, uint32_t v)
{
    // The byte at index i holds bits 8 * i to 8 * i + 7, and the cast drops everything above them.
    // The last shift is by 24, which is within the width of the type.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
// Writes the 64-bit pattern of the number, low byte first. With IEEE 754 doubles 0.5 has the
// pattern 0x3FE0000000000000, so six zero bytes are followed by E0 and 3F.
void putF64(unsigned char* p, double v)
{
    uint64_t bits;
    // Copies the bits because reading a double through a uint64_t pointer would break the aliasing
    // rules of C++, while a numeric conversion would turn 0.5 into 0. Both objects have eight
    // bytes.
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

} // namespace

// A message written byte by byte in little-endian order from the tables (header,
// entry header, one trajectory element with its double at offset 4 and two points
// behind it) reads back field by field through the records when copied out of a
// buffer at an offset that is a multiple of 4 but not of 8.
TEST(RdbLayoutTest, ALittleEndianByteImageReadsBackThroughTheRecords)
{
    // The points belong to the element they follow: 32 + 2 * 28 = 88 bytes. The element size in
    // the message is therefore larger than the 32 that the package table gives for the fixed
    // record.
    const size_t elementSize = sizeof(RDB_TRAJECTORY_t) + 2 * sizeof(RDB_POINT_t);
    const size_t total = 24 + 16 + elementSize;
    // Aligned to 8 on purpose, so that storage + 4 is certain to be a multiple of 4 and not of 8.
    // The simTime of the header then lies at storage + 20, where a double would not be naturally
    // aligned. The sizes are literals, to keep the buffer independent of the records under test.
    alignas(8) unsigned char storage[4 + 24 + 16 + 32 + 2 * 28] = {};
    unsigned char* msg = storage + 4;
    // Compares 132 - 4 = 128 with 24 + 16 + 88 before anything is written. If a record had another
    // size, the image would not match the buffer, so the test has to stop here.
    ASSERT_EQ(sizeof(storage) - 4, total);

    // The values are written as numbers and not through RDB_MAGIC_NO and RDB_VERSION, so that the
    // reading half below really tests these constants: 0x8B80 is 35712 and 0x011F is 287.
    putU16(msg + 0, 0x8B80);
    putU16(msg + 2, 0x011F);
    putU32(msg + 4, 24);
    // The data size counts what follows the message header: the entry header and the element, 16 +
    // 88 = 104. The 24 bytes of the header itself are not included.
    putU32(msg + 8, static_cast<uint32_t>(16 + elementSize));
    putU32(msg + 12, 4711);
    // This number and the other floating-point values of the image are exact binary fractions, so
    // they can be compared with EXPECT_EQ without any tolerance.
    putF64(msg + 16, 12.25);
    unsigned char* entry = msg + 24;
    putU32(entry + 0, 16);
    // The entry holds a single element, which is why its data size and its element size are the
    // same 88. Unlike the size in the message header, this one leaves out the 16 bytes of the
    // entry header.
    putU32(entry + 4, static_cast<uint32_t>(elementSize));
    putU32(entry + 8, static_cast<uint32_t>(elementSize));
    // The package id of a trajectory as a plain number; the reading half compares it with
    // RDB_PKG_ID_TRAJECTORY.
    putU16(entry + 12, 34);
    putU16(entry + 14, 0);
    unsigned char* traj = entry + 16;
    // The top bit is set, so this also shows that playerId is read as unsigned: a signed field
    // would give -2.
    putU32(traj + 0, 0xFFFFFFFEu);
    // The double directly after a 4-byte field is the heart of the test. Without the packing,
    // spacing would stand at offset 8 of the record, and the copy would take its bytes from the
    // wrong place.
    putF64(traj + 4, 0.5);
    // The two bytes differ, so a swapped order would show: 0x0102 would come back as 0x0201.
    putU16(traj + 12, 0x0102);
    putU16(traj + 14, 2);
    unsigned char* pt = traj + 32;
    // The step of 28 is the packed size of a point. Two points are needed to see it: the first one
    // would be found with a stride of 32 as well, the second would not.
    for (int i = 0; i < 2; ++i, pt += 28) {
        // The values depend on i, so reading the same point twice or mixing up the axes is
        // noticed: the points are (1, -2, 0) and (2, -3, 0.125), with the systems 7 and 8.
        putF64(pt + 0, 1.0 + i);
        putF64(pt + 8, -2.0 - i);
        putF64(pt + 16, 0.125 * i);
        // A byte with its top bit set tells an unsigned field from a signed one, which would read
        // -128.
        pt[24] = 0x80;
        pt[25] = RDB_COORD_TYPE_INERTIAL;
        putU16(pt + 26, static_cast<uint16_t>(7 + i));
    }

    RDB_MSG_HDR_t hdr;
    // Copies into a local record instead of casting the pointer: the bytes were written as
    // unsigned char, and a record in a byte buffer must not be accessed through a cast pointer.
    // The fields come out right on a little-endian machine, as nothing here swaps bytes.
    std::memcpy(&hdr, msg, sizeof hdr);
    EXPECT_EQ(hdr.magicNo, RDB_MAGIC_NO);
    EXPECT_EQ(hdr.version, RDB_VERSION);
    EXPECT_EQ(hdr.headerSize, 24u);
    EXPECT_EQ(hdr.dataSize, 16u + elementSize);
    EXPECT_EQ(hdr.frameNo, 4711u);
    const double simTime = hdr.simTime; // never bind a reference to a 4-aligned double
    EXPECT_EQ(simTime, 12.25);

    RDB_MSG_ENTRY_HDR_t eh;
    // From here on the position comes from the message, as in a real reader: the entry header is
    // found with the header size that was just read, 24, and not with sizeof. The element behind
    // it is found at 24 + 16 = 40 in the same way.
    std::memcpy(&eh, msg + hdr.headerSize, sizeof eh);
    EXPECT_EQ(eh.headerSize, 16u);
    EXPECT_EQ(eh.dataSize, elementSize);
    EXPECT_EQ(eh.elementSize, elementSize);
    EXPECT_EQ(eh.pkgId, RDB_PKG_ID_TRAJECTORY);
    // Tests the one bit and not the whole word, since flags is a mask. With the bit clear, an
    // element is in its base form.
    EXPECT_EQ(eh.flags & RDB_PKG_FLAG_EXTENDED, 0);

    RDB_TRAJECTORY_t t;
    // Takes the fixed 32 bytes alone. The points behind them are copied one by one in the loop
    // below, as their number is known only from noDataPoints.
    std::memcpy(&t, msg + hdr.headerSize + eh.headerSize, sizeof t);
    EXPECT_EQ(t.playerId, 0xFFFFFFFEu);
    const double spacing = t.spacing;
    EXPECT_EQ(spacing, 0.5);
    EXPECT_EQ(t.flags, 0x0102);
    EXPECT_EQ(t.noDataPoints, 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        RDB_POINT_t p;
        // Point i starts at 32 + i * 28 from the element, now computed from the records, whereas
        // the writing half used plain numbers. The two halves meet only if sizeof agrees with the
        // written layout.
        std::memcpy(&p, traj + sizeof(RDB_TRAJECTORY_t) + i * sizeof(RDB_POINT_t), sizeof p);
        // Copied to locals for the same reason as simTime: EXPECT_EQ takes its arguments by
        // reference, and the doubles of a packed record may lie at an address that is a multiple
        // of 4 only.
        const double x = p.x, y = p.y, z = p.z;
        EXPECT_EQ(x, 1.0 + i);
        EXPECT_EQ(y, -2.0 - i);
        EXPECT_EQ(z, 0.125 * i);
        EXPECT_EQ(p.flags, 0x80);
        EXPECT_EQ(p.type, RDB_COORD_TYPE_INERTIAL);
        EXPECT_EQ(p.system, 7 + i);
    }
}

// The type names in the field table already say which fields are signed; this shows the effect on
// the values, with one signed byte and two signed 32-bit fields at different places of their
// records.
TEST(RdbLayoutTest, SignedFieldsReadBackNegative)
{
    unsigned char bytes[sizeof(RDB_ROAD_POS_t)] = {};
    // The byte 0xFE is -2 as an int8 and 254 as a uint8. Signed lane ids depend on this. The other
    // bytes stay zero, so the -2 can come from offset 6 alone.
    bytes[6] = 0xFE; // laneId
    RDB_ROAD_POS_t pos;
    std::memcpy(&pos, bytes, sizeof pos);
    EXPECT_EQ(pos.laneId, -2);

    unsigned char light[sizeof(RDB_TRAFFIC_LIGHT_t)] = {};
    putU32(light + 0, 0xFFFFFFFFu);  // base.id
    // Offset 12 is the first byte behind base, so ctrlId also shows that ext begins where the base
    // part ends. The pattern is -3, unlike the -1 of base.id, so the two ids can't be confused.
    putU32(light + 12, 0xFFFFFFFDu); // ext.ctrlId
    putU16(light + 20, 3);           // ext.noPhases
    // Three phases of 8 bytes each give 24, the number of bytes that would follow the record in a
    // message. The phases themselves are not needed here, and the buffer ends with the record.
    putU32(light + 24, 3 * sizeof(RDB_TRAFFIC_LIGHT_PHASE_t));
    RDB_TRAFFIC_LIGHT_t tl;
    std::memcpy(&tl, light, sizeof tl);
    EXPECT_EQ(tl.base.id, -1);
    EXPECT_EQ(tl.ext.ctrlId, -3);
    EXPECT_EQ(tl.ext.noPhases, 3);
    EXPECT_EQ(tl.ext.dataSize, 24u);
}

// The headers keep their packing to themselves: a structure declared after them has
// its natural layout.
namespace {
// Must stay behind the include of the RDB header, since a packing left switched on there would act
// on the types declared after it. A char before a double is the shortest layout that shows this:
// the double then stands at 4 instead of at 8.
struct AfterTheHeaders
{
    char c;
    double d;
};
} // namespace

// A leaked packing would not stop the build. It would change the layout of whatever a source file
// declares or includes afterwards, so that two files of one program could disagree about the same
// type.
TEST(RdbLayoutTest, IncludingTheHeaderLeavesTheLayoutOfOtherTypesAlone)
{
    // With an alignment of 8 for double, c is followed by 7 bytes of padding and d stands at 8.
    // Both checks name alignof(double) and no number, so they express the natural layout itself.
    EXPECT_EQ(offsetof(AfterTheHeaders, d), alignof(double));
    // Needed besides the offset: packing also lowers the alignment of the structure as a whole,
    // and that decides where its objects may be placed in arrays and in other structures.
    EXPECT_EQ(alignof(AfterTheHeaders), alignof(double));
}
