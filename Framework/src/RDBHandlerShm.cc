// Shared-memory operations of the RDB handler: layout, buffer access and the flag
// protocol's atomic steps (through RDBShmLayout); the writer's side of the protocol is
// RDBShmWriter, to which shmWriteMsg() and the writer's settings delegate.
//
// Other processes write into the segment, so nothing read from it is trusted: every
// description, buffer and message is checked against the segment's bounds (its given
// size, or the extent of the mapping that holds it and within that the layout) before
// it is touched.

#include "RDBHandler.hh"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "MemoryMap.hh"
#include "RDBShmLayout.hh"
#include "RDBShmLoan.hh"
#include "RDBShmWriter.hh"

namespace Framework {

namespace {
const uint64_t kHdrSize = RDBShmLayout::kHdrSize;
const uint64_t kInfoSize = RDBShmLayout::kInfoSize;
const uint32_t kLockBit = RDBShmLayout::kLockBit;
} // namespace

void RDBHandler::ShmWriterDelete::operator()(RDBShmWriter* writer) const
{
    delete writer;
}

RDBShmWriter* RDBHandler::newShmWriter()
{
    return new RDBShmWriter();
}

// Built afresh on each call from the fields that shmSetAddress() and shmConfigure() set, so a
// layout taken before either call must not be used after it.
RDBShmLayout RDBHandler::shmLayout() const
{
    return RDBShmLayout(mShmHdr, mShmSize, mShmSizeKnown);
}

// A segmentSize of 0 means not given: the extent of the mapping around addr then serves as the
// bound, and mShmSizeKnown stays false so that RDBShmLayout::limit() narrows it to the layout in
// the header. A null addr, or without a given size one in no readable mapping, leaves no segment
// set and yields false.
bool RDBHandler::shmSetAddress(void* addr, unsigned long segmentSize)
{
    uint64_t size = segmentSize;
    bool given = size != 0;
    if (addr && !given) {
        size = mappedBytesFrom(addr);
        if (!size) {
            std::fprintf(stderr, "RDBHandler::shmSetAddress: address <%p> lies in no readable mapping\n",
                         addr);
            addr = nullptr;
        }
    }
    // At another address the writer's memory of earlier writes no longer applies; setting the same
    // address again keeps it.
    if (addr != mShmHdr)
        mShmWriter->forgetWrites(true);
    mShmHdr = static_cast<RDB_SHM_HDR_t*>(addr);
    mShmSize = addr ? static_cast<unsigned long>(size) : 0;
    mShmSizeKnown = addr && given;
    return addr != nullptr;
}

// Zeroes the whole segment, then writes the header and one description per buffer, splitting the
// remaining bytes evenly. addr must point to totalSize writable bytes. In a segment too small for
// the layout the buffers get size 0, and only the header and descriptions that fit are written.
bool RDBHandler::shmConfigure(void* addr, unsigned int noBuffers, unsigned long totalSize)
{
    if (!noBuffers || !addr)
        return false;
    // The header holds the count in 8 bits; 256 would be stored as 0.
    if (noBuffers > 255) {
        std::fprintf(stderr, "RDBHandler::shmConfigure: too many buffers <%u>, at most 255\n", noBuffers);
        return false;
    }
    mShmWriter->forgetWrites(addr != mShmHdr);
    mShmHdr = static_cast<RDB_SHM_HDR_t*>(addr);
    mShmSize = totalSize;
    mShmSizeKnown = true;
    unsigned char* base = static_cast<unsigned char*>(addr);
    std::memset(base, 0, totalSize);

    uint64_t layout = kHdrSize + kInfoSize * noBuffers;
    uint32_t bufferSize = 0;
    if (totalSize && totalSize <= layout)
        std::fprintf(stderr, "RDBHandler::shmConfigure: insufficient data size for shared memory!\n");
    else if (totalSize) {
        // With a layout of 1000 bytes, 9001 bytes in total and 2 buffers, each gets 8001 / 2 =
        // 4000 and one byte stays unused.
        uint64_t each = (totalSize - layout) / noBuffers;
        // Offsets are 32-bit: in a larger segment the buffers take what 32 bits reach.
        uint64_t most = (UINT32_MAX - layout) / noBuffers;
        bufferSize = static_cast<uint32_t>(each > most ? most : each);
    }

    // Write only what lies inside the segment.
    if (totalSize >= kHdrSize) {
        RDB_SHM_HDR_t hdr;
        std::memset(&hdr, 0, sizeof(hdr));
        hdr.headerSize = static_cast<uint32_t>(kHdrSize);
        hdr.noBuffers = static_cast<uint8_t>(noBuffers);
        std::memcpy(base, &hdr, sizeof(hdr));
    }
    for (unsigned i = 0; i < noBuffers; ++i) {
        uint64_t at = kHdrSize + kInfoSize * i;
        if (at + kInfoSize > totalSize)
            break;
        RDB_SHM_BUFFER_INFO_t info;
        std::memset(&info, 0, sizeof(info));
        info.thisSize = static_cast<uint32_t>(kInfoSize);
        info.bufferSize = bufferSize;
        info.offset = static_cast<uint32_t>(layout + uint64_t(i) * bufferSize);
        std::memcpy(base + at, &info, sizeof(info));
    }
    return true;
}

// Packs the buffers again behind buffer 0, whose own offset stays, and sums descriptions and
// buffers into the header's dataSize. Only the bookkeeping changes; buffer contents are not moved.
// A first offset of 1000 and sizes 400, 600 and 200 give the offsets 1000, 1400 and 2000.
void RDBHandler::shmHdrUpdate()
{
    RDB_SHM_BUFFER_INFO_t* first = shmBufferGetInfo(0);
    if (!first)
        return;
    uint64_t offset = first->offset;
    uint64_t dataSize = first->thisSize + uint64_t(first->bufferSize);
    uint32_t prevSize = first->bufferSize;
    for (unsigned i = 1; i < mShmHdr->noBuffers; ++i) {
        RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(i);
        if (!info)
            break;
        offset += prevSize;
        info->offset = offset > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(offset);
        prevSize = info->bufferSize;
        dataSize += info->thisSize + uint64_t(info->bufferSize);
    }
    mShmHdr->dataSize = dataSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(dataSize);
}

RDB_SHM_HDR_t* RDBHandler::shmGetHdr()
{
    return shmLayout().hdr();
}

unsigned int RDBHandler::shmGetNoBuffers()
{
    return shmLayout().noBuffers();
}

RDB_SHM_BUFFER_INFO_t* RDBHandler::shmBufferGetInfo(unsigned int index)
{
    return shmLayout().info(index);
}

void* RDBHandler::shmBufferGetPtr(unsigned int index)
{
    unsigned char* start = nullptr;
    uint32_t size = 0;
    return shmLayout().buffer(index, start, size) ? start : nullptr;
}

unsigned int RDBHandler::shmBufferGetSize(unsigned int index)
{
    RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index);
    return info ? info->bufferSize : 0;
}

