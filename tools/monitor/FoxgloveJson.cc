/*
 * Turns collected frames, statistics and SCP messages into the JSON texts sent to Foxglove
 * clients. channelPayload is the way in for data: it picks a channel, takes a snapshot from the
 * collector and hands it to the matching builder, while the advertise and server info texts
 * describe the channels and the service beforehand. Texts with one entry per object are streamed
 * through JsonWriter; the others are built as json trees and leave through dump. Schemas and
 * payload builders name the same keys independently, so a renamed key has to change in both.
 */
#include "FoxgloveJson.hh"

#include "JsonWriter.hh"
#include "RDBHandler.hh"
#include "RdbFields.hh"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>

namespace SorvekMonitor {

// A const at namespace scope is local to its source file by default; the extern declarations in
// the included header give these two external linkage.
const char* const kInertialFrame = "inertial";
const char* const kSubprotocol = "foxglove.websocket.v1";

namespace {

using nlohmann::json;

// ---- JSON schemas of the payloads ----

json numberProps(std::initializer_list<const char*> names)
{
    // Every name becomes both a numeric property and a required one, so {"sec", "nsec"} gives an
    // object schema that demands exactly those two numbers.
    json props = json::object();
    json required = json::array();
    for (const char* n : names) {
        props[n] = {{"type", "number"}};
        required.push_back(n);
    }
    return {{"type", "object"}, {"properties", props}, {"required", required}};
}

// Built from the inside out: each piece is copied into the one that contains it, so a piece has to
// be complete before it is used further down.
json sceneUpdateSchema()
{
    const json time = numberProps({"sec", "nsec"});
    const json vec3 = numberProps({"x", "y", "z"});
    const json pose = {
        {"type", "object"},
        {"properties", {{"position", vec3}, {"orientation", numberProps({"x", "y", "z", "w"})}}},
        {"required", {"position", "orientation"}}};
    const json color = numberProps({"r", "g", "b", "a"});
    const json cube = {{"title", "foxglove.CubePrimitive"},
                       {"type", "object"},
                       {"properties", {{"pose", pose}, {"size", vec3}, {"color", color}}},
                       {"required", {"pose", "size", "color"}}};
    const json text = {{"title", "foxglove.TextPrimitive"},
                       {"type", "object"},
                       {"properties",
                        {{"pose", pose},
                         {"billboard", {{"type", "boolean"}}},
                         {"font_size", {{"type", "number"}}},
                         {"scale_invariant", {{"type", "boolean"}}},
                         {"color", color},
                         {"text", {{"type", "string"}}}}},
                       {"required", {"pose", "billboard", "font_size", "scale_invariant", "color", "text"}}};
    // Stands for the primitive lists that sceneUpdateJson writes empty; their items need no closer
    // description than "object".
    const json anyArray = {{"type", "array"}, {"items", {{"type", "object"}}}};
    const json kv = {{"type", "object"},
                     {"properties", {{"key", {{"type", "string"}}}, {"value", {{"type", "string"}}}}},
                     {"required", {"key", "value"}}};
    const json entity = {{"title", "foxglove.SceneEntity"},
                         {"type", "object"},
                         {"properties",
                          {{"timestamp", time},
                           {"frame_id", {{"type", "string"}}},
                           {"id", {{"type", "string"}}},
                           {"lifetime", time},
                           {"frame_locked", {{"type", "boolean"}}},
                           {"metadata", {{"type", "array"}, {"items", kv}}},
                           {"arrows", anyArray},
                           {"cubes", {{"type", "array"}, {"items", cube}}},
                           {"spheres", anyArray},
                           {"cylinders", anyArray},
                           {"lines", anyArray},
                           {"triangles", anyArray},
                           {"texts", {{"type", "array"}, {"items", text}}},
                           {"models", anyArray}}},
                         {"required",
                          {"timestamp", "frame_id", "id", "lifetime", "frame_locked", "metadata", "arrows",
                           "cubes", "spheres", "cylinders", "lines", "triangles", "texts", "models"}}};
    const json deletion = {
        {"title", "foxglove.SceneEntityDeletion"},
        {"type", "object"},
        {"properties", {{"timestamp", time}, {"type", {{"type", "integer"}}}, {"id", {{"type", "string"}}}}},
        {"required", {"timestamp", "type", "id"}}};
    return {{"title", "foxglove.SceneUpdate"},
            {"type", "object"},
            {"properties",
             {{"deletions", {{"type", "array"}, {"items", deletion}}},
              {"entities", {{"type", "array"}, {"items", entity}}}}},
            {"required", {"deletions", "entities"}}};
}

/// JSON schema of a record of the library's field tables.
json recordSchema(const Framework::RdbRecordInfo& rec)
{
    // Maps each storage kind to the JSON type writeField produces for it, so a new kind needs a
    // case in both functions. Nothing is marked required, because writeRecord leaves out extended
    // fields for elements that lack them.
    json props = json::object();
    for (size_t i = 0; i < rec.fieldCount; ++i) {
        const Framework::RdbFieldInfo& f = rec.fields[i];
        switch (f.storage) {
        case Framework::RdbStorage::Float32:
        case Framework::RdbStorage::Float64:
            props[f.name] = {{"type", "number"}};
            break;
        case Framework::RdbStorage::Text:
            props[f.name] = {{"type", "string"}};
            break;
        case Framework::RdbStorage::Bit:
            props[f.name] = {{"type", "boolean"}};
            break;
        case Framework::RdbStorage::Record:
            // A nested record is described by recursion. Without a table for it the schema is a
            // bare object, matching the empty object writeField emits in that case.
            props[f.name] = f.record ? recordSchema(*f.record) : json{{"type", "object"}};
            break;
        // The integer storages of all widths and signs end up here.
        default:
            props[f.name] = {{"type", "integer"}};
            break;
        }
        // Adds to the property the switch has just created, so it has to come after it.
        if (f.extendedOnly)
            props[f.name]["description"] = "only in extended form";
    }
    return {{"type", "object"}, {"title", rec.name}, {"properties", props}};
}

json objectStatesSchema()
{
    // Stays a bare object when the library has no table for the package; the assignments below
    // then create "properties" themselves.
    json object = {{"type", "object"}};
    if (const Framework::RdbRecordInfo* rec = Framework::rdbRecordOfPackage(RDB_PKG_ID_OBJECT_STATE))
        object = recordSchema(*rec);
    // These two keys are not in the record's table; objectStatesJson appends them to each object
    // by hand.
    object["properties"]["extended"] = {{"type", "boolean"},
                                        {"description", "the state came in extended form"}};
    object["properties"]["typeName"] = {{"type", "string"}};
    return {{"type", "object"},
            {"properties",
             {{"frameNo", {{"type", "integer"}}},
              {"simTime", {{"type", "number"}}},
              {"objectsDropped", {{"type", "integer"}}},
              {"objects", {{"type", "array"}, {"items", object}}}}},
            {"required", {"frameNo", "simTime", "objects"}}};
}

json frameStatisticsSchema()
{
    // No key is required, and the list covers just part of what frameStatisticsJson writes. The
    // frame's own values, such as frameNo and simTime, are missing from the payload until a first
    // frame exists.
    return {
        {"type", "object"},
        {"properties",
         {{"source", {{"type", "string"}}},
          {"open", {{"type", "boolean"}}},
          {"receiving", {{"type", "boolean"}}},
          {"lastFrameAge", {{"type", "number"}}},
          {"framesPerSecond", {{"type", "number"}}},
          {"megabytesPerSecond", {{"type", "number"}}},
          {"history",
           {{"type", "array"},
            {"description", "[frameNo, receive time s, interval ms, simulation step ms, bytes] per frame"}}},
          {"gaps", {{"type", "array"}}},
          {"packages", {{"type", "array"}}}}}};
}

json scpMessagesSchema()
{
    // "total" counts every SCP message read, "messages" holds those still kept, so the total can
    // exceed the length of the array.
    return {{"type", "object"},
            {"properties", {{"total", {{"type", "integer"}}}, {"messages", {{"type", "array"}}}}},
            {"required", {"total", "messages"}}};
}

json channel(uint32_t id, const char* topic, const char* schemaName, const json& schema)
{
    // The schema travels as a string holding JSON text, not as a nested object, hence the inner
    // dump; its quotes are escaped when the whole advertisement is dumped.
    return {{"id", id},
            {"topic", topic},
            {"encoding", "json"},
            {"schemaName", schemaName},
            {"schemaEncoding", "jsonschema"},
            {"schema", schema.dump()}};
}

// ---- values ----

json timeOf(double seconds)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also gives time
    // zero along with zero and negative values.
    if (!(seconds > 0.0))
        return {{"sec", 0}, {"nsec", 0}};
    // Splits into whole seconds and a rounded rest: 12.25 gives sec 12 and nsec 250000000.
    const double sec = std::floor(seconds);
    long long nsec = std::llround((seconds - sec) * 1e9);
    // Rounding can reach a full second: a rest of 0.9999999996 s becomes 1000000000 ns. It is held
    // at the largest valid nanosecond value instead of being carried into sec.
    if (nsec > 999999999)
        nsec = 999999999;
    return {{"sec", static_cast<long long>(sec)}, {"nsec", nsec}};
}

/// Finite value (JSON has no NaN or infinity).
double num(double v)
{
    // Zero keeps the value a number, so an object with one bad coordinate is still drawn, at zero
    // on that axis.
    return std::isfinite(v) ? v : 0.0;
}

// The scalar part comes first, and fromHpr fills the struct by position, so the member order must
// not change. The JSON output names each component and does not depend on it.
struct Quat
{
    double w, x, y, z;
};

/// Rotation of heading about z, then pitch about y, then roll about x.
Quat fromHpr(double h, double p, double r)
{
    // Angles are in radians, and a quaternion takes half of each. A heading of 90 degrees with no
    // pitch or roll gives w = z = 0.707 and x = y = 0.
    const double cy = std::cos(h / 2), sy = std::sin(h / 2);
    const double cp = std::cos(p / 2), sp = std::sin(p / 2);
    const double cr = std::cos(r / 2), sr = std::sin(r / 2);
    return {cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
            cr * cp * sy - sr * sp * cy};
}

void rotate(const Quat& q, const double v[3], double out[3])
{
    // v' = v + 2w (u x v) + 2 u x (u x v), u = (x, y, z)
    const double ux = q.x, uy = q.y, uz = q.z;
    // t is 2 (u x v), computed once and used in both remaining terms. The formula holds for unit
    // quaternions, which fromHpr yields. With w = z = 0.707 and v = (1, 0, 0), t is (0, 1.414, 0)
    // and the result (0, 1, 0): the x axis turned to y.
    const double tx = 2 * (uy * v[2] - uz * v[1]);
    const double ty = 2 * (uz * v[0] - ux * v[2]);
    const double tz = 2 * (ux * v[1] - uy * v[0]);
    out[0] = v[0] + q.w * tx + (uy * tz - uz * ty);
    out[1] = v[1] + q.w * ty + (uz * tx - ux * tz);
    out[2] = v[2] + q.w * tz + (ux * ty - uy * tx);
}

// Colours follow the object type alone, with components from 0 to 1 and the same slight
// transparency throughout. Types without a case of their own are drawn grey.
json colorOf(const RDB_OBJECT_STATE_BASE_t& b)
{
    switch (b.type) {
    case RDB_OBJECT_TYPE_PLAYER_CAR:
        return {{"r", 0.20}, {"g", 0.45}, {"b", 0.90}, {"a", 0.8}};
    case RDB_OBJECT_TYPE_PLAYER_TRUCK:
    case RDB_OBJECT_TYPE_PLAYER_VAN:
    case RDB_OBJECT_TYPE_PLAYER_BUS:
        return {{"r", 0.95}, {"g", 0.55}, {"b", 0.10}, {"a", 0.8}};
    case RDB_OBJECT_TYPE_PLAYER_PEDESTRIAN:
    case RDB_OBJECT_TYPE_PLAYER_BIKE:
        return {{"r", 0.15}, {"g", 0.70}, {"b", 0.30}, {"a", 0.8}};
    default:
        return {{"r", 0.60}, {"g", 0.60}, {"b", 0.60}, {"a", 0.8}};
    }
}

std::string objectName(const RDB_OBJECT_STATE_BASE_t& b)
{
    // The length is bounded by the array, so a name that fills it without a terminating zero is
    // still read within its limits.
    std::string name(b.name, strnlen(b.name, sizeof(b.name)));
    // Names travel as JSON strings: bytes that are not valid UTF-8 are replaced when
    // dumped; control characters are escaped by the encoder.
    return name;
}

std::string dump(const json& j)
{
    // Compact output, with non-ASCII characters left as UTF-8. The replace handler matters because
    // the default one throws on invalid UTF-8, and names and SCP texts come from outside.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

std::string serverInfoText(bool scpConsole, const std::string& source, const std::string& sessionId)
{
    // Stays an empty array without the console, so a client sees no service capability; the
    // metadata repeats the state in readable form.
    json caps = json::array();
    if (scpConsole)
        caps.push_back("services");
    json info = {{"op", "serverInfo"},
                 {"name", "sorvek-monitor"},
                 {"capabilities", caps},
                 {"supportedEncodings", {"json"}},
                 {"metadata", {{"source", source}, {"scpConsole", scpConsole ? "on" : "off"}}},
                 {"sessionId", sessionId}};
    return dump(info);
}

std::string advertiseText()
{
    // Each id here must belong to the same content as in the switch of channelPayload, since a
    // client knows a channel's topic and schema from this list alone.
    json channels = json::array();
    channels.push_back(channel(channelScene, "/scene", "foxglove.SceneUpdate", sceneUpdateSchema()));
    channels.push_back(channel(channelObjects, "/objects", "sorvek.ObjectStates", objectStatesSchema()));
    channels.push_back(channel(channelFrames, "/frames", "sorvek.FrameStatistics", frameStatisticsSchema()));
    channels.push_back(channel(channelScp, "/scp", "sorvek.ScpMessages", scpMessagesSchema()));
    return dump({{"op", "advertise"}, {"channels", channels}});
}

std::string advertiseServicesText()
{
    // Only the text is needed for a call; receiver, wait and count may be left out by the client.
    const json request = {{"type", "object"},
                          {"properties",
                           {{"text", {{"type", "string"}}},
                            {"receiver", {{"type", "string"}}},
                            {"wait", {{"type", "number"}}},
                            {"count", {{"type", "integer"}}}}},
                          {"required", {"text"}}};
    const json response = {{"type", "object"},
                           {"properties",
                            {{"target", {{"type", "string"}}},
                             {"sent", {{"type", "boolean"}}},
                             {"error", {{"type", "string"}}},
                             {"answers", {{"type", "array"}}}}}};
    // As for the channels, both schemas are embedded as strings of JSON text.
    json service = {{"id", kScpServiceId},
                    {"name", "/scp/send"},
                    {"type", "sorvek.ScpSend"},
                    {"request",
                     {{"encoding", "json"},
                      {"schemaName", "sorvek.ScpSendRequest"},
                      {"schemaEncoding", "jsonschema"},
                      {"schema", request.dump()}}},
                    {"response",
                     {{"encoding", "json"},
                      {"schemaName", "sorvek.ScpSendResponse"},
                      {"schemaEncoding", "jsonschema"},
                      {"schema", response.dump()}}}};
    // The braces around service make a one-element array, which is the form the "services" key
    // needs even for a single service.
    return dump({{"op", "advertiseServices"}, {"services", {service}}});
}

std::string serviceCallFailureText(uint32_t serviceId, uint32_t callId, const std::string& message)
{
    // Both ids are handed back as given, so that the client can match the failure to the call it
    // made.
    return dump(
        {{"op", "serviceCallFailure"}, {"serviceId", serviceId}, {"callId", callId}, {"message", message}});
}

std::string statusText(int level, const std::string& message)
{
    return dump({{"op", "status"}, {"level", level}, {"message", message}});
}

namespace {

void vec3(JsonWriter& w, double x, double y, double z)
{
    w.beginObject().key("x").number(x).key("y").number(y).key("z").number(z).endObject();
}

void stampOf(JsonWriter& w, double seconds)
{
    // Goes through timeOf so that streamed stamps follow the same rules for rounding and for times
    // that are not positive.
    const json t = timeOf(seconds);
    w.beginObject()
        .key("sec")
        .integer(t["sec"].get<long long>())
        .key("nsec")
        .integer(t["nsec"].get<long long>())
        .endObject();
}

void colorOf(JsonWriter& w, const RDB_OBJECT_STATE_BASE_t& b)
{
    // Picks the overload with one argument, which returns the colour as json; this one just
    // streams it, so the colour table exists once.
    const json c = colorOf(b);
    w.beginObject()
        .key("r")
        .number(c["r"].get<double>())
        .key("g")
        .number(c["g"].get<double>())
        .key("b")
        .number(c["b"].get<double>())
        .key("a")
        .number(c["a"].get<double>())
        .endObject();
}

} // namespace

std::string sceneUpdateJson(const Frame& frame)
{
    // The size grows with the number of objects: ten of them give 10 * 900 + 256 = 9256.
    JsonWriter w(frame.objects.size() * 900 + 256);
    w.beginObject().key("deletions").beginArray();
    // Every update replaces the whole scene: objects that left the frame disappear.
    w.beginObject().key("timestamp");
    stampOf(w, frame.recvTime);
    // Type 1 of a scene entity deletion means all entities, so no particular id has to be named.
    // The entities that follow in the same message then form the new scene.
    w.key("type").integer(1).key("id").string("").endObject().endArray();
    w.key("entities").beginArray();
    for (const RDB_OBJECT_STATE_t& o : frame.objects) {
        const RDB_OBJECT_STATE_BASE_t& b = o.base;
        // The angles are made finite before the trigonometry, because a single NaN would spread to
        // all four components of the quaternion.
        const Quat q = fromHpr(num(b.pos.h), num(b.pos.p), num(b.pos.r));
        const double off[3] = {num(b.geo.offX), num(b.geo.offY), num(b.geo.offZ)};
        double d[3];
        // The geometry's offset is given in the object's own axes, so it is turned into the
        // inertial frame before it is added. With position (10, 20, 0), heading 90 degrees and an
        // offset of 1.5 along x, the box centre is (10, 21.5, 0).
        rotate(q, off, d);
        const double c[3] = {num(b.pos.x) + d[0], num(b.pos.y) + d[1], num(b.pos.z) + d[2]};
        const std::string name = objectName(b);
        w.beginObject().key("timestamp");
        stampOf(w, frame.recvTime);
        // The id is derived from the object's number alone, such as "object/17", so an object
        // keeps its entity id from frame to frame even if its name changes.
        w.key("frame_id").string(kInertialFrame).key("id").string("object/" + std::to_string(b.id));
        // A zero lifetime means that the entity does not expire by itself; it goes with the
        // deletion entry of the next update.
        w.key("lifetime").beginObject().key("sec").integer(0).key("nsec").integer(0).endObject();
        w.key("frame_locked").boolean(false);
        w.key("metadata").beginArray();
        w.beginObject().key("key").string("name").key("value").string(name).endObject();
        w.beginObject()
            .key("key")
            .string("type")
            .key("value")
            .string(Framework::RDBHandler::objectType2string(b.type))
            .endObject();
        w.beginObject()
            .key("key")
            .string("category")
            .key("value")
            .string(Framework::RDBHandler::objectCategory2string(b.category))
            .endObject();
        w.endArray();
        // Primitive lists without content are still written, here and below, because the schema
        // requires all of them.
        w.key("arrows").beginArray().endArray();
        w.key("cubes").beginArray().beginObject().key("pose").beginObject().key("position");
        vec3(w, c[0], c[1], c[2]);
        w.key("orientation")
            .beginObject()
            .key("x")
            .number(q.x)
            .key("y")
            .number(q.y)
            .key("z")
            .number(q.z)
            .key("w")
            .number(q.w)
            .endObject();
        w.endObject().key("size");
        // Full edge lengths, not half ones; the cube is centred on its pose, which is why the
        // offset was added to the position above.
        vec3(w, num(b.geo.dimX), num(b.geo.dimY), num(b.geo.dimZ));
        w.key("color");
        colorOf(w, b);
        w.endObject().endArray();
        w.key("spheres").beginArray().endArray();
        w.key("cylinders").beginArray().endArray();
        w.key("lines").beginArray().endArray();
        w.key("triangles").beginArray().endArray();
        w.key("texts").beginArray().beginObject().key("pose").beginObject().key("position");
        // The label sits half a box height plus 0.5 above the centre along the inertial z axis,
        // whatever the object's pitch or roll. A centre at z = 0.75 with a height of 1.5 puts it
        // at 0.75 + 0.75 + 0.5 = 2.0.
        vec3(w, c[0], c[1], c[2] + num(b.geo.dimZ) / 2 + 0.5);
        // The identity rotation suffices, since a billboard text turns towards the viewer anyway.
        w.key("orientation")
            .beginObject()
            .key("x")
            .integer(0)
            .key("y")
            .integer(0)
            .key("z")
            .integer(0)
            .key("w")
            .integer(1)
            .endObject();
        w.endObject();
        w.key("billboard").boolean(true).key("font_size").integer(14).key("scale_invariant").boolean(true);
        w.key("color")
            .beginObject()
            .key("r")
            .integer(1)
            .key("g")
            .integer(1)
            .key("b")
            .integer(1)
            .key("a")
            .integer(1)
            .endObject();
        // Gives "17 Name", or just "17" without a trailing blank when the name is empty.
        w.key("text").string(std::to_string(b.id) + (name.empty() ? "" : " " + name));
        w.endObject().endArray();
        w.key("models").beginArray().endArray();
        w.endObject();
    }
    w.endArray().endObject();
    return w.take();
}

namespace {

template <typename T> T readAt(const unsigned char* p)
{
    // Copying instead of casting the pointer works at any address and breaks no aliasing rule; T
    // has to be trivially copyable.
    T v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Declared ahead because writeField and writeRecord call each other for nested records.
void writeRecord(JsonWriter& w, const Framework::RdbRecordInfo& rec, const unsigned char* p, bool ext);

void writeField(JsonWriter& w, const Framework::RdbFieldInfo& f, const unsigned char* p)
{
    switch (f.storage) {
    case Framework::RdbStorage::UInt8:
        w.integer(readAt<uint8_t>(p));
        break;
    case Framework::RdbStorage::Int8:
        w.integer(readAt<int8_t>(p));
        break;
    case Framework::RdbStorage::UInt16:
        w.integer(readAt<uint16_t>(p));
        break;
    case Framework::RdbStorage::Int16:
        w.integer(readAt<int16_t>(p));
        break;
    case Framework::RdbStorage::UInt32:
        w.integer(readAt<uint32_t>(p));
        break;
    case Framework::RdbStorage::Int32:
        w.integer(readAt<int32_t>(p));
        break;
    case Framework::RdbStorage::Float32:
        w.number(readAt<float>(p));
        break;
    case Framework::RdbStorage::Float64:
        w.number(readAt<double>(p));
        break;
    case Framework::RdbStorage::Text:
        // Reads up to the first zero byte, or f.count bytes when there is none.
        w.string(std::string(reinterpret_cast<const char*>(p),
                             strnlen(reinterpret_cast<const char*>(p), f.count)));
        break;
    case Framework::RdbStorage::Bit:
        // The field's offset must lead to the 32-bit word that holds the flag, as four bytes are
        // read there. Several flags can share one word: with a word of 0x6, mask 0x4 gives true
        // and mask 0x1 gives false.
        w.boolean((readAt<uint32_t>(p) & f.bitMask) != 0);
        break;
    case Framework::RdbStorage::Record:
        // p already points at the nested record. It is written in full, since the enclosing
        // writeRecord has decided beforehand whether this field is present.
        if (f.record)
            writeRecord(w, *f.record, p, true);
        else
            w.beginObject().endObject();
        break;
    }
}

/// The fields of a record under the names of the library's field tables (the names of
/// the dump's CSV columns); the extended part only where the element has it.
void writeRecord(JsonWriter& w, const Framework::RdbRecordInfo& rec, const unsigned char* p, bool ext)
{
    w.beginObject();
    // Offsets count from the start of the record at p, so the same loop serves the top level and
    // nested records alike.
    for (size_t i = 0; i < rec.fieldCount; ++i) {
        const Framework::RdbFieldInfo& f = rec.fields[i];
        // The key is skipped altogether rather than written as zero, so a reader can tell an
        // absent value from a real one.
        if (f.extendedOnly && !ext)
            continue;
        w.key(f.name);
        writeField(w, f, p + f.offset);
    }
    w.endObject();
}

} // namespace

std::string objectStatesJson(const Frame& frame)
{
    // Looked up once, at the first call, and kept for the life of the program. If it is null, the
    // loop below does not run and "objects" is an empty array.
    static const Framework::RdbRecordInfo* const rec = Framework::rdbRecordOfPackage(RDB_PKG_ID_OBJECT_STATE);
    JsonWriter w(frame.objects.size() * 700 + 256);
    w.beginObject();
    w.key("frameNo")
        .integer(frame.frameNo)
        .key("simTime")
        .number(frame.simTime)
        .key("recvTime")
        .number(frame.recvTime);
    w.key("objectsDropped").integer(static_cast<long long>(frame.objectsDropped));
    w.key("objects").beginArray();
    for (size_t i = 0; rec && i < frame.objects.size(); ++i) {
        // Each object gets a writer of its own because its finished text is opened again: the
        // closing brace is taken off, two keys are added and the brace is put back. {"a":1}
        // becomes {"a":1,"extended":true,"typeName":"..."}. The leading comma relies on the record
        // having at least one field.
        JsonWriter one;
        writeRecord(one, *rec, reinterpret_cast<const unsigned char*>(&frame.objects[i]), frame.extended[i]);
        std::string text = one.take();
        // The monitor's own two keys follow the record's fields.
        text.pop_back();
        text += ",\"extended\":";
        text += frame.extended[i] ? "true" : "false";
        text += ",\"typeName\":";
        // Passing the name through json adds the quotes and escapes what needs escaping, which
        // plain appending would not do.
        text += nlohmann::json(Framework::RDBHandler::objectType2string(frame.objects[i].base.type)).dump();
        text += '}';
        w.raw(text);
    }
    w.endArray().endObject();
    return w.take();
}

std::string frameStatisticsJson(const Statistics& stats, const Frame* latest, double now)
{
    json history = json::array();
    unsigned long recentFrames = 0;
    uint64_t recentBytes = 0;
    for (const FrameSample& s : stats.history) {
        // Limits what is sent to the last 20 seconds; the collector's own history is not shortened
        // by this.
        if (s.recvTime < now - 20.0)
            continue;
        // The order of the five values is the one described in the schema of "history", and
        // readers go by position. Interval and step turn from seconds to milliseconds, so 0.02 is
        // sent as 20.
        history.push_back({s.frameNo, s.recvTime, s.interval * 1e3, s.simStep * 1e3, s.bytes});
        // With a window of one second, the count is already the rate: 60 samples newer than now -
        // 1.0 give 60 frames per second, and 2500000 bytes among them 2.5 megabytes per second.
        if (s.recvTime > now - 1.0) {
            ++recentFrames;
            recentBytes += s.bytes;
        }
    }
    json gaps = json::array();
    for (const FrameGap& g : stats.gaps)
        gaps.push_back({{"after", g.after}, {"missing", g.missing}, {"recvTime", g.recvTime}});
    json packages = json::array();
    // A lastFrameTime of zero stands for "no frame yet" and gives age -1 and receiving false.
    // Otherwise a source counts as receiving for 2 seconds after a frame: with now at 100, a last
    // frame at 98.5 still does and one at 97 does not. history and gaps are copied in here, so
    // they have to be filled before.
    json out = {{"source", stats.source},
                {"open", stats.open},
                {"now", now},
                {"lastFrameTime", stats.lastFrameTime},
                {"lastFrameAge", stats.lastFrameTime > 0 ? now - stats.lastFrameTime : -1.0},
                {"receiving", stats.lastFrameTime > 0 && now - stats.lastFrameTime < 2.0},
                {"frames", stats.frames},
                {"messages", stats.messages},
                {"bytes", stats.bytes},
                {"scpMessages", stats.scpMessages},
                {"malformed", stats.malformed},
                {"gapsTotal", stats.gapsTotal},
                {"missingTotal", stats.missingTotal},
                {"framesPerSecond", static_cast<double>(recentFrames)},
                {"megabytesPerSecond", recentBytes / 1e6},
                {"history", history},
                {"gaps", gaps}};
    // Without a frame these keys are missing, while "packages" is still written, as an empty
    // array.
    if (latest) {
        for (const PackageCount& p : latest->packages)
            packages.push_back({{"id", p.pkgId},
                                {"name", Framework::RDBHandler::pkgId2string(p.pkgId)},
                                {"entries", p.entries},
                                {"elements", p.elements}});
        out["frameNo"] = latest->frameNo;
        // The json library writes NaN as null; num keeps the value a number.
        out["simTime"] = num(latest->simTime);
        out["objects"] = latest->objects.size();
        out["objectsDropped"] = latest->objectsDropped;
    }
    // Set after the loop because the assignment copies the array as it is at that moment.
    out["packages"] = packages;
    return dump(out);
}

std::string scpMessagesJson(const std::vector<ScpRecord>& messages, uint64_t total)
{
    // Keeps the order of the given vector; seq lets a reader spot messages it has already seen.
    json list = json::array();
    for (const ScpRecord& r : messages)
        list.push_back({{"seq", r.seq},
                        {"recvTime", r.recvTime},
                        {"sender", r.sender},
                        {"receiver", r.receiver},
                        {"text", r.text}});
    return dump({{"total", total}, {"messages", list}});
}

// An empty string means that there is nothing to send, either because no frame is complete yet or
// because the channel is unknown.
std::string channelPayload(uint32_t channel, const FrameCollector& collector, double now)
{
    switch (channel) {
    case channelScene: {
        // The shared pointer keeps this frame alive while it is encoded, even if the collector
        // publishes a newer one meanwhile; no lock is held during the encoding.
        std::shared_ptr<const Frame> f = collector.frame();
        return f ? sceneUpdateJson(*f) : std::string();
    }
    case channelObjects: {
        std::shared_ptr<const Frame> f = collector.frame();
        return f ? objectStatesJson(*f) : std::string();
    }
    case channelFrames: {
        // A missing frame is passed on as null instead of ending the call, so the source's state
        // is reported before any data arrives. The frame and the statistics are read under
        // separate locks, so the counters may already include a newer frame.
        std::shared_ptr<const Frame> f = collector.frame();
        return frameStatisticsJson(collector.statistics(), f.get(), now);
    }
    case channelScp: {
        const Statistics s = collector.statistics();
        return scpMessagesJson(collector.scpMessages(), s.scpMessages);
    }
    default:
        return std::string();
    }
}

} // namespace SorvekMonitor
