#include "RdbFieldTables.hh"

#include <algorithm>
#include <cstring>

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
    uint16_t off;
    T type;
    S style;
    uint32_t arg;
    bool ext; ///< only in extended form
};

constexpr Field F(const char* csv, const char* label, uint16_t off, T t, S s = S::Auto, uint32_t arg = 0)
{
    return Field{csv, label, nullptr, off, t, s, arg, false};
}
constexpr Field J(const char* csv, const char* join, uint16_t off, T t, S s = S::Auto)
{
    return Field{csv, nullptr, join, off, t, s, 0, false};
}
constexpr Field R(const char* label, uint16_t off, T t, S s = S::Auto, uint32_t arg = 0)
{
    return Field{nullptr, label, nullptr, off, t, s, arg, false};
}
constexpr Field C(const char* csv, uint16_t off, T t, S s = S::Auto)
{
    return Field{csv, nullptr, nullptr, off, t, s, 0, false};
}
constexpr Field N(const char* label, uint16_t off, Rec rec, bool csv = true)
{
    return Field{csv ? "" : nullptr, label, nullptr, off, T::Nested, S::Auto, uint32_t(rec), false};
}
constexpr Field X(Field f)
{
    f.ext = true;
    return f;
}

using ReadableFn = void (*)(const unsigned char* p, unsigned int ident);
using TailFn = void (*)(const unsigned char* p, uint64_t avail, bool ext, unsigned int ident, Mode mode);

struct RecordDesc
{
    const Field* fields;
    uint8_t count;
    uint8_t labelWidth;  ///< 0: each run of readable lines is aligned on its longest label
    ReadableFn readable; ///< replaces the generic readable form
    TailFn tail;         ///< prints the variable data behind the record
};

unsigned int nestedIdent(unsigned int ident)
{
    return std::min(ident + 4, 254u);
}

const char* ident(unsigned int n)
{
    return RDBHandler::getIdentString(n);
}

// ---- the records ----

