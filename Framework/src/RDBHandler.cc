#include "RDBHandler.hh"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "RdbTables.hh"

namespace Framework {

using rdb::Rec;

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFull;
constexpr uint32_t kEntryHdrSize = sizeof(RDB_MSG_ENTRY_HDR_t);

// Element records are packed to at most 4 bytes; elements at other addresses are
// handed to the handlers as aligned copies.
constexpr uintptr_t kRecordAlign = 4;

bool aligned(const void* p)
{
    return reinterpret_cast<uintptr_t>(p) % kRecordAlign == 0;
}

unsigned char* bytesOf(void* p)
{
    return static_cast<unsigned char*>(p);
}

// Copies the header of a message whose entries are to be walked. False without a line
// when the message has no data; false with a line naming `who` when its header is
// below 24 bytes.
bool readHeaderWithData(const unsigned char* msg, RDB_MSG_HDR_t& hdr, const char* who)
{
    std::memcpy(&hdr, msg, sizeof hdr);
    return hdr.dataSize != 0 && rdb::readMsgHeader(msg, hdr, who);
}

} // namespace

RDBHandler::RDBHandler() : mMsg(nullptr), mShmHdr(nullptr) {}

RDBHandler::~RDBHandler()
{
    std::free(mMsg);
}

// ---- composing ----

void* RDBHandler::addPackage(RDB_MSG_t*& msg, double simTime, unsigned int simFrame, unsigned int pkgId,
                             unsigned int noElements, bool extended, unsigned long trailingSize,
                             bool isCustom)
{
    if (noElements == 0)
        return nullptr;

    const uint64_t recSize = isCustom ? 0 : pkgId2size(pkgId, extended);
    if (trailingSize > kMax32 || recSize + trailingSize > kMax32 ||
        (recSize + trailingSize) * noElements > kMax32) {
        fprintf(stderr,
                "RDBHandler::addPackage: <%u> elements of <%llu> bytes pass the 32-bit message size, "
                "package <%u> not added\n",
                noElements, static_cast<unsigned long long>(recSize + trailingSize), pkgId);
        return nullptr;
    }
    const uint32_t elementSize = uint32_t(recSize + trailingSize);
    const uint64_t dataSize = uint64_t(elementSize) * noElements;

    unsigned char* bytes = reinterpret_cast<unsigned char*>(msg);
    RDB_MSG_HDR_t hdr{};
    hdr.headerSize = sizeof(RDB_MSG_HDR_t);
    unsigned char* last = nullptr;
    RDB_MSG_ENTRY_HDR_t lastHdr{};
    if (bytes) {
        if (!rdb::readMsgHeader(bytes, hdr, "addPackage"))
            return nullptr;
        const bool complete =
            rdb::forEachEntry(bytes, hdr, "addPackage", [&](unsigned char* e, const RDB_MSG_ENTRY_HDR_t& h) {
                last = e;
                lastHdr = h;
                return true;
            });
        if (!complete) {
            fprintf(stderr,
                    "RDBHandler::addPackage: entries do not fill the message's dataSize <%u>, "
                    "package <%u> not added\n",
                    hdr.dataSize, pkgId);
            return nullptr;
        }
    }
    // Merging appends behind the last entry, so its elements must start right behind a
    // 16-byte header.
    const bool merge = last && lastHdr.pkgId == pkgId && lastHdr.elementSize == elementSize &&
                       lastHdr.headerSize == kEntryHdrSize;
    const uint64_t growth = dataSize + (merge ? 0 : kEntryHdrSize);
    const uint64_t oldTotal = uint64_t(hdr.headerSize) + (bytes ? hdr.dataSize : 0);
    const uint64_t newDataSize = (bytes ? hdr.dataSize : 0) + growth;
    if (uint64_t(hdr.headerSize) + newDataSize > kMax32) {
        fprintf(
            stderr,
            "RDBHandler::addPackage: message would pass the 32-bit message size, package <%u> not added\n",
            pkgId);
        return nullptr;
    }

    const ptrdiff_t lastOffset = last ? last - bytes : 0;
    void* grown = std::realloc(msg, size_t(oldTotal + growth));
    if (!grown) {
        fprintf(stderr, "RDBHandler::RDBaddPackage: out of memory.\n");
        return nullptr;
    }
    const bool isNew = (msg == nullptr);
    msg = static_cast<RDB_MSG_t*>(grown);
    bytes = bytesOf(grown);

    if (isNew) {
        hdr.magicNo = RDB_MAGIC_NO;
        hdr.version = RDB_VERSION;
        hdr.headerSize = sizeof(RDB_MSG_HDR_t);
        hdr.frameNo = simFrame;
        hdr.simTime = simTime;
    }
    hdr.dataSize = uint32_t(newDataSize);
    std::memcpy(bytes, &hdr, sizeof hdr);

    // A merge rewrites the last entry's header with the grown size; otherwise a new
    // header goes behind the old data. The new elements follow the old data either way.
    RDB_MSG_ENTRY_HDR_t entry;
    entry.headerSize = kEntryHdrSize;
    entry.dataSize = uint32_t((merge ? lastHdr.dataSize : 0) + dataSize);
    entry.elementSize = elementSize;
    entry.pkgId = uint16_t(pkgId);
    entry.flags = extended ? RDB_PKG_FLAG_EXTENDED : RDB_PKG_FLAG_NONE;
    std::memcpy(bytes + (merge ? uint64_t(lastOffset) : oldTotal), &entry, sizeof entry);
    unsigned char* first = bytes + oldTotal + (merge ? 0 : kEntryHdrSize);
    std::memset(first, 0, size_t(dataSize));
    return first;
}

