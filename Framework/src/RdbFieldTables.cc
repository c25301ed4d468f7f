/*
 * Prints RDB records to stderr, either as readable "label = value" lines or as comma-separated
 * columns, driven by compile-time tables that give each field's place, storage type, names and
 * format. printRecord() looks up the record's description, hands the record to a special readable
 * printer, to the generic readable one or to the column printer, and then lets a tail function
 * print the variable data behind it. Nested records and the points of a tail go through
 * printRecord() again, so one table per record serves at every depth. The tables are constant and
 * no state is kept between calls; the order of a table is the order of the output, and the
 * descriptions have to stand in the order of Rec.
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

/// Where a field lies in its record and how it is stored, both taken from the record
/// type (RDB_AT), so that a table cannot drift from the protocol header.
struct At
{
    // Offsets have to stay below 65536, because RDB_AT narrows offsetof with an explicit cast and
    // the compiler will not object to a larger one.
    uint16_t off;
    Storage type;
    // Only texts make use of it: textSize() passes it on as the field's argument, where it bounds
    // the search for the end of the text.
    uint32_t size;      ///< bytes of the member
    const char* member; ///< the member as written in the record type, e.g. "base.id"
};

/// Where a nested record lies in its record and which record it is.
struct NestedAt
{
    uint16_t off;
    // Travels through Field::arg as a plain number and is turned back into a Rec when the printers
    // reach the nested field.
    Rec rec;
    const char* member;
};

// Maps the exact type of a member to its Storage. The comparison does not convert: an enum, a
// 64-bit integer or a single char matches none of the branches and stops the build instead of
// being printed in a wrong width. A new kind of member needs a branch here as well as a case in
// the value functions below.
template <class M> constexpr Storage kindOf()
{
    if constexpr (std::is_same_v<M, uint8_t>)
        return Storage::U8;
    else if constexpr (std::is_same_v<M, int8_t>)
        return Storage::I8;
    else if constexpr (std::is_same_v<M, uint16_t>)
        return Storage::U16;
    else if constexpr (std::is_same_v<M, int16_t>)
        return Storage::I16;
    else if constexpr (std::is_same_v<M, uint32_t>)
        return Storage::U32;
    else if constexpr (std::is_same_v<M, int32_t>)
        return Storage::I32;
    else if constexpr (std::is_same_v<M, float>)
        return Storage::F32;
    else if constexpr (std::is_same_v<M, double>)
        return Storage::F64;
    else {
        // It depends on M, so it is checked only when this branch is instantiated, that is for a
        // type that none of the number branches took. Arrays of numbers fail too; their elements
        // have to be listed one by one, as with color[0] to color[3].
        static_assert(std::is_array_v<M> && std::is_same_v<std::remove_extent_t<M>, char>,
                      "a printed member is a number or a text");
        return Storage::Text;
    }
}

// The type of a member as declared, without const or reference. The reference has to go because an
// element such as fovHV[0] is an lvalue expression, for which decltype gives float& and not float.
// A char array keeps its array type, so that kindOf() sees a text and sizeof gives its full
// length.
#define RDB_MEMBER_TYPE(RECORD, MEMBER)                                                                      \
    std::remove_cv_t<std::remove_reference_t<decltype(std::declval<RECORD&>().MEMBER)>>
#define RDB_AT(RECORD, MEMBER)                                                                               \
    At                                                                                                       \
    {                                                                                                        \
        uint16_t(offsetof(RECORD, MEMBER)), kindOf<RDB_MEMBER_TYPE(RECORD, MEMBER)>(),                       \
            uint32_t(sizeof(RDB_MEMBER_TYPE(RECORD, MEMBER))), #MEMBER                                       \
    }
// A nested record: its offset and its Rec, from the member's type.
#define RDB_NESTED(RECORD, MEMBER)                                                                           \
    NestedAt                                                                                                 \
    {                                                                                                        \
        uint16_t(offsetof(RECORD, MEMBER)), RecordOf<RDB_MEMBER_TYPE(RECORD, MEMBER)>::rec, #MEMBER          \
    }

/// The constant column value "n/a".
constexpr At kNotAvailable{0, Storage::NA, 0, nullptr};

// The value for Field::arg of an ordinary field: a text needs its capacity there, while numbers
// and "n/a" make no use of the argument.
constexpr uint32_t textSize(At at)
{
    return at.type == Storage::Text ? at.size : 0;
}

/// A field that starts a readable line "label = value" and is the CSV column `csv`.
constexpr Field labelled(const char* csv, const char* label, At at, Style style = Style::Auto)
{
    // The label without a join is what makes printReadable() begin a new line; the column name
    // makes printColumns() print the field too.
    return Field{csv, label, nullptr, at.member, at.off, at.type, style, textSize(at), false};
}
/// A field that continues the previous readable line after `join` and is the CSV column `csv`.
constexpr Field joined(const char* csv, const char* join, At at, Style style = Style::Auto)
{
    // Without a label the field cannot start a line. It is appended to the line that is open, so
    // in a table it has to come after a labelled field that is shown in the same forms; with no
    // open line the readable form leaves it out.
    return Field{csv, nullptr, join, at.member, at.off, at.type, style, textSize(at), false};
}
/// A field of the readable form only.
constexpr Field readableOnly(const char* label, At at, Style style = Style::Auto)
{
    // The null column name makes printColumns() pass over the field, in the header and in the
    // values alike, so both keep the same number of columns.
    return Field{nullptr, label, nullptr, at.member, at.off, at.type, style, textSize(at), false};
}
/// A field of the CSV form only.
constexpr Field columnOnly(const char* csv, At at, Style style = Style::Auto)
{
    // With neither label nor join printReadable() skips the field. Use it for records with a
    // readable function of their own, or for a column that stands in for a whole record.
    return Field{csv, nullptr, nullptr, at.member, at.off, at.type, style, textSize(at), false};
}
/// 0 or 1: the bit `mask` of the 32-bit member `at`.
constexpr Field validityBit(const char* csv, const char* label, At at, uint32_t mask)
{
    // Here the argument is the mask, not a text size. typeValue() reads four bytes for a bit, so a
    // member of any other type than uint32_t is turned into "n/a" rather than read beyond its end.
    return Field{csv,         label,  nullptr,
                 at.member,   at.off, at.type == Storage::U32 ? Storage::Bit : Storage::NA,
                 Style::Auto, mask,   false};
}
/// The nested record `at`, named by `label` in the readable form; in the CSV form its
/// record's columns follow unless `csv` is false.
constexpr Field nested(const char* label, NestedAt at, bool csv = true)
{
    // Only whether the column name is null counts for a nested record: printColumns() descends
    // into the record and prints that record's own names, never this one. The argument carries the
    // Rec to descend into.
    return Field{csv ? "" : nullptr, label,       nullptr,          at.member, at.off,
                 Storage::Nested,    Style::Auto, uint32_t(at.rec), false};
}
/// The field `f`, present in the extended form of the record only.
constexpr Field extendedOnly(Field f)
{
    // Works on a copy, so it can wrap any of the builders above, all of which leave the flag
    // false. Each field of a joined line needs its own wrapper: if only the first were extended,
    // the rest would be appended to the line before it in the base form.
    f.ext = true;
    return f;
}

using ReadableFn = void (*)(const unsigned char* p, unsigned int ident);
using TailFn = void (*)(const unsigned char* p, uint64_t avail, bool ext, unsigned int ident, Mode mode);

// Everything printRecord() needs to know about one record. A null function pointer means that the
// generic readable form is used or that nothing follows the record; both may be null at once.
struct RecordDesc
{
    Rec rec; ///< the record described, checked against its place in the table
    // Points to one of the constant tables below, null for Rec::None, which printRecord() and
    // fieldsOf() turn away before they use it.
    const Field* fields;
    // Limits a table to 255 fields; the loops over it use an index of the same width and stop at
    // the count, so the index cannot wrap.
    uint8_t count;
    uint8_t labelWidth;  ///< 0: each run of readable lines is aligned on its longest label
    ReadableFn readable; ///< replaces the generic readable form
    TailFn tail;         ///< prints the variable data behind the record
};

// Nested output stands four blanks deeper, up to a ceiling: 0 becomes 4 and 8 becomes 12, but 252
// becomes 254 and stays there, however deep the nesting goes on.
unsigned int nestedIdent(unsigned int ident)
{
    return std::min(ident + 4, 254u);
}

// The indentation string for the start of a readable line; columns are printed without it.
const char* ident(unsigned int n)
{
    return RDBHandler::getIdentString(n);
}

// ---- the records ----

constexpr Field kCoord[] = {
    labelled("x", "x/y/z", RDB_AT(RDB_COORD_t, x), Style::F6),
    joined("y", " / ", RDB_AT(RDB_COORD_t, y), Style::F6),
    joined("z", " / ", RDB_AT(RDB_COORD_t, z), Style::F6),
    labelled("h", "h/p/r", RDB_AT(RDB_COORD_t, h), Style::F6),
    joined("p", " / ", RDB_AT(RDB_COORD_t, p), Style::F6),
    joined("r", " / ", RDB_AT(RDB_COORD_t, r), Style::F6),
    labelled("flags", "flags", RDB_AT(RDB_COORD_t, flags), Style::Hex),
    joined("type", ", type = ", RDB_AT(RDB_COORD_t, type), Style::CoordType),
    joined("system", ", system = ", RDB_AT(RDB_COORD_t, system)),
};
// Like a Coord without its angles, but in the default style, so floating-point coordinates get
// three decimals in the readable form where a Coord gets six. Besides nested use, this is the
// table that pointList() applies to each point behind a roadmark or a trajectory.
constexpr Field kPoint[] = {
    labelled("x", "x/y/z", RDB_AT(RDB_POINT_t, x)),
    joined("y", " / ", RDB_AT(RDB_POINT_t, y)),
    joined("z", " / ", RDB_AT(RDB_POINT_t, z)),
    labelled("flags", "flags", RDB_AT(RDB_POINT_t, flags), Style::Hex),
    joined("type", ", type = ", RDB_AT(RDB_POINT_t, type), Style::CoordType),
    joined("system", ", system = ", RDB_AT(RDB_POINT_t, system)),
};
// Two readable lines of three values each, for instance "dim x / y / z = 4.500 / 1.800 / 1.500"
// for floating-point members. In the column form the same six values are separate columns named
// dimX to offZ.
constexpr Field kGeometry[] = {
    labelled("dimX", "dim x / y / z", RDB_AT(RDB_GEOMETRY_t, dimX)),
    joined("dimY", " / ", RDB_AT(RDB_GEOMETRY_t, dimY)),
    joined("dimZ", " / ", RDB_AT(RDB_GEOMETRY_t, dimZ)),
    labelled("offX", "off x / y / z", RDB_AT(RDB_GEOMETRY_t, offX)),
    joined("offY", " / ", RDB_AT(RDB_GEOMETRY_t, offY)),
    joined("offZ", " / ", RDB_AT(RDB_GEOMETRY_t, offZ)),
};
// The id is followed by the nested position, which in the column form adds the position's columns
// directly behind id.
constexpr Field kCoordSystem[] = {
    labelled("id", "id", RDB_AT(RDB_COORD_SYSTEM_t, id)),
    nested("position", RDB_NESTED(RDB_COORD_SYSTEM_t, pos)),
};
// Columns only, because roadPosReadable() prints the readable form. A field added here therefore
// appears in the CSV and in fieldsOf(), but has to be added to that function by hand to show up in
// the readable dump.
constexpr Field kRoadPos[] = {
    columnOnly("playerId", RDB_AT(RDB_ROAD_POS_t, playerId)),
    columnOnly("roadId", RDB_AT(RDB_ROAD_POS_t, roadId)),
    columnOnly("laneId", RDB_AT(RDB_ROAD_POS_t, laneId)),
    columnOnly("flags", RDB_AT(RDB_ROAD_POS_t, flags), Style::Hex),
    columnOnly("roadS", RDB_AT(RDB_ROAD_POS_t, roadS)),
    columnOnly("roadT", RDB_AT(RDB_ROAD_POS_t, roadT)),
    columnOnly("laneOffset", RDB_AT(RDB_ROAD_POS_t, laneOffset)),
    columnOnly("hdgRel", RDB_AT(RDB_ROAD_POS_t, hdgRel)),
    columnOnly("pitchRel", RDB_AT(RDB_ROAD_POS_t, pitchRel)),
    columnOnly("rollRel", RDB_AT(RDB_ROAD_POS_t, rollRel)),
    columnOnly("roadType", RDB_AT(RDB_ROAD_POS_t, roadType)),
    columnOnly("pathS", RDB_AT(RDB_ROAD_POS_t, pathS)),
};
// Columns only, as laneInfoReadable() covers the readable form. The two lists differ: the readable
// row also shows the type of the lane, for which there is no column here.
constexpr Field kLaneInfo[] = {
    columnOnly("roadId", RDB_AT(RDB_LANE_INFO_t, roadId)),
    columnOnly("id", RDB_AT(RDB_LANE_INFO_t, id)),
    columnOnly("neighborMask", RDB_AT(RDB_LANE_INFO_t, neighborMask), Style::Hex),
    columnOnly("leftLaneId", RDB_AT(RDB_LANE_INFO_t, leftLaneId)),
    columnOnly("rightLaneId", RDB_AT(RDB_LANE_INFO_t, rightLaneId)),
    columnOnly("borderType", RDB_AT(RDB_LANE_INFO_t, borderType)),
    columnOnly("material", RDB_AT(RDB_LANE_INFO_t, material)),
    columnOnly("status", RDB_AT(RDB_LANE_INFO_t, status)),
    columnOnly("width", RDB_AT(RDB_LANE_INFO_t, width)),
    columnOnly("curvVert", RDB_AT(RDB_LANE_INFO_t, curvVert)),
    columnOnly("curvVertDot", RDB_AT(RDB_LANE_INFO_t, curvVertDot)),
    columnOnly("curvHor", RDB_AT(RDB_LANE_INFO_t, curvHor)),
    columnOnly("curvHorDot", RDB_AT(RDB_LANE_INFO_t, curvHorDot)),
    columnOnly("playerId", RDB_AT(RDB_LANE_INFO_t, playerId)),
};
// laneId, noDataPoints and roadId are shown in the readable form but have no column. The points
// themselves are not fields of this table; roadmarkTail() prints them from the bytes behind the
// record.
constexpr Field kRoadmark[] = {
    labelled("playerId", "playerId", RDB_AT(RDB_ROADMARK_t, playerId)),
    labelled("id", "id", RDB_AT(RDB_ROADMARK_t, id)),
    labelled("prevId", "prevId", RDB_AT(RDB_ROADMARK_t, prevId)),
    labelled("nextId", "nextId", RDB_AT(RDB_ROADMARK_t, nextId)),
    readableOnly("laneId", RDB_AT(RDB_ROADMARK_t, laneId)),
    labelled("lateralDist", "lateralDist", RDB_AT(RDB_ROADMARK_t, lateralDist)),
    labelled("yawRel", "yawRel", RDB_AT(RDB_ROADMARK_t, yawRel)),
    labelled("curvHor", "curvHor", RDB_AT(RDB_ROADMARK_t, curvHor), Style::F6),
    labelled("curvHorDot", "curvHorDot", RDB_AT(RDB_ROADMARK_t, curvHorDot), Style::F6),
    labelled("startDx", "startDx", RDB_AT(RDB_ROADMARK_t, startDx)),
    labelled("previewDx", "previewDx", RDB_AT(RDB_ROADMARK_t, previewDx)),
    labelled("width", "width", RDB_AT(RDB_ROADMARK_t, width)),
    labelled("height", "height", RDB_AT(RDB_ROADMARK_t, height)),
    labelled("curvVert", "curvVert", RDB_AT(RDB_ROADMARK_t, curvVert), Style::F6),
    labelled("curvVertDot", "curvVertDot", RDB_AT(RDB_ROADMARK_t, curvVertDot), Style::F6),
    labelled("type", "type", RDB_AT(RDB_ROADMARK_t, type)),
    labelled("color", "color", RDB_AT(RDB_ROADMARK_t, color)),
    readableOnly("noDataPoints", RDB_AT(RDB_ROADMARK_t, noDataPoints)),
    readableOnly("roadId", RDB_AT(RDB_ROADMARK_t, roadId)),
};
// The fixed part only. In every mode trajectoryTail() adds the points that follow the record, so a
// row has four columns plus those of each point.
constexpr Field kTrajectory[] = {
    labelled("playerId", "playerId", RDB_AT(RDB_TRAJECTORY_t, playerId)),
    labelled("spacing", "spacing", RDB_AT(RDB_TRAJECTORY_t, spacing)),
    labelled("flags", "flags", RDB_AT(RDB_TRAJECTORY_t, flags), Style::Hex),
    labelled("noDataPoints", "noDataPoints", RDB_AT(RDB_TRAJECTORY_t, noDataPoints)),
};
constexpr Field kRoadState[] = {
    labelled("playerId", "playerId", RDB_AT(RDB_ROAD_STATE_t, playerId)),
    labelled("wheelId", "wheelId", RDB_AT(RDB_ROAD_STATE_t, wheelId)),
    labelled("roadId", "roadId", RDB_AT(RDB_ROAD_STATE_t, roadId)),
    labelled("defaultSpeed", "defaultSpeed", RDB_AT(RDB_ROAD_STATE_t, defaultSpeed)),
    labelled("waterLevel", "waterLevel", RDB_AT(RDB_ROAD_STATE_t, waterLevel)),
    labelled("eventMask", "eventMask", RDB_AT(RDB_ROAD_STATE_t, eventMask), Style::Hex),
    labelled("distToJunc", "distToJunc", RDB_AT(RDB_ROAD_STATE_t, distToJunc)),
};
constexpr Field kRoadQuery[] = {
    labelled("id", "id", RDB_AT(RDB_ROAD_QUERY_t, id)),
    labelled("flags", "flags", RDB_AT(RDB_ROAD_QUERY_t, flags), Style::Hex),
    labelled("x", "x", RDB_AT(RDB_ROAD_QUERY_t, x)),
    labelled("y", "y", RDB_AT(RDB_ROAD_QUERY_t, y)),
};
// The nested record splits the readable lines into two runs that are aligned separately: id and
// flags on a width of 5, friction and playerId on a width of 8.
constexpr Field kContactPoint[] = {
    labelled("id", "id", RDB_AT(RDB_CONTACT_POINT_t, id)),
    labelled("flags", "flags", RDB_AT(RDB_CONTACT_POINT_t, flags), Style::Hex),
    nested("roadDataIn", RDB_NESTED(RDB_CONTACT_POINT_t, roadDataIn)),
    labelled("friction", "friction", RDB_AT(RDB_CONTACT_POINT_t, friction)),
    labelled("playerId", "playerId", RDB_AT(RDB_CONTACT_POINT_t, playerId)),
};
// The nested position stands in the middle of the row. With the nine columns of a Coord the record
// gives 3 + 9 + 9 = 21 columns, and a reader of the CSV has to count them to find type at the
// thirteenth place.
constexpr Field kTrafficSign[] = {
    labelled("id", "id", RDB_AT(RDB_TRAFFIC_SIGN_t, id)),
    labelled("playerId", "playerId", RDB_AT(RDB_TRAFFIC_SIGN_t, playerId)),
    labelled("roadDist", "roadDist", RDB_AT(RDB_TRAFFIC_SIGN_t, roadDist)),
    nested("position", RDB_NESTED(RDB_TRAFFIC_SIGN_t, pos)),
    labelled("type", "type", RDB_AT(RDB_TRAFFIC_SIGN_t, type)),
    labelled("subType", "subType", RDB_AT(RDB_TRAFFIC_SIGN_t, subType)),
    labelled("value", "value", RDB_AT(RDB_TRAFFIC_SIGN_t, value)),
    labelled("state", "state", RDB_AT(RDB_TRAFFIC_SIGN_t, state)),
    labelled("readability", "readability", RDB_AT(RDB_TRAFFIC_SIGN_t, readability)),
    labelled("occlusion", "occlusion", RDB_AT(RDB_TRAFFIC_SIGN_t, occlusion)),
    labelled("addOnId", "addOnId", RDB_AT(RDB_TRAFFIC_SIGN_t, addOnId)),
    labelled("minLane", "minLane", RDB_AT(RDB_TRAFFIC_SIGN_t, minLane)),
    labelled("maxLane", "maxLane", RDB_AT(RDB_TRAFFIC_SIGN_t, maxLane)),
};
// The first three fields are in every traffic light; the others lie in the extended part and are
// printed only when the caller says that the part is there. The phases behind an extended light
// are left to trafficLightTail().
constexpr Field kTrafficLight[] = {
    labelled("id", "id", RDB_AT(RDB_TRAFFIC_LIGHT_t, base.id)),
    labelled("state", "state", RDB_AT(RDB_TRAFFIC_LIGHT_t, base.state)),
    labelled("stateMask", "stateMask", RDB_AT(RDB_TRAFFIC_LIGHT_t, base.stateMask), Style::Hex),
    extendedOnly(labelled("ctrlId", "ctrlId", RDB_AT(RDB_TRAFFIC_LIGHT_t, ext.ctrlId))),
    extendedOnly(labelled("cycleTime", "cycleTime", RDB_AT(RDB_TRAFFIC_LIGHT_t, ext.cycleTime))),
    extendedOnly(labelled("noPhases", "noPhases", RDB_AT(RDB_TRAFFIC_LIGHT_t, ext.noPhases))),
    extendedOnly(readableOnly("dataSize", RDB_AT(RDB_TRAFFIC_LIGHT_t, ext.dataSize))),
};
// Category and type are written as words in the readable form and as plain numbers in the column
// form, since csvValue() does not know these styles.
constexpr Field kObjectCfg[] = {
    labelled("id", "id", RDB_AT(RDB_OBJECT_CFG_t, id)),
    labelled("category", "category", RDB_AT(RDB_OBJECT_CFG_t, category), Style::Category),
    labelled("type", "type", RDB_AT(RDB_OBJECT_CFG_t, type), Style::ObjType),
    labelled("modelId", "modelId", RDB_AT(RDB_OBJECT_CFG_t, modelId)),
    labelled("name", "name", RDB_AT(RDB_OBJECT_CFG_t, name)),
    labelled("modelName", "modelName", RDB_AT(RDB_OBJECT_CFG_t, modelName)),
    labelled("fileName", "fileName", RDB_AT(RDB_OBJECT_CFG_t, fileName)),
    labelled("flags", "flags", RDB_AT(RDB_OBJECT_CFG_t, flags), Style::Hex),
};
// The two forms use different names for some members (objectId and id, vismask and visMask), so
// look for both when one is renamed. With six columns for a Geometry and nine for a Coord, the
// base form has 5 + 6 + 9 = 20 columns; speed, acceleration and distance add 19, which makes 39
// for the extended form.
constexpr Field kObjectState[] = {
    labelled("objectId", "id", RDB_AT(RDB_OBJECT_STATE_t, base.id), Style::DecPlus),
    labelled("category", "category", RDB_AT(RDB_OBJECT_STATE_t, base.category), Style::Category),
    labelled("type", "type", RDB_AT(RDB_OBJECT_STATE_t, base.type), Style::ObjType),
    labelled("vismask", "visMask", RDB_AT(RDB_OBJECT_STATE_t, base.visMask), Style::Hex),
    labelled("name", "name", RDB_AT(RDB_OBJECT_STATE_t, base.name)),
    nested("geometry", RDB_NESTED(RDB_OBJECT_STATE_t, base.geo)),
    nested("position", RDB_NESTED(RDB_OBJECT_STATE_t, base.pos)),
    readableOnly("parent", RDB_AT(RDB_OBJECT_STATE_t, base.parent)),
    readableOnly("cfgFlags", RDB_AT(RDB_OBJECT_STATE_t, base.cfgFlags), Style::Hex),
    readableOnly("cfgModelId", RDB_AT(RDB_OBJECT_STATE_t, base.cfgModelId)),
    extendedOnly(nested("speed", RDB_NESTED(RDB_OBJECT_STATE_t, ext.speed))),
    extendedOnly(nested("acceleration", RDB_NESTED(RDB_OBJECT_STATE_t, ext.accel))),
    extendedOnly(labelled("distance", "distance", RDB_AT(RDB_OBJECT_STATE_t, ext.traveledDist))),
};
constexpr Field kSymbolState[] = {
    labelled("id", "id", RDB_AT(RDB_SYMBOL_STATE_t, id)),
    nested("pos", RDB_NESTED(RDB_SYMBOL_STATE_t, pos)),
    nested("scale", RDB_NESTED(RDB_SYMBOL_STATE_t, scale)),
};
constexpr Field kDynElSwitch[] = {
    labelled("objectId", "objectId", RDB_AT(RDB_DYN_EL_SWITCH_t, objectId)),
    labelled("elementId", "elementId", RDB_AT(RDB_DYN_EL_SWITCH_t, elementId)),
    labelled("scope", "scope", RDB_AT(RDB_DYN_EL_SWITCH_t, scope)),
    labelled("state", "state", RDB_AT(RDB_DYN_EL_SWITCH_t, state), Style::Hex),
};
// Only the announced number of values is printed, not the values: this record's description has no
// tail function.
constexpr Field kDynElDof[] = {
    labelled("objectId", "objectId", RDB_AT(RDB_DYN_EL_DOF_t, objectId)),
    labelled("elementId", "elementId", RDB_AT(RDB_DYN_EL_DOF_t, elementId)),
    labelled("scope", "scope", RDB_AT(RDB_DYN_EL_DOF_t, scope)),
    labelled("validity", "validity", RDB_AT(RDB_DYN_EL_DOF_t, validity)),
    labelled("nValues", "nValues", RDB_AT(RDB_DYN_EL_DOF_t, nValues)),
};
// In the column form the whole record is one "n/a" column. The false passed for position belongs
// to that: otherwise the columns of the position would follow the placeholder.
constexpr Field kPedAnimation[] = {
    columnOnly("pedAnimation", kNotAvailable),
    readableOnly("playerId", RDB_AT(RDB_PED_ANIMATION_t, playerId)),
    nested("position", RDB_NESTED(RDB_PED_ANIMATION_t, pos), false),
    readableOnly("noCoords", RDB_AT(RDB_PED_ANIMATION_t, noCoords)),
    readableOnly("dataSize", RDB_AT(RDB_PED_ANIMATION_t, dataSize)),
};
constexpr Field kVehicleSystems[] = {
    labelled("playerId", "playerId", RDB_AT(RDB_VEHICLE_SYSTEMS_t, playerId)),
    labelled("lightMask", "lightMask", RDB_AT(RDB_VEHICLE_SYSTEMS_t, lightMask), Style::Hex),
    labelled("steering", "steering", RDB_AT(RDB_VEHICLE_SYSTEMS_t, steering)),
    labelled("steeringWheelTorque", "steeringWheelTorque",
             RDB_AT(RDB_VEHICLE_SYSTEMS_t, steeringWheelTorque)),
};
constexpr Field kVehicleSetup[] = {
    labelled("playerId", "playerId", RDB_AT(RDB_VEHICLE_SETUP_t, playerId)),
    labelled("mass", "mass", RDB_AT(RDB_VEHICLE_SETUP_t, mass)),
    labelled("wheelBase", "wheelBase", RDB_AT(RDB_VEHICLE_SETUP_t, wheelBase)),
};
// Base and extended fields share one run of lines, and the label width is taken from the fields
// shown: 8 for the base form (playerId), 14 as soon as torqueFriction is printed.
constexpr Field kEngine[] = {
    labelled("playerId", "playerId", RDB_AT(RDB_ENGINE_t, base.playerId)),
    labelled("rps", "rps", RDB_AT(RDB_ENGINE_t, base.rps)),
    labelled("load", "load", RDB_AT(RDB_ENGINE_t, base.load)),
    extendedOnly(labelled("rpsStart", "rpsStart", RDB_AT(RDB_ENGINE_t, ext.rpsStart))),
    extendedOnly(labelled("torque", "torque", RDB_AT(RDB_ENGINE_t, ext.torque))),
    extendedOnly(labelled("torqueInner", "torqueInner", RDB_AT(RDB_ENGINE_t, ext.torqueInner))),
    extendedOnly(labelled("torqueMax", "torqueMax", RDB_AT(RDB_ENGINE_t, ext.torqueMax))),
    extendedOnly(labelled("torqueFriction", "torqueFriction", RDB_AT(RDB_ENGINE_t, ext.torqueFriction))),
    extendedOnly(labelled("fuelCurrent", "fuelCurrent", RDB_AT(RDB_ENGINE_t, ext.fuelCurrent))),
    extendedOnly(labelled("fuelAverage", "fuelAverage", RDB_AT(RDB_ENGINE_t, ext.fuelAverage))),
};
constexpr Field kDrivetrain[] = {
    labelled("playerId", "playerId", RDB_AT(RDB_DRIVETRAIN_t, base.playerId)),
    labelled("gearBoxType", "gearBoxType", RDB_AT(RDB_DRIVETRAIN_t, base.gearBoxType)),
    labelled("driveTrainType", "driveTrainType", RDB_AT(RDB_DRIVETRAIN_t, base.driveTrainType)),
    labelled("gear", "gear", RDB_AT(RDB_DRIVETRAIN_t, base.gear)),
    extendedOnly(
        labelled("torqueGearBoxIn", "torqueGearBoxIn", RDB_AT(RDB_DRIVETRAIN_t, ext.torqueGearBoxIn))),
    extendedOnly(labelled("torqueCenterDiffOut", "torqueCenterDiffOut",
                          RDB_AT(RDB_DRIVETRAIN_t, ext.torqueCenterDiffOut))),
    extendedOnly(labelled("torqueShaft", "torqueShaft", RDB_AT(RDB_DRIVETRAIN_t, ext.torqueShaft))),
};
// The base form has 8 columns and the extended form 23, that is 8 + 11 + 4. Because of the four
// repeated fields the header contains vAngular, forceZ, forceLat and forceLong twice, with the
// same value in both places, so code that looks up columns by name or walks fieldsOf() has to
// expect duplicates.
constexpr Field kWheel[] = {
    labelled("playerId", "playerId", RDB_AT(RDB_WHEEL_t, base.playerId)),
    labelled("id", "id", RDB_AT(RDB_WHEEL_t, base.id)),
    labelled("flags", "flags", RDB_AT(RDB_WHEEL_t, base.flags), Style::Hex),
    labelled("radiusStatic", "radiusStatic", RDB_AT(RDB_WHEEL_t, base.radiusStatic)),
    labelled("springCompression", "springCompression", RDB_AT(RDB_WHEEL_t, base.springCompression)),
    labelled("rotAngle", "rotAngle", RDB_AT(RDB_WHEEL_t, base.rotAngle)),
    labelled("slip", "slip", RDB_AT(RDB_WHEEL_t, base.slip)),
    labelled("steeringAngle", "steeringAngle", RDB_AT(RDB_WHEEL_t, base.steeringAngle)),
    extendedOnly(labelled("vAngular", "vAngular", RDB_AT(RDB_WHEEL_t, ext.vAngular))),
    extendedOnly(labelled("forceZ", "forceZ", RDB_AT(RDB_WHEEL_t, ext.forceZ))),
    extendedOnly(labelled("forceLat", "forceLat", RDB_AT(RDB_WHEEL_t, ext.forceLat))),
    extendedOnly(labelled("forceLong", "forceLong", RDB_AT(RDB_WHEEL_t, ext.forceLong))),
    extendedOnly(
        labelled("forceTireWheelX", "forceTireWheelX", RDB_AT(RDB_WHEEL_t, ext.forceTireWheelXYZ[0]))),
    extendedOnly(
        labelled("forceTireWheelY", "forceTireWheelY", RDB_AT(RDB_WHEEL_t, ext.forceTireWheelXYZ[1]))),
    extendedOnly(
        labelled("forceTireWheelZ", "forceTireWheelZ", RDB_AT(RDB_WHEEL_t, ext.forceTireWheelXYZ[2]))),
    extendedOnly(labelled("radiusDynamic", "radiusDynamic", RDB_AT(RDB_WHEEL_t, ext.radiusDynamic))),
    extendedOnly(labelled("brakePressure", "brakePressure", RDB_AT(RDB_WHEEL_t, ext.brakePressure))),
    extendedOnly(labelled("torqueDriveShaft", "torqueDriveShaft", RDB_AT(RDB_WHEEL_t, ext.torqueDriveShaft))),
    extendedOnly(labelled("damperSpeed", "damperSpeed", RDB_AT(RDB_WHEEL_t, ext.damperSpeed))),
    // the dump of a wheel repeats these four at its end
    extendedOnly(labelled("vAngular", "vAngular", RDB_AT(RDB_WHEEL_t, ext.vAngular))),
    extendedOnly(labelled("forceZ", "forceZ", RDB_AT(RDB_WHEEL_t, ext.forceZ))),
    extendedOnly(labelled("forceLat", "forceLat", RDB_AT(RDB_WHEEL_t, ext.forceLat))),
    extendedOnly(labelled("forceLong", "forceLong", RDB_AT(RDB_WHEEL_t, ext.forceLong))),
};
// Each input is a pair of fields, its validity bit and its value, which share a readable line such
// as "steeringWheel = 1, 0.250" and take two neighbouring columns. With validityFlags at 0x5,
// steeringWheelV and throttlePedalV print 1 and steeringSpeedV prints 0. The value is printed
// whether its bit is set or not. The pairs are not sorted by bit (0x80 comes after 0x800); the
// place in the table alone decides the column, so moving a pair changes the CSV layout.
constexpr Field kDriverCtrl[] = {
    labelled("playerId", "playerId", RDB_AT(RDB_DRIVER_CTRL_t, playerId)),
    validityBit("steeringWheelV", "steeringWheel", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x1),
    joined("steeringWheel", ", ", RDB_AT(RDB_DRIVER_CTRL_t, steeringWheel)),
    validityBit("steeringSpeedV", "steeringSpeed", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x2),
    joined("steeringSpeed", ", ", RDB_AT(RDB_DRIVER_CTRL_t, steeringSpeed)),
    validityBit("throttlePedalV", "throttlePedal", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x4),
    joined("throttlePedal", ", ", RDB_AT(RDB_DRIVER_CTRL_t, throttlePedal)),
    validityBit("brakePedalV", "brakePedal", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x8),
    joined("brakePedal", ", ", RDB_AT(RDB_DRIVER_CTRL_t, brakePedal)),
    validityBit("clutchPedalV", "clutchPedal", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x10),
    joined("clutchPedal", ", ", RDB_AT(RDB_DRIVER_CTRL_t, clutchPedal)),
    validityBit("accelTgtV", "accelTgt", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x20),
    joined("accelTgt", ", ", RDB_AT(RDB_DRIVER_CTRL_t, accelTgt)),
    validityBit("steeringTgtV", "steeringTgt", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x40),
    joined("steeringTgt", ", ", RDB_AT(RDB_DRIVER_CTRL_t, steeringTgt)),
    validityBit("curvatureTgtV", "curvatureTgt", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x100),
    joined("curvatureTgt", ", ", RDB_AT(RDB_DRIVER_CTRL_t, curvatureTgt)),
    validityBit("steeringTorqueV", "steeringTorque", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x200),
    joined("steeringTorque", ", ", RDB_AT(RDB_DRIVER_CTRL_t, steeringTorque)),
    validityBit("engineTorqueTgtV", "engineTorqueTgt", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x400),
    joined("engineTorqueTgt", ", ", RDB_AT(RDB_DRIVER_CTRL_t, engineTorqueTgt)),
    validityBit("speedTgtV", "speedTgt", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x800),
    joined("speedTgt", ", ", RDB_AT(RDB_DRIVER_CTRL_t, speedTgt)),
    validityBit("gearV", "gear", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x80),
    joined("gear", ", ", RDB_AT(RDB_DRIVER_CTRL_t, gear)),
    validityBit("flagsV", "flags", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), 0x4000),
    joined("flags", ", ", RDB_AT(RDB_DRIVER_CTRL_t, flags), Style::Hex),
    labelled("sourceId", "sourceId", RDB_AT(RDB_DRIVER_CTRL_t, sourceId)),
    labelled("validityFlags", "validityFlags", RDB_AT(RDB_DRIVER_CTRL_t, validityFlags), Style::Hex),
};
constexpr Field kDriverPerception[] = {
    labelled("playerId", "playerId", RDB_AT(RDB_DRIVER_PERCEPTION_t, playerId)),
    labelled("speedFromRules", "speedFromRules", RDB_AT(RDB_DRIVER_PERCEPTION_t, speedFromRules)),
    labelled("distToSpeed", "distToSpeed", RDB_AT(RDB_DRIVER_PERCEPTION_t, distToSpeed)),
    labelled("flags", "flags", RDB_AT(RDB_DRIVER_PERCEPTION_t, flags), Style::Hex),
};
// The last two fields, neutralPos and dampingMaxTorque, are part of the readable form only.
constexpr Field kDyn2Steer[] = {
    labelled("playerId", "playerId", RDB_AT(RDB_DYN_2_STEER_t, playerId)),
    labelled("state", "state", RDB_AT(RDB_DYN_2_STEER_t, state)),
    labelled("cmd", "cmd", RDB_AT(RDB_DYN_2_STEER_t, cmd)),
    labelled("effects", "effects", RDB_AT(RDB_DYN_2_STEER_t, effects), Style::Hex),
    labelled("torque", "torque", RDB_AT(RDB_DYN_2_STEER_t, torque), Style::F6),
    labelled("friction", "friction", RDB_AT(RDB_DYN_2_STEER_t, friction), Style::F6),
    labelled("damping", "damping", RDB_AT(RDB_DYN_2_STEER_t, damping), Style::F6),
    labelled("stiffness", "stiffness", RDB_AT(RDB_DYN_2_STEER_t, stiffness), Style::F6),
    labelled("velocity", "velocity", RDB_AT(RDB_DYN_2_STEER_t, velocity), Style::F6),
    labelled("angle", "angle", RDB_AT(RDB_DYN_2_STEER_t, angle), Style::F6),
    readableOnly("neutralPos", RDB_AT(RDB_DYN_2_STEER_t, neutralPos), Style::F6),
    readableOnly("dampingMaxTorque", RDB_AT(RDB_DYN_2_STEER_t, dampingMaxTorque), Style::F6),
};
constexpr Field kSteer2Dyn[] = {
    labelled("playerId", "playerId", RDB_AT(RDB_STEER_2_DYN_t, playerId)),
    labelled("state", "state", RDB_AT(RDB_STEER_2_DYN_t, state)),
    labelled("angle", "angle", RDB_AT(RDB_STEER_2_DYN_t, angle)),
    labelled("rev", "rev", RDB_AT(RDB_STEER_2_DYN_t, rev)),
    labelled("torque", "torque", RDB_AT(RDB_STEER_2_DYN_t, torque)),
};
// Both nested records print their own column names without a prefix, so x, y, z and the rest
// appear twice in the header; only the order tells that the first set is pos and the second is
// speed.
constexpr Field kMotionSystem[] = {
    labelled("playerId", "playerId", RDB_AT(RDB_MOTION_SYSTEM_t, playerId)),
    labelled("flags", "flags", RDB_AT(RDB_MOTION_SYSTEM_t, flags), Style::Hex),
    nested("pos:", RDB_NESTED(RDB_MOTION_SYSTEM_t, pos)),
    nested("speed:", RDB_NESTED(RDB_MOTION_SYSTEM_t, speed)),
};
constexpr Field kFreespace[] = {
    labelled("playerId", "playerId", RDB_AT(RDB_FREESPACE_t, playerId)),
    labelled("distance", "distance", RDB_AT(RDB_FREESPACE_t, distance)),
    labelled("angleLeft", "angleLeft;", RDB_AT(RDB_FREESPACE_t, angleLeft)),
    labelled("angleRight", "angleRight", RDB_AT(RDB_FREESPACE_t, angleRight)),
    labelled("distanceLeft", "distanceLeft", RDB_AT(RDB_FREESPACE_t, distanceLeft)),
    labelled("distanceRight", "distanceRight", RDB_AT(RDB_FREESPACE_t, distanceRight)),
    labelled("stateLeft", "stateLeft", RDB_AT(RDB_FREESPACE_t, stateLeft)),
    labelled("stateRight", "stateRight", RDB_AT(RDB_FREESPACE_t, stateRight)),
    labelled("stateDistance", "stateDistance", RDB_AT(RDB_FREESPACE_t, stateDistance)),
    labelled("noVisibleObjects", "noVisibleObjects", RDB_AT(RDB_FREESPACE_t, noVisibleObjects)),
};
constexpr Field kCustomScoring[] = {
    labelled("playerId", "playerId", RDB_AT(RDB_CUSTOM_SCORING_t, playerId)),
    labelled("pathS", "pathS", RDB_AT(RDB_CUSTOM_SCORING_t, pathS)),
    labelled("roadS", "roadS", RDB_AT(RDB_CUSTOM_SCORING_t, roadS)),
    labelled("fuelCurrent", "fuelCurrent", RDB_AT(RDB_CUSTOM_SCORING_t, fuelCurrent)),
    labelled("fuelAverage", "fuelAverage", RDB_AT(RDB_CUSTOM_SCORING_t, fuelAverage)),
    labelled("stateFlags", "stateFlags", RDB_AT(RDB_CUSTOM_SCORING_t, stateFlags), Style::Hex),
    labelled("slip", "slip", RDB_AT(RDB_CUSTOM_SCORING_t, slip)),
};
// From speedTgtS on the fields have no column; in the CSV a row of this record ends with
// targetRoadT.
constexpr Field kCustomObjectCtrlTrack[] = {
    labelled("playerId", "playerId", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, playerId)),
    labelled("flags", "flags", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, flags), Style::Hex),
    labelled("posType", "posType", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, posType)),
    labelled("dir", "dir", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, dir)),
    labelled("roadId", "roadId", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, roadId)),
    labelled("initialRoadDeltaS", "initialRoadDeltaS",
             RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, initialRoadDeltaS)),
    labelled("targetRoadT", "targetRoadT", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, targetRoadT)),
    readableOnly("speedTgtS", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, speedTgtS)),
    readableOnly("minAccelS", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, minAccelS)),
    readableOnly("maxAccelS", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, maxAccelS)),
    readableOnly("accelTgt", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, accelTgt)),
    readableOnly("validityFlags", RDB_AT(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, validityFlags), Style::Hex),
};
// Array members are listed element by element, since a field describes one number or one text. The
// column names tell the elements apart (fovH and fovV), while the readable labels keep the
// notation of the array. The offsets of the field of view are not in the CSV.
constexpr Field kSensorState[] = {
    labelled("id", "id", RDB_AT(RDB_SENSOR_STATE_t, id)),
    labelled("type", "type", RDB_AT(RDB_SENSOR_STATE_t, type)),
    labelled("hostCategory", "hostCategory", RDB_AT(RDB_SENSOR_STATE_t, hostCategory)),
    labelled("name", "name", RDB_AT(RDB_SENSOR_STATE_t, name)),
    labelled("fovH", "fovHV[0]", RDB_AT(RDB_SENSOR_STATE_t, fovHV[0])),
    labelled("fovV", "fovHV[1]", RDB_AT(RDB_SENSOR_STATE_t, fovHV[1])),
    readableOnly("fovOffHV[0]", RDB_AT(RDB_SENSOR_STATE_t, fovOffHV[0])),
    readableOnly("fovOffHV[1]", RDB_AT(RDB_SENSOR_STATE_t, fovOffHV[1])),
    labelled("clipNear", "clipNF[0]", RDB_AT(RDB_SENSOR_STATE_t, clipNF[0])),
    labelled("clipFar", "clipNF[1]", RDB_AT(RDB_SENSOR_STATE_t, clipNF[1])),
    nested("position", RDB_NESTED(RDB_SENSOR_STATE_t, pos)),
    nested("originCoordSys", RDB_NESTED(RDB_SENSOR_STATE_t, originCoordSys)),
};
constexpr Field kSensorObject[] = {
    labelled("category", "category", RDB_AT(RDB_SENSOR_OBJECT_t, category)),
    labelled("type", "type", RDB_AT(RDB_SENSOR_OBJECT_t, type)),
    labelled("flags", "flags", RDB_AT(RDB_SENSOR_OBJECT_t, flags), Style::Hex),
    labelled("id", "id", RDB_AT(RDB_SENSOR_OBJECT_t, id)),
    labelled("sensorId", "sensorId", RDB_AT(RDB_SENSOR_OBJECT_t, sensorId)),
    labelled("dist", "dist", RDB_AT(RDB_SENSOR_OBJECT_t, dist)),
    labelled("occlusion", "occlusion", RDB_AT(RDB_SENSOR_OBJECT_t, occlusion)),
    labelled("deltaLane", "deltaLanePos", RDB_AT(RDB_SENSOR_OBJECT_t, deltaLanePos)),
    nested("sensorPos", RDB_NESTED(RDB_SENSOR_OBJECT_t, sensorPos)),
};
constexpr Field kCamera[] = {
    labelled("id", "id", RDB_AT(RDB_CAMERA_t, id)),
    labelled("width", "width", RDB_AT(RDB_CAMERA_t, width)),
    labelled("height", "height", RDB_AT(RDB_CAMERA_t, height)),
    labelled("clipNear", "clipNear", RDB_AT(RDB_CAMERA_t, clipNear)),
    labelled("clipFar", "clipFar", RDB_AT(RDB_CAMERA_t, clipFar)),
    labelled("focalX", "focalX", RDB_AT(RDB_CAMERA_t, focalX)),
    labelled("focalY", "focalY", RDB_AT(RDB_CAMERA_t, focalY)),
    labelled("principalX", "principalX", RDB_AT(RDB_CAMERA_t, principalX)),
    labelled("principalY", "principalY", RDB_AT(RDB_CAMERA_t, principalY)),
    nested("position", RDB_NESTED(RDB_CAMERA_t, pos)),
};
// The four colour elements form one readable line, for instance "255/0/0/255" behind the label,
// and four columns. This record has a fixed label width of 16 in kRecords, wider than its longest
// label, pixelFormat with 11 characters.
constexpr Field kImage[] = {
    labelled("id", "id", RDB_AT(RDB_IMAGE_t, id)),
    labelled("width", "width", RDB_AT(RDB_IMAGE_t, width)),
    labelled("height", "height", RDB_AT(RDB_IMAGE_t, height)),
    labelled("pixelSize", "pixelSize", RDB_AT(RDB_IMAGE_t, pixelSize)),
    labelled("pixelFormat", "pixelFormat", RDB_AT(RDB_IMAGE_t, pixelFormat)),
    labelled("cameraId", "cameraId", RDB_AT(RDB_IMAGE_t, cameraId)),
    labelled("imgSize", "imgSize", RDB_AT(RDB_IMAGE_t, imgSize)),
    labelled("colorR", "color", RDB_AT(RDB_IMAGE_t, color[0])),
    joined("colorG", "/", RDB_AT(RDB_IMAGE_t, color[1])),
    joined("colorB", "/", RDB_AT(RDB_IMAGE_t, color[2])),
    joined("colorA", "/", RDB_AT(RDB_IMAGE_t, color[3])),
};
// The arrays of the extended part are printed as one readable line each, like "nearFar = 1.000 /
// 50.000". In the base form such a line disappears as a whole, because its joined fields are
// marked as extended too.
constexpr Field kLightSource[] = {
    labelled("id", "id", RDB_AT(RDB_LIGHT_SOURCE_t, base.id)),
    labelled("templateId", "templateId", RDB_AT(RDB_LIGHT_SOURCE_t, base.templateId)),
    labelled("state", "state", RDB_AT(RDB_LIGHT_SOURCE_t, base.state)),
    labelled("playerId", "playerId", RDB_AT(RDB_LIGHT_SOURCE_t, base.playerId)),
    labelled("flags", "flags", RDB_AT(RDB_LIGHT_SOURCE_t, base.flags), Style::Hex),
    nested("position", RDB_NESTED(RDB_LIGHT_SOURCE_t, base.pos)),
    extendedOnly(labelled("near", "nearFar", RDB_AT(RDB_LIGHT_SOURCE_t, ext.nearFar[0]))),
    extendedOnly(joined("far", " / ", RDB_AT(RDB_LIGHT_SOURCE_t, ext.nearFar[1]))),
    extendedOnly(labelled("left", "frustumLRBT", RDB_AT(RDB_LIGHT_SOURCE_t, ext.frustumLRBT[0]))),
    extendedOnly(joined("right", " / ", RDB_AT(RDB_LIGHT_SOURCE_t, ext.frustumLRBT[1]))),
    extendedOnly(joined("bottom", " / ", RDB_AT(RDB_LIGHT_SOURCE_t, ext.frustumLRBT[2]))),
    extendedOnly(joined("top", " / ", RDB_AT(RDB_LIGHT_SOURCE_t, ext.frustumLRBT[3]))),
    extendedOnly(labelled("int1", "intensity", RDB_AT(RDB_LIGHT_SOURCE_t, ext.intensity[0]))),
    extendedOnly(joined("int2", " / ", RDB_AT(RDB_LIGHT_SOURCE_t, ext.intensity[1]))),
    extendedOnly(joined("int3", " / ", RDB_AT(RDB_LIGHT_SOURCE_t, ext.intensity[2]))),
    extendedOnly(labelled("atten0", "atten", RDB_AT(RDB_LIGHT_SOURCE_t, ext.atten[0]))),
    extendedOnly(joined("atten1", " / ", RDB_AT(RDB_LIGHT_SOURCE_t, ext.atten[1]))),
    extendedOnly(joined("atten2", " / ", RDB_AT(RDB_LIGHT_SOURCE_t, ext.atten[2]))),
};
// As for the pedestrian animation, one "n/a" column stands for the record in the CSV, and the data
// announced by dataSize is not printed.
constexpr Field kFunction[] = {
    columnOnly("function", kNotAvailable),
    readableOnly("id", RDB_AT(RDB_FUNCTION_t, id)),
    readableOnly("type", RDB_AT(RDB_FUNCTION_t, type)),
    readableOnly("dimension", RDB_AT(RDB_FUNCTION_t, dimension)),
    readableOnly("dataSize", RDB_AT(RDB_FUNCTION_t, dataSize)),
};
// The plus style of id has an effect in the column form only, where a positive id is written with
// its sign; the readable form prints it without.
constexpr Field kRay[] = {
    labelled("id", "id", RDB_AT(RDB_RAY_t, id), Style::DecPlus),
    labelled("emitterId", "emitterId", RDB_AT(RDB_RAY_t, emitterId)),
    labelled("type", "type", RDB_AT(RDB_RAY_t, type)),
    labelled("length", "length", RDB_AT(RDB_RAY_t, length)),
    nested("ray data", RDB_NESTED(RDB_RAY_t, ray)),
};
constexpr Field kEnvironment[] = {
    labelled("visibility", "visibility", RDB_AT(RDB_ENVIRONMENT_t, visibility)),
    labelled("timeOfDay", "timeOfDay", RDB_AT(RDB_ENVIRONMENT_t, timeOfDay)),
    labelled("brightness", "brightness", RDB_AT(RDB_ENVIRONMENT_t, brightness)),
    labelled("precipitation", "precipitation", RDB_AT(RDB_ENVIRONMENT_t, precipitation)),
    labelled("cloudState", "cloudState", RDB_AT(RDB_ENVIRONMENT_t, cloudState)),
    labelled("flags", "flags", RDB_AT(RDB_ENVIRONMENT_t, flags), Style::Hex),
};
constexpr Field kTrigger[] = {
    labelled("deltaT", "deltaT", RDB_AT(RDB_TRIGGER_t, deltaT)),
    labelled("frameNo", "frameNo", RDB_AT(RDB_TRIGGER_t, frameNo)),
};
constexpr Field kIgFrame[] = {
    labelled("deltaT", "deltaT", RDB_AT(RDB_IG_FRAME_t, deltaT)),
    labelled("frameNo", "frameNo", RDB_AT(RDB_IG_FRAME_t, frameNo)),
};
constexpr Field kSync[] = {
    labelled("mask", "mask", RDB_AT(RDB_SYNC_t, mask), Style::Hex),
    labelled("cmdMask", "cmdMask", RDB_AT(RDB_SYNC_t, cmdMask), Style::Hex),
    labelled("systemTime", "systemTime", RDB_AT(RDB_SYNC_t, systemTime), Style::F4),
};
// The two frame times are multiplied by 1000 and marked "ms" in the readable form, so 0.0166 shows
// as 16.600ms. The CSV holds the stored value, 1.66e-02 in its long notation.
constexpr Field kRtPerformance[] = {
    labelled("noOverruns", "noOverruns", RDB_AT(RDB_RT_PERFORMANCE_t, noOverruns)),
    labelled("noUnderruns", "noUnderruns", RDB_AT(RDB_RT_PERFORMANCE_t, noUnderruns)),
    labelled("noMeasurements", "noMeasurements", RDB_AT(RDB_RT_PERFORMANCE_t, noMeasurements)),
    labelled("tolerance", "tolerance", RDB_AT(RDB_RT_PERFORMANCE_t, tolerance)),
    labelled("nominalFrameTime", "nominalFrameTime", RDB_AT(RDB_RT_PERFORMANCE_t, nominalFrameTime),
             Style::Ms),
    labelled("actualFrameTime", "actualFrameTime", RDB_AT(RDB_RT_PERFORMANCE_t, actualFrameTime), Style::Ms),
};
// Reduced to an "n/a" column in the CSV. The readable form gives the size of the message but not
// its content, as the description has no tail function.
constexpr Field kScp[] = {
    columnOnly("scp", kNotAvailable),
    readableOnly("version", RDB_AT(RDB_SCP_t, version)),
    readableOnly("sender", RDB_AT(RDB_SCP_t, sender)),
    readableOnly("receiver", RDB_AT(RDB_SCP_t, receiver)),
    readableOnly("dataSize", RDB_AT(RDB_SCP_t, dataSize)),
};
constexpr Field kProxy[] = {
    labelled("protocol", "protocol", RDB_AT(RDB_PROXY_t, protocol)),
    labelled("pkgId", "pkgId", RDB_AT(RDB_PROXY_t, pkgId)),
    labelled("dataSize", "dataSize", RDB_AT(RDB_PROXY_t, dataSize)),
};

// ---- irregular readable forms and variable data ----

/// A copy of the record of type R at `p` (any alignment).
template <class Record> Record recordAt(const unsigned char* p)
{
    // Copying avoids a reinterpreted pointer into a byte buffer, where the record may begin at any
    // address. The full sizeof(Record) bytes have to be readable at p; nothing here checks it.
    Record r;
    std::memcpy(&r, p, sizeof r);
    return r;
}

// Replaces the generic readable form by a heading and one row beneath it, which keeps the many
// values of a road position on a single line. The columns line up only because the blanks of the
// heading match the widths of the row's format, so change both together.
void roadPosReadable(const unsigned char* p, unsigned int n)
{
    const RDB_ROAD_POS_t r = recordAt<RDB_ROAD_POS_t>(p);
    fprintf(
        stderr,
        "%splayerId roadId laneId flags      roadS       roadT   laneOffset     hdgRel   pitchRel    rollRel "
        "roadType      pathS\n",
        ident(n));
    // The explicit casts fix the argument types that the format expects, independent of the width
    // of each member in the record.
    fprintf(stderr, "%s%8d %6d %6d  0x%02x %+10.3f %+10.3f   %+10.3f %+10.3f %+10.3f %+10.3f %9d %+10.3f\n",
            ident(n), int(r.playerId), int(r.roadId), int(r.laneId), unsigned(r.flags), double(r.roadS),
            double(r.roadT), double(r.laneOffset), double(r.hdgRel), double(r.pitchRel), double(r.rollRel),
            int(r.roadType), double(r.pathS));
}

// A heading and one row, as for the road position. The heading is put together from three string
// pieces, whose spacing has to follow the field widths of the row below. The last value, the
// lane's type, is missing from kLaneInfo and thus appears in this form only.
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
    // avail is counted from the start of the record, so the record's own size comes off first; the
    // comparison keeps the unsigned subtraction from wrapping to a huge number when the record
    // itself does not fit. The division drops an incomplete last item.
    const uint64_t room = avail > recSize ? (avail - recSize) / unit : 0;
    // With 5 items announced, 210 bytes available, a record of 80 bytes and items of 40, the room
    // is 130 / 40 = 3, so 3 items are printed. If only 2 were announced, the result would be 2 and
    // the remaining bytes would be ignored.
    return std::min(count, room);
}

// Prints n points that lie back to back from p on. The caller has to have limited n to the bytes
// present, as itemsThere() does. The recursion into printRecord() ends here, because a Point has
// neither nested records nor a tail.
void pointList(const unsigned char* p, uint64_t n, unsigned int identN, Mode mode)
{
    for (uint64_t i = 0; i < n; ++i)
        printRecord(Rec::Point, p + i * sizeof(RDB_POINT_t), sizeof(RDB_POINT_t), false, identN, mode);
}

// Prints the points behind a roadmark, one level deeper than the roadmark itself.
void roadmarkTail(const unsigned char* p, uint64_t avail, bool, unsigned int n, Mode mode)
{
    // The CSV row of a roadmark keeps a fixed number of columns this way, however many points the
    // roadmark carries.
    if (mode != Mode::Readable)
        return;
    const RDB_ROADMARK_t r = recordAt<RDB_ROADMARK_t>(p);
    // The points begin directly behind the fixed record, and noDataPoints is only a claim of the
    // message, cut down to what avail has room for.
    pointList(p + sizeof r, itemsThere(r.noDataPoints, avail, sizeof r, sizeof(RDB_POINT_t)), nestedIdent(n),
              mode);
}

// Unlike roadmarkTail() this runs in all modes. A header therefore repeats the point columns once
// for each point of the record it is given, and fits only rows of trajectories with the same
// number of points.
void trajectoryTail(const unsigned char* p, uint64_t avail, bool, unsigned int n, Mode mode)
{
    const RDB_TRAJECTORY_t r = recordAt<RDB_TRAJECTORY_t>(p);
    // Only the readable form indents, so the deeper level is computed for that mode alone and the
    // column modes just pass n through.
    pointList(p + sizeof r, itemsThere(r.noDataPoints, avail, sizeof r, sizeof(RDB_POINT_t)),
              mode == Mode::Readable ? nestedIdent(n) : n, mode);
}

// Lists the phases behind an extended traffic light, in the readable form only.
void trafficLightTail(const unsigned char* p, uint64_t avail, bool ext, unsigned int, Mode mode)
{
    // This test has to come before the copy below: the number of phases is a member of the
    // extended part, and a light in the base form may end before it.
    if (!ext || mode != Mode::Readable)
        return;
    const RDB_TRAFFIC_LIGHT_t r = recordAt<RDB_TRAFFIC_LIGHT_t>(p);
    // sizeof r includes the extended part, so the phases are counted and read from behind the
    // complete extended record.
    const uint64_t phases = itemsThere(r.ext.noPhases, avail, sizeof r, sizeof(RDB_TRAFFIC_LIGHT_PHASE_t));
    for (uint64_t i = 0; i < phases; ++i) {
        const RDB_TRAFFIC_LIGHT_PHASE_t phase =
            recordAt<RDB_TRAFFIC_LIGHT_PHASE_t>(p + sizeof r + i * sizeof(RDB_TRAFFIC_LIGHT_PHASE_t));
        // Phases are numbered from 0. The three leading blanks are fixed; the indentation passed
        // by printRecord() is not used for these lines.
        fprintf(stderr, "   phase  %d, duration = %.3f, type = %d\n", int(i), double(phase.duration),
                int(phase.type));
    }
}

// Expands to two initialisers, the table and its number of entries, so that the count cannot get
// out of step with the table. The argument has to be the array itself, since a pointer would give
// a wrong quotient, and the cast holds for up to 255 entries.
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
// The array takes its length from the initialisers, so a Rec added without a description, or a
// description too many, is caught here.
static_assert(sizeof(kRecords) / sizeof(kRecords[0]) == size_t(Rec::Count), "one description per record");

// Complements the check of the length, which would not notice two swapped entries. printRecord()
// and fieldsOf() index the table directly by Rec, and a swap would print one record's bytes with
// another record's offsets. It is evaluated at compile time and costs nothing at run time.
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

bool isFloat(Storage t)
{
    return t == Storage::F32 || t == Storage::F64;
}

// Any type other than F32 is read as a double of eight bytes, so call it only after isFloat() has
// said yes.
double floatValue(const unsigned char* p, Storage t)
{
    return t == Storage::F32 ? double(load<float>(p)) : load<double>(p);
}

// Widens all integer types to one that holds both the full uint32_t and the full int32_t range, so
// signs and large unsigned values survive until the caller picks a format.
long long intValue(const unsigned char* p, Storage t)
{
    switch (t) {
    case Storage::U8:
        return load<uint8_t>(p);
    case Storage::I8:
        return load<int8_t>(p);
    case Storage::U16:
        return load<uint16_t>(p);
    case Storage::I16:
        return load<int16_t>(p);
    case Storage::U32:
        return load<uint32_t>(p);
    case Storage::I32:
        return load<int32_t>(p);
    // Reached by no integer type. The callers deal with texts, bits, "n/a" and floating-point
    // numbers before they come here, and with nested records before they print a value at all.
    default:
        return 0;
    }
}

// The length of a text that need not be terminated: a name that fills its member completely has no
// zero byte. In a member of 32 bytes "Ego" gives 3, and 32 characters without a zero give 32.
int textLength(const unsigned char* p, uint32_t size)
{
    // The search is limited to the member, so it does not run on into the fields behind it as
    // strlen would.
    const void* end = std::memchr(p, 0, size);
    return int(end ? static_cast<const unsigned char*>(end) - p : size);
}

// The formats of the field types that print alike whatever their style.
struct TypeFormats
{
    const char* text; ///< for the length and the characters of a text
    const char* na;   ///< for the string "n/a"
    const char* bit;  ///< for 0 or 1
};
// No padding here: the readable form aligns the labels, not the values.
const TypeFormats kReadableFormats = {"%.*s", "%s", "%d"};
// Each column is at least 23 characters wide and ends with a comma. This is the width of a double
// as csvValue() writes it: a sign, one digit, the point, 16 decimals and an exponent like e+00
// make 1 + 1 + 1 + 16 + 4 = 23. The header uses the same width, so names stand above their values.
// A longer text is not cut and widens its own column.
const TypeFormats kCsvFormats = {"%23.*s,", "%23s,", "%23d,"};

// Prints a text, n/a or bit field at `p` in the formats `fmt`; false for other types.
bool typeValue(const Field& f, const unsigned char* p, const TypeFormats& fmt)
{
    // Called first by both value printers, so the formats for these three types exist once per
    // form and the code after the call deals with numbers only.
    switch (f.type) {
    case Storage::Text:
        // The argument is the size of the member; the computed length becomes the precision, which
        // keeps printf from reading past an unterminated text.
        fprintf(stderr, fmt.text, textLength(p, f.arg), reinterpret_cast<const char*>(p));
        return true;
    case Storage::NA:
        // Nothing is read from p in this case, so the zero offset of kNotAvailable does not
        // matter.
        fprintf(stderr, fmt.na, "n/a");
        return true;
    case Storage::Bit:
        // The argument is the mask of validityBit(), which makes sure that four bytes belong to
        // the member. The result is 0 or 1 whatever the position of the bit, so 0x100 also prints
        // as 1.
        fprintf(stderr, fmt.bit, (load<uint32_t>(p) & f.arg) ? 1 : 0);
        return true;
    default:
        return false;
    }
}

// Prints one value without label, indentation or line end; these are up to printReadable(), which
// may still append joined fields. The storage type decides how the bytes are read, and the style
// then chooses among the formats for that kind of number.
void readableValue(const Field& f, const unsigned char* rec)
{
    const unsigned char* p = rec + f.off;
    if (typeValue(f, p, kReadableFormats))
        return;
    if (isFloat(f.type)) {
        const double v = floatValue(p, f.type);
        // A style meant for integers, such as Hex, has no effect on a floating-point member and
        // falls to the default of three decimals.
        switch (f.style) {
        case Style::F4:
            fprintf(stderr, "%.4f", v);
            break;
        case Style::F6:
            fprintf(stderr, "%.6f", v);
            break;
        case Style::Ms:
            fprintf(stderr, "%.3fms", v * 1000.0);
            break;
        default:
            fprintf(stderr, "%.3f", v);
            break;
        }
        return;
    }
    const long long v = intValue(p, f.type);
    // Likewise the styles for decimals are ignored on an integer, which is then printed as a plain
    // number.
    switch (f.style) {
    case Style::Hex:
        // The value was widened with its sign, so an int8_t of -1 prints as 0xffffffff, while a
        // uint8_t of 255 prints as 0xff.
        fprintf(stderr, "0x%x", unsigned(v));
        break;
    case Style::Category:
        fputs(RDBHandler::objectCategory2string(unsigned(v)).c_str(), stderr);
        break;
    case Style::ObjType:
        fputs(RDBHandler::objectType2string(unsigned(v)).c_str(), stderr);
        break;
    case Style::CoordType:
        fputs(RDBHandler::coordType2string(unsigned(v)).c_str(), stderr);
        break;
    default:
        fprintf(stderr, "%d", int(v));
        break;
    }
}

// Prints one column including its trailing comma. Of the styles only Hex and DecPlus count here;
// number formats are otherwise uniform, so that a program can read the columns back.
void csvValue(const Field& f, const unsigned char* rec)
{
    const unsigned char* p = rec + f.off;
    if (typeValue(f, p, kCsvFormats))
        return;
    if (isFloat(f.type)) {
        // One digit before the point and 16 behind it are 17 significant digits, enough to restore
        // a double exactly. The sign is always written; an exponent of three digits makes the
        // column one character wider.
        fprintf(stderr, "%+.16e,", floatValue(p, f.type));
        return;
    }
    const long long v = intValue(p, f.type);
    // The # in the format adds 0x to the number, within the width of 23: 31 is written as 0x1f.
    // Zero is the exception and appears as a bare 0.
    if (f.style == Style::Hex)
        fprintf(stderr, "%#23x,", unsigned(v));
    else if (f.style == Style::DecPlus)
        fprintf(stderr, "%+23d,", int(v));
    else
        fprintf(stderr, "%23d,", int(v));
}

// Base fields are shown in both forms, extended fields only when the extended part is present. The
// printers ask this before they touch a field, which keeps them from reading an extended part that
// is not there.
bool shown(const Field& f, bool ext)
{
    return ext || !f.ext;
}

// Works through the table in rounds: a run of plain fields, printed as aligned lines, and then the
// nested record that ended the run, if there is one. Tables may begin or end with a nested record
// or have several in a row, in which case the run between them is empty and prints nothing.
void printReadable(const RecordDesc& d, const unsigned char* p, bool ext, unsigned int n)
{
    // Shared by the run and by the nested step, and never set back. Each round moves it on by at
    // least one field, either through the run or past the nested record, so the loop ends.
    uint8_t i = 0;
    while (i < d.count) {
        // a run of plain lines up to the next nested record shares one label width
        int width = d.labelWidth;
        // A width of 0 means it is measured ahead of printing, from the labels that will appear in
        // this run. Hidden extended labels do not count, and a long label behind the next nested
        // record does not widen the lines before it.
        if (width == 0)
            for (uint8_t j = i; j < d.count && d.fields[j].type != Storage::Nested; ++j)
                if (d.fields[j].label && shown(d.fields[j], ext))
                    width = std::max(width, int(std::strlen(d.fields[j].label)));
        // Whether a line has been started and not yet ended. A value cannot end its line itself,
        // because the next field may be joined to it.
        bool open = false;
        for (; i < d.count && d.fields[i].type != Storage::Nested; ++i) {
            const Field& f = d.fields[i];
            if (!shown(f, ext))
                continue;
            if (f.label) {
                // The line before ends only now, when a new label shows that nothing more will be
                // joined to it.
                if (open)
                    fputc('\n', stderr);
                // The label is padded on the right to the common width, so in a run with a width
                // of 5 an id of 3 prints as "id    = 3", with its equals sign under that of flags.
                fprintf(stderr, "%s%-*s = ", ident(n), width, f.label);
                open = true;
            } else if (f.join && open) {
                fputs(f.join, stderr);
            } else {
                // Fields for the CSV only end up here, and so does a joined field without an open
                // line; both are left out together with their separator.
                continue;
            }
            readableValue(f, p);
        }
        // Ends the last line of the run, before the heading of a nested record or the end of the
        // output. After an empty run there is no line to end.
        if (open)
            fputc('\n', stderr);
        // The run stopped either at the end of the table or at a nested record. The index is
        // advanced here even if the record turns out to be hidden, since otherwise the loop would
        // meet it again for ever.
        if (i < d.count) {
            const Field& f = d.fields[i++];
            if (shown(f, ext) && f.label) {
                fprintf(stderr, "%s%s\n", ident(n), f.label);
                const Rec inner = Rec(f.arg);
                // A nested record is printed in its base form, and the available bytes are exactly
                // its own size. What follows it in memory is the next member of the outer record,
                // which must not be taken for variable data of the inner one.
                printRecord(inner, p + f.off, recordSize(inner, false), false, nestedIdent(n),
                            Mode::Readable);
            }
        }
    }
}

// Prints the header or the values in a single walk over the table, so both have the same columns
// in the same order. No line end is written here or in printRecord(): the caller can put several
// records into one row and ends the row itself.
void printColumns(const RecordDesc& d, const unsigned char* p, bool ext, unsigned int n, Mode mode)
{
    for (uint8_t i = 0; i < d.count; ++i) {
        const Field& f = d.fields[i];
        // The same test for both modes is what keeps header and rows in step; the header has to be
        // asked for with the same ext as the rows beneath it.
        if (!f.csv || !shown(f, ext))
            continue;
        if (f.type == Storage::Nested) {
            const Rec inner = Rec(f.arg);
            // The mode is handed down, so in the header the nested record prints its own names at
            // this place. They get no prefix from the outer field.
            printRecord(inner, p + f.off, recordSize(inner, false), false, n, mode);
        } else if (mode == Mode::Header) {
            fprintf(stderr, "%23s,", f.csv);
        } else {
            csvValue(f, p);
        }
    }
}

} // namespace

// The entry for all records, also used from within for nested records and points. The bytes of the
// fixed part (with the extended part if ext is set) have to be present at p, since avail limits
// only the variable data behind it. A Rec without a description prints nothing.
void printRecord(Rec rec, const unsigned char* p, uint64_t avail, bool ext, unsigned int n, Mode mode)
{
    // The pointer is needed for a header too, because the tail of a trajectory reads the number of
    // points from the record to know how many columns to name.
    if (rec == Rec::None || rec >= Rec::Count || !p)
        return;
    const RecordDesc& d = kRecords[size_t(rec)];
    // Drops the flag for records that have no extended form, so a caller may pass on the flag of a
    // message without knowing the record.
    ext = ext && isExtendable(rec);
    // A readable function of the record's own takes precedence over the generic form. It gets
    // neither ext nor avail, so it suits records of one fixed form only.
    if (mode == Mode::Readable && d.readable)
        d.readable(p, n);
    else if (mode == Mode::Readable)
        printReadable(d, p, ext, n);
    else
        printColumns(d, p, ext, n, mode);
    // Comes after the fixed part in every mode and decides itself in which modes it prints. It
    // receives p and avail as counted from the start of the record, not from its end, which is
    // what itemsThere() expects.
    if (d.tail)
        d.tail(p, avail, ext, n, mode);
}

// Gives other code read access to the field table of a record, with offsets, names and styles, in
// the order of the output.
FieldList fieldsOf(Rec rec)
{
    // An empty list for a Rec without fields, so that a loop up to the count does nothing and does
    // not touch the null pointer.
    if (rec == Rec::None || rec >= Rec::Count)
        return FieldList{nullptr, 0};
    // The list refers to a constant table that lives as long as the program; the caller neither
    // copies nor frees it.
    return FieldList{kRecords[size_t(rec)].fields, kRecords[size_t(rec)].count};
}

// Prints width x height 32-bit signed integers, stored row by row without gaps, one row per line.
// width * height * 4 bytes have to be readable at p. A height of 0 prints nothing; a width of 0
// gives one empty line per row.
void printMatrixRows(const unsigned char* p, unsigned int width, unsigned int height)
{
    for (unsigned int row = 0; row < height; ++row) {
        // The index is computed in 64 bits, because row * width could exceed 32 bits for a large
        // matrix. With a width of 3 the element in row 1 and column 2 lies at (1 * 3 + 2) * 4 = 20
        // bytes. Numbers of more than five characters are printed in full and shift the rest of
        // their row.
        for (unsigned int col = 0; col < width; ++col)
            fprintf(stderr, "%5d", load<int32_t>(p + (uint64_t(row) * width + col) * 4));
        fputc('\n', stderr);
    }
}

} // namespace rdb
} // namespace Framework
