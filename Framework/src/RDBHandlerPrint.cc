// Name tables and text dump of the RDB handler.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "RDBHandler.hh"
#include "RdbFieldTables.hh"
#include "RdbTables.hh"

namespace Framework {

using rdb::Mode;
using rdb::Rec;

namespace {

// The position in the table is the numeric value, since nameOf() and valueOf() both index by it. A
// name inserted anywhere but at the end renumbers everything behind it: RDB_COORD_TYPE_GEO is 9
// only because nine names stand before it.
const char* const kCoordTypes[] = {
    "RDB_COORD_TYPE_INERTIAL", "RDB_COORD_TYPE_RESERVED_1", "RDB_COORD_TYPE_PLAYER",
    "RDB_COORD_TYPE_SENSOR",   "RDB_COORD_TYPE_USK",        "RDB_COORD_TYPE_USER",
    "RDB_COORD_TYPE_WINDOW",   "RDB_COORD_TYPE_TEXTURE",    "RDB_COORD_TYPE_RELATIVE_START",
    "RDB_COORD_TYPE_GEO",
};

// Seven names, values 0 to 6; a category of 7 already prints as "unknown".
const char* const kObjectCategories[] = {
    "RDB_OBJECT_CATEGORY_NONE",      "RDB_OBJECT_CATEGORY_PLAYER",      "RDB_OBJECT_CATEGORY_SENSOR",
    "RDB_OBJECT_CATEGORY_CAMERA",    "RDB_OBJECT_CATEGORY_LIGHT_POINT", "RDB_OBJECT_CATEGORY_COMMON",
    "RDB_OBJECT_CATEGORY_OPENDRIVE",
};

// Indexed by value like the tables above, so RDB_OBJECT_PLAYER_SEMI_TRAILER is 30. The last four
// names carry no TYPE_ part, and valueOf() compares whole strings, so a lookup must use exactly
// this spelling.
const char* const kObjectTypes[] = {
    "RDB_OBJECT_TYPE_PLAYER_NONE",
    "RDB_OBJECT_TYPE_PLAYER_CAR",
    "RDB_OBJECT_TYPE_PLAYER_TRUCK",
    "RDB_OBJECT_TYPE_PLAYER_VAN",
    "RDB_OBJECT_TYPE_PLAYER_BIKE",
    "RDB_OBJECT_TYPE_PLAYER_PEDESTRIAN",
    "RDB_OBJECT_TYPE_PLAYER_PED_GROUP",
    "RDB_OBJECT_TYPE_POLE",
    "RDB_OBJECT_TYPE_TREE",
    "RDB_OBJECT_TYPE_BARRIER",
    "RDB_OBJECT_TYPE_OPT1",
    "RDB_OBJECT_TYPE_OPT2",
    "RDB_OBJECT_TYPE_OPT3",
    "RDB_OBJECT_TYPE_PLAYER_MOTORBIKE",
    "RDB_OBJECT_TYPE_PLAYER_BUS",
    "RDB_OBJECT_TYPE_STREET_LAMP",
    "RDB_OBJECT_TYPE_TRAFFIC_SIGN",
    "RDB_OBJECT_TYPE_HEADLIGHT",
    "RDB_OBJECT_TYPE_PLAYER_TRAILER",
    "RDB_OBJECT_TYPE_BUILDING",
    "RDB_OBJECT_TYPE_PARKING_SPACE",
    "RDB_OBJECT_TYPE_ROAD_WORKS",
    "RDB_OBJECT_TYPE_ROAD_MISC",
    "RDB_OBJECT_TYPE_TUNNEL",
    "RDB_OBJECT_TYPE_LEGACY",
    "RDB_OBJECT_TYPE_VEGETATION",
    "RDB_OBJECT_TYPE_MISC_MOTORWAY",
    "RDB_OBJECT_TYPE_MISC_TOWN",
    "RDB_OBJECT_TYPE_PATCH",
    "RDB_OBJECT_TYPE_OTHER",
    "RDB_OBJECT_PLAYER_SEMI_TRAILER",
    "RDB_OBJECT_PLAYER_RAILCAR",
    "RDB_OBJECT_PLAYER_RAILCAR_SEMI_HEAD",
    "RDB_OBJECT_PLAYER_RAILCAR_SEMI_BACK",
};

// N is deduced from the array itself, so the bound follows when a table grows.
template <size_t N> std::string nameOf(const char* const (&table)[N], unsigned int value)
{
    return value < N ? table[value] : "unknown";
}

// Exact, case-sensitive search. A name that is not in the table gives 0, the same result as the
// table's first name, so a caller cannot tell the two apart.
template <size_t N> unsigned int valueOf(const char* const (&table)[N], const std::string& name)
{
    for (size_t i = 0; i < N; ++i)
        if (name == table[i])
            return unsigned(i);
    return 0;
}

// The header request wins when both flags are set; printMessage() tests them in the same order for
// the frame columns.
Mode modeOf(bool csv, bool csvHeader)
{
    return csvHeader ? Mode::Header : csv ? Mode::Csv : Mode::Readable;
}

// Prints a record handed over by reference: the variable data it announces is taken to
// follow it in memory.
template <class R>
void printRef(Rec rec, const R& info, bool ext, unsigned char ident, bool csv, bool csvHeader)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&info);
    // The length comes from the record's own fields, because a bare reference carries no element
    // size. A caller asking for the extended form must therefore really have the extended record
    // behind the reference.
    const uint64_t avail = rdb::recordSize(rec, ext) + rdb::announcedTrailing(rec, p, ext);
    rdb::printRecord(rec, p, avail, ext, ident, modeOf(csv, csvHeader));
}

} // namespace