void* RDBHandler::addCustomPackage(RDB_MSG_t*& msg, double simTime, unsigned int simFrame, unsigned int pkgId,
                                   unsigned int noElements, unsigned long elementSize)
{
    return addPackage(msg, simTime, simFrame, pkgId, noElements, false, elementSize, true);
}

// ---- finding ----

RDB_MSG_ENTRY_HDR_t* RDBHandler::getEntryHdr(RDB_MSG_t* msg, unsigned int pkgId, bool extended)
{
    if (!msg)
        return nullptr;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(msg);
    RDB_MSG_HDR_t hdr;
    if (!readHeaderWithData(bytes, hdr, "getEntryHdr"))
        return nullptr;
    unsigned char* found = nullptr;
    rdb::forEachEntry(bytes, hdr, "getEntryHdr", [&](unsigned char* e, const RDB_MSG_ENTRY_HDR_t& h) {
        if (h.pkgId == pkgId && ((h.flags & RDB_PKG_FLAG_EXTENDED) != 0) == extended) {
            found = e;
            return false;
        }
        return true;
    });
    return reinterpret_cast<RDB_MSG_ENTRY_HDR_t*>(found);
}

void* RDBHandler::getFirstEntry(RDB_MSG_t* msg, unsigned int pkgId, unsigned int& noElements, bool extended)
{
    noElements = 0;
    RDB_MSG_ENTRY_HDR_t* entry = getEntryHdr(msg, pkgId, extended);
    if (!entry)
        return nullptr;
    RDB_MSG_ENTRY_HDR_t h;
    std::memcpy(&h, entry, sizeof h);
    noElements = h.elementSize ? h.dataSize / h.elementSize : 0;
    if (noElements == 0 && pkgId != RDB_PKG_ID_START_OF_FRAME && pkgId != RDB_PKG_ID_END_OF_FRAME)
        return nullptr;
    return reinterpret_cast<unsigned char*>(entry) + h.headerSize;
}

bool RDBHandler::retrievePrimaryId(const unsigned short& pkgId, const void* data, unsigned int& id)
{
    const rdb::PackageInfo* info = rdb::findPackage(pkgId);
    if (!data || !info || info->primaryWidth == 0)
        return false;
    const unsigned char* p = static_cast<const unsigned char*>(data) + info->primaryOffset;
    id = info->primaryWidth == 2 ? rdb::load<uint16_t>(p) : rdb::load<uint32_t>(p);
    return true;
}

unsigned int RDBHandler::pkgId2size(unsigned int pkgId, bool extended)
{
    const rdb::PackageInfo* info = rdb::findPackage(pkgId);
    if (!info)
        return 0;
    return extended ? info->extSize : info->baseSize;
}

// ---- the own message ----

void RDBHandler::initMsg()
{
    std::free(mMsg);
    mMsg = nullptr;
}

void* RDBHandler::addPackage(double simTime, unsigned int simFrame, unsigned int pkgId,
                             unsigned int noElements, bool extended, unsigned long trailingSize,
                             bool isCustom)
{
    return addPackage(mMsg, simTime, simFrame, pkgId, noElements, extended, trailingSize, isCustom);
}