const Field kCoord[] = {
    F("x", "x/y/z", 0, T::F64, S::F6),      J("y", " / ", 8, T::F64, S::F6),
    J("z", " / ", 16, T::F64, S::F6),       F("h", "h/p/r", 24, T::F32, S::F6),
    J("p", " / ", 28, T::F32, S::F6),       J("r", " / ", 32, T::F32, S::F6),
    F("flags", "flags", 36, T::U8, S::Hex), J("type", ", type = ", 37, T::U8, S::CoordType),
    J("system", ", system = ", 38, T::U16),
};
const Field kPoint[] = {
    F("x", "x/y/z", 0, T::F64),
    J("y", " / ", 8, T::F64),
    J("z", " / ", 16, T::F64),
    F("flags", "flags", 24, T::U8, S::Hex),
    J("type", ", type = ", 25, T::U8, S::CoordType),
    J("system", ", system = ", 26, T::U16),
};
const Field kGeometry[] = {
    F("dimX", "dim x / y / z", 0, T::F32),  J("dimY", " / ", 4, T::F32),  J("dimZ", " / ", 8, T::F32),
    F("offX", "off x / y / z", 12, T::F32), J("offY", " / ", 16, T::F32), J("offZ", " / ", 20, T::F32),
};
const Field kCoordSystem[] = {
    F("id", "id", 0, T::U16),
    N("position", 4, Rec::Coord),
};
const Field kRoadPos[] = {
    C("playerId", 0, T::U32),     C("roadId", 4, T::U16),   C("laneId", 6, T::I8),
    C("flags", 7, T::U8, S::Hex), C("roadS", 8, T::F32),    C("roadT", 12, T::F32),
    C("laneOffset", 16, T::F32),  C("hdgRel", 20, T::F32),  C("pitchRel", 24, T::F32),
    C("rollRel", 28, T::F32),     C("roadType", 32, T::U8), C("pathS", 36, T::F32),
};
const Field kLaneInfo[] = {
    C("roadId", 0, T::U16),
    C("id", 2, T::I8),
    C("neighborMask", 3, T::U8, S::Hex),
    C("leftLaneId", 4, T::I8),
    C("rightLaneId", 5, T::I8),
    C("borderType", 6, T::U8),
    C("material", 7, T::U8),
    C("status", 8, T::U16),
    C("width", 12, T::F32),
    C("curvVert", 16, T::F64),
    C("curvVertDot", 24, T::F64),
    C("curvHor", 32, T::F64),
    C("curvHorDot", 40, T::F64),
    C("playerId", 48, T::U32),
};
const Field kRoadmark[] = {
    F("playerId", "playerId", 0, T::U32),
    F("id", "id", 4, T::I8),
    F("prevId", "prevId", 5, T::I8),
    F("nextId", "nextId", 6, T::I8),
    R("laneId", 7, T::I8),
    F("lateralDist", "lateralDist", 8, T::F32),
    F("yawRel", "yawRel", 12, T::F32),
    F("curvHor", "curvHor", 16, T::F64, S::F6),
    F("curvHorDot", "curvHorDot", 24, T::F64, S::F6),
    F("startDx", "startDx", 32, T::F32),
    F("previewDx", "previewDx", 36, T::F32),
    F("width", "width", 40, T::F32),
    F("height", "height", 44, T::F32),
    F("curvVert", "curvVert", 48, T::F64, S::F6),
    F("curvVertDot", "curvVertDot", 56, T::F64, S::F6),
    F("type", "type", 64, T::U8),
    F("color", "color", 65, T::U8),
    R("noDataPoints", 66, T::U16),
    R("roadId", 68, T::U32),
};
const Field kTrajectory[] = {
    F("playerId", "playerId", 0, T::U32),
    F("spacing", "spacing", 4, T::F64),
    F("flags", "flags", 12, T::U16, S::Hex),
    F("noDataPoints", "noDataPoints", 14, T::U16),
};
const Field kRoadState[] = {
    F("playerId", "playerId", 0, T::U32),      F("wheelId", "wheelId", 4, T::I8),
    F("roadId", "roadId", 8, T::U32),          F("defaultSpeed", "defaultSpeed", 12, T::F32),
    F("waterLevel", "waterLevel", 16, T::F32), F("eventMask", "eventMask", 20, T::U32, S::Hex),
    F("distToJunc", "distToJunc", 24, T::F32),
};
const Field kRoadQuery[] = {
    F("id", "id", 0, T::U16),
    F("flags", "flags", 2, T::U16, S::Hex),
    F("x", "x", 8, T::F64),
    F("y", "y", 16, T::F64),
};
const Field kContactPoint[] = {
    F("id", "id", 0, T::U16),
    F("flags", "flags", 2, T::U16, S::Hex),
    N("roadDataIn", 4, Rec::Coord),
    F("friction", "friction", 44, T::F32),
    F("playerId", "playerId", 48, T::I32),
};
const Field kTrafficSign[] = {
    F("id", "id", 0, T::U32),
    F("playerId", "playerId", 4, T::U32),
    F("roadDist", "roadDist", 8, T::F32),
    N("position", 12, Rec::Coord),
    F("type", "type", 52, T::I32),
    F("subType", "subType", 56, T::I32),
    F("value", "value", 60, T::F32),
    F("state", "state", 64, T::U32),
    F("readability", "readability", 68, T::I8),
    F("occlusion", "occlusion", 69, T::I8),
    F("addOnId", "addOnId", 72, T::U32),
    F("minLane", "minLane", 76, T::I8),
    F("maxLane", "maxLane", 77, T::I8),
};
const Field kTrafficLight[] = {
    F("id", "id", 0, T::I32),
    F("state", "state", 4, T::F32),
    F("stateMask", "stateMask", 8, T::U32, S::Hex),
    X(F("ctrlId", "ctrlId", 12, T::I32)),
    X(F("cycleTime", "cycleTime", 16, T::F32)),
    X(F("noPhases", "noPhases", 20, T::U16)),
    X(R("dataSize", 24, T::U32)),
};
const Field kObjectCfg[] = {
    F("id", "id", 0, T::U32),
    F("category", "category", 4, T::U8, S::Category),
    F("type", "type", 5, T::U8, S::ObjType),
    F("modelId", "modelId", 6, T::I16),
    F("name", "name", 8, T::Text, S::Auto, 32),
    F("modelName", "modelName", 40, T::Text, S::Auto, 32),
    F("fileName", "fileName", 72, T::Text, S::Auto, 1024),
    F("flags", "flags", 1096, T::U16, S::Hex),
};
const Field kObjectState[] = {
    F("objectId", "id", 0, T::U32, S::DecPlus),
    F("category", "category", 4, T::U8, S::Category),
    F("type", "type", 5, T::U8, S::ObjType),
    F("vismask", "visMask", 6, T::U16, S::Hex),
    F("name", "name", 8, T::Text, S::Auto, 32),
    N("geometry", 40, Rec::Geometry),
    N("position", 64, Rec::Coord),
    R("parent", 104, T::U32),
    R("cfgFlags", 108, T::U16, S::Hex),
    R("cfgModelId", 110, T::I16),
    X(N("speed", 112, Rec::Coord)),
    X(N("acceleration", 152, Rec::Coord)),
    X(F("distance", "distance", 192, T::F32)),
};
const Field kSymbolState[] = {
    F("id", "id", 0, T::U32),
    N("pos", 4, Rec::Coord),
    N("scale", 44, Rec::Point),
};
const Field kDynElSwitch[] = {
    F("objectId", "objectId", 0, T::U32),
    F("elementId", "elementId", 4, T::U32),
    F("scope", "scope", 8, T::U8),
    F("state", "state", 12, T::U32, S::Hex),
};
const Field kDynElDof[] = {
    F("objectId", "objectId", 0, T::U32), F("elementId", "elementId", 4, T::U32),
    F("scope", "scope", 8, T::U8),        F("validity", "validity", 9, T::U8),
    F("nValues", "nValues", 10, T::U8),
};
const Field kPedAnimation[] = {
    C("pedAnimation", 0, T::NA), R("playerId", 0, T::U32),  N("position", 4, Rec::Coord, false),
    R("noCoords", 60, T::U32),   R("dataSize", 64, T::U32),
};
const Field kVehicleSystems[] = {
    F("playerId", "playerId", 0, T::U32),
    F("lightMask", "lightMask", 4, T::U32, S::Hex),
    F("steering", "steering", 8, T::F32),
    F("steeringWheelTorque", "steeringWheelTorque", 12, T::F32),
};
const Field kVehicleSetup[] = {
    F("playerId", "playerId", 0, T::U32),
    F("mass", "mass", 4, T::F32),
    F("wheelBase", "wheelBase", 8, T::F32),
};
const Field kEngine[] = {
    F("playerId", "playerId", 0, T::U32),
    F("rps", "rps", 4, T::F32),
    F("load", "load", 8, T::F32),
    X(F("rpsStart", "rpsStart", 20, T::F32)),
    X(F("torque", "torque", 24, T::F32)),
    X(F("torqueInner", "torqueInner", 28, T::F32)),
    X(F("torqueMax", "torqueMax", 32, T::F32)),
    X(F("torqueFriction", "torqueFriction", 36, T::F32)),
    X(F("fuelCurrent", "fuelCurrent", 40, T::F32)),
    X(F("fuelAverage", "fuelAverage", 44, T::F32)),
};
const Field kDrivetrain[] = {
    F("playerId", "playerId", 0, T::U32),
    F("gearBoxType", "gearBoxType", 4, T::U8),
    F("driveTrainType", "driveTrainType", 5, T::U8),
    F("gear", "gear", 6, T::U8),
    X(F("torqueGearBoxIn", "torqueGearBoxIn", 16, T::F32)),
    X(F("torqueCenterDiffOut", "torqueCenterDiffOut", 20, T::F32)),
    X(F("torqueShaft", "torqueShaft", 24, T::F32)),
};
const Field kWheel[] = {
    F("playerId", "playerId", 0, T::U32),
    F("id", "id", 4, T::U8),
    F("flags", "flags", 5, T::U8, S::Hex),
    F("radiusStatic", "radiusStatic", 8, T::F32),
    F("springCompression", "springCompression", 12, T::F32),
    F("rotAngle", "rotAngle", 16, T::F32),
    F("slip", "slip", 20, T::F32),
    F("steeringAngle", "steeringAngle", 24, T::F32),
    X(F("vAngular", "vAngular", 44, T::F32)),
    X(F("forceZ", "forceZ", 48, T::F32)),
    X(F("forceLat", "forceLat", 52, T::F32)),
    X(F("forceLong", "forceLong", 56, T::F32)),
    X(F("forceTireWheelX", "forceTireWheelX", 60, T::F32)),
    X(F("forceTireWheelY", "forceTireWheelY", 64, T::F32)),
    X(F("forceTireWheelZ", "forceTireWheelZ", 68, T::F32)),
    X(F("radiusDynamic", "radiusDynamic", 72, T::F32)),
    X(F("brakePressure", "brakePressure", 76, T::F32)),
    X(F("torqueDriveShaft", "torqueDriveShaft", 80, T::F32)),
    X(F("damperSpeed", "damperSpeed", 84, T::F32)),
    // the dump of a wheel repeats these four at its end
    X(F("vAngular", "vAngular", 44, T::F32)),
    X(F("forceZ", "forceZ", 48, T::F32)),
    X(F("forceLat", "forceLat", 52, T::F32)),
    X(F("forceLong", "forceLong", 56, T::F32)),
};
constexpr uint16_t kValidity = 56; // offset of RDB_DRIVER_CTRL_t::validityFlags
const Field kDriverCtrl[] = {
    F("playerId", "playerId", 0, T::U32),
    F("steeringWheelV", "steeringWheel", kValidity, T::Bit, S::Auto, 0x1),
    J("steeringWheel", ", ", 4, T::F32),
    F("steeringSpeedV", "steeringSpeed", kValidity, T::Bit, S::Auto, 0x2),
    J("steeringSpeed", ", ", 8, T::F32),
    F("throttlePedalV", "throttlePedal", kValidity, T::Bit, S::Auto, 0x4),
    J("throttlePedal", ", ", 12, T::F32),
    F("brakePedalV", "brakePedal", kValidity, T::Bit, S::Auto, 0x8),
    J("brakePedal", ", ", 16, T::F32),
    F("clutchPedalV", "clutchPedal", kValidity, T::Bit, S::Auto, 0x10),
    J("clutchPedal", ", ", 20, T::F32),
    F("accelTgtV", "accelTgt", kValidity, T::Bit, S::Auto, 0x20),
    J("accelTgt", ", ", 24, T::F32),
    F("steeringTgtV", "steeringTgt", kValidity, T::Bit, S::Auto, 0x40),
    J("steeringTgt", ", ", 28, T::F32),
    F("curvatureTgtV", "curvatureTgt", kValidity, T::Bit, S::Auto, 0x100),
    J("curvatureTgt", ", ", 32, T::F64),
    F("steeringTorqueV", "steeringTorque", kValidity, T::Bit, S::Auto, 0x200),
    J("steeringTorque", ", ", 40, T::F32),
    F("engineTorqueTgtV", "engineTorqueTgt", kValidity, T::Bit, S::Auto, 0x400),
    J("engineTorqueTgt", ", ", 44, T::F32),
    F("speedTgtV", "speedTgt", kValidity, T::Bit, S::Auto, 0x800),
    J("speedTgt", ", ", 48, T::F32),
    F("gearV", "gear", kValidity, T::Bit, S::Auto, 0x80),
    J("gear", ", ", 52, T::U8),
    F("flagsV", "flags", kValidity, T::Bit, S::Auto, 0x4000),
    J("flags", ", ", 60, T::U32, S::Hex),
    F("sourceId", "sourceId", 53, T::U8),
    F("validityFlags", "validityFlags", kValidity, T::U32, S::Hex),
};
const Field kDriverPerception[] = {
    F("playerId", "playerId", 0, T::U32),
    F("speedFromRules", "speedFromRules", 4, T::F32),
    F("distToSpeed", "distToSpeed", 8, T::F32),
    F("flags", "flags", 28, T::U32, S::Hex),
};
const Field kDyn2Steer[] = {
    F("playerId", "playerId", 0, T::U32),         F("state", "state", 4, T::U16),
    F("cmd", "cmd", 6, T::U16),                   F("effects", "effects", 8, T::U32, S::Hex),
    F("torque", "torque", 12, T::F32, S::F6),     F("friction", "friction", 16, T::F32, S::F6),
    F("damping", "damping", 20, T::F32, S::F6),   F("stiffness", "stiffness", 24, T::F32, S::F6),
    F("velocity", "velocity", 28, T::F32, S::F6), F("angle", "angle", 32, T::F32, S::F6),
    R("neutralPos", 36, T::F32, S::F6),           R("dampingMaxTorque", 40, T::F32, S::F6),
};
const Field kSteer2Dyn[] = {
    F("playerId", "playerId", 0, T::U32), F("state", "state", 4, T::U32),
    F("angle", "angle", 8, T::F32),       F("rev", "rev", 12, T::F32),
    F("torque", "torque", 16, T::F32),
};
const Field kMotionSystem[] = {
    F("playerId", "playerId", 0, T::U32),
    F("flags", "flags", 4, T::U32, S::Hex),
    N("pos:", 8, Rec::Coord),
    N("speed:", 48, Rec::Coord),
};
const Field kFreespace[] = {
    F("playerId", "playerId", 0, T::U32),           F("distance", "distance", 4, T::F32),
    F("angleLeft", "angleLeft;", 8, T::F32),        F("angleRight", "angleRight", 12, T::F32),
    F("distanceLeft", "distanceLeft", 16, T::F32),  F("distanceRight", "distanceRight", 20, T::F32),
    F("stateLeft", "stateLeft", 24, T::U8),         F("stateRight", "stateRight", 25, T::U8),
    F("stateDistance", "stateDistance", 26, T::U8), F("noVisibleObjects", "noVisibleObjects", 27, T::U8),
};
const Field kCustomScoring[] = {
    F("playerId", "playerId", 0, T::U32),
    F("pathS", "pathS", 4, T::F32),
    F("roadS", "roadS", 8, T::F32),
    F("fuelCurrent", "fuelCurrent", 12, T::F32),
    F("fuelAverage", "fuelAverage", 16, T::F32),
    F("stateFlags", "stateFlags", 20, T::U32, S::Hex),
    F("slip", "slip", 24, T::F32),
};
const Field kCustomObjectCtrlTrack[] = {
    F("playerId", "playerId", 0, T::U32),
    F("flags", "flags", 4, T::U16, S::Hex),
    F("posType", "posType", 6, T::U8),
    F("dir", "dir", 7, T::I8),
    F("roadId", "roadId", 8, T::U32),
    F("initialRoadDeltaS", "initialRoadDeltaS", 12, T::F64),
    F("targetRoadT", "targetRoadT", 20, T::F32),
    R("speedTgtS", 24, T::F32),
    R("minAccelS", 28, T::F32),
    R("maxAccelS", 32, T::F32),
    R("accelTgt", 36, T::F32),
    R("validityFlags", 40, T::U32, S::Hex),
};
const Field kSensorState[] = {
    F("id", "id", 0, T::U32),
    F("type", "type", 4, T::U8),
    F("hostCategory", "hostCategory", 5, T::U8),
    F("name", "name", 12, T::Text, S::Auto, 32),
    F("fovH", "fovHV[0]", 44, T::F32),
    F("fovV", "fovHV[1]", 48, T::F32),
    R("fovOffHV[0]", 140, T::F32),
    R("fovOffHV[1]", 144, T::F32),
    F("clipNear", "clipNF[0]", 52, T::F32),
    F("clipFar", "clipNF[1]", 56, T::F32),
    N("position", 60, Rec::Coord),
    N("originCoordSys", 100, Rec::Coord),
};
const Field kSensorObject[] = {
    F("category", "category", 0, T::U8),    F("type", "type", 1, T::U8),
    F("flags", "flags", 2, T::U16, S::Hex), F("id", "id", 4, T::U32),
    F("sensorId", "sensorId", 8, T::U32),   F("dist", "dist", 12, T::F64),
    F("occlusion", "occlusion", 60, T::I8), F("deltaLane", "deltaLanePos", 61, T::I8),
    N("sensorPos", 20, Rec::Coord),
};
const Field kCamera[] = {
    F("id", "id", 0, T::U16),
    F("width", "width", 2, T::U16),
    F("height", "height", 4, T::U16),
    F("clipNear", "clipNear", 8, T::F32),
    F("clipFar", "clipFar", 12, T::F32),
    F("focalX", "focalX", 16, T::F32),
    F("focalY", "focalY", 20, T::F32),
    F("principalX", "principalX", 24, T::F32),
    F("principalY", "principalY", 28, T::F32),
    N("position", 32, Rec::Coord),
};
const Field kImage[] = {
    F("id", "id", 0, T::U32),
    F("width", "width", 4, T::U16),
    F("height", "height", 6, T::U16),
    F("pixelSize", "pixelSize", 8, T::U8),
    F("pixelFormat", "pixelFormat", 9, T::U8),
    F("cameraId", "cameraId", 10, T::U16),
    F("imgSize", "imgSize", 12, T::U32),
    F("colorR", "color", 16, T::U8),
    J("colorG", "/", 17, T::U8),
    J("colorB", "/", 18, T::U8),
    J("colorA", "/", 19, T::U8),
};
const Field kLightSource[] = {
    F("id", "id", 0, T::U16),
    F("templateId", "templateId", 2, T::I8),
    F("state", "state", 3, T::U8),
    F("playerId", "playerId", 4, T::I32),
    F("flags", "flags", 48, T::U16, S::Hex),
    N("position", 8, Rec::Coord),
    X(F("near", "nearFar", 60, T::F32)),
    X(J("far", " / ", 64, T::F32)),
    X(F("left", "frustumLRBT", 68, T::F32)),
    X(J("right", " / ", 72, T::F32)),
    X(J("bottom", " / ", 76, T::F32)),
    X(J("top", " / ", 80, T::F32)),
    X(F("int1", "intensity", 84, T::F32)),
    X(J("int2", " / ", 88, T::F32)),
    X(J("int3", " / ", 92, T::F32)),
    X(F("atten0", "atten", 96, T::F32)),
    X(J("atten1", " / ", 100, T::F32)),
    X(J("atten2", " / ", 104, T::F32)),
};
const Field kFunction[] = {
    C("function", 0, T::NA),  R("id", 0, T::U32),       R("type", 4, T::U8),
    R("dimension", 5, T::U8), R("dataSize", 8, T::U32),
};
const Field kRay[] = {
    F("id", "id", 0, T::U32, S::DecPlus), F("emitterId", "emitterId", 4, T::U32), F("type", "type", 8, T::U8),
    F("length", "length", 12, T::F32),    N("ray data", 28, Rec::Coord),
};
const Field kEnvironment[] = {
    F("visibility", "visibility", 0, T::F32), F("timeOfDay", "timeOfDay", 4, T::U32),
    F("brightness", "brightness", 8, T::F32), F("precipitation", "precipitation", 12, T::U8),
    F("cloudState", "cloudState", 13, T::U8), F("flags", "flags", 14, T::U16, S::Hex),
};
const Field kTrigger[] = {
    F("deltaT", "deltaT", 0, T::F32),
    F("frameNo", "frameNo", 4, T::U32),
};
const Field kIgFrame[] = {
    F("deltaT", "deltaT", 0, T::F32),
    F("frameNo", "frameNo", 4, T::U32),
};
const Field kSync[] = {
    F("mask", "mask", 0, T::U32, S::Hex),
    F("cmdMask", "cmdMask", 4, T::U32, S::Hex),
    F("systemTime", "systemTime", 8, T::F64, S::F4),
};
const Field kRtPerformance[] = {
    F("noOverruns", "noOverruns", 0, T::U32),
    F("noUnderruns", "noUnderruns", 4, T::U32),
    F("noMeasurements", "noMeasurements", 8, T::U32),
    F("tolerance", "tolerance", 12, T::F32),
    F("nominalFrameTime", "nominalFrameTime", 16, T::F32, S::Ms),
    F("actualFrameTime", "actualFrameTime", 20, T::F32, S::Ms),
};
const Field kScp[] = {
    C("scp", 0, T::NA),
    R("version", 0, T::U16),
    R("sender", 4, T::Text, S::Auto, 64),
    R("receiver", 68, T::Text, S::Auto, 64),
    R("dataSize", 132, T::U32),
};
const Field kProxy[] = {
    F("protocol", "protocol", 0, T::U16),
    F("pkgId", "pkgId", 2, T::U16),
    F("dataSize", "dataSize", 28, T::U32),
};

