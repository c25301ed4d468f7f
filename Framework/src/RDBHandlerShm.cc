// Shared-memory operations of the RDB handler: layout, buffer access, the flag
// protocol's atomic steps and the writer's side of it.
//
// Other processes write into the segment, so nothing read from it is trusted: every
// description, buffer and message is checked against the segment's bounds (its known
// size, or the layout when no size is known) before it is touched.

#include "RDBHandler.hh"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <time.h>
#include <unistd.h>

#include "Clock.hh"

namespace Framework {

namespace {
const uint64_t kHdrSize = sizeof(RDB_SHM_HDR_t);
const uint64_t kInfoSize = sizeof(RDB_SHM_BUFFER_INFO_t);
const uint32_t kLockBit = RDB_SHM_BUFFER_FLAG_LOCK;

uint32_t msgTotalSize(const unsigned char* p)
{
    RDB_MSG_HDR_t hdr;
    std::memcpy(&hdr, p, sizeof(hdr));
    uint64_t total = uint64_t(hdr.headerSize) + hdr.dataSize;
    return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

bool startsWithMagic(const unsigned char* p)
{
    uint16_t magic;
    std::memcpy(&magic, p, sizeof(magic));
    return magic == RDB_MAGIC_NO;
}
} // namespace

bool RDBHandler::shmHasHdr() const
{
    return mShmHdr && (!mShmSizeKnown || mShmSize >= kHdrSize);
}

uint64_t RDBHandler::shmLimit() const
{
    if (!mShmHdr)
        return 0;
    if (mShmSizeKnown)
        return mShmSize;
    // Size not known: the layout in the header is all there is to go by.
    uint64_t limit = kHdrSize + kInfoSize * mShmHdr->noBuffers;
    const unsigned char* base = reinterpret_cast<const unsigned char*>(mShmHdr);
    for (unsigned i = 0; i < mShmHdr->noBuffers; ++i) {
        RDB_SHM_BUFFER_INFO_t info;
        std::memcpy(&info, base + mShmHdr->headerSize + kInfoSize * i, sizeof(info));
        uint64_t end = uint64_t(info.offset) + info.bufferSize;
        if (end > limit)
            limit = end;
    }
    return limit;
}

bool RDBHandler::shmSetAddress(void* addr, unsigned long segmentSize)
{
    mShmHdr = static_cast<RDB_SHM_HDR_t*>(addr);
    mShmSize = addr ? segmentSize : 0;
    mShmSizeKnown = mShmSize != 0;
    return addr != nullptr;
}

bool RDBHandler::shmConfigure(void* addr, unsigned int noBuffers, unsigned long totalSize)
{
    if (!noBuffers || !addr)
        return false;
    if (noBuffers > 255) {
        std::fprintf(stderr, "RDBHandler::shmConfigure: too many buffers <%u>, at most 255\n", noBuffers);
        return false;
    }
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
    return shmHasHdr() ? mShmHdr : nullptr;
}

unsigned int RDBHandler::shmGetNoBuffers()
{
    return shmHasHdr() ? mShmHdr->noBuffers : 0;
}

RDB_SHM_BUFFER_INFO_t* RDBHandler::shmBufferGetInfo(unsigned int index)
{
    if (!shmHasHdr() || index >= mShmHdr->noBuffers)
        return nullptr;
    uint64_t at = uint64_t(mShmHdr->headerSize) + kInfoSize * index;
    // Descriptions must be whole, inside the segment, behind the segment header (so
    // that writing one never changes the header), and aligned for atomic access to
    // their flags word.
    if (mShmHdr->headerSize < kHdrSize || at + kInfoSize > shmLimit() || at % 4)
        return nullptr;
    return reinterpret_cast<RDB_SHM_BUFFER_INFO_t*>(reinterpret_cast<unsigned char*>(mShmHdr) + at);
}

bool RDBHandler::shmBuffer(unsigned int index, unsigned char*& start, uint32_t& size)
{
    RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index);
    if (!info)
        return false;
    uint32_t offset = info->offset;
    size = info->bufferSize;
    // A buffer lies behind the header and all descriptions: filling or clearing it
    // must not change the layout, which bounds every access when the size is not known.
    uint64_t layoutEnd = uint64_t(mShmHdr->headerSize) + kInfoSize * mShmHdr->noBuffers;
    if (offset < layoutEnd || uint64_t(offset) + size > shmLimit())
        return false;
    start = reinterpret_cast<unsigned char*>(mShmHdr) + offset;
    return true;
}

void* RDBHandler::shmBufferGetPtr(unsigned int index)
{
    unsigned char* start = nullptr;
    uint32_t size = 0;
    return shmBuffer(index, start, size) ? start : nullptr;
}

unsigned int RDBHandler::shmBufferGetSize(unsigned int index)
{
    RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index);
    return info ? info->bufferSize : 0;
}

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
    return info ? __atomic_load_n(&info->flags, __ATOMIC_ACQUIRE) : 0;
}

void RDBHandler::shmBufferSetFlags(unsigned int index, unsigned int mask)
{
    if (RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index))
        __atomic_store_n(&info->flags, mask, __ATOMIC_RELEASE);
}

void RDBHandler::shmBufferAddFlags(unsigned int index, unsigned int mask)
{
    if (RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index))
        __atomic_fetch_or(&info->flags, mask, __ATOMIC_ACQ_REL);
}