// Changes the description alone; the offsets of later buffers stay as they were until
// shmHdrUpdate() runs.
void RDBHandler::shmBufferSetSize(unsigned int index, unsigned int size)
{
    if (RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index))
        info->bufferSize = size;
}

void RDBHandler::shmBufferSetId(unsigned int index, unsigned short id)
{
    if (RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index))
        info->id = id;
}

unsigned int RDBHandler::shmBufferGetFlags(unsigned int index)
{
    RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index);
    return info ? RDBShmLayout::loadFlags(info) : 0;
}

// Replaces the whole flags word, so bits missing from mask are dropped, and wakes the readers
// sleeping on it.
void RDBHandler::shmBufferSetFlags(unsigned int index, unsigned int mask)
{
    if (RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index)) {
        // The holder goes before the lock bit does: cleared afterwards, it could wipe the entry of
        // a process that took the lock in between.
        if (!(mask & kLockBit))
            RDBShmLayout::storeHolder(info, 0);
        RDBShmLayout::publishFlags(info, mask);
    }
}

void RDBHandler::shmBufferAddFlags(unsigned int index, unsigned int mask)
{
    if (RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index))
        RDBShmLayout::addFlags(info, mask);
}

void RDBHandler::shmBufferReleaseFlags(unsigned int index, unsigned int mask)
{
    if (RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index))
        RDBShmLayout::clearFlags(info, mask);
}

bool RDBHandler::shmBufferHasFlags(unsigned int index, unsigned int mask)
{
    RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index);
    return info && (RDBShmLayout::loadFlags(info) & mask) == mask;
}

// A buffer without a valid description counts as locked, so that callers leave it alone.
bool RDBHandler::shmBufferIsLocked(unsigned int index)
{
    RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index);
    return !info || (RDBShmLayout::loadFlags(info) & kLockBit);
}

bool RDBHandler::shmBufferLock(unsigned int index)
{
    RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index);
    if (!info)
        return false;
    // The holder is recorded so that the lock can be taken back should this process vanish while
    // holding it.
    RDBShmLayout::addFlags(info, kLockBit);
    RDBShmLayout::storeHolder(info, RDBShmLayout::ownProcess());
    return true;
}

bool RDBHandler::shmBufferRelease(unsigned int index)
{
    RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index);
    if (!info)
        return false;
    // Holder first, then the bit, as in shmBufferSetFlags(). Sleepers are looked for only after
    // the bit is clear, so a reader that counted itself before its last look at the flags is
    // either woken or sees them changed.
    RDBShmLayout::storeHolder(info, 0);
    RDBShmLayout::clearFlags(info, kLockBit);
    if (RDBShmLayout::hasSleepers(info))
        RDBShmLayout::wakeSleepers(info);
    return true;
}

// Zeroes the buffer's bytes, but not its description or flags. A locked buffer is refused unless
// force is set.
bool RDBHandler::shmBufferClear(unsigned int index, bool force)
{
    unsigned char* start = nullptr;
    uint32_t size = 0;
    if (!shmLayout().buffer(index, start, size))
        return false;
    if (!force && shmBufferIsLocked(index))
        return false;
    std::memset(start, 0, size);
    // The contents changed outside the writer's own writes, so what it remembers of this buffer is
    // dropped.
    mShmWriter->forgetBuffer(index);
    return true;
}