// ---- irregular readable forms and variable data ----

void roadPosReadable(const unsigned char* p, unsigned int n)
{
    fprintf(
        stderr,
        "%splayerId roadId laneId flags      roadS       roadT   laneOffset     hdgRel   pitchRel    rollRel "
        "roadType      pathS\n",
        ident(n));
    fprintf(stderr, "%s%8d %6d %6d  0x%02x %+10.3f %+10.3f   %+10.3f %+10.3f %+10.3f %+10.3f %9d %+10.3f\n",
            ident(n), int(load<uint32_t>(p)), int(load<uint16_t>(p + 4)), int(load<int8_t>(p + 6)),
            unsigned(load<uint8_t>(p + 7)), double(load<float>(p + 8)), double(load<float>(p + 12)),
            double(load<float>(p + 16)), double(load<float>(p + 20)), double(load<float>(p + 24)),
            double(load<float>(p + 28)), int(load<uint8_t>(p + 32)), double(load<float>(p + 36)));
}

void laneInfoReadable(const unsigned char* p, unsigned int n)
{
    fprintf(stderr,
            "%splayerId roadId     id neighborMask leftLaneId rightLaneId   borderType material   status "
            "width    "
            "curvVert curvVertDot      curvHor  curvHorDot    type\n",
            ident(n));
    fprintf(stderr,
            "%s%8d %6d %6d  0x%02x %+10d %+10d %+8d %+8d %+8d %+10.3f %+10.6f %+10.6f %+10.6f %+10.6f %+8d\n",
            ident(n), int(load<uint32_t>(p + 48)), int(load<uint16_t>(p)), int(load<int8_t>(p + 2)),
            unsigned(load<uint8_t>(p + 3)), int(load<int8_t>(p + 4)), int(load<int8_t>(p + 5)),
            int(load<uint8_t>(p + 6)), int(load<uint8_t>(p + 7)), int(load<uint16_t>(p + 8)),
            double(load<float>(p + 12)), load<double>(p + 16), load<double>(p + 24), load<double>(p + 32),
            load<double>(p + 40), int(load<uint16_t>(p + 10)));
}