// ---- name tables ----

std::string RDBHandler::pkgId2string(unsigned int id)
{
    const rdb::PackageInfo* info = rdb::findPackage(id);
    return info ? info->name : "unknown";
}

std::string RDBHandler::objectType2string(unsigned int type)
{
    return nameOf(kObjectTypes, type);
}

std::string RDBHandler::objectCategory2string(unsigned int category)
{
    return nameOf(kObjectCategories, category);
}

std::string RDBHandler::coordType2string(unsigned int type)
{
    return nameOf(kCoordTypes, type);
}

unsigned int RDBHandler::objectString2type(const std::string& name)
{
    return valueOf(kObjectTypes, name);
}

unsigned int RDBHandler::objectString2category(const std::string& name)
{
    return valueOf(kObjectCategories, name);
}

// The buffer is shared by every call: a returned string holds only until the next call, so two
// widths cannot be used in one expression. The largest width is 254, with the terminator at index
// 254; larger values leave the buffer as it was.
const char* RDBHandler::getIdentString(unsigned int n)
{
    static char sIdent[256] = {0};
    if (n < 255) {
        std::memset(sIdent, ' ', n);
        sIdent[n] = '\0';
    }
    return sIdent;
}

// ---- messages and entries ----

void RDBHandler::printMessage(RDB_MSG_t* msg, bool details, bool binDump, bool csv, bool csvHeader)
{
    if (!msg) {
        fprintf(stderr, "RDBHandler::printMessage: no message available\n");
        return;
    }
    unsigned char* bytes = reinterpret_cast<unsigned char*>(msg);
    // The header is read through a copy, so the message may start at any byte address.
    RDB_MSG_HDR_t hdr;
    std::memcpy(&hdr, bytes, sizeof hdr);
    const char* info = details ? "full info" : "short info";
    if (!csv && !csvHeader) {
        fprintf(stderr, "\nRDBHandler::printMessage: ---- %s ----- BEGIN\n", info);
        fprintf(
            stderr,
            "  message: version = 0x%04x, simTime = %.3f, simFrame = %d, headerSize = %d, dataSize = %d\n",
            unsigned(hdr.version), hdr.simTime, int(hdr.frameNo), int(hdr.headerSize), int(hdr.dataSize));
    }
    // A message without data ends here, after its header line but without the END line or a binary
    // dump.
    if (hdr.dataSize == 0 || !rdb::readMsgHeader(bytes, hdr, "printMessage"))
        return;

    rdb::forEachEntry(bytes, hdr, "printMessage", [&](unsigned char* e, const RDB_MSG_ENTRY_HDR_t& h) {
        // In both CSV forms the start-of-frame entry opens the row with time and frame number, and
        // printMessageEntry() ends the row at the end-of-frame entry. The title width of 23
        // matches "%+.16e": sign, digit, point, 16 digits and a four-character exponent such as
        // e+00.
        if (h.pkgId == RDB_PKG_ID_START_OF_FRAME) {
            if (csvHeader)
                fprintf(stderr, "%23s,%23s,", "simTime", "simFrame");
            else if (csv)
                fprintf(stderr, "%+.16e,%23d,", hdr.simTime, int(hdr.frameNo));
        }
        printMessageEntry(reinterpret_cast<RDB_MSG_ENTRY_HDR_t*>(e), details, csv, csvHeader);
        return true;
    });

    if (binDump) {
        fprintf(stderr, "RDBHandler::printMessage: ---- binary dump ----- \n");
        // Summed in 64 bits so that two large 32-bit sizes cannot wrap to a short dump.
        const uint64_t total = uint64_t(hdr.headerSize) + hdr.dataSize;
        for (uint64_t i = 0; i < total; ++i) {
            fprintf(stderr, "%02x ", unsigned(bytes[i]));
            // Breaks the line after bytes 16, 32 and so on, counted from 1.
            if ((i + 1) % 16 == 0)
                fputc('\n', stderr);
        }
        fputc('\n', stderr);
    }
    if (!csv)
        fprintf(stderr, "RDBHandler::printMessage: ---- %s ----- END\n", info);
}