void* RDBHandler::addCustomPackage(double simTime, unsigned int simFrame, unsigned int pkgId,
                                   unsigned int noElements, unsigned long elementSize)
{
    return addCustomPackage(mMsg, simTime, simFrame, pkgId, noElements, elementSize);
}

RDB_MSG_t* RDBHandler::getMsg()
{
    return mMsg;
}

RDB_MSG_HDR_t* RDBHandler::getMsgHdr()
{
    return reinterpret_cast<RDB_MSG_HDR_t*>(mMsg);
}

unsigned int RDBHandler::getMsgTotalSize()
{
    if (!mMsg)
        return 0;
    return mMsg->hdr.headerSize + mMsg->hdr.dataSize;
}

void* RDBHandler::getFirstEntry(unsigned int pkgId, unsigned int& noElements, bool extended)
{
    return getFirstEntry(mMsg, pkgId, noElements, extended);
}

RDB_MSG_ENTRY_HDR_t* RDBHandler::getEntryHdr(unsigned int pkgId, bool extended)
{
    return getEntryHdr(mMsg, pkgId, extended);
}

// ---- parsing ----

void RDBHandler::parseMessage(RDB_MSG_t* msg)
{
    if (!msg)
        return;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(msg);
    RDB_MSG_HDR_t hdr;
    if (!readHeaderWithData(bytes, hdr, "parseMessage"))
        return;
    // aligned copies: the header's double may be misaligned in a shared-memory buffer
    const double simTime = hdr.simTime;
    const unsigned int simFrame = hdr.frameNo;
    std::vector<uint64_t> copy;
    rdb::forEachEntry(bytes, hdr, "parseMessage", [&](unsigned char* e, const RDB_MSG_ENTRY_HDR_t& h) {
        unsigned char* entry = e;
        if (!aligned(e)) {
            const size_t size = size_t(h.headerSize) + h.dataSize;
            copy.assign((size + 7) / 8, 0);
            std::memcpy(copy.data(), e, size);
            entry = reinterpret_cast<unsigned char*>(copy.data());
        }
        parseMessageEntry(reinterpret_cast<RDB_MSG_ENTRY_HDR_t*>(entry), simTime, simFrame);
        return true;
    });
}

namespace {

template <class R>
void call(RDBHandler& h, unsigned char* e, const double& t, const unsigned int& f, const unsigned short& id,
          const unsigned short& fl, const unsigned int& i, const unsigned int& n)
{
    h.parseEntry(reinterpret_cast<R*>(e), t, f, id, fl, i, n);
}

// Hands one element to the parseEntry overload of its record. No package carries a
// lone geometry or point, so those two cases are not reached.
void dispatch(RDBHandler& h, Rec rec, unsigned char* e, const double& t, const unsigned int& f,
              const unsigned short& id, const unsigned short& fl, const unsigned int& i,
              const unsigned int& n)
{
#define RDB_DISPATCH(RECORD, REC)                                                                            \
    case Rec::REC:                                                                                           \
        return call<RECORD>(h, e, t, f, id, fl, i, n);
    switch (rec) {
        RDB_HANDLED_RECORDS(RDB_DISPATCH, RDB_DISPATCH)
    default:
        return;
    }
#undef RDB_DISPATCH
}

} // namespace