// Number of `unit`-byte items, as announced by `count`, that lie within `avail` bytes
// behind a record of `recSize` bytes.
uint64_t itemsThere(uint64_t count, uint64_t avail, uint32_t recSize, uint32_t unit)
{
    const uint64_t room = avail > recSize ? (avail - recSize) / unit : 0;
    return std::min(count, room);
}

void pointList(const unsigned char* p, uint64_t n, unsigned int identN, Mode mode)
{
    for (uint64_t i = 0; i < n; ++i)
        printRecord(Rec::Point, p + i * 28, 28, false, identN, mode);
}

void roadmarkTail(const unsigned char* p, uint64_t avail, bool, unsigned int n, Mode mode)
{
    if (mode == Mode::Readable)
        pointList(p + 76, itemsThere(load<uint16_t>(p + 66), avail, 76, 28), nestedIdent(n), mode);
}

void trajectoryTail(const unsigned char* p, uint64_t avail, bool, unsigned int n, Mode mode)
{
    pointList(p + 32, itemsThere(load<uint16_t>(p + 14), avail, 32, 28),
              mode == Mode::Readable ? nestedIdent(n) : n, mode);
}

void trafficLightTail(const unsigned char* p, uint64_t avail, bool ext, unsigned int, Mode mode)
{
    if (!ext || mode != Mode::Readable)
        return;
    const uint64_t phases = itemsThere(load<uint16_t>(p + 20), avail, 28, 8);
    for (uint64_t i = 0; i < phases; ++i) {
        const unsigned char* phase = p + 28 + i * 8;
        fprintf(stderr, "   phase  %d, duration = %.3f, type = %d\n", int(i), double(load<float>(phase)),
                int(load<uint8_t>(phase + 4)));
    }
}