unsigned int RDBHandler::shmBufferGetUsedSize(unsigned int index)
{
    unsigned char* start = nullptr;
    uint32_t size = 0;
    if (!shmLayout().buffer(index, start, size))
        return 0;
    return RDBShmLayout::usedSize(start, size);
}

// Appends msg behind the complete messages already in the buffer. msg must be one contiguous block
// of headerSize + dataSize bytes. In a buffer of 1000 bytes with 600 used, a message of 400 fits
// and one of 401 is refused.
bool RDBHandler::addMsgToShm(unsigned int index, RDB_MSG_t* msg)
{
    unsigned char* start = nullptr;
    uint32_t size = 0;
    if (!msg || !shmLayout().buffer(index, start, size))
        return false;
    uint64_t used = RDBShmLayout::usedSize(start, size);
    uint64_t total = uint64_t(msg->hdr.headerSize) + msg->hdr.dataSize;
    if (used + total > size)
        return false;
    std::memcpy(start + used, msg, static_cast<size_t>(total));
    mShmWriter->forgetBuffer(index);
    return true;
}

// Copies the handler's current message to the start of the buffer, over what is there. With adjust
// the buffer is first resized to exactly the message, which shifts the offsets of the buffers
// behind it.
bool RDBHandler::mapMsgToShm(unsigned int index, bool adjust)
{
    RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index);
    if (!info || !mMsg)
        return false;
    uint64_t total = uint64_t(mMsg->hdr.headerSize) + mMsg->hdr.dataSize;
    if (adjust) {
        // Resize only when the message fits the segment from the buffer's start.
        uint64_t limit = shmLayout().limit();
        if (uint64_t(info->offset) + total > limit)
            return false;
        if (!mShmSizeKnown) {
            // The layout is the only bound: the buffers that the update moves must stay
            // inside it, or the next bound would take their new ends for the segment's.
            RDB_SHM_BUFFER_INFO_t* first = shmBufferGetInfo(0);
            if (!first)
                return false;
            // Example: first offset 1000, two buffers of 400, limit 1800. A message of 700 for
            // buffer 0 ends at 1700 and passes the check above, but buffer 1 would then end at
            // 2100, so it is refused.
            uint64_t end = first->offset;
            for (unsigned i = 0; i < mShmHdr->noBuffers; ++i) {
                RDB_SHM_BUFFER_INFO_t* each = shmBufferGetInfo(i);
                if (!each)
                    break;
                end += i == index ? total : each->bufferSize;
            }
            if (end > limit)
                return false;
        }
        info->bufferSize = static_cast<uint32_t>(total);
        shmHdrUpdate();
    }
    unsigned char* start = nullptr;
    uint32_t size = 0;
    // Looked up again, as the update may have moved this buffer too.
    if (!shmLayout().buffer(index, start, size) || total > size)
        return false;
    std::memcpy(start, mMsg, static_cast<size_t>(total));
    mShmWriter->forgetBuffer(index);
    return true;
}

const char* RDBHandler::shmResultName(ShmResult result)
{
    switch (result) {
    case shmOk:
        return "shmOk";
    case shmNoSegment:
        return "shmNoSegment";
    case shmNoMessage:
        return "shmNoMessage";
    case shmTooLarge:
        return "shmTooLarge";
    case shmTimeOut:
        return "shmTimeOut";
    case shmDamaged:
        return "shmDamaged";
    case shmInUse:
        return "shmInUse";
    }
    return "unknown";
}

bool RDBHandler::shmWriteMsg(RDB_MSG_t* msg, unsigned int releaseMask, int& lastBuffer, double timeout)
{
    return mShmWriter->write(shmLayout(), msg, releaseMask, lastBuffer, timeout);
}

// The loan keeps the address of lastBuffer and a plain pointer to the writer that this handler
// owns, so both must outlive it. On failure the loan is empty and carries the writer's result.
RDBShmLoan RDBHandler::shmLoan(int& lastBuffer, double timeout)
{
    if (!mShmWriter->lend(shmLayout(), lastBuffer, timeout))
        return RDBShmLoan(nullptr, &lastBuffer, mShmWriter->result());
    return RDBShmLoan(mShmWriter.get(), &lastBuffer, shmOk);
}

// Covers loans as well, since RDBShmLoan::commit() stores shmOk in the writer.
RDBHandler::ShmResult RDBHandler::shmLastResult() const
{
    return mShmWriter->result();
}

void RDBHandler::shmSetSpinBound(double seconds)
{
    mShmWriter->setSpinBound(seconds);
}

double RDBHandler::shmGetSpinBound() const
{
    return mShmWriter->spinBound();
}

void RDBHandler::shmSetDeadReaderTimeOuts(unsigned int count)
{
    mShmWriter->setDeadTimeOuts(count);
}

unsigned int RDBHandler::shmGetDeadReaderTimeOuts() const
{
    return mShmWriter->deadTimeOuts();
}

unsigned int RDBHandler::shmDeadReaders() const
{
    return mShmWriter->deadReaders();
}

} // namespace Framework