void RDBHandler::parseMessageEntry(RDB_MSG_ENTRY_HDR_t* entryHdr, const double& simTime,
                                   const unsigned int& simFrame)
{
    if (!entryHdr)
        return;
    RDB_MSG_ENTRY_HDR_t h;
    std::memcpy(&h, entryHdr, sizeof h);
    // aligned copies of the entry header's fields, handed on by reference
    const unsigned short pkgId = h.pkgId;
    const unsigned short flags = h.flags;
    const unsigned int n = h.elementSize ? h.dataSize / h.elementSize : 0;

    if (n == 0) {
        if (pkgId == RDB_PKG_ID_START_OF_FRAME)
            parseStartOfFrame(simTime, simFrame);
        else if (pkgId == RDB_PKG_ID_END_OF_FRAME)
            parseEndOfFrame(simTime, simFrame);
        return;
    }
    if (pkgId == RDB_PKG_ID_START_OF_FRAME || pkgId == RDB_PKG_ID_END_OF_FRAME) {
        for (unsigned int i = 0; i < n; ++i) {
            if (pkgId == RDB_PKG_ID_START_OF_FRAME)
                parseStartOfFrame(simTime, simFrame);
            else
                parseEndOfFrame(simTime, simFrame);
        }
        return;
    }
    const rdb::PackageInfo* info = rdb::findPackage(pkgId);
    if (!info || info->rec == Rec::None) {
        for (unsigned int i = 0; i < n; ++i)
            fprintf(stderr, "RDBHandler::parseMessageEntry: unhandled pkgId = %d\n", pkgId);
        return;
    }
    const Rec rec = info->rec;
    const bool ext = (flags & RDB_PKG_FLAG_EXTENDED) != 0;
    const uint32_t need = rdb::recordSize(rec, ext);
    if (h.elementSize < need) {
        fprintf(stderr,
                "RDBHandler::parseMessageEntry: elementSize <%u> of pkgId <%d> below its record size <%u>, "
                "entry skipped\n",
                h.elementSize, pkgId, need);
        return;
    }

    unsigned char* elements = reinterpret_cast<unsigned char*>(entryHdr) + h.headerSize;
    const uint64_t room = h.elementSize - need; // variable data the element can hold
    const bool trailing = rdb::hasTrailing(rec, ext);
    std::vector<uint64_t> copy;
    bool limitReported = false;
    for (unsigned int i = 0; i < n; ++i) {
        unsigned char* elem = elements + uint64_t(i) * h.elementSize;
        const bool overClaimed = trailing && rdb::announcedTrailing(rec, elem, ext) > room;
        if (!aligned(elem) || overClaimed) {
            copy.assign((size_t(h.elementSize) + 7) / 8, 0);
            std::memcpy(copy.data(), elem, h.elementSize);
            elem = reinterpret_cast<unsigned char*>(copy.data());
            if (overClaimed) {
                rdb::limitTrailing(rec, elem, ext, room);
                if (!limitReported)
                    fprintf(stderr,
                            "RDBHandler::parseMessageEntry: variable data of pkgId <%d> claims more than its "
                            "element of <%u> bytes holds, counts limited\n",
                            pkgId, h.elementSize);
                limitReported = true;
            }
        }
        dispatch(*this, rec, elem, simTime, simFrame, pkgId, flags, i, n);
    }
}

void RDBHandler::parseMessageEntryInfo(const double& simTime, const unsigned int& simFrame,
                                       const unsigned short& pkgId, const unsigned short& flags,
                                       const unsigned int& elemId, const unsigned int& totalElem)
{
    fprintf(stderr,
            "RDBHandler::parseMessageEntryInfo: simTime = %.3f, simFrame = %d, pkgId = %d, flags = 0x%x, "
            "elemId = %d, totalElem = %d\n",
            simTime, int(simFrame), int(pkgId), unsigned(flags), int(elemId), int(totalElem));
}

void RDBHandler::parseStartOfFrame(const double& simTime, const unsigned int& simFrame)
{
    fprintf(stderr, "RDBHandler::parseStartOfFrame: simTime = %.3f, simFrame = %d\n", simTime, int(simFrame));
}

void RDBHandler::parseEndOfFrame(const double& simTime, const unsigned int& simFrame)
{
    fprintf(stderr, "RDBHandler::parseEndOfFrame: simTime = %.3f, simFrame = %d\n", simTime, int(simFrame));
}

// Base element handlers: report the element, then print it readably. The extendable
// records print without indentation and with their extended part when the entry's flags
// say so; all others with an indentation of 4.
#define RDB_BASE_HANDLER(RECORD, ...)                                                                        \
    void RDBHandler::parseEntry(RECORD* data, const double& simTime, const unsigned int& simFrame,           \
                                const unsigned short& pkgId, const unsigned short& flags,                    \
                                const unsigned int& elemId, const unsigned int& totalElem)                   \
    {                                                                                                        \
        parseMessageEntryInfo(simTime, simFrame, pkgId, flags, elemId, totalElem);                           \
        if (data)                                                                                            \
            print(*data, __VA_ARGS__);                                                                       \
    }
#define RDB_PLAIN_HANDLER(RECORD, REC) RDB_BASE_HANDLER(RECORD, 4)
#define RDB_EXT_HANDLER(RECORD, REC) RDB_BASE_HANDLER(RECORD, (flags & RDB_PKG_FLAG_EXTENDED) != 0, 0)

RDB_HANDLED_RECORDS(RDB_PLAIN_HANDLER, RDB_EXT_HANDLER)

#undef RDB_EXT_HANDLER
#undef RDB_PLAIN_HANDLER
#undef RDB_BASE_HANDLER

} // namespace Framework
