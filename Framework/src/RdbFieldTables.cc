/*
 * Prints protocol records to stderr as readable lines, a CSV header or CSV values, driven by
 * constant tables that list each record's fields. printRecord is the entry: it picks the
 * description by Rec, runs the record's own readable function, printReadable or printColumns, and
 * then the tail function for data behind the record, if there is one. Nested fields lead back into
 * printRecord with the inner record's address. Header and value columns come from the same table
 * walk, so the order of the rows in a table is the CSV layout. No changeable state is kept between
 * calls.
 */
#include "RdbFieldTables.hh"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "RDBHandler.hh"

namespace Framework {
namespace rdb {

namespace {

// Storage of a field in the record.
enum class T : uint8_t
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
enum class S : uint8_t
{
    Auto,
    DecPlus, ///< readable "%d", CSV "%+23d"
    Hex,     ///< readable "0x%x", CSV "%#23x"
    // F4, F6 and Ms matter only in the readable form: csvValue prints floating-point fields as
    // "%+.16e" whatever their style.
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
    // Held in 16 bits, so a member described here has to start below byte 65536 of its record; the
    // cast in RDB_AT would cut a larger offset silently.
    uint16_t off;
    T type;
    S style;
    // Read according to type: the array size for Text, the mask for Bit, the Rec number for Nested
    // and 0 for the rest. The builder functions below fill it, so a row written by hand has to
    // follow the same rule.
    uint32_t arg;
    bool ext; ///< only in extended form
};

/// Where a field lies in its record and how it is stored, both taken from the record
/// type (RDB_AT), so that a table cannot drift from the protocol header.
struct At
{
    uint16_t off;
    T type;
    uint32_t size; ///< bytes of the member
};

// Turns the declared C++ type of a member into its storage tag while compiling, so a member whose
// type changes in the protocol header is printed by its new type without touching the tables. Only
// the exact types listed match; an array of numbers has to be entered element by element, as
// kWheel does with forceTireWheelXYZ[0] to [2].
template <class M> constexpr T kindOf()
{
    if constexpr (std::is_same_v<M, uint8_t>)
        return T::U8;
    else if constexpr (std::is_same_v<M, int8_t>)
        return T::I8;
    else if constexpr (std::is_same_v<M, uint16_t>)
        return T::U16;
    else if constexpr (std::is_same_v<M, int16_t>)
        return T::I16;
    else if constexpr (std::is_same_v<M, uint32_t>)
        return T::U32;
    else if constexpr (std::is_same_v<M, int32_t>)
        return T::I32;
    else if constexpr (std::is_same_v<M, float>)
        return T::F32;
    else if constexpr (std::is_same_v<M, double>)
        return T::F64;
    else {
        // Depends on M, so it is evaluated only when this branch is instantiated. A member of
        // another type then stops the build instead of being printed wrongly.
        static_assert(std::is_array_v<M> && std::is_same_v<std::remove_extent_t<M>, char>,
                      "a printed member is a number or a text");
        return T::Text;
    }
}

// MEMBER may be a path such as base.id or an element such as color[0]. For an element, decltype
// yields a reference, which is why the reference has to be stripped before the type is compared in
// kindOf.
#define RDB_MEMBER_TYPE(RECORD, MEMBER)                                                                      \
    std::remove_cv_t<std::remove_reference_t<decltype(std::declval<RECORD&>().MEMBER)>>
// For ext.forceTireWheelXYZ[1] this gives the offset of the second element and the type and size
// of one element, not those of the array. The result is a constant expression, so the tables are
// built at compile time.
#define RDB_AT(RECORD, MEMBER)                                                                               \
    At                                                                                                       \
    {                                                                                                        \
        uint16_t(offsetof(RECORD, MEMBER)), kindOf<RDB_MEMBER_TYPE(RECORD, MEMBER)>(),                       \
            uint32_t(sizeof(RDB_MEMBER_TYPE(RECORD, MEMBER)))                                                \
    }
// A nested record: its offset and its Rec, from the member's type.
#define RDB_NESTED(RECORD, MEMBER)                                                                           \
    uint16_t(offsetof(RECORD, MEMBER)), RecordOf<RDB_MEMBER_TYPE(RECORD, MEMBER)>::rec

/// The constant column value "n/a".
constexpr At kNotAvailable{0, T::NA, 0};

// Only a text needs its size when it is printed, as the limit for a missing terminator; the other
// storage kinds imply their size and get 0 in Field::arg.
constexpr uint32_t textSize(At a)
{
    return a.type == T::Text ? a.size : 0;
}

// A row for both forms: it opens a new readable line and also gives a CSV column. The two names
// may differ, as in kObjectState, where the column objectId is labelled id.
constexpr Field F(const char* csv, const char* label, At a, S s = S::Auto)
{
    return Field{csv, label, nullptr, a.off, a.type, s, textSize(a), false};
}
// Continues the line that an earlier row opened. printReadable drops the value if no line is open,
// so such a row has to come after a labelled one with no nested record between them, and has to be
// wrapped in X whenever that labelled row is.
constexpr Field J(const char* csv, const char* join, At a, S s = S::Auto)
{
    return Field{csv, nullptr, join, a.off, a.type, s, textSize(a), false};
}
// Readable form only. With csv null, printColumns passes over the row, so adding one changes no
// CSV layout.
constexpr Field R(const char* label, At a, S s = S::Auto)
{
    return Field{nullptr, label, nullptr, a.off, a.type, s, textSize(a), false};
}
// CSV only. It serves records whose readable form is a function of its own, and the single n/a
// column of records that have no real CSV form.
constexpr Field C(const char* csv, At a, S s = S::Auto)
{
    return Field{csv, nullptr, nullptr, a.off, a.type, s, textSize(a), false};
}
/// 0 or 1: the bit `mask` of the 32-bit member `a`.
constexpr Field B(const char* csv, const char* label, At a, uint32_t mask)
{
    // The bit test loads four bytes, so it is used only if the member really is a uint32. With any
    // other member type the row turns into an n/a field, which reads nothing from the record.
    return Field{csv, label, nullptr, a.off, a.type == T::U32 ? T::Bit : T::NA, S::Auto, mask, false};
}
// Takes the two values that RDB_NESTED expands to, offset and Rec. With csv false the inner record
// shows up in the readable form only, as the position of kPedAnimation does.
constexpr Field N(const char* label, uint16_t off, Rec rec, bool csv = true)
{
    // The empty name is just a non-null mark: printColumns goes on to the inner record's columns
    // and does not print a name for the nested field itself.
    return Field{csv ? "" : nullptr, label, nullptr, off, T::Nested, S::Auto, uint32_t(rec), false};
}
// Works on a copy, so it can wrap the result of any of the builders above inside a constant table.
// The row then vanishes from the readable form and from the CSV columns alike unless the extended
// form is asked for.
constexpr Field X(Field f)
{
    f.ext = true;
    return f;
}

using ReadableFn = void (*)(const unsigned char* p, unsigned int ident);
using TailFn = void (*)(const unsigned char* p, uint64_t avail, bool ext, unsigned int ident, Mode mode);

// One row per Rec. A null readable function means that the generic printReadable is used, and a
// null tail means that nothing follows the record. The tail is called in every mode, so each tail
// function decides for itself in which modes it prints.
struct RecordDesc
{
    Rec rec; ///< the record described, checked against its place in the table
    const Field* fields;
    // Eight bits, like the loop counters that run over the table, so a table may hold at most 255
    // rows; 256 would be stored as 0 and print nothing.
    uint8_t count;
    uint8_t labelWidth;  ///< 0: each run of readable lines is aligned on its longest label
    ReadableFn readable; ///< replaces the generic readable form
    TailFn tail;         ///< prints the variable data behind the record
};

// Each nesting level moves in by 4 until the indentation stops at 254: 0 becomes 4, 252 becomes
// 254, and 254 stays 254. Deeper levels then line up with their parent.
unsigned int nestedIdent(unsigned int ident)
{
    return std::min(ident + 4, 254u);
}

const char* ident(unsigned int n)
{
    return RDBHandler::getIdentString(n);
}

// ---- the records ----

constexpr Field kCoord[] = {
    F("x", "x/y/z", RDB_AT(RDB_COORD_t, x), S::F6),
    J("y", " / ", RDB_AT(RDB_COORD_t, y), S::F6),
    J("z", " / ", RDB_AT(RDB_COORD_t, z), S::F6),
    F("h", "h/p/r", RDB_AT(RDB_COORD_t, h), S::F6),
    J("p", " / ", RDB_AT(RDB_COORD_t, p), S::F6),
    J("r", " / ", RDB_AT(RDB_COORD_t, r), S::F6),
    F("flags", "flags", RDB_AT(RDB_COORD_t, flags), S::Hex),
    J("type", ", type = ", RDB_AT(RDB_COORD_t, type), S::CoordType),
    J("system", ", system = ", RDB_AT(RDB_COORD_t, system)),
};
// Also printed once for each item of the point lists behind roadmarks and trajectories. It always
// gives six CSV columns, and two readable lines: the position with three decimals, then flags,
// type and system.
constexpr Field kPoint[] = {
    F("x", "x/y/z", RDB_AT(RDB_POINT_t, x)),
    J("y", " / ", RDB_AT(RDB_POINT_t, y)),
    J("z", " / ", RDB_AT(RDB_POINT_t, z)),
    F("flags", "flags", RDB_AT(RDB_POINT_t, flags), S::Hex),
    J("type", ", type = ", RDB_AT(RDB_POINT_t, type), S::CoordType),
    J("system", ", system = ", RDB_AT(RDB_POINT_t, system)),
};
constexpr Field kGeometry[] = {
    F("dimX", "dim x / y / z", RDB_AT(RDB_GEOMETRY_t, dimX)),
    J("dimY", " / ", RDB_AT(RDB_GEOMETRY_t, dimY)),
    J("dimZ", " / ", RDB_AT(RDB_GEOMETRY_t, dimZ)),
    F("offX", "off x / y / z", RDB_AT(RDB_GEOMETRY_t, offX)),
    J("offY", " / ", RDB_AT(RDB_GEOMETRY_t, offY)),
    J("offZ", " / ", RDB_AT(RDB_GEOMETRY_t, offZ)),
};
// In CSV the inner record's columns stand in place of the position row, directly after id, under
// their own plain names. A record that nests several records of one type therefore repeats column
// names, and only the order tells them apart.
constexpr Field kCoordSystem[] = {
    F("id", "id", RDB_AT(RDB_COORD_SYSTEM_t, id)),
    N("position", RDB_NESTED(RDB_COORD_SYSTEM_t, pos)),
};
// CSV columns only, since roadPosReadable prints the readable form from the struct itself. A field
// added here does not appear there, so both have to be changed together.
constexpr Field kRoadPos[] = {
    C("playerId", RDB_AT(RDB_ROAD_POS_t, playerId)),     C("roadId", RDB_AT(RDB_ROAD_POS_t, roadId)),
    C("laneId", RDB_AT(RDB_ROAD_POS_t, laneId)),         C("flags", RDB_AT(RDB_ROAD_POS_t, flags), S::Hex),
    C("roadS", RDB_AT(RDB_ROAD_POS_t, roadS)),           C("roadT", RDB_AT(RDB_ROAD_POS_t, roadT)),
    C("laneOffset", RDB_AT(RDB_ROAD_POS_t, laneOffset)), C("hdgRel", RDB_AT(RDB_ROAD_POS_t, hdgRel)),
    C("pitchRel", RDB_AT(RDB_ROAD_POS_t, pitchRel)),     C("rollRel", RDB_AT(RDB_ROAD_POS_t, rollRel)),
    C("roadType", RDB_AT(RDB_ROAD_POS_t, roadType)),     C("pathS", RDB_AT(RDB_ROAD_POS_t, pathS)),
};
// CSV columns only; laneInfoReadable has its own field list and order. There playerId comes first
// and the lane type is shown as well, while here playerId is the last column and the type has
// none.
constexpr Field kLaneInfo[] = {
    C("roadId", RDB_AT(RDB_LANE_INFO_t, roadId)),
    C("id", RDB_AT(RDB_LANE_INFO_t, id)),
    C("neighborMask", RDB_AT(RDB_LANE_INFO_t, neighborMask), S::Hex),
    C("leftLaneId", RDB_AT(RDB_LANE_INFO_t, leftLaneId)),
    C("rightLaneId", RDB_AT(RDB_LANE_INFO_t, rightLaneId)),
    C("borderType", RDB_AT(RDB_LANE_INFO_t, borderType)),
    C("material", RDB_AT(RDB_LANE_INFO_t, material)),
    C("status", RDB_AT(RDB_LANE_INFO_t, status)),
    C("width", RDB_AT(RDB_LANE_INFO_t, width)),
    C("curvVert", RDB_AT(RDB_LANE_INFO_t, curvVert)),
    C("curvVertDot", RDB_AT(RDB_LANE_INFO_t, curvVertDot)),
    C("curvHor", RDB_AT(RDB_LANE_INFO_t, curvHor)),
    C("curvHorDot", RDB_AT(RDB_LANE_INFO_t, curvHorDot)),
    C("playerId", RDB_AT(RDB_LANE_INFO_t, playerId)),
};
// The curvature rows use six decimals because a curvature of 0.0004 would show as 0.000 with the
// default three. laneId, noDataPoints and roadId are missing from the CSV form, and so are the
// data points, see roadmarkTail.
constexpr Field kRoadmark[] = {
    F("playerId", "playerId", RDB_AT(RDB_ROADMARK_t, playerId)),
    F("id", "id", RDB_AT(RDB_ROADMARK_t, id)),
    F("prevId", "prevId", RDB_AT(RDB_ROADMARK_t, prevId)),
    F("nextId", "nextId", RDB_AT(RDB_ROADMARK_t, nextId)),
    R("laneId", RDB_AT(RDB_ROADMARK_t, laneId)),
    F("lateralDist", "lateralDist", RDB_AT(RDB_ROADMARK_t, lateralDist)),
    F("yawRel", "yawRel", RDB_AT(RDB_ROADMARK_t, yawRel)),
    F("curvHor", "curvHor", RDB_AT(RDB_ROADMARK_t, curvHor), S::F6),
    F("curvHorDot", "curvHorDot", RDB_AT(RDB_ROADMARK_t, curvHorDot), S::F6),
    F("startDx", "startDx", RDB_AT(RDB_ROADMARK_t, startDx)),
    F("previewDx", "previewDx", RDB_AT(RDB_ROADMARK_t, previewDx)),
    F("width", "width", RDB_AT(RDB_ROADMARK_t, width)),
    F("height", "height", RDB_AT(RDB_ROADMARK_t, height)),
    F("curvVert", "curvVert", RDB_AT(RDB_ROADMARK_t, curvVert), S::F6),
    F("curvVertDot", "curvVertDot", RDB_AT(RDB_ROADMARK_t, curvVertDot), S::F6),
    F("type", "type", RDB_AT(RDB_ROADMARK_t, type)),
    F("color", "color", RDB_AT(RDB_ROADMARK_t, color)),
    R("noDataPoints", RDB_AT(RDB_ROADMARK_t, noDataPoints)),
    R("roadId", RDB_AT(RDB_ROADMARK_t, roadId)),
};
// noDataPoints is a CSV column here because trajectoryTail appends the points as further columns;
// a reader needs the count to know how many groups follow.
constexpr Field kTrajectory[] = {
    F("playerId", "playerId", RDB_AT(RDB_TRAJECTORY_t, playerId)),
    F("spacing", "spacing", RDB_AT(RDB_TRAJECTORY_t, spacing)),
    F("flags", "flags", RDB_AT(RDB_TRAJECTORY_t, flags), S::Hex),
    F("noDataPoints", "noDataPoints", RDB_AT(RDB_TRAJECTORY_t, noDataPoints)),
};
constexpr Field kRoadState[] = {
    F("playerId", "playerId", RDB_AT(RDB_ROAD_STATE_t, playerId)),
    F("wheelId", "wheelId", RDB_AT(RDB_ROAD_STATE_t, wheelId)),
    F("roadId", "roadId", RDB_AT(RDB_ROAD_STATE_t, roadId)),
    F("defaultSpeed", "defaultSpeed", RDB_AT(RDB_ROAD_STATE_t, defaultSpeed)),
    F("waterLevel", "waterLevel", RDB_AT(RDB_ROAD_STATE_t, waterLevel)),
    F("eventMask", "eventMask", RDB_AT(RDB_ROAD_STATE_t, eventMask), S::Hex),
    F("distToJunc", "distToJunc", RDB_AT(RDB_ROAD_STATE_t, distToJunc)),
};
constexpr Field kRoadQuery[] = {
    F("id", "id", RDB_AT(RDB_ROAD_QUERY_t, id)),
    F("flags", "flags", RDB_AT(RDB_ROAD_QUERY_t, flags), S::Hex),
    F("x", "x", RDB_AT(RDB_ROAD_QUERY_t, x)),
    F("y", "y", RDB_AT(RDB_ROAD_QUERY_t, y)),
};
// The nested record splits the readable form into two runs with separate alignment: id and flags
// are padded to 5 characters, friction and playerId to 8. In CSV the inner columns lie between
// flags and friction.
constexpr Field kContactPoint[] = {
    F("id", "id", RDB_AT(RDB_CONTACT_POINT_t, id)),
    F("flags", "flags", RDB_AT(RDB_CONTACT_POINT_t, flags), S::Hex),
    N("roadDataIn", RDB_NESTED(RDB_CONTACT_POINT_t, roadDataIn)),
    F("friction", "friction", RDB_AT(RDB_CONTACT_POINT_t, friction)),
    F("playerId", "playerId", RDB_AT(RDB_CONTACT_POINT_t, playerId)),
};
constexpr Field kTrafficSign[] = {
    F("id", "id", RDB_AT(RDB_TRAFFIC_SIGN_t, id)),
    F("playerId", "playerId", RDB_AT(RDB_TRAFFIC_SIGN_t, playerId)),
    F("roadDist", "roadDist", RDB_AT(RDB_TRAFFIC_SIGN_t, roadDist)),
    N("position", RDB_NESTED(RDB_TRAFFIC_SIGN_t, pos)),
    F("type", "type", RDB_AT(RDB_TRAFFIC_SIGN_t, type)),
    F("subType", "subType", RDB_AT(RDB_TRAFFIC_SIGN_t, subType)),
    F("value", "value", RDB_AT(RDB_TRAFFIC_SIGN_t, value)),
    F("state", "state", RDB_AT(RDB_TRAFFIC_SIGN_t, state)),
    F("readability", "readability", RDB_AT(RDB_TRAFFIC_SIGN_t, readability)),
    F("occlusion", "occlusion", RDB_AT(RDB_TRAFFIC_SIGN_t, occlusion)),
    F("addOnId", "addOnId", RDB_AT(RDB_TRAFFIC_SIGN_t, addOnId)),
    F("minLane", "minLane", RDB_AT(RDB_TRAFFIC_SIGN_t, minLane)),
    F("maxLane", "maxLane", RDB_AT(RDB_TRAFFIC_SIGN_t, maxLane)),
};
// The ext rows are read only in extended form, when the caller vouches that the ext part is
// present. The phases behind the record are added by trafficLightTail.
constexpr Field kTrafficLight[] = {
    F("id", "id", RDB_AT(RDB_TRAFFIC_LIGHT_t, base.id)),
    F("state", "state", RDB_AT(RDB_TRAFFIC_LIGHT_t, base.state)),
    F("stateMask", "stateMask", RDB_AT(RDB_TRAFFIC_LIGHT_t, base.stateMask), S::Hex),
    X(F("ctrlId", "ctrlId", RDB_AT(RDB_TRAFFIC_LIGHT_t, ext.ctrlId))),
    X(F("cycleTime", "cycleTime", RDB_AT(RDB_TRAFFIC_LIGHT_t, ext.cycleTime))),
    X(F("noPhases", "noPhases", RDB_AT(RDB_TRAFFIC_LIGHT_t, ext.noPhases))),
    X(R("dataSize", RDB_AT(RDB_TRAFFIC_LIGHT_t, ext.dataSize))),
};
constexpr Field kObjectCfg[] = {
    F("id", "id", RDB_AT(RDB_OBJECT_CFG_t, id)),
    F("category", "category", RDB_AT(RDB_OBJECT_CFG_t, category), S::Category),
    F("type", "type", RDB_AT(RDB_OBJECT_CFG_t, type), S::ObjType),
    F("modelId", "modelId", RDB_AT(RDB_OBJECT_CFG_t, modelId)),
    F("name", "name", RDB_AT(RDB_OBJECT_CFG_t, name)),
    F("modelName", "modelName", RDB_AT(RDB_OBJECT_CFG_t, modelName)),
    F("fileName", "fileName", RDB_AT(RDB_OBJECT_CFG_t, fileName)),
    F("flags", "flags", RDB_AT(RDB_OBJECT_CFG_t, flags), S::Hex),
};
// parent, cfgFlags and cfgModelId are left out of the CSV form. speed and acceleration are
// extended rows, yet the records nested in them are printed in their basic form, because the
// extended switch is not handed down.
constexpr Field kObjectState[] = {
    F("objectId", "id", RDB_AT(RDB_OBJECT_STATE_t, base.id), S::DecPlus),
    F("category", "category", RDB_AT(RDB_OBJECT_STATE_t, base.category), S::Category),
    F("type", "type", RDB_AT(RDB_OBJECT_STATE_t, base.type), S::ObjType),
    F("vismask", "visMask", RDB_AT(RDB_OBJECT_STATE_t, base.visMask), S::Hex),
    F("name", "name", RDB_AT(RDB_OBJECT_STATE_t, base.name)),
    N("geometry", RDB_NESTED(RDB_OBJECT_STATE_t, base.geo)),
    N("position", RDB_NESTED(RDB_OBJECT_STATE_t, base.pos)),
    R("parent", RDB_AT(RDB_OBJECT_STATE_t, base.parent)),
    R("cfgFlags", RDB_AT(RDB_OBJECT_STATE_t, base.cfgFlags), S::Hex),
    R("cfgModelId", RDB_AT(RDB_OBJECT_STATE_t, base.cfgModelId)),
    X(N("speed", RDB_NESTED(RDB_OBJECT_STATE_t, ext.speed))),
    X(N("acceleration", RDB_NESTED(RDB_OBJECT_STATE_t, ext.accel))),
    X(F("distance", "distance", RDB_AT(RDB_OBJECT_STATE_t, ext.traveledDist))),
};
constexpr Field kSymbolState[] = {
    F("id", "id", RDB_AT(RDB_SYMBOL_STATE_t, id)),
    N("pos", RDB_NESTED(RDB_SYMBOL_STATE_t, pos)),
    N("scale", RDB_NESTED(RDB_SYMBOL_STATE_t, scale)),
};
constexpr Field kDynElSwitch[] = {
    F("objectId", "objectId", RDB_AT(RDB_DYN_EL_SWITCH_t, objectId)),
    F("elementId", "elementId", RDB_AT(RDB_DYN_EL_SWITCH_t, elementId)),
    F("scope", "scope", RDB_AT(RDB_DYN_EL_SWITCH_t, scope)),
    F("state", "state", RDB_AT(RDB_DYN_EL_SWITCH_t, state), S::Hex),
};
constexpr Field kDynElDof[] = {
    F("objectId", "objectId", RDB_AT(RDB_DYN_EL_DOF_t, objectId)),
    F("elementId", "elementId", RDB_AT(RDB_DYN_EL_DOF_t, elementId)),
    F("scope", "scope", RDB_AT(RDB_DYN_EL_DOF_t, scope)),
    F("validity", "validity", RDB_AT(RDB_DYN_EL_DOF_t, validity)),
    F("nValues", "nValues", RDB_AT(RDB_DYN_EL_DOF_t, nValues)),
};
// In CSV this record is one n/a column: the position is kept out by its false argument and the
// other rows have no column name. The readable form shows the real fields.
constexpr Field kPedAnimation[] = {
    C("pedAnimation", kNotAvailable),
    R("playerId", RDB_AT(RDB_PED_ANIMATION_t, playerId)),
    N("position", RDB_NESTED(RDB_PED_ANIMATION_t, pos), false),
    R("noCoords", RDB_AT(RDB_PED_ANIMATION_t, noCoords)),
    R("dataSize", RDB_AT(RDB_PED_ANIMATION_t, dataSize)),
};
constexpr Field kVehicleSystems[] = {
    F("playerId", "playerId", RDB_AT(RDB_VEHICLE_SYSTEMS_t, playerId)),
    F("lightMask", "lightMask", RDB_AT(RDB_VEHICLE_SYSTEMS_t, lightMask), S::Hex),
    F("steering", "steering", RDB_AT(RDB_VEHICLE_SYSTEMS_t, steering)),
    F("steeringWheelTorque", "steeringWheelTorque", RDB_AT(RDB_VEHICLE_SYSTEMS_t, steeringWheelTorque)),
};
constexpr Field kVehicleSetup[] = {
    F("playerId", "playerId", RDB_AT(RDB_VEHICLE_SETUP_t, playerId)),
    F("mass", "mass", RDB_AT(RDB_VEHICLE_SETUP_t, mass)),
    F("wheelBase", "wheelBase", RDB_AT(RDB_VEHICLE_SETUP_t, wheelBase)),
};
// All extended rows come after the basic ones, so the three basic columns keep their places when
// the extended form adds seven more. New basic rows should go before the first X row to keep that
// property.
constexpr Field kEngine[] = {
    F("playerId", "playerId", RDB_AT(RDB_ENGINE_t, base.playerId)),
    F("rps", "rps", RDB_AT(RDB_ENGINE_t, base.rps)),
    F("load", "load", RDB_AT(RDB_ENGINE_t, base.load)),
    X(F("rpsStart", "rpsStart", RDB_AT(RDB_ENGINE_t, ext.rpsStart))),
    X(F("torque", "torque", RDB_AT(RDB_ENGINE_t, ext.torque))),
    X(F("torqueInner", "torqueInner", RDB_AT(RDB_ENGINE_t, ext.torqueInner))),
    X(F("torqueMax", "torqueMax", RDB_AT(RDB_ENGINE_t, ext.torqueMax))),
    X(F("torqueFriction", "torqueFriction", RDB_AT(RDB_ENGINE_t, ext.torqueFriction))),
    X(F("fuelCurrent", "fuelCurrent", RDB_AT(RDB_ENGINE_t, ext.fuelCurrent))),
    X(F("fuelAverage", "fuelAverage", RDB_AT(RDB_ENGINE_t, ext.fuelAverage))),
};
constexpr Field kDrivetrain[] = {
    F("playerId", "playerId", RDB_AT(RDB_DRIVETRAIN_t, base.playerId)),
    F("gearBoxType", "gearBoxType", RDB_AT(RDB_DRIVETRAIN_t, base.gearBoxType)),
    F("driveTrainType", "driveTrainType", RDB_AT(RDB_DRIVETRAIN_t, base.driveTrainType)),
    F("gear", "gear", RDB_AT(RDB_DRIVETRAIN_t, base.gear)),
    X(F("torqueGearBoxIn", "torqueGearBoxIn", RDB_AT(RDB_DRIVETRAIN_t, ext.torqueGearBoxIn))),
    X(F("torqueCenterDiffOut", "torqueCenterDiffOut", RDB_AT(RDB_DRIVETRAIN_t, ext.torqueCenterDiffOut))),
    X(F("torqueShaft", "torqueShaft", RDB_AT(RDB_DRIVETRAIN_t, ext.torqueShaft))),
};
// Gives 8 CSV columns in basic form and 23 in extended form. Since four extended fields occur
// twice, a reader that looks columns up by name finds two matches for each of them.
constexpr Field kWheel[] = {
    F("playerId", "playerId", RDB_AT(RDB_WHEEL_t, base.playerId)),
    F("id", "id", RDB_AT(RDB_WHEEL_t, base.id)),
    F("flags", "flags", RDB_AT(RDB_WHEEL_t, base.flags), S::Hex),
    F("radiusStatic", "radiusStatic", RDB_AT(RDB_WHEEL_t, base.radiusStatic)),
    F("springCompression", "springCompression", RDB_AT(RDB_WHEEL_t, base.springCompression)),
    F("rotAngle", "rotAngle", RDB_AT(RDB_WHEEL_t, base.rotAngle)),
    F("slip", "slip", RDB_AT(RDB_WHEEL_t, base.slip)),
    F("steeringAngle", "steeringAngle", RDB_AT(RDB_WHEEL_t, base.steeringAngle)),
    X(F("vAngular", "vAngular", RDB_AT(RDB_WHEEL_t, ext.vAngular))),
    X(F("forceZ", "forceZ", RDB_AT(RDB_WHEEL_t, ext.forceZ))),
    X(F("forceLat", "forceLat", RDB_AT(RDB_WHEEL_t, ext.forceLat))),
    X(F("forceLong", "forceLong", RDB_AT(RDB_WHEEL_t, ext.forceLong))),
    X(F("forceTireWheelX", "forceTireWheelX", RDB_AT(RDB_WHEEL_t, ext.forceTireWheelXYZ[0]))),
    X(F("forceTireWheelY", "forceTireWheelY", RDB_AT(RDB_WHEEL_t, ext.forceTireWheelXYZ[1]))),
    X(F("forceTireWheelZ", "forceTireWheelZ", RDB_AT(RDB_WHEEL_t, ext.forceTireWheelXYZ[2]))),
    X(F("radiusDynamic", "radiusDynamic", RDB_AT(RDB_WHEEL_t, ext.radiusDynamic))),
    X(F("brakePressure", "brakePressure", RDB_AT(RDB_WHEEL_t, ext.brakePressure))),
    X(F("torqueDriveShaft", "torqueDriveShaft", RDB_AT(RDB_WHEEL_t, ext.torqueDriveShaft))),
    X(F("damperSpeed", "damperSpeed", RDB_AT(RDB_WHEEL_t, ext.damperSpeed))),
    // the dump of a wheel repeats these four at its end
    X(F("vAngular", "vAngular", RDB_AT(RDB_WHEEL_t, ext.vAngular))),
    X(F("forceZ", "forceZ", RDB_AT(RDB_WHEEL_t, ext.forceZ))),
    X(F("forceLat", "forceLat", RDB_AT(RDB_WHEEL_t, ext.forceLat))),
    X(F("forceLong", "forceLong", RDB_AT(RDB_WHEEL_t, ext.forceLong))),
};
// Each pair shows the validity bit and then the value, for example "steeringWheel = 1, 0.250", and
// gives two CSV columns. The value is printed even if its bit is 0. With validityFlags 0x5,
// steeringWheelV and throttlePedalV are 1 and steeringSpeedV is 0. The rows are not in the order
// of the bits: gear with 0x80 follows speedTgt with 0x800, so take care to match mask and member
// when adding one.
constexpr Field kDriverCtrl[] = {
    F("playerId", "playerId", RDB_AT(RDB_DRIVER_CTRL_t, playerId)),
    B("steeringWheelV", "steeringWheel", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x1),
    J("steeringWheel", ", ", RDB_AT(RDB_DRIVER_CTRL_t, steeringWheel)),
    B("steeringSpeedV", "steeringSpeed", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x2),
    J("steeringSpeed", ", ", RDB_AT(RDB_DRIVER_CTRL_t, steeringSpeed)),
    B("throttlePedalV", "throttlePedal", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x4),
    J("throttlePedal", ", ", RDB_AT(RDB_DRIVER_CTRL_t, throttlePedal)),
    B("brakePedalV", "brakePedal", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x8),
    J("brakePedal", ", ", RDB_AT(RDB_DRIVER_CTRL_t, brakePedal)),
    B("clutchPedalV", "clutchPedal", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x10),
    J("clutchPedal", ", ", RDB_AT(RDB_DRIVER_CTRL_t, clutchPedal)),
    B("accelTgtV", "accelTgt", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x20),
    J("accelTgt", ", ", RDB_AT(RDB_DRIVER_CTRL_t, accelTgt)),
    B("steeringTgtV", "steeringTgt", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x40),
    J("steeringTgt", ", ", RDB_AT(RDB_DRIVER_CTRL_t, steeringTgt)),
    B("curvatureTgtV", "curvatureTgt", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x100),
    J("curvatureTgt", ", ", RDB_AT(RDB_DRIVER_CTRL_t, curvatureTgt)),
    B("steeringTorqueV", "steeringTorque", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x200),
    J("steeringTorque", ", ", RDB_AT(RDB_DRIVER_CTRL_t, steeringTorque)),
    B("engineTorqueTgtV", "engineTorqueTgt", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x400),
    J("engineTorqueTgt", ", ", RDB_AT(RDB_DRIVER_CTRL_t, engineTorqueTgt)),
    B("speedTgtV", "speedTgt", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x800),
    J("speedTgt", ", ", RDB_AT(RDB_DRIVER_CTRL_t, speedTgt)),
    B("gearV", "gear", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x80),
    J("gear", ", ", RDB_AT(RDB_DRIVER_CTRL_t, gear)),
    B("flagsV", "flags", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x4000),
    J("flags", ", ", RDB_AT(RDB_DRIVER_CTRL_t, flags), S::Hex),
    F("sourceId", "sourceId", RDB_AT(RDB_DRIVER_CTRL_t, sourceId)),
    F("validityFlags", "validityFlags", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), S::Hex),
};
constexpr Field kDriverPerception[] = {
    F("playerId", "playerId", RDB_AT(RDB_DRIVER_PERCEPTION_t, playerId)),
    F("speedFromRules", "speedFromRules", RDB_AT(RDB_DRIVER_PERCEPTION_t, speedFromRules)),
    F("distToSpeed", "distToSpeed", RDB_AT(RDB_DRIVER_PERCEPTION_t, distToSpeed)),
    F("flags", "flags", RDB_AT(RDB_DRIVER_PERCEPTION_t, flags), S::Hex),
};
// neutralPos and dampingMaxTorque appear in the readable form only; the CSV columns end with
// angle.
constexpr Field kDyn2Steer[] = {
    F("playerId", "playerId", RDB_AT(RDB_DYN_2_STEER_t, playerId)),
    F("state", "state", RDB_AT(RDB_DYN_2_STEER_t, state)),
    F("cmd", "cmd", RDB_AT(RDB_DYN_2_STEER_t, cmd)),
    F("effects", "effects", RDB_AT(RDB_DYN_2_STEER_t, effects), S::Hex),
    F("torque", "torque", RDB_AT(RDB_DYN_2_STEER_t, torque), S::F6),
    F("friction", "friction", RDB_AT(RDB_DYN_2_STEER_t, friction), S::F6),
    F("damping", "damping", RDB_AT(RDB_DYN_2_STEER_t, damping), S::F6),
    F("stiffness", "stiffness", RDB_AT(RDB_DYN_2_STEER_t, stiffness), S::F6),
    F("velocity", "velocity", RDB_AT(RDB_DYN_2_STEER_t, velocity), S::F6),
    F("angle", "angle", RDB_AT(RDB_DYN_2_STEER_t, angle), S::F6),
    R("neutralPos", RDB_AT(RDB_DYN_2_STEER_t, neutralPos), S::F6),
    R("dampingMaxTorque", RDB_AT(RDB_DYN_2_STEER_t, dampingMaxTorque), S::F6),
};
constexpr Field kSteer2Dyn[] = {
    F("playerId", "playerId", RDB_AT(RDB_STEER_2_DYN_t, playerId)),
    F("state", "state", RDB_AT(RDB_STEER_2_DYN_t, state)),
    F("angle", "angle", RDB_AT(RDB_STEER_2_DYN_t, angle)),
    F("rev", "rev", RDB_AT(RDB_STEER_2_DYN_t, rev)),
    F("torque", "torque", RDB_AT(RDB_STEER_2_DYN_t, torque)),
};
// The label of a nested record is printed as it stands, without " = ", so the colons here are part
// of the output.
constexpr Field kMotionSystem[] = {
    F("playerId", "playerId", RDB_AT(RDB_MOTION_SYSTEM_t, playerId)),
    F("flags", "flags", RDB_AT(RDB_MOTION_SYSTEM_t, flags), S::Hex),
    N("pos:", RDB_NESTED(RDB_MOTION_SYSTEM_t, pos)),
    N("speed:", RDB_NESTED(RDB_MOTION_SYSTEM_t, speed)),
};
constexpr Field kFreespace[] = {
    F("playerId", "playerId", RDB_AT(RDB_FREESPACE_t, playerId)),
    F("distance", "distance", RDB_AT(RDB_FREESPACE_t, distance)),
    F("angleLeft", "angleLeft;", RDB_AT(RDB_FREESPACE_t, angleLeft)),
    F("angleRight", "angleRight", RDB_AT(RDB_FREESPACE_t, angleRight)),
    F("distanceLeft", "distanceLeft", RDB_AT(RDB_FREESPACE_t, distanceLeft)),
    F("distanceRight", "distanceRight", RDB_AT(RDB_FREESPACE_t, distanceRight)),
    F("stateLeft", "stateLeft", RDB_AT(RDB_FREESPACE_t, stateLeft)),
    F("stateRight", "stateRight", RDB_AT(RDB_FREESPACE_t, stateRight)),
    F("stateDistance", "stateDistance", RDB_AT(RDB_FREESPACE_t, stateDistance)),
    F("noVisibleObjects", "noVisibleObjects", RDB_AT(RDB_FREESPACE_t, noVisibleObjects)),
};
constexpr Field kCustomScoring[] = {
    F("playerId", "playerId", RDB_AT(RDB_CUSTOM_SCORING_t, playerId)),
    F("pathS", "pathS", RDB_AT(RDB_CUSTOM_SCORING_t, pathS)),
    F("roadS", "roadS", RDB_AT(RDB_CUSTOM_SCORING_t, roadS)),
    F("fuelCurrent", "fuelCurrent", RDB_AT(RDB_CUSTOM_SCORING_t, fuelCurrent)),
    F("fuelAverage", "fuelAverage", RDB_AT(RDB_CUSTOM_SCORING_t, fuelAverage)),
    F("stateFlags", "stateFlags", RDB_AT(RDB_CUSTOM_SCORING_t, stateFlags), S::Hex),
    F("slip", "slip", RDB_AT(RDB_CUSTOM_SCORING_t, slip)),
};
// The last five rows are readable only, so the CSV form ends after seven columns with targetRoadT.
constexpr Field kCustomObjectCtrlTrack[] = {
    F("playerId", "playerId", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, playerId)),
    F("flags", "flags", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, flags), S::Hex),
    F("posType", "posType", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, posType)),
    F("dir", "dir", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, dir)),
    F("roadId", "roadId", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, roadId)),
    F("initialRoadDeltaS", "initialRoadDeltaS", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, initialRoadDeltaS)),
    F("targetRoadT", "targetRoadT", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, targetRoadT)),
    R("speedTgtS", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, speedTgtS)),
    R("minAccelS", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, minAccelS)),
    R("maxAccelS", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, maxAccelS)),
    R("accelTgt", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, accelTgt)),
    R("validityFlags", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, validityFlags), S::Hex),
};
// type and hostCategory are shown as plain numbers in both forms, unlike the category and type of
// kObjectState, which have name styles. The two fovOffHV values have no CSV column.
constexpr Field kSensorState[] = {
    F("id", "id", RDB_AT(RDB_SENSOR_STATE_t, id)),
    F("type", "type", RDB_AT(RDB_SENSOR_STATE_t, type)),
    F("hostCategory", "hostCategory", RDB_AT(RDB_SENSOR_STATE_t, hostCategory)),
    F("name", "name", RDB_AT(RDB_SENSOR_STATE_t, name)),
    F("fovH", "fovHV[0]", RDB_AT(RDB_SENSOR_STATE_t, fovHV[0])),
    F("fovV", "fovHV[1]", RDB_AT(RDB_SENSOR_STATE_t, fovHV[1])),
    R("fovOffHV[0]", RDB_AT(RDB_SENSOR_STATE_t, fovOffHV[0])),
    R("fovOffHV[1]", RDB_AT(RDB_SENSOR_STATE_t, fovOffHV[1])),
    F("clipNear", "clipNF[0]", RDB_AT(RDB_SENSOR_STATE_t, clipNF[0])),
    F("clipFar", "clipNF[1]", RDB_AT(RDB_SENSOR_STATE_t, clipNF[1])),
    N("position", RDB_NESTED(RDB_SENSOR_STATE_t, pos)),
    N("originCoordSys", RDB_NESTED(RDB_SENSOR_STATE_t, originCoordSys)),
};
constexpr Field kSensorObject[] = {
    F("category", "category", RDB_AT(RDB_SENSOR_OBJECT_t, category)),
    F("type", "type", RDB_AT(RDB_SENSOR_OBJECT_t, type)),
    F("flags", "flags", RDB_AT(RDB_SENSOR_OBJECT_t, flags), S::Hex),
    F("id", "id", RDB_AT(RDB_SENSOR_OBJECT_t, id)),
    F("sensorId", "sensorId", RDB_AT(RDB_SENSOR_OBJECT_t, sensorId)),
    F("dist", "dist", RDB_AT(RDB_SENSOR_OBJECT_t, dist)),
    F("occlusion", "occlusion", RDB_AT(RDB_SENSOR_OBJECT_t, occlusion)),
    F("deltaLane", "deltaLanePos", RDB_AT(RDB_SENSOR_OBJECT_t, deltaLanePos)),
    N("sensorPos", RDB_NESTED(RDB_SENSOR_OBJECT_t, sensorPos)),
};
constexpr Field kCamera[] = {
    F("id", "id", RDB_AT(RDB_CAMERA_t, id)),
    F("width", "width", RDB_AT(RDB_CAMERA_t, width)),
    F("height", "height", RDB_AT(RDB_CAMERA_t, height)),
    F("clipNear", "clipNear", RDB_AT(RDB_CAMERA_t, clipNear)),
    F("clipFar", "clipFar", RDB_AT(RDB_CAMERA_t, clipFar)),
    F("focalX", "focalX", RDB_AT(RDB_CAMERA_t, focalX)),
    F("focalY", "focalY", RDB_AT(RDB_CAMERA_t, focalY)),
    F("principalX", "principalX", RDB_AT(RDB_CAMERA_t, principalX)),
    F("principalY", "principalY", RDB_AT(RDB_CAMERA_t, principalY)),
    N("position", RDB_NESTED(RDB_CAMERA_t, pos)),
};
// The four color elements share one readable line, such as "color = 10/20/30/255", but are four
// separate CSV columns. Labels are padded to the fixed width 16 given in kRecords, not to the
// longest label.
constexpr Field kImage[] = {
    F("id", "id", RDB_AT(RDB_IMAGE_t, id)),
    F("width", "width", RDB_AT(RDB_IMAGE_t, width)),
    F("height", "height", RDB_AT(RDB_IMAGE_t, height)),
    F("pixelSize", "pixelSize", RDB_AT(RDB_IMAGE_t, pixelSize)),
    F("pixelFormat", "pixelFormat", RDB_AT(RDB_IMAGE_t, pixelFormat)),
    F("cameraId", "cameraId", RDB_AT(RDB_IMAGE_t, cameraId)),
    F("imgSize", "imgSize", RDB_AT(RDB_IMAGE_t, imgSize)),
    F("colorR", "color", RDB_AT(RDB_IMAGE_t, color[0])),
    J("colorG", "/", RDB_AT(RDB_IMAGE_t, color[1])),
    J("colorB", "/", RDB_AT(RDB_IMAGE_t, color[2])),
    J("colorA", "/", RDB_AT(RDB_IMAGE_t, color[3])),
};
// The joined rows carry X just like the rows they continue. Without it they would still give CSV
// columns in basic form, read from an ext part that need not be there.
constexpr Field kLightSource[] = {
    F("id", "id", RDB_AT(RDB_LIGHT_SOURCE_t, base.id)),
    F("templateId", "templateId", RDB_AT(RDB_LIGHT_SOURCE_t, base.templateId)),
    F("state", "state", RDB_AT(RDB_LIGHT_SOURCE_t, base.state)),
    F("playerId", "playerId", RDB_AT(RDB_LIGHT_SOURCE_t, base.playerId)),
    F("flags", "flags", RDB_AT(RDB_LIGHT_SOURCE_t, base.flags), S::Hex),
    N("position", RDB_NESTED(RDB_LIGHT_SOURCE_t, base.pos)),
    X(F("near", "nearFar", RDB_AT(RDB_LIGHT_SOURCE_t, ext.nearFar[0]))),
    X(J("far", " / ", RDB_AT(RDB_LIGHT_SOURCE_t, ext.nearFar[1]))),
    X(F("left", "frustumLRBT", RDB_AT(RDB_LIGHT_SOURCE_t, ext.frustumLRBT[0]))),
    X(J("right", " / ", RDB_AT(RDB_LIGHT_SOURCE_t, ext.frustumLRBT[1]))),
    X(J("bottom", " / ", RDB_AT(RDB_LIGHT_SOURCE_t, ext.frustumLRBT[2]))),
    X(J("top", " / ", RDB_AT(RDB_LIGHT_SOURCE_t, ext.frustumLRBT[3]))),
    X(F("int1", "intensity", RDB_AT(RDB_LIGHT_SOURCE_t, ext.intensity[0]))),
    X(J("int2", " / ", RDB_AT(RDB_LIGHT_SOURCE_t, ext.intensity[1]))),
    X(J("int3", " / ", RDB_AT(RDB_LIGHT_SOURCE_t, ext.intensity[2]))),
    X(F("atten0", "atten", RDB_AT(RDB_LIGHT_SOURCE_t, ext.atten[0]))),
    X(J("atten1", " / ", RDB_AT(RDB_LIGHT_SOURCE_t, ext.atten[1]))),
    X(J("atten2", " / ", RDB_AT(RDB_LIGHT_SOURCE_t, ext.atten[2]))),
};
// Only the placeholder column goes to CSV. The data announced by dimension and dataSize is not
// printed, as this record has no tail.
constexpr Field kFunction[] = {
    C("function", kNotAvailable),
    R("id", RDB_AT(RDB_FUNCTION_t, id)),
    R("type", RDB_AT(RDB_FUNCTION_t, type)),
    R("dimension", RDB_AT(RDB_FUNCTION_t, dimension)),
    R("dataSize", RDB_AT(RDB_FUNCTION_t, dataSize)),
};
constexpr Field kRay[] = {
    F("id", "id", RDB_AT(RDB_RAY_t, id), S::DecPlus),
    F("emitterId", "emitterId", RDB_AT(RDB_RAY_t, emitterId)),
    F("type", "type", RDB_AT(RDB_RAY_t, type)),
    F("length", "length", RDB_AT(RDB_RAY_t, length)),
    N("ray data", RDB_NESTED(RDB_RAY_t, ray)),
};
constexpr Field kEnvironment[] = {
    F("visibility", "visibility", RDB_AT(RDB_ENVIRONMENT_t, visibility)),
    F("timeOfDay", "timeOfDay", RDB_AT(RDB_ENVIRONMENT_t, timeOfDay)),
    F("brightness", "brightness", RDB_AT(RDB_ENVIRONMENT_t, brightness)),
    F("precipitation", "precipitation", RDB_AT(RDB_ENVIRONMENT_t, precipitation)),
    F("cloudState", "cloudState", RDB_AT(RDB_ENVIRONMENT_t, cloudState)),
    F("flags", "flags", RDB_AT(RDB_ENVIRONMENT_t, flags), S::Hex),
};
constexpr Field kTrigger[] = {
    F("deltaT", "deltaT", RDB_AT(RDB_TRIGGER_t, deltaT)),
    F("frameNo", "frameNo", RDB_AT(RDB_TRIGGER_t, frameNo)),
};
constexpr Field kIgFrame[] = {
    F("deltaT", "deltaT", RDB_AT(RDB_IG_FRAME_t, deltaT)),
    F("frameNo", "frameNo", RDB_AT(RDB_IG_FRAME_t, frameNo)),
};
constexpr Field kSync[] = {
    F("mask", "mask", RDB_AT(RDB_SYNC_t, mask), S::Hex),
    F("cmdMask", "cmdMask", RDB_AT(RDB_SYNC_t, cmdMask), S::Hex),
    F("systemTime", "systemTime", RDB_AT(RDB_SYNC_t, systemTime), S::F4),
};
constexpr Field kRtPerformance[] = {
    F("noOverruns", "noOverruns", RDB_AT(RDB_RT_PERFORMANCE_t, noOverruns)),
    F("noUnderruns", "noUnderruns", RDB_AT(RDB_RT_PERFORMANCE_t, noUnderruns)),
    F("noMeasurements", "noMeasurements", RDB_AT(RDB_RT_PERFORMANCE_t, noMeasurements)),
    F("tolerance", "tolerance", RDB_AT(RDB_RT_PERFORMANCE_t, tolerance)),
    F("nominalFrameTime", "nominalFrameTime", RDB_AT(RDB_RT_PERFORMANCE_t, nominalFrameTime), S::Ms),
    F("actualFrameTime", "actualFrameTime", RDB_AT(RDB_RT_PERFORMANCE_t, actualFrameTime), S::Ms),
};
constexpr Field kScp[] = {
    C("scp", kNotAvailable),
    R("version", RDB_AT(RDB_SCP_t, version)),
    R("sender", RDB_AT(RDB_SCP_t, sender)),
    R("receiver", RDB_AT(RDB_SCP_t, receiver)),
    R("dataSize", RDB_AT(RDB_SCP_t, dataSize)),
};
constexpr Field kProxy[] = {
    F("protocol", "protocol", RDB_AT(RDB_PROXY_t, protocol)),
    F("pkgId", "pkgId", RDB_AT(RDB_PROXY_t, pkgId)),
    F("dataSize", "dataSize", RDB_AT(RDB_PROXY_t, dataSize)),
};