#define RDB_FIELDS(a) a, uint8_t(sizeof(a) / sizeof((a)[0]))

// Indexed by Rec.
const RecordDesc kRecords[] = {
    {nullptr, 0, 0, nullptr, nullptr},                         // None
    {RDB_FIELDS(kGeometry), 0, nullptr, nullptr},              // Geometry
    {RDB_FIELDS(kCoordSystem), 0, nullptr, nullptr},           // CoordSystem
    {RDB_FIELDS(kCoord), 0, nullptr, nullptr},                 // Coord
    {RDB_FIELDS(kRoadPos), 0, roadPosReadable, nullptr},       // RoadPos
    {RDB_FIELDS(kLaneInfo), 0, laneInfoReadable, nullptr},     // LaneInfo
    {RDB_FIELDS(kRoadmark), 0, nullptr, roadmarkTail},         // Roadmark
    {RDB_FIELDS(kObjectCfg), 0, nullptr, nullptr},             // ObjectCfg
    {RDB_FIELDS(kObjectState), 0, nullptr, nullptr},           // ObjectState
    {RDB_FIELDS(kVehicleSystems), 0, nullptr, nullptr},        // VehicleSystems
    {RDB_FIELDS(kVehicleSetup), 0, nullptr, nullptr},          // VehicleSetup
    {RDB_FIELDS(kEngine), 0, nullptr, nullptr},                // Engine
    {RDB_FIELDS(kDrivetrain), 0, nullptr, nullptr},            // Drivetrain
    {RDB_FIELDS(kWheel), 0, nullptr, nullptr},                 // Wheel
    {RDB_FIELDS(kPedAnimation), 0, nullptr, nullptr},          // PedAnimation
    {RDB_FIELDS(kSensorState), 0, nullptr, nullptr},           // SensorState
    {RDB_FIELDS(kSensorObject), 0, nullptr, nullptr},          // SensorObject
    {RDB_FIELDS(kCamera), 0, nullptr, nullptr},                // Camera
    {RDB_FIELDS(kContactPoint), 0, nullptr, nullptr},          // ContactPoint
    {RDB_FIELDS(kTrafficSign), 0, nullptr, nullptr},           // TrafficSign
    {RDB_FIELDS(kRoadState), 0, nullptr, nullptr},             // RoadState
    {RDB_FIELDS(kImage), 16, nullptr, nullptr},                // Image
    {RDB_FIELDS(kLightSource), 0, nullptr, nullptr},           // LightSource
    {RDB_FIELDS(kEnvironment), 0, nullptr, nullptr},           // Environment
    {RDB_FIELDS(kTrigger), 0, nullptr, nullptr},               // Trigger
    {RDB_FIELDS(kDriverCtrl), 0, nullptr, nullptr},            // DriverCtrl
    {RDB_FIELDS(kTrafficLight), 0, nullptr, trafficLightTail}, // TrafficLight
    {RDB_FIELDS(kSync), 0, nullptr, nullptr},                  // Sync
    {RDB_FIELDS(kDriverPerception), 0, nullptr, nullptr},      // DriverPerception
    {RDB_FIELDS(kFunction), 0, nullptr, nullptr},              // Function
    {RDB_FIELDS(kRoadQuery), 0, nullptr, nullptr},             // RoadQuery
    {RDB_FIELDS(kPoint), 0, nullptr, nullptr},                 // Point
    {RDB_FIELDS(kTrajectory), 0, nullptr, trajectoryTail},     // Trajectory
    {RDB_FIELDS(kCustomScoring), 0, nullptr, nullptr},         // CustomScoring
    {RDB_FIELDS(kDyn2Steer), 0, nullptr, nullptr},             // Dyn2Steer
    {RDB_FIELDS(kScp), 0, nullptr, nullptr},                   // Scp
    {RDB_FIELDS(kSteer2Dyn), 0, nullptr, nullptr},             // Steer2Dyn
    {RDB_FIELDS(kProxy), 0, nullptr, nullptr},                 // Proxy
    {RDB_FIELDS(kMotionSystem), 0, nullptr, nullptr},          // MotionSystem
    {RDB_FIELDS(kFreespace), 0, nullptr, nullptr},             // Freespace
    {RDB_FIELDS(kDynElSwitch), 0, nullptr, nullptr},           // DynElSwitch
    {RDB_FIELDS(kDynElDof), 0, nullptr, nullptr},              // DynElDof
    {RDB_FIELDS(kIgFrame), 0, nullptr, nullptr},               // IgFrame
    {RDB_FIELDS(kRtPerformance), 0, nullptr, nullptr},         // RtPerformance
    {RDB_FIELDS(kCustomObjectCtrlTrack), 0, nullptr, nullptr}, // CustomObjectCtrlTrack
    {RDB_FIELDS(kRay), 0, nullptr, nullptr},                   // Ray
    {RDB_FIELDS(kSymbolState), 0, nullptr, nullptr},           // SymbolState
};
static_assert(sizeof(kRecords) / sizeof(kRecords[0]) == size_t(Rec::Count), "one description per record");

