#include "RDBHandler.hh"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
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

// ---- composing ----

namespace {

/// Where and how one addition goes into a message.
struct Plan
{
    RDB_MSG_HDR_t hdr;    ///< the message header (a new one when there is no message)
    uint32_t elementSize; ///< of the added elements
    uint64_t dataSize;    ///< bytes of the added elements
    bool merge;           ///< appended to the last entry
    uint64_t lastOffset;  ///< of the last entry (when there is one)
    uint64_t oldTotal;    ///< message bytes before the addition
    uint64_t newTotal;    ///< message bytes after it
    uint32_t newDataSize; ///< the header's dataSize after it
};

/// Plans adding `noElements` elements to the message at `bytes` (null: a new message).
/// `knownLast` is the offset of the last entry when the caller knows it (the handler's
/// own message); 0 walks the entries. False, with a line where the cause is not plain,
/// when nothing may be added.
bool planPackage(const unsigned char* bytes, uint64_t knownLast, unsigned int pkgId, unsigned int noElements,
                 bool extended, unsigned long trailingSize, bool isCustom, Plan& plan)
{
    if (noElements == 0)
        return false;

    const uint64_t recSize = isCustom ? 0 : RDBHandler::pkgId2size(pkgId, extended);
    if (trailingSize > kMax32 || recSize + trailingSize > kMax32 ||
        (recSize + trailingSize) * noElements > kMax32) {
        fprintf(stderr,
                "RDBHandler::addPackage: <%u> elements of <%llu> bytes pass the 32-bit message size, "
                "package <%u> not added\n",
                noElements, static_cast<unsigned long long>(recSize + trailingSize), pkgId);
        return false;
    }
    plan.elementSize = uint32_t(recSize + trailingSize);
    plan.dataSize = uint64_t(plan.elementSize) * noElements;

    RDB_MSG_HDR_t& hdr = plan.hdr;
    hdr = RDB_MSG_HDR_t{};
    hdr.headerSize = sizeof(RDB_MSG_HDR_t);
    bool haveLast = false;
    RDB_MSG_ENTRY_HDR_t lastHdr{};
    plan.lastOffset = 0;
    if (bytes) {
        if (!rdb::readMsgHeader(bytes, hdr, "addPackage"))
            return false;
        if (knownLast != 0) {
            std::memcpy(&lastHdr, bytes + knownLast, sizeof lastHdr);
            plan.lastOffset = knownLast;
            haveLast = true;
        } else {
            unsigned char* msg = const_cast<unsigned char*>(bytes);
            const bool complete = rdb::forEachEntry(msg, hdr, "addPackage",
                                                    [&](unsigned char* e, const RDB_MSG_ENTRY_HDR_t& h) {
                                                        plan.lastOffset = uint64_t(e - msg);
                                                        lastHdr = h;
                                                        haveLast = true;
                                                        return true;
                                                    });
            if (!complete) {
                fprintf(stderr,
                        "RDBHandler::addPackage: entries do not fill the message's dataSize <%u>, "
                        "package <%u> not added\n",
                        hdr.dataSize, pkgId);
                return false;
            }
        }
    }
    // Merging appends behind the last entry, so its elements must start right behind a
    // 16-byte header.
    plan.merge = haveLast && lastHdr.pkgId == pkgId && lastHdr.elementSize == plan.elementSize &&
                 lastHdr.headerSize == kEntryHdrSize;
    const uint64_t growth = plan.dataSize + (plan.merge ? 0 : kEntryHdrSize);
    const uint64_t oldData = bytes ? hdr.dataSize : 0;
    plan.oldTotal = uint64_t(hdr.headerSize) + oldData;
    plan.newTotal = plan.oldTotal + growth;
    if (uint64_t(hdr.headerSize) + oldData + growth > kMax32) {
        fprintf(
            stderr,
            "RDBHandler::addPackage: message would pass the 32-bit message size, package <%u> not added\n",
            pkgId);
        return false;
    }
    plan.newDataSize = uint32_t(oldData + growth);
    return true;
}

/// Writes the planned addition into `bytes`, which holds the old message (unless
/// `isNew`) and room for plan.newTotal bytes; returns the first new element.
unsigned char* writePackage(unsigned char* bytes, Plan& plan, bool isNew, double simTime,
                            unsigned int simFrame, unsigned int pkgId, bool extended)
{
    RDB_MSG_HDR_t& hdr = plan.hdr;
    if (isNew) {
        hdr.magicNo = RDB_MAGIC_NO;
        hdr.version = RDB_VERSION;
        hdr.headerSize = sizeof(RDB_MSG_HDR_t);
        hdr.frameNo = simFrame;
        hdr.simTime = simTime;
    }
    hdr.dataSize = plan.newDataSize;
    std::memcpy(bytes, &hdr, sizeof hdr);

    // A merge rewrites the last entry's header with the grown size; otherwise a new
    // header goes behind the old data. The new elements follow the old data either way.
    RDB_MSG_ENTRY_HDR_t entry;
    uint32_t lastData = 0;
    if (plan.merge)
        std::memcpy(&lastData, bytes + plan.lastOffset + offsetof(RDB_MSG_ENTRY_HDR_t, dataSize),
                    sizeof lastData);
    entry.headerSize = kEntryHdrSize;
    entry.dataSize = uint32_t(lastData + plan.dataSize);
    entry.elementSize = plan.elementSize;
    entry.pkgId = uint16_t(pkgId);
    entry.flags = extended ? RDB_PKG_FLAG_EXTENDED : RDB_PKG_FLAG_NONE;
    if (!plan.merge)
        plan.lastOffset = plan.oldTotal;
    std::memcpy(bytes + plan.lastOffset, &entry, sizeof entry);
    unsigned char* first = bytes + plan.oldTotal + (plan.merge ? 0 : kEntryHdrSize);
    std::memset(first, 0, size_t(plan.dataSize));
    return first;
}

} // namespace