// ---- irregular readable forms and variable data ----

/// A copy of the record of type R at `p` (any alignment).
template <class R> R recordAt(const unsigned char* p)
{
    R r;
    // Copying bytes avoids reading a struct through a pointer that may not be aligned for it,
    // which would be undefined. R therefore has to be trivially copyable, and all sizeof(R) bytes
    // at p have to be readable.
    std::memcpy(&r, p, sizeof r);
    return r;
}

// Prints a heading and one row of values, so a change of a column width has to be made in both
// format strings. It does not learn how many bytes are available and relies on the whole record
// being at p.
void roadPosReadable(const unsigned char* p, unsigned int n)
{
    const RDB_ROAD_POS_t r = recordAt<RDB_ROAD_POS_t>(p);
    fprintf(
        stderr,
        "%splayerId roadId laneId flags      roadS       roadT   laneOffset     hdgRel   pitchRel    rollRel "
        "roadType      pathS\n",
        ident(n));
    // The casts fix the argument types to what the format expects, whatever integer or float width
    // the protocol header gives the members.
    fprintf(stderr, "%s%8d %6d %6d  0x%02x %+10.3f %+10.3f   %+10.3f %+10.3f %+10.3f %+10.3f %9d %+10.3f\n",
            ident(n), int(r.playerId), int(r.roadId), int(r.laneId), unsigned(r.flags), double(r.roadS),
            double(r.roadT), double(r.laneOffset), double(r.hdgRel), double(r.pitchRel), double(r.rollRel),
            int(r.roadType), double(r.pathS));
}