#undef RDB_FIELDS

// ---- values ----

bool isFloat(T t)
{
    return t == T::F32 || t == T::F64;
}

double floatValue(const unsigned char* p, T t)
{
    return t == T::F32 ? double(load<float>(p)) : load<double>(p);
}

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
        return 0;
    }
}

int textLength(const unsigned char* p, uint32_t size)
{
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
const TypeFormats kReadableFormats = {"%.*s", "%s", "%d"};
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
        fprintf(stderr, fmt.bit, (load<uint32_t>(p) & f.arg) ? 1 : 0);
        return true;
    default:
        return false;
    }
}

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
            fprintf(stderr, "%.3fms", v * 1000.0);
            break;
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

void csvValue(const Field& f, const unsigned char* rec)
{
    const unsigned char* p = rec + f.off;
    if (typeValue(f, p, kCsvFormats))
        return;
    if (isFloat(f.type)) {
        fprintf(stderr, "%+.16e,", floatValue(p, f.type));
        return;
    }
    const long long v = intValue(p, f.type);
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

void printReadable(const RecordDesc& d, const unsigned char* p, bool ext, unsigned int n)
{
    uint8_t i = 0;
    while (i < d.count) {
        // a run of plain lines up to the next nested record shares one label width
        int width = d.labelWidth;
        if (width == 0)
            for (uint8_t j = i; j < d.count && d.fields[j].type != T::Nested; ++j)
                if (d.fields[j].label && shown(d.fields[j], ext))
                    width = std::max(width, int(std::strlen(d.fields[j].label)));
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
                continue;
            }
            readableValue(f, p);
        }
        if (open)
            fputc('\n', stderr);
        if (i < d.count) {
            const Field& f = d.fields[i++];
            if (shown(f, ext) && f.label) {
                fprintf(stderr, "%s%s\n", ident(n), f.label);
                const Rec inner = Rec(f.arg);
                printRecord(inner, p + f.off, recordSize(inner, false), false, nestedIdent(n),
                            Mode::Readable);
            }
        }
    }
}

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
            fprintf(stderr, "%23s,", f.csv);
        } else {
            csvValue(f, p);
        }
    }
}

} // namespace

void printRecord(Rec rec, const unsigned char* p, uint64_t avail, bool ext, unsigned int n, Mode mode)
{
    if (rec == Rec::None || rec >= Rec::Count || !p)
        return;
    const RecordDesc& d = kRecords[size_t(rec)];
    ext = ext && isExtendable(rec);
    if (mode == Mode::Readable && d.readable)
        d.readable(p, n);
    else if (mode == Mode::Readable)
        printReadable(d, p, ext, n);
    else
        printColumns(d, p, ext, n, mode);
    if (d.tail)
        d.tail(p, avail, ext, n, mode);
}

void printMatrixRows(const unsigned char* p, unsigned int width, unsigned int height)
{
    for (unsigned int row = 0; row < height; ++row) {
        for (unsigned int col = 0; col < width; ++col)
            fprintf(stderr, "%5d", load<int32_t>(p + (uint64_t(row) * width + col) * 4));
        fputc('\n', stderr);
    }
}

} // namespace rdb
} // namespace Framework