void RDBHandler::shmBufferReleaseFlags(unsigned int index, unsigned int mask)
{
    if (RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index))
        __atomic_fetch_and(&info->flags, ~mask, __ATOMIC_ACQ_REL);
}

bool RDBHandler::shmBufferHasFlags(unsigned int index, unsigned int mask)
{
    RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index);
    return info && (__atomic_load_n(&info->flags, __ATOMIC_ACQUIRE) & mask) == mask;
}

bool RDBHandler::shmBufferIsLocked(unsigned int index)
{
    RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index);
    return !info || (__atomic_load_n(&info->flags, __ATOMIC_ACQUIRE) & kLockBit);
}

bool RDBHandler::shmBufferLock(unsigned int index)
{
    RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index);
    if (!info)
        return false;
    __atomic_fetch_or(&info->flags, kLockBit, __ATOMIC_ACQ_REL);
    return true;
}

bool RDBHandler::shmBufferRelease(unsigned int index)
{
    RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index);
    if (!info)
        return false;
    __atomic_fetch_and(&info->flags, ~kLockBit, __ATOMIC_ACQ_REL);
    return true;
}

bool RDBHandler::shmBufferClear(unsigned int index, bool force)
{
    unsigned char* start = nullptr;
    uint32_t size = 0;
    if (!shmBuffer(index, start, size))
        return false;
    if (!force && shmBufferIsLocked(index))
        return false;
    std::memset(start, 0, size);
    return true;
}

uint32_t RDBHandler::shmUsedSize(const unsigned char* start, uint32_t size)
{
    uint64_t used = 0;
    while (used + sizeof(RDB_MSG_HDR_t) <= size && startsWithMagic(start + used)) {
        uint32_t total = msgTotalSize(start + used);
        // A header that claims less than itself would never advance the walk.
        if (total < sizeof(RDB_MSG_HDR_t) || used + total > size)
            break;
        used += total;
    }
    return static_cast<uint32_t>(used);
}

unsigned int RDBHandler::shmBufferGetUsedSize(unsigned int index)
{
    unsigned char* start = nullptr;
    uint32_t size = 0;
    if (!shmBuffer(index, start, size))
        return 0;
    return shmUsedSize(start, size);
}

bool RDBHandler::addMsgToShm(unsigned int index, RDB_MSG_t* msg)
{
    unsigned char* start = nullptr;
    uint32_t size = 0;
    if (!msg || !shmBuffer(index, start, size))
        return false;
    uint64_t used = shmUsedSize(start, size);
    uint64_t total = uint64_t(msg->hdr.headerSize) + msg->hdr.dataSize;
    if (used + total > size)
        return false;
    std::memcpy(start + used, msg, static_cast<size_t>(total));
    return true;
}

bool RDBHandler::mapMsgToShm(unsigned int index, bool adjust)
{
    RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index);
    if (!info || !mMsg)
        return false;
    uint64_t total = uint64_t(mMsg->hdr.headerSize) + mMsg->hdr.dataSize;
    if (adjust) {
        // Resize only when the message fits the segment from the buffer's start.
        uint64_t limit = shmLimit();
        if (uint64_t(info->offset) + total > limit)
            return false;
        if (!mShmSizeKnown) {
            // The layout is the only bound: the buffers that the update moves must stay
            // inside it, or the next bound would take their new ends for the segment's.
            RDB_SHM_BUFFER_INFO_t* first = shmBufferGetInfo(0);
            if (!first)
                return false;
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
    if (!shmBuffer(index, start, size) || total > size)
        return false;
    std::memcpy(start, mMsg, static_cast<size_t>(total));
    return true;
}

unsigned int RDBHandler::shmNextBuffer(unsigned int noBuffers, int last)
{
    return noBuffers == 2 && last == 0 ? 1 : 0;
}

bool RDBHandler::shmWriteMsg(RDB_MSG_t* msg, unsigned int releaseMask, int& lastBuffer, double timeout)
{
    unsigned int n = shmGetNoBuffers();
    if (!msg || !n)
        return false;
    unsigned int index = shmNextBuffer(n, lastBuffer);
    RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index);
    if (!info || !shmBufferGetPtr(index))
        return false;

    // Waiting for the readers and taking the lock are one step: flags 0 -> lock bit.
    double deadline = timeout >= 0.0 ? Util::Clock::getTime() + timeout : 0.0;
    for (unsigned spin = 0;; ++spin) {
        uint32_t expected = 0;
        if (__atomic_compare_exchange_n(&info->flags, &expected, kLockBit, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            break;
        if (timeout >= 0.0 && (spin % 64 == 0) && Util::Clock::getTime() >= deadline) {
            std::fprintf(stderr,
                         "RDBHandler::shmWriteMsg: buffer <%u> not released by its readers within <%.3f> s, "
                         "flags <0x%x>\n",
                         index, timeout, expected);
            return false;
        }
        usleep(10);
    }
    shmBufferClear(index, true);
    // A message larger than the buffer is not written; the readers still get the
    // (empty) buffer with their bits, as they do for every message sent, and the next
    // message goes to the other buffer. The result tells the caller it was not sent.
    bool written = addMsgToShm(index, msg);
    __atomic_store_n(&info->flags, (releaseMask & ~kLockBit) | kLockBit, __ATOMIC_RELEASE);
    shmBufferRelease(index);
    lastBuffer = static_cast<int>(index);
    return written;
}

} // namespace Framework