void laneInfoReadable(const unsigned char* p, unsigned int n)
{
    const RDB_LANE_INFO_t r = recordAt<RDB_LANE_INFO_t>(p);
    fprintf(stderr,
            "%splayerId roadId     id neighborMask leftLaneId rightLaneId   borderType material   status "
            "width    "
            "curvVert curvVertDot      curvHor  curvHorDot    type\n",
            ident(n));
    fprintf(stderr,
            "%s%8d %6d %6d  0x%02x %+10d %+10d %+8d %+8d %+8d %+10.3f %+10.6f %+10.6f %+10.6f %+10.6f %+8d\n",
            ident(n), int(r.playerId), int(r.roadId), int(r.id), unsigned(r.neighborMask), int(r.leftLaneId),
            int(r.rightLaneId), int(r.borderType), int(r.material), int(r.status), double(r.width),
            r.curvVert, r.curvVertDot, r.curvHor, r.curvHorDot, int(r.type));
}

// Number of `unit`-byte items, as announced by `count`, that lie within `avail` bytes
// behind a record of `recSize` bytes.
uint64_t itemsThere(uint64_t count, uint64_t avail, uint32_t recSize, uint32_t unit)
{
    // The announced count is taken from the record and cannot be trusted beyond the available
    // bytes. With a 64-byte record, 40-byte items and 164 bytes in all, (164 - 64) / 40 leaves
    // room for 2, so a count of 5 becomes 2 and the partial third item is dropped. The comparison
    // comes first because avail - recSize would wrap round to a huge number if avail were smaller.
    const uint64_t room = avail > recSize ? (avail - recSize) / unit : 0;
    return std::min(count, room);
}