RDBHandler::RDBHandler() : mMsg(nullptr), mShmHdr(nullptr) {}

RDBHandler::~RDBHandler()
{
    std::free(mMsg);
    std::free(mMsgSpare);
}

void* RDBHandler::addPackage(RDB_MSG_t*& msg, double simTime, unsigned int simFrame, unsigned int pkgId,
                             unsigned int noElements, bool extended, unsigned long trailingSize,
                             bool isCustom)
{
    Plan plan;
    if (!planPackage(reinterpret_cast<const unsigned char*>(msg), 0, pkgId, noElements, extended,
                     trailingSize, isCustom, plan))
        return nullptr;
    void* grown = std::realloc(msg, size_t(plan.newTotal));
    if (!grown) {
        fprintf(stderr, "RDBHandler::RDBaddPackage: out of memory.\n");
        return nullptr;
    }
    const bool isNew = (msg == nullptr);
    msg = static_cast<RDB_MSG_t*>(grown);
    return writePackage(bytesOf(grown), plan, isNew, simTime, simFrame, pkgId, extended);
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
    // The message's block is kept for the next message.
    if (mMsg) {
        std::free(mMsgSpare);
        mMsgSpare = mMsg;
        mMsg = nullptr;
    }
    mMsgEnd = 0;
}

bool RDBHandler::ownMsgIntact() const
{
    if (!mMsg || mMsg != mMsgKnown || mMsgEnd == 0)
        return false;
    RDB_MSG_HDR_t hdr;
    std::memcpy(&hdr, mMsg, sizeof hdr);
    if (hdr.headerSize != sizeof(RDB_MSG_HDR_t) || uint64_t(hdr.headerSize) + hdr.dataSize != mMsgEnd)
        return false;
    RDB_MSG_ENTRY_HDR_t last;
    std::memcpy(&last, bytesOf(mMsg) + mLastEntry, sizeof last);
    return last.headerSize == kEntryHdrSize &&
           uint64_t(mLastEntry) + kEntryHdrSize + last.dataSize == mMsgEnd;
}

// The own message's addPackage() and addCustomPackage() are inline in the header, so that
// their fast path is inlined into the caller. The library still exports them, for
// modules built against a header that declared them only: taking their addresses here
// makes this object define them.
namespace {
typedef void* (RDBHandler::*AddPackageMember)(double, unsigned int, unsigned int, unsigned int, bool,
                                              unsigned long, bool);
typedef void* (RDBHandler::*AddCustomPackageMember)(double, unsigned int, unsigned int, unsigned int,
                                                    unsigned long);
__attribute__((used)) const AddPackageMember kExportedAddPackage = &RDBHandler::addPackage;
__attribute__((used)) const AddCustomPackageMember kExportedAddCustomPackage = &RDBHandler::addCustomPackage;
} // namespace

