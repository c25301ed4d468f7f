// Name tables and text dump of RDB messages.

#include "RDBHandler.hh"

#include "Framework/RdbTestSupport.hh"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using Framework::RDBHandler;
using RdbTest::MsgPtr;
using SorvekTest::StderrCapture;

namespace {

// Formats like printf into a string. vsnprintf cuts the text at 511 characters plus the
// terminator, so an expected line built in one call must stay shorter than that; longer
// expectations are joined from several calls. The longest single call here is the five-column
// start of stateCsv, at about 120 characters.
std::string fmt(const char* format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// The CSV column formats.
std::string name(const char* n)
{
    return fmt("%23s,", n);
}
// Sign, one digit, point, 16 decimals and a two-digit exponent make exactly 23 characters, so the
// column is as wide as the others without a width in the format. 1.5 gives
// "+1.5000000000000000e+00,". With 16 decimals a double is shown to its last significant digit, so
// a float argument has to be widened from the float itself.
std::string num(double v)
{
    return fmt("%+.16e,", v);
}
// Right-aligned to 23 characters with no plus sign, so 7 is padded to 22 blanks and a "7". Object
// ids do not use it, because their column carries a sign; see stateCsv.
std::string dec(int v)
{
    return fmt("%23d,", v);
}
// The # flag adds the 0x prefix within the width of 23, but printf leaves it off for zero: hex(3)
// ends in "0x3," while hex(0) ends in a bare "0,".
std::string hex(unsigned v)
{
    return fmt("%#23x,", v);
}
// Same layout as name(), kept apart so that a test shows whether it expects a column title or a
// text value such as "n/a".
std::string text(const char* t)
{
    return fmt("%23s,", t);
}

// Joins the titles without a line break, since the element printers emit none in the header form.
// The order of the list is the column order under test.
std::string names(std::initializer_list<const char*> list)
{
    std::string s;
    for (const char* n : list)
        s += name(n);
    return s;
}

// The order has to match the sum in coordCsv, or the headers and values expected by the object
// state tests would no longer line up.
const char* const kCoordNames[] = {"x", "y", "z", "h", "p", "r", "flags", "type", "system"};

// Nine titles without a prefix. A record with several coordinates therefore repeats the same
// titles, and only the position in the line tells them apart.
std::string coordHeader()
{
    std::string s;
    for (const char* n : kCoordNames)
        s += name(n);
    return s;
}

// The values for the nine titles of coordHeader, in the same order. Here the type is a plain
// number, whereas the readable form prints its name.
std::string coordCsv(const RDB_COORD_t& c)
{
    return num(c.x) + num(c.y) + num(c.z) + num(c.h) + num(c.p) + num(c.r) + hex(c.flags) + dec(c.type) +
           dec(c.system);
}

// The object behind the object state and frame tests. Its fractions are exact in binary (4.5,
// 1.75, 100.25), so widening a float to double adds no stray digits to the CSV text. Speed is set
// in x and acceleration in y, so a printer that swapped the two blocks would be noticed. What is
// not set stays zero through the {} initializer. Changing a value here means changing the two
// readable texts below as well.
RDB_OBJECT_STATE_t sampleState()
{
    RDB_OBJECT_STATE_t s{};
    s.base.id = 7;
    s.base.category = RDB_OBJECT_CATEGORY_PLAYER;
    s.base.type = RDB_OBJECT_TYPE_PLAYER_CAR;
    s.base.visMask = 0x3;
    std::strcpy(s.base.name, "car1");
    s.base.geo.dimX = 4.5f;
    s.base.geo.dimY = 1.75f;
    s.base.geo.dimZ = 1.5f;
    s.base.geo.offX = 1.25f;
    s.base.pos.x = 10.5;
    s.base.pos.y = -2.25;
    s.base.pos.z = 0.125;
    s.base.pos.h = 0.5f;
    s.base.pos.flags = 0x5;
    s.base.pos.type = RDB_COORD_TYPE_PLAYER;
    s.base.pos.system = 3;
    s.base.parent = 2;
    s.base.cfgFlags = 0x10;
    s.base.cfgModelId = -1;
    s.ext.speed.x = 13.5;
    s.ext.accel.y = -0.5;
    s.ext.traveledDist = 100.25f;
    return s;
}

// The text of sampleState() printed with an indentation of 2; nested lines stand four blanks
// further in. Dimensions and offsets have three decimals, position and angles six. Category, type
// and coordinate type appear by name, the masks and flags in hex.
const char* const kStateBaseReadable = "  id       = 7\n"
                                       "  category = RDB_OBJECT_CATEGORY_PLAYER\n"
                                       "  type     = RDB_OBJECT_TYPE_PLAYER_CAR\n"
                                       "  visMask  = 0x3\n"
                                       "  name     = car1\n"
                                       "  geometry\n"
                                       "      dim x / y / z = 4.500 / 1.750 / 1.500\n"
                                       "      off x / y / z = 1.250 / 0.000 / 0.000\n"
                                       "  position\n"
                                       "      x/y/z = 10.500000 / -2.250000 / 0.125000\n"
                                       "      h/p/r = 0.500000 / 0.000000 / 0.000000\n"
                                       "      flags = 0x5, type = RDB_COORD_TYPE_PLAYER, system = 3\n"
                                       "  parent     = 2\n"
                                       "  cfgFlags   = 0x10\n"
                                       "  cfgModelId = -1\n";

// What the extended form appends to the base text, so the test can join the two strings. The unset
// coordinate type is 0, which prints as RDB_COORD_TYPE_INERTIAL.
const char* const kStateExtReadable = "  speed\n"
                                      "      x/y/z = 13.500000 / 0.000000 / 0.000000\n"
                                      "      h/p/r = 0.000000 / 0.000000 / 0.000000\n"
                                      "      flags = 0x0, type = RDB_COORD_TYPE_INERTIAL, system = 0\n"
                                      "  acceleration\n"
                                      "      x/y/z = 0.000000 / -0.500000 / 0.000000\n"
                                      "      h/p/r = 0.000000 / 0.000000 / 0.000000\n"
                                      "      flags = 0x0, type = RDB_COORD_TYPE_INERTIAL, system = 0\n"
                                      "  distance = 100.250\n";

// Builds 11 titles plus 9 for the position, 20 in the base form. The extended form adds two more
// coordinates and the distance: 20 + 9 + 9 + 1 = 39 columns. stateCsv has to yield the same number
// in the same order.
std::string stateHeader(bool ext)
{
    std::string s = names({"objectId", "category", "type", "vismask", "name", "dimX", "dimY", "dimZ", "offX",
                           "offY", "offZ"}) +
                    coordHeader();
    if (ext)
        s += coordHeader() + coordHeader() + name("distance");
    return s;
}

// The value line that belongs to stateHeader. The id is formatted with a forced sign, so id 7
// shows as "+7", unlike the integers that go through dec(). Category and type are numbers here,
// not names.
std::string stateCsv(const RDB_OBJECT_STATE_t& s, bool ext)
{
    std::string out = fmt("%+23d,%23d,%23d,%#23x,%23s,", int(s.base.id), s.base.category, s.base.type,
                          unsigned(s.base.visMask), s.base.name);
    const RDB_GEOMETRY_t& g = s.base.geo;
    out += num(g.dimX) + num(g.dimY) + num(g.dimZ) + num(g.offX) + num(g.offY) + num(g.offZ);
    out += coordCsv(s.base.pos);
    if (ext)
        out += coordCsv(s.ext.speed) + coordCsv(s.ext.accel) + num(s.ext.traveledDist);
    return out;
}

/// A message with one entry of `n` elements of `elementSize` bytes copied from `elements`.
struct OneEntry
{
    // Holds the message that entry and first point into, so both pointers may be used only as long
    // as this object exists.
    MsgPtr m;
    RDB_MSG_ENTRY_HDR_t* entry = nullptr;
    unsigned char* first = nullptr;
    // The source must hold at least n * elementSize bytes. Since they are copied, a later change
    // to the source does not reach the message; a test that alters its record builds a new
    // OneEntry. elementSize is the bound the printers are tested against, and pkgId selects the
    // printer.
    OneEntry(unsigned int pkgId, const void* elements, unsigned int n, unsigned long elementSize,
             bool ext = false)
    {
        first = static_cast<unsigned char*>(RDBHandler::addCustomPackage(m.msg, 0, 0, pkgId, n, elementSize));
        std::memcpy(first, elements, n * elementSize);
        // The first entry header follows the message header directly, and that header is 24 bytes
        // long, as the headerSize in the expected dumps shows.
        entry = reinterpret_cast<RDB_MSG_ENTRY_HDR_t*>(reinterpret_cast<unsigned char*>(m.msg) + 24);
        // The flag is set by hand after the copy, so a test can mark an element as extended
        // whatever its real size is.
        if (ext)
            entry->flags = RDB_PKG_FLAG_EXTENDED;
    }
};

} // namespace

// ---- name tables ----

TEST(RDBHandlerPrintTest, NameTablesNameTheirValuesAndCallTheRestUnknown)
{
    // Keeping the result as std::string makes the comparison below one of contents, not of
    // pointers, and stores each text before the next lookup is made.
    struct Case
    {
        std::string got;
        const char* expected;
    };
    // Most tables are probed at their last known value and the one after it: 46 and 47 for
    // packages, 33 and 34 for object types, 6 and 7 for categories, 9 and 10 for coordinate types.
    // The custom package ids have gaps, so 12148 is unknown although 12149 has a name. Spellings
    // are fixed as the tables have them, such as RDB_PKG_ROAD_QUERY without "ID".
    const Case cases[] = {
        {RDBHandler::pkgId2string(0), "unknown"},
        {RDBHandler::pkgId2string(1), "RDB_PKG_ID_START_OF_FRAME"},
        {RDBHandler::pkgId2string(32), "RDB_PKG_ROAD_QUERY"},
        {RDBHandler::pkgId2string(46), "RDB_PKG_ID_SYMBOL_STATE"},
        {RDBHandler::pkgId2string(47), "unknown"},
        {RDBHandler::pkgId2string(10001), "RDB_PKG_ID_CUSTOM_OBJECT_CTRL_TRACK"},
        {RDBHandler::pkgId2string(10005), "RDB_PKG_ID_CUSTOM_LOOK_AHEAD"},
        {RDBHandler::pkgId2string(12149), "RDB_PKG_ID_CUSTOM_OPTIX_END"},
        {RDBHandler::pkgId2string(12148), "unknown"},
        {RDBHandler::objectType2string(0), "RDB_OBJECT_TYPE_PLAYER_NONE"},
        {RDBHandler::objectType2string(29), "RDB_OBJECT_TYPE_OTHER"},
        {RDBHandler::objectType2string(33), "RDB_OBJECT_PLAYER_RAILCAR_SEMI_BACK"},
        {RDBHandler::objectType2string(34), "unknown"},
        {RDBHandler::objectCategory2string(6), "RDB_OBJECT_CATEGORY_OPENDRIVE"},
        {RDBHandler::objectCategory2string(7), "unknown"},
        {RDBHandler::coordType2string(0), "RDB_COORD_TYPE_INERTIAL"},
        {RDBHandler::coordType2string(9), "RDB_COORD_TYPE_GEO"},
        {RDBHandler::coordType2string(10), "unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(RDBHandlerPrintTest, NamesMapBackOnlyInTheirExactSpelling)
{
    // This name has no "TYPE_" in it. The next line shows that the more regular spelling is not
    // accepted and gives 0.
    EXPECT_EQ(RDBHandler::objectString2type("RDB_OBJECT_PLAYER_SEMI_TRAILER"), 30u);
    EXPECT_EQ(RDBHandler::objectString2type("RDB_OBJECT_TYPE_PLAYER_SEMI_TRAILER"), 0u);
    EXPECT_EQ(RDBHandler::objectString2type("RDB_OBJECT_TYPE_PLAYER_BUS"), 14u);
    // Matching is case-sensitive. An unmatched name gives 0, which is also the value of
    // RDB_OBJECT_TYPE_PLAYER_NONE, so a caller cannot tell from the result whether the name was
    // found.
    EXPECT_EQ(RDBHandler::objectString2type("rdb_object_type_player_bus"), 0u);
    EXPECT_EQ(RDBHandler::objectString2type(""), 0u);
    EXPECT_EQ(RDBHandler::objectString2category("RDB_OBJECT_CATEGORY_OPENDRIVE"), 6u);
    EXPECT_EQ(RDBHandler::objectString2category("RDB_OBJECT_CATEGORY_CAR"), 0u);
    // Types 0 to 33 have to survive the way to the name and back. Two types sharing one name would
    // break this, because the name could lead back to just one of them.
    for (unsigned int t = 0; t < 34; ++t)
        EXPECT_EQ(RDBHandler::objectString2type(RDBHandler::objectType2string(t)), t);
}

TEST(RDBHandlerPrintTest, IndentationIsNSpacesAndFrom255OnTheBufferUnchanged)
{
    EXPECT_STREQ(RDBHandler::getIdentString(0), "");
    EXPECT_STREQ(RDBHandler::getIdentString(4), "    ");
    // The longest indentation that is still written: 254 blanks. One more already leaves the
    // buffer as it was.
    EXPECT_EQ(std::string(RDBHandler::getIdentString(254)), std::string(254, ' '));
    // Puts a known content of three blanks into the buffer. The two calls that follow ask for too
    // much and must return exactly this, not an empty string and not 255 blanks.
    RDBHandler::getIdentString(3);
    EXPECT_STREQ(RDBHandler::getIdentString(255), "   ");
    EXPECT_STREQ(RDBHandler::getIdentString(100000), "   ");
    // EXPECT_EQ on two char pointers compares addresses, not text. Because the buffer is shared, a
    // returned indentation is valid only until the next call; whoever needs two at once has to
    // copy the first, as the std::string above does.
    EXPECT_EQ(RDBHandler::getIdentString(1), RDBHandler::getIdentString(2)); // one shared buffer
}

// ---- element printers ----

TEST(RDBHandlerPrintTest, ObjectStateReadableInBaseAndExtendedForm)
{
    // The arguments after the record are the extended flag and the indentation. The inner block
    // ends the first capture before the second one is created.
    const RDB_OBJECT_STATE_t s = sampleState();
    {
        StderrCapture err;
        RDBHandler::print(s, false, 2);
        EXPECT_EQ(err.stop(), kStateBaseReadable);
    }
    StderrCapture err;
    RDBHandler::print(s, true, 2);
    EXPECT_EQ(err.stop(), std::string(kStateBaseReadable) + kStateExtReadable);
}

TEST(RDBHandlerPrintTest, ObjectStateColumnsAndValuesInBothForms)
{
    const RDB_OBJECT_STATE_t s = sampleState();
    // With the trailing flags false, true the printer writes the titles, with true, false the
    // values. Neither form ends in a line break; printMessage adds that for a whole frame.
    for (bool ext : {false, true}) {
        SCOPED_TRACE(ext ? "extended" : "base");
        StderrCapture err;
        RDBHandler::print(s, ext, 0, false, true);
        EXPECT_EQ(err.text(), stateHeader(ext));
        err.clear();
        RDBHandler::print(s, ext, 0, true, false);
        EXPECT_EQ(err.stop(), stateCsv(s, ext));
    }
}

TEST(RDBHandlerPrintTest, RoadPositionIsATableLine)
{
    // The fractions are exact in binary, so the same literals serve for the readable text and for
    // the 16-decimal CSV columns.
    RDB_ROAD_POS_t p{};
    p.playerId = 1;
    p.roadId = 17;
    p.laneId = -2;
    p.flags = 0x3;
    p.roadS = 123.5f;
    p.roadT = -1.75f;
    p.hdgRel = 0.25f;
    p.roadType = 2;
    p.pathS = 99.0f;
    StderrCapture err;
    RDBHandler::print(p, 4);
    // The readable form is a title line and a value line, both indented by 4. The flags are padded
    // to two hex digits here (0x03), and the floats carry a sign and three decimals.
    EXPECT_EQ(err.text(), "    playerId roadId laneId flags      roadS       roadT   laneOffset     hdgRel   "
                          "pitchRel    rollRel "
                          "roadType      pathS\n"
                          "           1     17     -2  0x03   +123.500     -1.750       +0.000     +0.250    "
                          " +0.000     +0.000 "
                          "        2    +99.000\n");
    err.clear();
    // The indentation of 4 is passed again but has no effect on the CSV and header forms: the
    // expected columns start without extra blanks.
    RDBHandler::print(p, 4, true);
    EXPECT_EQ(err.text(), dec(1) + dec(17) + dec(-2) + hex(3) + num(123.5) + num(-1.75) + num(0) + num(0.25) +
                              num(0) + num(0) + dec(2) + num(99));
    err.clear();
    RDBHandler::print(p, 4, false, true);
    EXPECT_EQ(err.stop(), names({"playerId", "roadId", "laneId", "flags", "roadS", "roadT", "laneOffset",
                                 "hdgRel", "pitchRel", "rollRel", "roadType", "pathS"}));
}

TEST(RDBHandlerPrintTest, LaneInfoIsATableLine)
{
    // The record is filled in a different order from the one printed: the player id leads the
    // table. Lane neighbours carry a sign (+1, -2) while the id of the lane itself does not, and
    // the curvatures have six decimals, so 0.001234 stays visible.
    RDB_LANE_INFO_t l{};
    l.roadId = 5;
    l.id = -1;
    l.neighborMask = 0x6;
    l.leftLaneId = 1;
    l.rightLaneId = -2;
    l.width = 3.5f;
    l.curvHor = 0.001234;
    l.playerId = 8;
    l.type = 2;
    StderrCapture err;
    RDBHandler::print(l, 0);
    EXPECT_EQ(err.stop(),
              "playerId roadId     id neighborMask leftLaneId rightLaneId   borderType material   "
              "status width    curvVert curvVertDot      curvHor  curvHorDot    type\n"
              "       8      5     -1  0x06         +1         -2       +0       +0       +0     "
              "+3.500  +0.000000  +0.000000  +0.001234  +0.000000       +2\n");
}

// vAngular, forceZ, forceLat and forceLong come once after the base fields and once more after
// damperSpeed. That makes 8 base columns and 15 extended ones, 23 in total, and the readable,
// header and CSV forms agree on it. Removing the repetition would shift whatever follows the wheel
// in a CSV line.
TEST(RDBHandlerPrintTest, WheelInExtendedFormRepeatsFourForcesAtItsEnd)
{
    RDB_WHEEL_t w{};
    w.base.playerId = 1;
    w.base.id = 2;
    w.base.flags = 0x1;
    w.base.radiusStatic = 0.3f;
    w.ext.vAngular = 3.5f;
    w.ext.forceZ = 4000.0f;
    w.ext.forceLat = -20.0f;
    w.ext.forceLong = 15.0f;
    // Index 2 of the array appears under the title forceTireWheelZ; the array is spread over three
    // separately named columns.
    w.ext.forceTireWheelXYZ[2] = 7.0f;
    w.ext.damperSpeed = 0.125f;
    StderrCapture err;
    RDBHandler::print(w, true, 0);
    EXPECT_EQ(err.text(), "playerId          = 1\n"
                          "id                = 2\n"
                          "flags             = 0x1\n"
                          "radiusStatic      = 0.300\n"
                          "springCompression = 0.000\n"
                          "rotAngle          = 0.000\n"
                          "slip              = 0.000\n"
                          "steeringAngle     = 0.000\n"
                          "vAngular          = 3.500\n"
                          "forceZ            = 4000.000\n"
                          "forceLat          = -20.000\n"
                          "forceLong         = 15.000\n"
                          "forceTireWheelX   = 0.000\n"
                          "forceTireWheelY   = 0.000\n"
                          "forceTireWheelZ   = 7.000\n"
                          "radiusDynamic     = 0.000\n"
                          "brakePressure     = 0.000\n"
                          "torqueDriveShaft  = 0.000\n"
                          "damperSpeed       = 0.125\n"
                          "vAngular          = 3.500\n"
                          "forceZ            = 4000.000\n"
                          "forceLat          = -20.000\n"
                          "forceLong         = 15.000\n");
    err.clear();
    RDBHandler::print(w, true, 0, false, true);
    EXPECT_EQ(err.text(), names({"playerId",
                                 "id",
                                 "flags",
                                 "radiusStatic",
                                 "springCompression",
                                 "rotAngle",
                                 "slip",
                                 "steeringAngle",
                                 "vAngular",
                                 "forceZ",
                                 "forceLat",
                                 "forceLong",
                                 "forceTireWheelX",
                                 "forceTireWheelY",
                                 "forceTireWheelZ",
                                 "radiusDynamic",
                                 "brakePressure",
                                 "torqueDriveShaft",
                                 "damperSpeed",
                                 "vAngular",
                                 "forceZ",
                                 "forceLat",
                                 "forceLong"}));
    err.clear();
    RDBHandler::print(w, true, 0, true);
    // Held in a variable because the block occurs twice in the expected line: after the eight base
    // columns and again at the very end.
    const std::string forces = num(3.5) + num(4000) + num(-20) + num(15);
    // 0.3 has no exact binary form. The float widened to double differs from the double 0.3 around
    // the eighth decimal, which 16 decimals would show, hence num(double(0.3f)) and not num(0.3).
    EXPECT_EQ(err.text(), dec(1) + dec(2) + hex(1) + num(double(0.3f)) + num(0) + num(0) + num(0) + num(0) +
                              forces + num(0) + num(0) + num(7) + num(0) + num(0) + num(0) + num(0.125) +
                              forces);
    err.clear();
    RDBHandler::print(w, false, 0, true);
    EXPECT_EQ(err.stop(), dec(1) + dec(2) + hex(1) + num(double(0.3f)) + num(0) + num(0) + num(0) + num(0));
}

TEST(RDBHandlerPrintTest, TrafficLightPrintsItsPhasesInExtendedForm)
{
    // The phases have to lie directly behind the light in memory, because the extended printer
    // finds them there and takes their number from noPhases. This direct call passes no element
    // size, so the count must be true.
    struct
    {
        RDB_TRAFFIC_LIGHT_t light;
        RDB_TRAFFIC_LIGHT_PHASE_t phases[2];
    } e{};
    e.light.base.id = -4;
    e.light.base.state = 2.0f;
    e.light.base.stateMask = 0x21;
    e.light.ext.ctrlId = 9;
    e.light.ext.cycleTime = 60.0f;
    e.light.ext.noPhases = 2;
    // Two phases of 8 bytes. The value shows up in the readable form but has no column in the CSV
    // and header forms.
    e.light.ext.dataSize = 16;
    e.phases[0].duration = 25.5f;
    e.phases[0].type = 1;
    e.phases[1].duration = 4.0f;
    e.phases[1].type = 3;
    const char* const base = "id        = -4\n"
                             "state     = 2.000\n"
                             "stateMask = 0x21\n";
    StderrCapture err;
    RDBHandler::print(e.light, false, 0);
    EXPECT_EQ(err.text(), base);
    err.clear();
    RDBHandler::print(e.light, true, 0);
    EXPECT_EQ(err.text(), std::string(base) + "ctrlId    = 9\n"
                                              "cycleTime = 60.000\n"
                                              "noPhases  = 2\n"
                                              "dataSize  = 16\n"
                                              "   phase  0, duration = 25.500, type = 1\n"
                                              "   phase  1, duration = 4.000, type = 3\n");
    err.clear();
    RDBHandler::print(e.light, true, 0, true);
    // Six columns: three from the base and three from the extension. Neither the phases nor
    // dataSize appear, so the number of columns does not depend on how many phases a light has.
    EXPECT_EQ(err.text(), dec(-4) + num(2) + hex(0x21) + dec(9) + num(60) + dec(2));
    err.clear();
    RDBHandler::print(e.light, true, 0, false, true);
    EXPECT_EQ(err.stop(), names({"id", "state", "stateMask", "ctrlId", "cycleTime", "noPhases"}));
}

// Goes through printMessageEntryElement, which knows the element size from the entry. The element
// has room for one phase behind the light, so one is printed although the record claims 4000;
// without that bound the printer would read past the message.
TEST(RDBHandlerPrintTest, PhasesBeyondTheElementAreNotPrinted)
{
    struct
    {
        RDB_TRAFFIC_LIGHT_t light;
        RDB_TRAFFIC_LIGHT_PHASE_t phase;
    } e{};
    e.light.ext.noPhases = 4000; // claims far more than the element holds
    e.light.ext.dataSize = 32000;
    e.phase.duration = 1.5f;
    OneEntry one(RDB_PKG_ID_TRAFFIC_LIGHT, &e, 1, sizeof e, true);
    StderrCapture err;
    EXPECT_TRUE(RDBHandler::printMessageEntryElement(one.entry, one.first, 0));
    const std::string out = err.stop();
    // The phase index is padded to two characters, hence the double blank in "phase  0" and in the
    // text searched for below.
    EXPECT_NE(out.find("   phase  0, duration = 1.500, type = 0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("phase  1"), std::string::npos) << out;
}

TEST(RDBHandlerPrintTest, ImageInAllThreeForms)
{
    RDB_IMAGE_t im{};
    im.id = 3;
    im.width = 4;
    im.height = 2;
    im.pixelSize = 3;
    // The readable form prints the format as its number, 39, not as a name.
    im.pixelFormat = RDB_PIX_FORMAT_RGB8;
    im.cameraId = 1;
    im.imgSize = 24;
    im.color[0] = 255;
    im.color[2] = 16;
    im.color[3] = 128;
    StderrCapture err;
    RDBHandler::print(im, 4);
    EXPECT_EQ(err.text(), "    id               = 3\n"
                          "    width            = 4\n"
                          "    height           = 2\n"
                          "    pixelSize        = 3\n"
                          "    pixelFormat      = 39\n"
                          "    cameraId         = 1\n"
                          "    imgSize          = 24\n"
                          "    color            = 255/0/16/128\n");
    err.clear();
    RDBHandler::print(im, 4, true);
    // The colour is one readable line joined by slashes but four separate CSV columns, so the
    // record has eight readable lines and eleven columns.
    EXPECT_EQ(err.text(), dec(3) + dec(4) + dec(2) + dec(3) + dec(39) + dec(1) + dec(24) + dec(255) + dec(0) +
                              dec(16) + dec(128));
    err.clear();
    RDBHandler::print(im, 4, false, true);
    EXPECT_EQ(err.stop(), names({"id", "width", "height", "pixelSize", "pixelFormat", "cameraId", "imgSize",
                                 "colorR", "colorG", "colorB", "colorA"}));
}

TEST(RDBHandlerPrintTest, OcclusionMatrixPrintsItsRowsInTheReadableFormOnly)
{
    // The matrix follows the image header directly: 2 x 2 values of 32 bits give the 16 bytes in
    // imgSize. Its values have one to four characters, which makes the padding to five visible.
    struct
    {
        RDB_IMAGE_t im;
        int32_t m[4];
    } e{};
    e.im.width = 2;
    e.im.height = 2;
    e.im.pixelSize = 32;
    e.im.imgSize = 16;
    e.m[0] = 1;
    e.m[1] = -20;
    e.m[2] = 300;
    e.m[3] = 4000;
    const std::string fields = "id               = 0\n"
                               "width            = 2\n"
                               "height           = 2\n"
                               "pixelSize        = 32\n"
                               "pixelFormat      = 0\n"
                               "cameraId         = 0\n"
                               "imgSize          = 16\n"
                               "color            = 0/0/0/0\n";
    // Same bytes as the plain image entry further down; only the package id differs, and that
    // alone decides whether the matrix is printed.
    OneEntry one(RDB_PKG_ID_OCCLUSION_MATRIX, &e, 1, sizeof e);
    StderrCapture err;
    EXPECT_TRUE(RDBHandler::printMessageEntryElement(one.entry, one.first, 0));
    EXPECT_EQ(err.text(), fields + "    1  -20\n"
                                   "  300 4000\n");
    // the CSV and header forms show the image fields readably and leave the matrix out
    err.clear();
    // For this package the CSV request is not honoured: the readable fields come out, so the text
    // contains line breaks even in CSV mode.
    EXPECT_TRUE(RDBHandler::printMessageEntryElement(one.entry, one.first, 0, true));
    EXPECT_EQ(err.text(), fields);
    err.clear();
    EXPECT_TRUE(RDBHandler::printMessageEntryElement(one.entry, one.first, 0, false, true));
    EXPECT_EQ(err.text(), fields);

    // a plain image entry keeps the requested form
    OneEntry image(RDB_PKG_ID_IMAGE, &e, 1, sizeof e);
    err.clear();
    EXPECT_TRUE(RDBHandler::printMessageEntryElement(image.entry, image.first, 0, true));
    EXPECT_EQ(err.text(), dec(0) + dec(2) + dec(2) + dec(32) + dec(0) + dec(0) + dec(16) + dec(0) + dec(0) +
                              dec(0) + dec(0));

    // a matrix claiming more rows than the element holds prints the rows that are there
    e.im.height = 1000;
    // A new entry is needed because OneEntry works on a copy; the changed height would not reach
    // the earlier message.
    OneEntry tall(RDB_PKG_ID_OCCLUSION_MATRIX, &e, 1, sizeof e);
    err.clear();
    EXPECT_TRUE(RDBHandler::printMessageEntryElement(tall.entry, tall.first, 0));
    EXPECT_NE(err.text().find("color            = 0/0/0/0\n    1  -20\n  300 4000\n"), std::string::npos);
    // Checks that nothing follows the two rows. The height grew from "2" to "1000", which adds 3
    // characters, and two rows of two five-character values plus a line break are 2 * 11 = 22.
    EXPECT_EQ(err.text().size(), fields.size() + 3 + 22);

    // another pixel size is an image header only
    e.im.height = 2;
    e.im.pixelSize = 4;
    OneEntry plain(RDB_PKG_ID_OCCLUSION_MATRIX, &e, 1, sizeof e);
    err.clear();
    EXPECT_TRUE(RDBHandler::printMessageEntryElement(plain.entry, plain.first, 0));
    EXPECT_EQ(err.stop().find("   -20"), std::string::npos);
}

TEST(RDBHandlerPrintTest, MatricesArePrintedOnlyInTheReadableForm)
{
    // Stored row by row and passed with the width before the height: three columns, two rows. Five
    // digits fill the column completely, so -4 and 55555 run together as "-455555"; the padding is
    // the only separator.
    const int m[6] = {1, 2, 3, -4, 55555, 6};
    StderrCapture err;
    RDBHandler::printMatrix(m, 3, 2);
    EXPECT_EQ(err.text(), "    1    2    3\n   -455555    6\n");
    err.clear();
    // These three calls must leave the stream empty: the CSV form, the header form and a matrix of
    // zero rows.
    RDBHandler::printMatrix(m, 3, 2, true);
    RDBHandler::printMatrix(m, 3, 2, false, true);
    RDBHandler::printMatrix(m, 3, 0);
    EXPECT_EQ(err.stop(), "");
}

TEST(RDBHandlerPrintTest, RoadMarkPointsAreNestedAndBoundedByTheElement)
{
    // The points must follow the mark directly in memory. The second gets another coordinate type
    // so that it can be told from the first at the end of the output.
    struct
    {
        RDB_ROADMARK_t mark;
        RDB_POINT_t points[2];
    } e{};
    e.mark.playerId = 1;
    e.mark.id = 2;
    e.mark.curvHor = 0.0005;
    e.mark.noDataPoints = 2;
    e.points[0].x = 1.0;
    e.points[1].x = 2.0;
    e.points[1].type = RDB_COORD_TYPE_USER;
    // Points are indented four further than the mark and print x/y/z with three decimals, where a
    // full coordinate has six and an additional line for the angles.
    const std::string points = "    x/y/z = 1.000 / 0.000 / 0.000\n"
                               "    flags = 0x0, type = RDB_COORD_TYPE_INERTIAL, system = 0\n"
                               "    x/y/z = 2.000 / 0.000 / 0.000\n"
                               "    flags = 0x0, type = RDB_COORD_TYPE_USER, system = 0\n";
    StderrCapture err;
    RDBHandler::print(e.mark, 0);
    const std::string out = err.text();
    EXPECT_NE(out.find("curvHor      = 0.000500\n"), std::string::npos) << out;
    EXPECT_NE(out.find("noDataPoints = 2\n"), std::string::npos) << out;
    // Compares just the tail of the output, so the fields of the mark may change without touching
    // this check, but nothing may come after the last point.
    EXPECT_EQ(out.substr(out.size() - points.size()), points);

    // The count now claims 60000 points while the element still holds two. The output has to end
    // with the same two points, because the element size limits the loop; one more point would
    // push them away from the end.
    e.mark.noDataPoints = 60000;
    OneEntry one(RDB_PKG_ID_ROADMARK, &e, 1, sizeof e);
    err.clear();
    EXPECT_TRUE(RDBHandler::printMessageEntryElement(one.entry, one.first, 0));
    const std::string bounded = err.stop();
    EXPECT_EQ(bounded.substr(bounded.size() - points.size()), points);
}

TEST(RDBHandlerPrintTest, TrajectoryPointsFollowInTheCsvForm)
{
    // Both points are mostly zero, with one value each in a different column (y in the first,
    // system in the second), so a point read at the wrong offset shows.
    struct
    {
        RDB_TRAJECTORY_t t;
        RDB_POINT_t points[2];
    } e{};
    e.t.playerId = 4;
    e.t.spacing = 0.5;
    e.t.noDataPoints = 2;
    e.points[0].y = 1.5;
    e.points[1].system = 7;
    OneEntry one(RDB_PKG_ID_TRAJECTORY, &e, 1, sizeof e);
    StderrCapture err;
    EXPECT_TRUE(RDBHandler::printMessageEntryElement(one.entry, one.first, 0, true));
    // Unlike the phases of a traffic light, the points do appear in the CSV form: 4 columns for
    // the trajectory and 6 for each point, here 4 + 2 * 6 = 16. The line length thus depends on
    // the data.
    EXPECT_EQ(err.text(), dec(4) + num(0.5) + hex(0) + dec(2) + num(0) + num(1.5) + num(0) + hex(0) + dec(0) +
                              dec(0) + num(0) + num(0) + num(0) + hex(0) + dec(0) + dec(7));
    err.clear();
    EXPECT_TRUE(RDBHandler::printMessageEntryElement(one.entry, one.first, 0, false, true));
    // The point titles are repeated per point, so a header fits only those value lines whose
    // trajectory has the same number of points.
    EXPECT_EQ(err.stop(), names({"playerId", "spacing", "flags", "noDataPoints", "x", "y", "z", "flags",
                                 "type", "system", "x", "y", "z", "flags", "type", "system"}));
}

namespace {

/// What one call of a printer writes to the standard error stream.
template <class F> std::string printed(F&& f)
{
    StderrCapture err;
    f();
    return err.stop();
}

// An all-zero coordinate at an indentation of 4, which is how records printed at indentation 0
// show their nested coordinates.
const char* const kZeroCoord = "    x/y/z = 0.000000 / 0.000000 / 0.000000\n"
                               "    h/p/r = 0.000000 / 0.000000 / 0.000000\n"
                               "    flags = 0x0, type = RDB_COORD_TYPE_INERTIAL, system = 0\n";

} // namespace

// The readable form shows a record's listed members (and the listed extras) only;
// integers that are neither flags nor masks are decimal in every form.
TEST(RDBHandlerPrintTest, ReadableFormsShowTheListedMembersOnly)
{
    // Several members are given non-zero values precisely because they must not show up: both
    // engine temperatures, the trigger features, the motion subSystem and the sensor hostId. If a
    // printer began to list one of them, the exact comparison would fail.
    RDB_ENGINE_t engine{};
    engine.base.playerId = 1;
    engine.base.rps = 50.0f;
    engine.ext.fuelAverage = 7.5f;
    engine.ext.oilTemperature = 90.0f;
    engine.ext.temperature = 85.0f;
    RDB_TRIGGER_t trigger{};
    trigger.deltaT = 0.02f;
    trigger.frameNo = 12;
    trigger.features = 0x3;
    RDB_MOTION_SYSTEM_t motion{};
    motion.playerId = 2;
    motion.flags = 0x4;
    motion.subSystem = 9;
    RDB_SENSOR_STATE_t sensor{};
    sensor.id = 3;
    sensor.type = 1;
    // Prints as the number 1 in the sensor record, whereas the object state prints the name of the
    // same category.
    sensor.hostCategory = RDB_OBJECT_CATEGORY_PLAYER;
    sensor.hostId = 77;
    std::strcpy(sensor.name, "radar");
    // One element is set in each of the three pairs, so swapped indices or swapped pairs change
    // the text.
    sensor.fovHV[0] = 0.5f;
    sensor.fovOffHV[1] = 0.25f;
    sensor.clipNF[1] = 100.0f;
    RDB_DYN_2_STEER_t d2s{};
    d2s.playerId = 1;
    d2s.state = 5;
    // 12 would read 0xc in hex, and the state of 10 used further down 0xa, so these values prove
    // that the fields are printed in decimal.
    d2s.cmd = 12;
    d2s.effects = 0x10;
    d2s.torque = 1.5f;
    // Appears in the readable form only. The CSV line of this record has ten columns against
    // twelve readable lines and ends before this value would come.
    d2s.dampingMaxTorque = 0.125f;
    RDB_STEER_2_DYN_t s2d{};
    s2d.playerId = 1;
    s2d.state = 10;
    s2d.angle = -0.5f;

    struct Case
    {
        const char* what;
        std::string got;
        std::string expected;
    };
    // The printers run while this array is being filled, in the order of its entries. Their
    // captures are therefore finished before the first comparison can report anything.
    const Case cases[] = {
        {"engine, extended", printed([&] { RDBHandler::print(engine, true, 0); }),
         "playerId       = 1\n"
         "rps            = 50.000\n"
         "load           = 0.000\n"
         "rpsStart       = 0.000\n"
         "torque         = 0.000\n"
         "torqueInner    = 0.000\n"
         "torqueMax      = 0.000\n"
         "torqueFriction = 0.000\n"
         "fuelCurrent    = 0.000\n"
         "fuelAverage    = 7.500\n"},
        {"trigger", printed([&] { RDBHandler::print(trigger, 0); }), "deltaT  = 0.020\nframeNo = 12\n"},
        {"motion system", printed([&] { RDBHandler::print(motion, 0); }),
         std::string("playerId = 2\nflags    = 0x4\npos:\n") + kZeroCoord + "speed:\n" + kZeroCoord},
        {"sensor state", printed([&] { RDBHandler::print(sensor, 0); }),
         std::string("id           = 3\n"
                     "type         = 1\n"
                     "hostCategory = 1\n"
                     "name         = radar\n"
                     "fovHV[0]     = 0.500\n"
                     "fovHV[1]     = 0.000\n"
                     "fovOffHV[0]  = 0.000\n"
                     "fovOffHV[1]  = 0.250\n"
                     "clipNF[0]    = 0.000\n"
                     "clipNF[1]    = 100.000\n"
                     "position\n") +
             kZeroCoord + "originCoordSys\n" + kZeroCoord},
        {"dynamics to steering", printed([&] { RDBHandler::print(d2s, 0); }),
         "playerId         = 1\n"
         "state            = 5\n"
         "cmd              = 12\n"
         "effects          = 0x10\n"
         "torque           = 1.500000\n"
         "friction         = 0.000000\n"
         "damping          = 0.000000\n"
         "stiffness        = 0.000000\n"
         "velocity         = 0.000000\n"
         "angle            = 0.000000\n"
         "neutralPos       = 0.000000\n"
         "dampingMaxTorque = 0.125000\n"},
        {"dynamics to steering, CSV", printed([&] { RDBHandler::print(d2s, 0, true); }),
         dec(1) + dec(5) + dec(12) + hex(0x10) + num(1.5) + num(0) + num(0) + num(0) + num(0) + num(0)},
        {"steering to dynamics", printed([&] { RDBHandler::print(s2d, 0); }),
         "playerId = 1\nstate    = 10\nangle    = -0.500\nrev      = 0.000\ntorque   = 0.000\n"},
        {"steering to dynamics, CSV", printed([&] { RDBHandler::print(s2d, 0, true); }),
         dec(1) + dec(10) + num(-0.5) + num(0) + num(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, c.expected);
    }
}

TEST(RDBHandlerPrintTest, IrregularReadableLines)
{
    StderrCapture err;
    RDB_DRIVER_CTRL_t d{};
    // Most members print a validity bit in front of the value. Three bits are set here, and the
    // value is shown whether its bit is set or not: curvatureTgt reads "0, 0.250". playerId,
    // sourceId and validityFlags itself have no such bit.
    d.playerId = 1;
    d.steeringWheel = 0.5f;
    d.curvatureTgt = 0.25;
    d.gear = 3;
    d.flags = 0x20;
    d.sourceId = 2;
    d.validityFlags = RDB_DRIVER_INPUT_VALIDITY_STEERING_WHEEL | RDB_DRIVER_INPUT_VALIDITY_GEAR |
                      RDB_DRIVER_INPUT_VALIDITY_FLAGS;
    RDBHandler::print(d, 0);
    std::string out = err.text();
    for (const char* line :
         {"playerId        = 1\n", "steeringWheel   = 1, 0.500\n", "steeringSpeed   = 0, 0.000\n",
          "curvatureTgt    = 0, 0.250\n", "gear            = 1, 3\n", "flags           = 1, 0x20\n",
          "sourceId        = 2\n", "validityFlags   = 0x4081\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    err.clear();
    RDBHandler::print(d, 0, true);
    // A CSV column is 24 characters with its comma, so this takes the first three: the player id,
    // then the validity bit and the value of the steering wheel as two separate columns.
    EXPECT_EQ(err.text().substr(0, 3 * 24), dec(1) + dec(1) + num(0.5));

    RDB_FREESPACE_t f{};
    f.angleLeft = 0.75f;
    err.clear();
    RDBHandler::print(f, 4);
    // The semicolon is part of the label as printed, and the search text includes it.
    EXPECT_NE(err.text().find("    angleLeft;       = 0.750\n"), std::string::npos) << err.text();

    RDB_RT_PERFORMANCE_t r{};
    // Frame times are held in seconds and printed in milliseconds: 0.02 becomes 20.000ms and
    // 0.0215 becomes 21.500ms. Three decimals are coarse enough to hide the rounding of the
    // floats.
    r.nominalFrameTime = 0.02f;
    r.actualFrameTime = 0.0215f;
    err.clear();
    RDBHandler::print(r, 0);
    EXPECT_NE(err.text().find("nominalFrameTime = 20.000ms\nactualFrameTime  = 21.500ms\n"),
              std::string::npos)
        << err.text();

    RDB_SYNC_t s{};
    // Has one digit more than the printer shows, so the rounding is visible: 12.34567 becomes
    // 12.3457.
    s.systemTime = 12.34567;
    err.clear();
    RDBHandler::print(s, 0);
    EXPECT_EQ(err.text(), "mask       = 0x0\ncmdMask    = 0x0\nsystemTime = 12.3457\n");

    RDB_LIGHT_SOURCE_t l{};
    // Each array is one readable line joined by slashes. Setting single elements at different
    // positions shows that the order within the line follows the index.
    l.ext.nearFar[0] = 0.5f;
    l.ext.nearFar[1] = 100.0f;
    l.ext.frustumLRBT[0] = -1.0f;
    l.ext.intensity[2] = 2.0f;
    l.ext.atten[1] = 0.25f;
    err.clear();
    RDBHandler::print(l, true, 0);
    out = err.stop();
    EXPECT_NE(out.find("nearFar     = 0.500 / 100.000\n"
                       "frustumLRBT = -1.000 / 0.000 / 0.000 / 0.000\n"
                       "intensity   = 0.000 / 0.000 / 2.000\n"
                       "atten       = 0.000 / 0.250 / 0.000\n"),
              std::string::npos)
        << out;
}

// These records have no column layout of their own. They write one placeholder value and one title
// instead, so header and value lines still have the same number of columns.
TEST(RDBHandlerPrintTest, PackagesWithOneColumnPrintNotAvailable)
{
    RDB_SCP_t scp{};
    scp.version = 1;
    std::strcpy(scp.sender, "sim");
    StderrCapture err;
    RDBHandler::print(scp, 0, true);
    RDB_FUNCTION_t fn{};
    RDBHandler::print(fn, 0, true);
    RDB_PED_ANIMATION_t ped{};
    RDBHandler::print(ped, 0, true);
    EXPECT_EQ(err.text(), text("n/a") + text("n/a") + text("n/a"));
    err.clear();
    RDBHandler::print(scp, 0, false, true);
    RDBHandler::print(fn, 0, false, true);
    RDBHandler::print(ped, 0, false, true);
    EXPECT_EQ(err.text(), names({"scp", "function", "pedAnimation"}));
    err.clear();
    RDBHandler::print(scp, 4);
    // The readable form does show the fields. An empty receiver leaves the blank after the equals
    // sign in place.
    EXPECT_EQ(err.stop(), "    version  = 1\n    sender   = sim\n    receiver = \n    dataSize = 0\n");
}

TEST(RDBHandlerPrintTest, UnterminatedTextsArePrintedWithinTheirSize)
{
    RDB_OBJECT_CFG_t cfg{};
    // Fills the arrays to the last byte, leaving no terminator. A printer using a plain %s would
    // run on into the following members, so it has to limit the length to the size of the array.
    std::memset(cfg.name, 'N', sizeof cfg.name);
    std::memset(cfg.modelName, 'M', sizeof cfg.modelName);
    StderrCapture err;
    RDBHandler::print(cfg, 0);
    const std::string out = err.text();
    EXPECT_NE(out.find("name      = " + std::string(32, 'N') + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("modelName = " + std::string(32, 'M') + "\n"), std::string::npos) << out;
    err.clear();
    RDBHandler::print(cfg, 0, true);
    // The column width of 23 is a minimum: a name of 32 characters is written in full and makes
    // the column wider instead of being cut.
    EXPECT_NE(err.stop().find("," + std::string(32, 'N') + "," + std::string(32, 'M') + ","),
              std::string::npos);
}

// ---- elements, entries, messages ----

TEST(RDBHandlerPrintTest, ElementsWithoutPrinterGiveFalse)
{
    // Must hold at least the 56 bytes that OneEntry copies from it in the loop.
    unsigned char data[64] = {};
    // Ids without a printer, whether the name table knows them or not: 10005 has a name, 47 and 0
    // do not. They give false and write nothing, so a caller who wants a notice has to produce it.
    for (unsigned int pkgId : {1u, 2u, 10005u, 12000u, 47u, 0u}) {
        SCOPED_TRACE(pkgId);
        OneEntry one(pkgId, data, 1, 56);
        StderrCapture err;
        EXPECT_FALSE(RDBHandler::printMessageEntryElement(one.entry, one.first, 0));
        EXPECT_EQ(err.stop(), "");
    }
    // 44 bytes is the size of a wheel in its base form, which is why the entry prints until the
    // extended flag is set.
    OneEntry wheel(RDB_PKG_ID_WHEEL, data, 1, 44);
    StderrCapture err;
    EXPECT_FALSE(RDBHandler::printMessageEntryElement(nullptr, data, 0));
    EXPECT_FALSE(RDBHandler::printMessageEntryElement(wheel.entry, nullptr, 0));
    EXPECT_TRUE(RDBHandler::printMessageEntryElement(wheel.entry, wheel.first, 0));
    // The extended form needs 104 bytes. The size is checked before the record is read, and in
    // contrast to a missing printer this case does write a message.
    wheel.entry->flags = RDB_PKG_FLAG_EXTENDED; // 44 bytes cannot hold the extended form
    // Drops the output of the successful print, so the search below sees only what the failing
    // call wrote.
    err.clear();
    EXPECT_FALSE(RDBHandler::printMessageEntryElement(wheel.entry, wheel.first, 0));
    EXPECT_NE(err.stop().find("RDBHandler::printMessageEntryElement: "), std::string::npos);
}

namespace {

/// start of frame, two object states in extended form, end of frame
void buildFrame(MsgPtr& m, const RDB_OBJECT_STATE_t& a, const RDB_OBJECT_STATE_t& b)
{
    // Time 1.5 and frame 30 are given with the first package. The later calls pass zeros, and the
    // message still reports 1.5 and 30, as the CSV test expects.
    ASSERT_NE(RDBHandler::addPackage(m.msg, 1.5, 30, RDB_PKG_ID_START_OF_FRAME), nullptr);
    auto* s = static_cast<RDB_OBJECT_STATE_t*>(
        RDBHandler::addPackage(m.msg, 0, 0, RDB_PKG_ID_OBJECT_STATE, 2, true));
    ASSERT_NE(s, nullptr);
    // Both elements are filled before the next package is added, and s is not used after that
    // call.
    s[0] = a;
    s[1] = b;
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0, 0, RDB_PKG_ID_END_OF_FRAME), nullptr);
}

} // namespace

TEST(RDBHandlerPrintTest, ACsvFrameIsOneLine)
{
    // The two objects differ in id and x position, so printing one of them twice or in the wrong
    // order would be noticed.
    RDB_OBJECT_STATE_t a = sampleState(), b = sampleState();
    b.base.id = 8;
    b.base.pos.x = -1.0;
    MsgPtr m;
    buildFrame(m, a, b);
    StderrCapture err;
    // The flags after the message select, in this order, element details, binary dump, CSV values
    // and CSV titles.
    RDBHandler::printMessage(m.msg, true, false, true, false);
    // The start of frame contributes the time and frame columns, both states follow with 39
    // columns each, and a single line break closes the frame. The BEGIN and END lines are left
    // out, so the output can be used as a table row.
    EXPECT_EQ(err.stop(), num(1.5) + dec(30) + stateCsv(a, true) + stateCsv(b, true) + "\n");
}

TEST(RDBHandlerPrintTest, TheCsvHeaderOfAFrameIsOneLineFollowedByTheEndLine)
{
    MsgPtr m;
    buildFrame(m, sampleState(), sampleState());
    StderrCapture err;
    RDBHandler::printMessage(m.msg, true, false, false, true);
    // The titles repeat for each of the two objects, in the extended layout because the entry
    // carries that flag. In this mode BEGIN is suppressed but END is not, so a reader of the
    // header has to stop after the first line.
    EXPECT_EQ(err.stop(), name("simTime") + name("simFrame") + stateHeader(true) + stateHeader(true) + "\n" +
                              "RDBHandler::printMessage: ---- full info ----- END\n");
}

TEST(RDBHandlerPrintTest, AReadableDumpSeparatesElementsByEmptyLines)
{
    MsgPtr m;
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0.25, 9, RDB_PKG_ID_START_OF_FRAME), nullptr);
    auto* t = static_cast<RDB_TRIGGER_t*>(RDBHandler::addPackage(m.msg, 0, 0, RDB_PKG_ID_TRIGGER, 3));
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 3; ++i) {
        t[i].deltaT = 0.01f;
        t[i].frameNo = 100 + i;
    }
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0, 0, RDB_PKG_ID_END_OF_FRAME), nullptr);
    // The expected text of one trigger at the indentation used inside a message dump. The features
    // member is not part of it.
    auto trigger = [](int frame) { return fmt("      deltaT  = 0.010\n      frameNo = %d\n", frame); };
    StderrCapture err;
    RDBHandler::printMessage(m.msg, true);
    EXPECT_EQ(
        err.text(),
        "\nRDBHandler::printMessage: ---- full info ----- BEGIN\n"
        "  message: version = 0x011f, simTime = 0.250, simFrame = 9, headerSize = 24, dataSize = 84\n"
        "    entry: pkgId =  1 (RDB_PKG_ID_START_OF_FRAME), headersize = 16, dataSize = 0, elementSize = 0, "
        "noElements = 0, flags = 0x0\n"
        "    entry: pkgId = 25 (RDB_PKG_ID_TRIGGER), headersize = 16, dataSize = 36, elementSize = 12, "
        "noElements = 3, flags = 0x0\n" +
            trigger(100) + "\n" + trigger(101) + "\n" + trigger(102) +
            "    entry: pkgId =  2 (RDB_PKG_ID_END_OF_FRAME), headersize = 16, dataSize = 0, elementSize = "
            "0, "
            "noElements = 0, flags = 0x0\n"
            "RDBHandler::printMessage: ---- full info ----- END\n");
    err.clear();
    // Without the detail flag the dump keeps its frame of BEGIN and END but leaves out the
    // elements.
    RDBHandler::printMessage(m.msg);
    const std::string brief = err.stop();
    EXPECT_NE(brief.find("---- short info ----- BEGIN"), std::string::npos);
    EXPECT_EQ(brief.find("deltaT"), std::string::npos);
}

TEST(RDBHandlerPrintTest, EntriesBeforeTheFirstStartOfFrameGetNoFrameColumns)
{
    MsgPtr m;
    // Time and frame come from this first call, although the package is not a start of frame.
    auto* ig = static_cast<RDB_IG_FRAME_t*>(RDBHandler::addPackage(m.msg, 2.0, 5, RDB_PKG_ID_IG_FRAME));
    ASSERT_NE(ig, nullptr);
    ig->frameNo = 3;
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0, 0, RDB_PKG_ID_START_OF_FRAME), nullptr);
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0, 0, RDB_PKG_ID_END_OF_FRAME), nullptr);
    StderrCapture err;
    RDBHandler::printMessage(m.msg, true, false, true);
    // The two columns of this package come first, then the time and frame columns written by the
    // start of frame. A line from such a message therefore begins with different columns from one
    // whose first package is the start of frame.
    EXPECT_EQ(err.stop(), num(0) + dec(3) + num(2.0) + dec(5) + "\n");
}