// Expects p at the first point, already behind the record, and n already limited by itemsThere, as
// it does no check of its own. In the CSV modes each point adds another six columns to the current
// row.
void pointList(const unsigned char* p, uint64_t n, unsigned int identN, Mode mode)
{
    for (uint64_t i = 0; i < n; ++i)
        printRecord(Rec::Point, p + i * sizeof(RDB_POINT_t), sizeof(RDB_POINT_t), false, identN, mode);
}

void roadmarkTail(const unsigned char* p, uint64_t avail, bool, unsigned int n, Mode mode)
{
    // Leaves the points out of both header and values, so every roadmark row has the same number
    // of columns however many points it carries.
    if (mode != Mode::Readable)
        return;
    const RDB_ROADMARK_t r = recordAt<RDB_ROADMARK_t>(p);
    pointList(p + sizeof r, itemsThere(r.noDataPoints, avail, sizeof r, sizeof(RDB_POINT_t)), nestedIdent(n),
              mode);
}

// Prints the points in all modes, so the number of columns depends on the record: three points
// give 4 + 3 * 6 = 22. Header and values match only when they are printed for equal point counts.
// The deeper indentation matters for the readable form alone.
void trajectoryTail(const unsigned char* p, uint64_t avail, bool, unsigned int n, Mode mode)
{
    const RDB_TRAJECTORY_t r = recordAt<RDB_TRAJECTORY_t>(p);
    pointList(p + sizeof r, itemsThere(r.noDataPoints, avail, sizeof r, sizeof(RDB_POINT_t)),
              mode == Mode::Readable ? nestedIdent(n) : n, mode);
}