void RDBHandler::printMessageEntry(RDB_MSG_ENTRY_HDR_t* entryHdr, bool details, bool csv, bool csvHeader)
{
    if (!entryHdr)
        return;
    RDB_MSG_ENTRY_HDR_t h;
    std::memcpy(&h, entryHdr, sizeof h);
    // An element size of 0 gives no elements instead of a division by zero. A partial element at
    // the end is dropped: 100 bytes of data with 48-byte elements give 2.
    const unsigned int n = h.elementSize ? h.dataSize / h.elementSize : 0;
    const bool readable = !csv && !csvHeader;
    if (readable)
        fprintf(stderr,
                "    entry: pkgId = %2d (%s), headersize = %d, dataSize = %d, elementSize = %d, "
                "noElements = %d, flags = 0x%x\n",
                int(h.pkgId), pkgId2string(h.pkgId).c_str(), int(h.headerSize), int(h.dataSize),
                int(h.elementSize), int(n), unsigned(h.flags));
    else if (h.pkgId == RDB_PKG_ID_END_OF_FRAME)
        fputc('\n', stderr);
    if (!details)
        return;
    // Elements start where the entry's own header size says, not at sizeof of the header struct.
    unsigned char* elements = reinterpret_cast<unsigned char*>(entryHdr) + h.headerSize;
    for (unsigned int i = 0; i < n; ++i) {
        const bool printed =
            printMessageEntryElement(entryHdr, elements + uint64_t(i) * h.elementSize, 6, csv, csvHeader);
        // Separates printed elements with an empty line, with none after the last one or after an
        // element that printed nothing.
        if (printed && readable && i + 1 < n)
            fputc('\n', stderr);
    }
}