TEST(RDBHandlerPrintTest, MessagesWithoutDataAndWithoutMessage)
{
    StderrCapture err;
    RDBHandler::printMessage(nullptr);
    EXPECT_EQ(err.text(), "RDBHandler::printMessage: no message available\n");
    // A bare header serves as the whole message. That works because dataSize is zero and nothing
    // behind the header may then be read.
    RDB_MSG_HDR_t empty{};
    empty.magicNo = RDB_MAGIC_NO;
    empty.version = RDB_VERSION;
    empty.headerSize = 24;
    empty.frameNo = 4;
    err.clear();
    // Details and the binary dump are both requested, yet the output stops after the message line:
    // with no data there are no entries, no dump and no END line.
    RDBHandler::printMessage(reinterpret_cast<RDB_MSG_t*>(&empty), true, true);
    EXPECT_EQ(err.stop(),
              "\nRDBHandler::printMessage: ---- full info ----- BEGIN\n"
              "  message: version = 0x011f, simTime = 0.000, simFrame = 4, headerSize = 24, dataSize = 0\n");
}

TEST(RDBHandlerPrintTest, TheBinaryDumpShowsEveryByteSixteenPerLine)
{
    MsgPtr m;
    // The frame number has two different non-zero bytes, so the dump shows their order in memory:
    // "02 01". The expected text holds for a little-endian machine.
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 0x0102, RDB_PKG_ID_START_OF_FRAME), nullptr);
    StderrCapture err;
    RDBHandler::printMessage(m.msg, false, true, true);
    // CSV mode: the frame columns of the start of frame, no BEGIN or END line
    EXPECT_EQ(err.stop(), num(0.0) + dec(0x0102) +
                              "RDBHandler::printMessage: ---- binary dump ----- \n"
                              "80 8b 1f 01 18 00 00 00 10 00 00 00 02 01 00 00 \n"
                              "00 00 00 00 00 00 00 00 10 00 00 00 00 00 00 00 \n"
                              "00 00 00 00 01 00 00 00 \n");
}