void trafficLightTail(const unsigned char* p, uint64_t avail, bool ext, unsigned int, Mode mode)
{
    // Has to come before the copy below, which covers base and ext together; a basic record need
    // not have the ext part behind it.
    if (!ext || mode != Mode::Readable)
        return;
    const RDB_TRAFFIC_LIGHT_t r = recordAt<RDB_TRAFFIC_LIGHT_t>(p);
    // The phases start after base and ext, so the full struct size is both the room taken off here
    // and the offset used in the loop.
    const uint64_t phases = itemsThere(r.ext.noPhases, avail, sizeof r, sizeof(RDB_TRAFFIC_LIGHT_PHASE_t));
    for (uint64_t i = 0; i < phases; ++i) {
        const RDB_TRAFFIC_LIGHT_PHASE_t phase =
            recordAt<RDB_TRAFFIC_LIGHT_PHASE_t>(p + sizeof r + i * sizeof(RDB_TRAFFIC_LIGHT_PHASE_t));
        fprintf(stderr, "   phase  %d, duration = %.3f, type = %d\n", int(i), double(phase.duration),
                int(phase.type));
    }
}

// Expands to two initialisers, the table and its row count, which keeps the count in step with the
// table. It works on arrays only; a pointer would give a wrong count.
#define RDB_FIELDS(a) a, uint8_t(sizeof(a) / sizeof((a)[0]))