void* RDBHandler::addToOwnMsg(double simTime, unsigned int simFrame, unsigned int pkgId,
                              unsigned int noElements, bool extended, unsigned long trailingSize,
                              bool isCustom)
{
    // The end and the last entry of the message are known from the handler's last
    // addition, unless the message was changed or replaced since: then its entries are
    // walked once, as for any message.
    // The element size of these arguments, for the fast path of the next addition (none
    // for a trailing size that no entry can have).
    mSizeOf.pkgId = trailingSize <= kMax32 ? pkgId : ~0u;
    mSizeOf.extended = extended;
    mSizeOf.trailing = trailingSize;
    mSizeOf.custom = isCustom;
    mSizeOf.elementSize = (isCustom ? 0 : pkgId2size(pkgId, extended)) + uint64_t(trailingSize);

    const bool isNew = (mMsg == nullptr);
    const uint64_t knownLast = ownMsgIntact() ? mLastEntry : 0;
    Plan plan;
    if (!planPackage(reinterpret_cast<const unsigned char*>(mMsg), knownLast, pkgId, noElements, extended,
                     trailingSize, isCustom, plan))
        return nullptr;
    void* block = isNew ? static_cast<void*>(mMsgSpare) : static_cast<void*>(mMsg);
    uint64_t capacity = block ? malloc_usable_size(block) : 0;
    if (plan.newTotal > capacity) {
        // Geometric growth: composing one element at a time costs linear time.
        uint64_t grownSize = std::max<uint64_t>(plan.newTotal, std::max<uint64_t>(2 * capacity, 1024));
        grownSize = std::min<uint64_t>(grownSize, std::max<uint64_t>(plan.newTotal, kMax32));
        void* grown = std::realloc(block, size_t(grownSize));
        if (!grown) {
            fprintf(stderr, "RDBHandler::RDBaddPackage: out of memory.\n");
            return nullptr;
        }
        block = grown;
        capacity = grownSize;
        if (isNew)
            mMsgSpare = static_cast<RDB_MSG_t*>(block);
        else
            mMsg = static_cast<RDB_MSG_t*>(block);
    }
    if (isNew) {
        mMsgSpare = nullptr;
        mMsg = static_cast<RDB_MSG_t*>(block);
    }
    unsigned char* first = writePackage(bytesOf(mMsg), plan, isNew, simTime, simFrame, pkgId, extended);
    mMsgKnown = mMsg;
    mMsgCapacity = capacity;
    mMsgEnd = uint32_t(plan.newTotal);
    mLastEntry = uint32_t(plan.lastOffset);
    return first;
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

/// One entry's elements as the walk hands them on; settled once per entry.
struct ElementWalk
{
    unsigned char* elements; ///< first element
    uint32_t elementSize;
    unsigned int count;
    const rdb::TrailingRule* trailing; ///< the record's announced variable data; null: none
    uint64_t room;                     ///< variable data an element can hold
    bool copies;                       ///< elements may need an aligned or limited copy
    unsigned short pkgId;
    std::vector<uint64_t>* copy; ///< storage of such a copy
    bool* limitReported;
};

/// The element `i` as its handler gets it: in place, or as an aligned copy (with the counts
/// of its variable data limited to what the element holds).
unsigned char* preparedElement(const ElementWalk& w, unsigned int i)
{
    unsigned char* elem = w.elements + uint64_t(i) * w.elementSize;
    const bool overClaimed = w.trailing && rdb::announcedTrailing(*w.trailing, elem) > w.room;
    if (aligned(elem) && !overClaimed)
        return elem;
    w.copy->assign((size_t(w.elementSize) + 7) / 8, 0);
    std::memcpy(w.copy->data(), elem, w.elementSize);
    elem = reinterpret_cast<unsigned char*>(w.copy->data());
    if (overClaimed) {
        rdb::limitTrailing(*w.trailing, elem, w.room);
        if (!*w.limitReported)
            fprintf(stderr,
                    "RDBHandler::parseMessageEntry: variable data of pkgId <%d> claims more than its "
                    "element of <%u> bytes holds, counts limited\n",
                    w.pkgId, w.elementSize);
        *w.limitReported = true;
    }
    return elem;
}

/// Hands every element of the entry to the parseEntry overload of record R: one call per
/// element, the checks per element only where the entry needs them.
template <class R>
void walkElements(RDBHandler& h, const ElementWalk& w, const double& t, const unsigned int& f,
                  const unsigned short& id, const unsigned short& fl)
{
    const unsigned int n = w.count;
    if (w.copies) {
        for (unsigned int i = 0; i < n; ++i)
            h.parseEntry(reinterpret_cast<R*>(preparedElement(w, i)), t, f, id, fl, i, n);
        return;
    }
    // Locals: the handlers may write any memory, so fields of `w` would be read again.
    unsigned char* elem = w.elements;
    const uint32_t size = w.elementSize;
    for (unsigned int i = 0; i < n; ++i, elem += size)
        h.parseEntry(reinterpret_cast<R*>(elem), t, f, id, fl, i, n);
}

// Chooses the walk of the entry's record. No package carries a lone geometry or point, so
// those two cases are not reached.
void dispatch(RDBHandler& h, Rec rec, const ElementWalk& w, const double& t, const unsigned int& f,
              const unsigned short& id, const unsigned short& fl)
{
#define RDB_DISPATCH(RECORD, REC)                                                                            \
    case Rec::REC:                                                                                           \
        return walkElements<RECORD>(h, w, t, f, id, fl);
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

    std::vector<uint64_t> copy;
    bool limitReported = false;
    ElementWalk w;
    w.elements = reinterpret_cast<unsigned char*>(entryHdr) + h.headerSize;
    w.elementSize = h.elementSize;
    w.count = n;
    w.trailing = rdb::trailingRule(rec, ext);
    w.room = h.elementSize - need;
    // All elements are aligned when the first is and the element size keeps them so.
    w.copies = w.trailing || !aligned(w.elements) || h.elementSize % kRecordAlign != 0;
    w.pkgId = pkgId;
    w.copy = &copy;
    w.limitReported = &limitReported;
    dispatch(*this, rec, w, simTime, simFrame, pkgId, flags);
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