TEST(RDBHandlerPrintTest, PackageSizesListTheFirst31PackagesWithTheirExtendedSizes)
{
    StderrCapture err;
    RDBHandler::printPackageSizes();
    const std::string out = err.stop();
    // rfind with position 0 can match only at the very start, so this asks whether the output
    // begins with the title.
    EXPECT_EQ(out.rfind("RDBHandler::printPackageSizes: sizes of all known packages\n", 0), 0u);
    size_t lines = 0;
    for (char c : out)
        lines += c == '\n';
    // One title line plus one line for each of the 31 packages.
    EXPECT_EQ(lines, 32u);
    // The second number, in parentheses, is the size of the extended form and appears just for
    // packages that have one: a wheel grows from 44 to 104 bytes, an object state from 112 to 208.
    // A change to one of these record layouts shows up here.
    for (const std::string& line : {fmt("%40s, size = %4d\n", "RDB_PKG_ID_START_OF_FRAME", 0),
                                    fmt("%40s, size = %4d\n", "RDB_PKG_ID_END_OF_FRAME", 0),
                                    fmt("%40s, size = %4d ( %4d )\n", "RDB_PKG_ID_WHEEL", 44, 104),
                                    fmt("%40s, size = %4d ( %4d )\n", "RDB_PKG_ID_OBJECT_STATE", 112, 208),
                                    fmt("%40s, size = %4d\n", "RDB_PKG_ID_OBJECT_CFG", 1104),
                                    fmt("%40s, size = %4d\n", "RDB_PKG_ID_TONE_MAPPING", 28)})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    // Package 32 has a name but lies just behind the end of the list.
    EXPECT_EQ(out.find("RDB_PKG_ROAD_QUERY"), std::string::npos);
}