// Indexed by Rec.
constexpr RecordDesc kRecords[] = {
    {Rec::None, nullptr, 0, 0, nullptr, nullptr},
    {Rec::Geometry, RDB_FIELDS(kGeometry), 0, nullptr, nullptr},
    {Rec::CoordSystem, RDB_FIELDS(kCoordSystem), 0, nullptr, nullptr},
    {Rec::Coord, RDB_FIELDS(kCoord), 0, nullptr, nullptr},
    {Rec::RoadPos, RDB_FIELDS(kRoadPos), 0, roadPosReadable, nullptr},
    {Rec::LaneInfo, RDB_FIELDS(kLaneInfo), 0, laneInfoReadable, nullptr},
    {Rec::Roadmark, RDB_FIELDS(kRoadmark), 0, nullptr, roadmarkTail},
    {Rec::ObjectCfg, RDB_FIELDS(kObjectCfg), 0, nullptr, nullptr},
    {Rec::ObjectState, RDB_FIELDS(kObjectState), 0, nullptr, nullptr},
    {Rec::VehicleSystems, RDB_FIELDS(kVehicleSystems), 0, nullptr, nullptr},
    {Rec::VehicleSetup, RDB_FIELDS(kVehicleSetup), 0, nullptr, nullptr},
    {Rec::Engine, RDB_FIELDS(kEngine), 0, nullptr, nullptr},
    {Rec::Drivetrain, RDB_FIELDS(kDrivetrain), 0, nullptr, nullptr},
    {Rec::Wheel, RDB_FIELDS(kWheel), 0, nullptr, nullptr},
    {Rec::PedAnimation, RDB_FIELDS(kPedAnimation), 0, nullptr, nullptr},
    {Rec::SensorState, RDB_FIELDS(kSensorState), 0, nullptr, nullptr},
    {Rec::SensorObject, RDB_FIELDS(kSensorObject), 0, nullptr, nullptr},
    {Rec::Camera, RDB_FIELDS(kCamera), 0, nullptr, nullptr},
    {Rec::ContactPoint, RDB_FIELDS(kContactPoint), 0, nullptr, nullptr},
    {Rec::TrafficSign, RDB_FIELDS(kTrafficSign), 0, nullptr, nullptr},
    {Rec::RoadState, RDB_FIELDS(kRoadState), 0, nullptr, nullptr},
    {Rec::Image, RDB_FIELDS(kImage), 16, nullptr, nullptr},
    {Rec::LightSource, RDB_FIELDS(kLightSource), 0, nullptr, nullptr},
    {Rec::Environment, RDB_FIELDS(kEnvironment), 0, nullptr, nullptr},
    {Rec::Trigger, RDB_FIELDS(kTrigger), 0, nullptr, nullptr},
    {Rec::DriverCtrl, RDB_FIELDS(kDriverCtrl), 0, nullptr, nullptr},
    {Rec::TrafficLight, RDB_FIELDS(kTrafficLight), 0, nullptr, trafficLightTail},
    {Rec::Sync, RDB_FIELDS(kSync), 0, nullptr, nullptr},
    {Rec::DriverPerception, RDB_FIELDS(kDriverPerception), 0, nullptr, nullptr},
    {Rec::Function, RDB_FIELDS(kFunction), 0, nullptr, nullptr},
    {Rec::RoadQuery, RDB_FIELDS(kRoadQuery), 0, nullptr, nullptr},
    {Rec::Point, RDB_FIELDS(kPoint), 0, nullptr, nullptr},
    {Rec::Trajectory, RDB_FIELDS(kTrajectory), 0, nullptr, trajectoryTail},
    {Rec::CustomScoring, RDB_FIELDS(kCustomScoring), 0, nullptr, nullptr},
    {Rec::Dyn2Steer, RDB_FIELDS(kDyn2Steer), 0, nullptr, nullptr},
    {Rec::Scp, RDB_FIELDS(kScp), 0, nullptr, nullptr},
    {Rec::Steer2Dyn, RDB_FIELDS(kSteer2Dyn), 0, nullptr, nullptr},
    {Rec::Proxy, RDB_FIELDS(kProxy), 0, nullptr, nullptr},
    {Rec::MotionSystem, RDB_FIELDS(kMotionSystem), 0, nullptr, nullptr},
    {Rec::Freespace, RDB_FIELDS(kFreespace), 0, nullptr, nullptr},
    {Rec::DynElSwitch, RDB_FIELDS(kDynElSwitch), 0, nullptr, nullptr},
    {Rec::DynElDof, RDB_FIELDS(kDynElDof), 0, nullptr, nullptr},
    {Rec::IgFrame, RDB_FIELDS(kIgFrame), 0, nullptr, nullptr},
    {Rec::RtPerformance, RDB_FIELDS(kRtPerformance), 0, nullptr, nullptr},
    {Rec::CustomObjectCtrlTrack, RDB_FIELDS(kCustomObjectCtrlTrack), 0, nullptr, nullptr},
    {Rec::Ray, RDB_FIELDS(kRay), 0, nullptr, nullptr},
    {Rec::SymbolState, RDB_FIELDS(kSymbolState), 0, nullptr, nullptr},
};
// Catches a Rec value added without a description, or the reverse. It stands before the order
// check, whose loop runs up to Rec::Count.
static_assert(sizeof(kRecords) / sizeof(kRecords[0]) == size_t(Rec::Count), "one description per record");