bool RDBHandler::printMessageEntryElement(RDB_MSG_ENTRY_HDR_t* entryHdr, void* data, unsigned char ident,
                                          bool csv, bool csvHeader)
{
    if (!entryHdr || !data)
        return false;
    RDB_MSG_ENTRY_HDR_t h;
    std::memcpy(&h, entryHdr, sizeof h);
    const rdb::PackageInfo* info = rdb::findPackage(h.pkgId);
    if (!info || info->rec == Rec::None)
        return false;
    // The extended flag counts only for records that have an extended form; on others it is
    // ignored, so the base size applies.
    const bool ext = rdb::isExtendable(info->rec) && (h.flags & RDB_PKG_FLAG_EXTENDED) != 0;
    const uint32_t need = rdb::recordSize(info->rec, ext);
    // Only a too small element is refused. A larger one is accepted, and its full size goes to
    // printRecord() as the bytes available.
    if (h.elementSize < need) {
        fprintf(stderr,
                "RDBHandler::printMessageEntryElement: elementSize <%u> of pkgId <%d> below its record size "
                "<%u>\n",
                h.elementSize, int(h.pkgId), need);
        return false;
    }
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const Mode mode = modeOf(csv, csvHeader);
    // An occlusion matrix shows its image fields in the readable form whatever the
    // mode asked for; the matrix behind them appears in the readable form only.
    const bool occlusion = h.pkgId == RDB_PKG_ID_OCCLUSION_MATRIX;
    rdb::printRecord(info->rec, p, h.elementSize, ext, ident, occlusion ? Mode::Readable : mode);
    // The rows are printed only for a depth of 32, which is why a row takes width * 4 bytes below.
    if (occlusion && mode == Mode::Readable && rdb::load<uint8_t>(p + 8) == 32) {
        // only the complete rows that lie within the element
        const unsigned int width = rdb::load<uint16_t>(p + 4);
        unsigned int height = rdb::load<uint16_t>(p + 6);
        // Guards the division. With width 4 a row takes 16 bytes, so 100 bytes behind the record
        // hold 6 complete rows, and an announced height of 10 is cut to 6.
        if (width > 0) {
            const uint64_t rows = (h.elementSize - need) / (uint64_t(width) * 4);
            if (rows < height)
                height = unsigned(rows);
        }
        rdb::printMatrixRows(p + need, width, height);
    }
    return true;
}

// ---- element printers ----

// One printer per record, each handing the record to printRef(); the extendable records
// take the form to print as an argument.
#define RDB_PRINTER(RECORD, REC)                                                                             \
    void RDBHandler::print(const RECORD& i, unsigned char n, bool c, bool h)                                 \
    {                                                                                                        \
        printRef(Rec::REC, i, false, n, c, h);                                                               \
    }
#define RDB_PRINTER_EXT(RECORD, REC)                                                                         \
    void RDBHandler::print(const RECORD& i, bool x, unsigned char n, bool c, bool h)                         \
    {                                                                                                        \
        printRef(Rec::REC, i, x, n, c, h);                                                                   \
    }

// Expands to one print() definition per listed record, the first macro serving the fixed records
// and the second the extendable ones.
RDB_HANDLED_RECORDS(RDB_PRINTER, RDB_PRINTER_EXT)

#undef RDB_PRINTER
#undef RDB_PRINTER_EXT

// ---- tables and matrices ----

void RDBHandler::printPackageSizes()
{
    fprintf(stderr, "RDBHandler::printPackageSizes: sizes of all known packages\n");
    for (unsigned int id = 1; id <= 31; ++id) {
        const unsigned int base = pkgId2size(id, false);
        const unsigned int ext = pkgId2size(id, true);
        fprintf(stderr, "%40s, size = %4d", pkgId2string(id).c_str(), int(base));
        // The extended size appears in brackets only where it differs from the base size.
        if (ext != base)
            fprintf(stderr, " ( %4d )", int(ext));
        fputc('\n', stderr);
    }
}

void RDBHandler::printMatrix(const int* data, unsigned int width, unsigned int height, bool csv,
                             bool csvHeader)
{
    // A matrix has no CSV form, so either CSV flag suppresses it, as do zero rows or a null
    // pointer.
    if (csv || csvHeader || height == 0 || !data)
        return;
    // The row printer takes raw bytes, as it also serves matrices inside messages; the caller's
    // array must hold width * height values.
    rdb::printMatrixRows(reinterpret_cast<const unsigned char*>(data), width, height);
}

} // namespace Framework