// printRecord indexes kRecords with the Rec value and does not search, so two swapped rows would
// print one record's bytes with another's fields. Checking each row's own rec against its index
// turns such a slip into a build error.
constexpr bool descriptionsInOrder()
{
    for (size_t i = 0; i < size_t(Rec::Count); ++i)
        if (kRecords[i].rec != Rec(i))
            return false;
    return true;
}
static_assert(descriptionsInOrder(), "every record's description at the place of its Rec");

#undef RDB_FIELDS

// ---- values ----

bool isFloat(T t)
{
    return t == T::F32 || t == T::F64;
}

// Call only after isFloat: every type other than F32 is read as an 8-byte double. Widening a float
// to double keeps its value exactly.
double floatValue(const unsigned char* p, T t)
{
    return t == T::F32 ? double(load<float>(p)) : load<double>(p);
}

// long long holds the full range of both uint32 and int32, so one return type serves signed and
// unsigned members without changing a value.
long long intValue(const unsigned char* p, T t)
{
    switch (t) {
    case T::U8:
        return load<uint8_t>(p);
    case T::I8:
        return load<int8_t>(p);
    case T::U16:
        return load<uint16_t>(p);
    case T::I16:
        return load<int16_t>(p);
    case T::U32:
        return load<uint32_t>(p);
    case T::I32:
        return load<int32_t>(p);
    default:
        // Not reached by the printing code: typeValue has handled text, n/a and bit fields,
        // isFloat the floating-point ones, and the table loops divert nested records before a
        // value is read.
        return 0;
    }
}

// A text that fills its array has no terminator, so the search stops at the array size: "ego" in a
// 32-byte array gives 3, and 32 characters without a zero give 32. The result is an int because
// the ".*" precision of printf takes one.
int textLength(const unsigned char* p, uint32_t size)
{
    const void* end = std::memchr(p, 0, size);
    return int(end ? static_cast<const unsigned char*>(end) - p : size);
}

// The formats of the field types that print alike whatever their style.
struct TypeFormats
{
    // Has to take an int and then a character pointer, in that order. The formats reach fprintf
    // through a variable, so a mismatch may well pass the compiler's format check unnoticed.
    const char* text; ///< for the length and the characters of a text
    const char* na;   ///< for the string "n/a"
    const char* bit;  ///< for 0 or 1
};
const TypeFormats kReadableFormats = {"%.*s", "%s", "%d"};
// Width 23 matches the header names and the numbers, so columns line up. It is a minimum: a longer
// text is printed whole and pushes the rest of the row to the right, with the comma still
// separating the values.
const TypeFormats kCsvFormats = {"%23.*s,", "%23s,", "%23d,"};

// Prints a text, n/a or bit field at `p` in the formats `fmt`; false for other types.
bool typeValue(const Field& f, const unsigned char* p, const TypeFormats& fmt)
{
    switch (f.type) {
    case T::Text:
        fprintf(stderr, fmt.text, textLength(p, f.arg), reinterpret_cast<const char*>(p));
        return true;
    case T::NA:
        fprintf(stderr, fmt.na, "n/a");
        return true;
    case T::Bit:
        // Yields 1 rather than the masked value, so bit 0x100 prints as 1 and not as 256.
        fprintf(stderr, fmt.bit, (load<uint32_t>(p) & f.arg) ? 1 : 0);
        return true;
    default:
        return false;
    }
}

// Prints the bare value only; label, joining text and line ends belong to printReadable. The order
// of the tests matters, as the integer part at the end would show 0 for any type the earlier tests
// should have taken.
void readableValue(const Field& f, const unsigned char* rec)
{
    const unsigned char* p = rec + f.off;
    if (typeValue(f, p, kReadableFormats))
        return;
    if (isFloat(f.type)) {
        const double v = floatValue(p, f.type);
        switch (f.style) {
        case S::F4:
            fprintf(stderr, "%.4f", v);
            break;
        case S::F6:
            fprintf(stderr, "%.6f", v);
            break;
        case S::Ms:
            // Only the readable form is scaled: 0.0167 seconds show as "16.700ms".
            fprintf(stderr, "%.3fms", v * 1000.0);
            break;
        // Takes Auto and also any style meant for integers, so such a style on a floating-point
        // field has no effect.
        default:
            fprintf(stderr, "%.3f", v);
            break;
        }
        return;
    }
    const long long v = intValue(p, f.type);
    switch (f.style) {
    case S::Hex:
        fprintf(stderr, "0x%x", unsigned(v));
        break;
    case S::Category:
        // The string exists until the whole statement ends, so its c_str() stays valid while fputs
        // runs.
        fputs(RDBHandler::objectCategory2string(unsigned(v)).c_str(), stderr);
        break;
    case S::ObjType:
        fputs(RDBHandler::objectType2string(unsigned(v)).c_str(), stderr);
        break;
    case S::CoordType:
        fputs(RDBHandler::coordType2string(unsigned(v)).c_str(), stderr);
        break;
    default:
        fprintf(stderr, "%d", int(v));
        break;
    }
}

// Every value ends with a comma, the last one of a row included, and no line end is written here
// or in printColumns; ending the row is left to the caller.
void csvValue(const Field& f, const unsigned char* rec)
{
    const unsigned char* p = rec + f.off;
    if (typeValue(f, p, kCsvFormats))
        return;
    if (isFloat(f.type)) {
        // This fills the 23 characters exactly: sign, digit and point make 3, then 16 decimals and
        // 4 for an exponent such as e+00. Seventeen significant digits are enough to read a double
        // back unchanged.
        fprintf(stderr, "%+.16e,", floatValue(p, f.type));
        return;
    }
    const long long v = intValue(p, f.type);
    // The # flag adds 0x except for zero, which prints as plain 0, whereas the readable form shows
    // 0x0. Styles that stand for names fall through to the plain number.
    if (f.style == S::Hex)
        fprintf(stderr, "%#23x,", unsigned(v));
    else if (f.style == S::DecPlus)
        fprintf(stderr, "%+23d,", int(v));
    else
        fprintf(stderr, "%23d,", int(v));
}

bool shown(const Field& f, bool ext)
{
    return ext || !f.ext;
}

// Alternates between a run of plain fields and the one nested record that ends it, with a single
// index moving through the table. Basic and extended output differ only through shown, which is
// also asked while measuring labels, so a hidden long label does not widen the visible lines.
void printReadable(const RecordDesc& d, const unsigned char* p, bool ext, unsigned int n)
{
    uint8_t i = 0;
    while (i < d.count) {
        // a run of plain lines up to the next nested record shares one label width
        int width = d.labelWidth;
        // Looks ahead only as far as the next nested record, so each run gets its own width. A
        // fixed width from the table is a minimum; a longer label is not cut.
        if (width == 0)
            for (uint8_t j = i; j < d.count && d.fields[j].type != T::Nested; ++j)
                if (d.fields[j].label && shown(d.fields[j], ext))
                    width = std::max(width, int(std::strlen(d.fields[j].label)));
        // True while the current line still lacks its line end. That end is written late because
        // joined values may follow on the same line.
        bool open = false;
        for (; i < d.count && d.fields[i].type != T::Nested; ++i) {
            const Field& f = d.fields[i];
            if (!shown(f, ext))
                continue;
            if (f.label) {
                if (open)
                    fputc('\n', stderr);
                fprintf(stderr, "%s%-*s = ", ident(n), width, f.label);
                open = true;
            } else if (f.join && open) {
                fputs(f.join, stderr);
            } else {
                // Reached by CSV-only rows and by joined values without an open line; skipping
                // here keeps their value from being printed without a label.
                continue;
            }
            readableValue(f, p);
        }
        // Closes the run's last line before the nested record's heading is written.
        if (open)
            fputc('\n', stderr);
        // The inner loop stopped early only because of a nested field. The index moves on even if
        // that field is hidden or has no label; otherwise the outer loop would meet it again
        // forever.
        if (i < d.count) {
            const Field& f = d.fields[i++];
            if (shown(f, ext) && f.label) {
                fprintf(stderr, "%s%s\n", ident(n), f.label);
                const Rec inner = Rec(f.arg);
                // The inner record gets its own size as available bytes, since the outer count is
                // measured from the start of the outer record. It is always printed in basic form.
                printRecord(inner, p + f.off, recordSize(inner, false), false, nestedIdent(n),
                            Mode::Readable);
            }
        }
    }
}

// Serves the header and the value mode with one walk, so both skip the same rows and stay in step
// as long as they are called with the same ext. The indentation is only handed on and does not
// appear in the columns.
void printColumns(const RecordDesc& d, const unsigned char* p, bool ext, unsigned int n, Mode mode)
{
    for (uint8_t i = 0; i < d.count; ++i) {
        const Field& f = d.fields[i];
        if (!f.csv || !shown(f, ext))
            continue;
        if (f.type == T::Nested) {
            const Rec inner = Rec(f.arg);
            printRecord(inner, p + f.off, recordSize(inner, false), false, n, mode);
        } else if (mode == Mode::Header) {
            // Plain fields do not touch the record in header mode, but a tail may: trajectoryTail
            // reads the point count. A header therefore needs a real record at p too.
            fprintf(stderr, "%23s,", f.csv);
        } else {
            csvValue(f, p);
        }
    }
}

} // namespace

// The caller has to make sure that the fixed part of the record, and its ext part if ext is set,
// lies completely at p. avail is not checked against that; it only limits the items a tail prints
// and counts from the start of the record. An unknown Rec or a null p prints nothing.
void printRecord(Rec rec, const unsigned char* p, uint64_t avail, bool ext, unsigned int n, Mode mode)
{
    if (rec == Rec::None || rec >= Rec::Count || !p)
        return;
    const RecordDesc& d = kRecords[size_t(rec)];
    // A record without an extended form is treated as basic, so neither its fields nor its tail
    // see the switch.
    ext = ext && isExtendable(rec);
    if (mode == Mode::Readable && d.readable)
        d.readable(p, n);
    else if (mode == Mode::Readable)
        printReadable(d, p, ext, n);
    else
        printColumns(d, p, ext, n, mode);
    // Runs last because its data lies behind the record, and in CSV its columns have to follow the
    // fixed ones.
    if (d.tail)
        d.tail(p, avail, ext, n, mode);
}

// Expects width * height 32-bit integers at p, row after row without padding, and does not check
// that they are there. A height of 0 prints nothing; a width of 0 prints one empty line per row.
void printMatrixRows(const unsigned char* p, unsigned int width, unsigned int height)
{
    for (unsigned int row = 0; row < height; ++row) {
        // With width 3, row 1 and column 2 are element 5, at byte 20. The widening to 64 bits
        // comes before the multiplication, so large dimensions do not wrap at 32 bits.
        for (unsigned int col = 0; col < width; ++col)
            fprintf(stderr, "%5d", load<int32_t>(p + (uint64_t(row) * width + col) * 4));
        fputc('\n', stderr);
    }
}

} // namespace rdb
} // namespace Framework
