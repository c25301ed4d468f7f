// Shared-memory operations of the RDB handler: layout, buffer access, the flag
// protocol's atomic steps and the writer's side of it.
//
// Other processes write into the segment, so nothing read from it is trusted: every
// description, buffer and message is checked against the segment's bounds (its given
// size, or the extent of the mapping that holds it and within that the layout) before
// it is touched.

#include "RDBHandler.hh"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <time.h>
#include <unistd.h>

#include "BoundedWait.hh"
#include "MemoryMap.hh"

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
    return mShmHdr && mShmSize >= kHdrSize;
}

uint64_t RDBHandler::shmLimit() const
{
    if (!mShmHdr)
        return 0;
    if (mShmSizeKnown || mShmSize < kHdrSize)
        return mShmSize;
    // Size not given: the mapping's extent bounds everything, and within it the layout
    // in the header, of which only what lies inside the extent is read.
    const unsigned char* base = reinterpret_cast<const unsigned char*>(mShmHdr);
    RDB_SHM_HDR_t hdr;
    std::memcpy(&hdr, base, sizeof(hdr));
    uint64_t limit = kHdrSize + kInfoSize * hdr.noBuffers;
    for (unsigned i = 0; i < hdr.noBuffers; ++i) {
        uint64_t at = uint64_t(hdr.headerSize) + kInfoSize * i;
        if (at + kInfoSize > mShmSize)
            break;
        RDB_SHM_BUFFER_INFO_t info;
        std::memcpy(&info, base + at, sizeof(info));
        uint64_t end = uint64_t(info.offset) + info.bufferSize;
        if (end > limit)
            limit = end;
    }
    return limit < mShmSize ? limit : mShmSize;
}

bool RDBHandler::shmSetAddress(void* addr, unsigned long segmentSize)
{
    uint64_t size = segmentSize;
    bool given = size != 0;
    if (addr && !given) {
        size = mappedBytesFrom(addr);
        if (!size) {
            std::fprintf(stderr, "RDBHandler::shmSetAddress: address <%p> lies in no readable mapping\n", addr);
            addr = nullptr;
        }
    }
    if (addr != mShmHdr)
        shmForgetWrites(true);
    mShmHdr = static_cast<RDB_SHM_HDR_t*>(addr);
    mShmSize = addr ? static_cast<unsigned long>(size) : 0;
    mShmSizeKnown = addr && given;
    return addr != nullptr;
}

void RDBHandler::shmForgetWrites(bool newSegment)
{
    for (ShmWritten& w : mShmWriter.written)
        w.valid = false;
    if (newSegment) {
        ShmWriter fresh;
        fresh.spinBound = mShmWriter.spinBound;
        fresh.deadTimeOuts = mShmWriter.deadTimeOuts;
        mShmWriter = fresh;
    }
}

bool RDBHandler::shmConfigure(void* addr, unsigned int noBuffers, unsigned long totalSize)
{
    if (!noBuffers || !addr)
        return false;
    if (noBuffers > 255) {
        std::fprintf(stderr, "RDBHandler::shmConfigure: too many buffers <%u>, at most 255\n", noBuffers);
        return false;
    }
    shmForgetWrites(addr != mShmHdr);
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
    if (index < 2)
        mShmWriter.written[index].valid = false;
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
    if (index < 2)
        mShmWriter.written[index].valid = false;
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
    if (index < 2)
        mShmWriter.written[index].valid = false;
    return true;
}

unsigned int RDBHandler::shmNextBuffer(unsigned int noBuffers, int last)
{
    return noBuffers == 2 && last == 0 ? 1 : 0;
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
    }
    return "unknown";
}

RDBHandler::ShmResult RDBHandler::shmBufferFault(unsigned int index)
{
    unsigned char* start = nullptr;
    uint32_t size = 0;
    if (!shmHasHdr())
        return shmNoSegment;
    return shmBuffer(index, start, size) ? shmOk : shmDamaged;
}

namespace {
/// Whether the bytes right behind the messages (as many as a message header takes)
/// are zero, as a buffer's unused part must be.
bool tailClean(const unsigned char* start, uint32_t used, uint32_t size)
{
    uint32_t end = size - used < sizeof(RDB_MSG_HDR_t) ? size : used + uint32_t(sizeof(RDB_MSG_HDR_t));
    for (uint32_t i = used; i < end; ++i)
        if (start[i])
            return false;
    return true;
}
} // namespace

void RDBHandler::shmRevive(uint32_t bits, unsigned int index, unsigned int target, unsigned int noBuffers)
{
    ShmWriter& w = mShmWriter;
    w.dead &= ~bits;
    std::fprintf(stderr, "RDBHandler::shmWriteMsg: readers <0x%x> released an offered frame: writing to them again\n",
                 bits);
    // The readers read the frame of `index` and wait for the buffer after it. When that
    // is the one written now, they take this frame.
    unsigned int other = shmNextBuffer(noBuffers, static_cast<int>(index));
    if (other == target)
        return;
    // Else this write goes to `index` again: the frame in the other buffer is newer.
    // If it carries their bits they read it and then this one; if not, they wait for
    // the other buffer, and only from its next frame on may the frames carry their
    // bits (a frame here with their bits would be read after a newer one).
    const ShmWritten& mine = w.written[index];
    const ShmWritten& next = w.written[other];
    if (next.valid && next.sequence > mine.sequence && (next.published & bits) == bits &&
        (shmBufferGetFlags(other) & bits) == bits)
        return;
    w.pending |= bits;
    w.pendingAt = other;
}

bool RDBHandler::shmWriteMsg(RDB_MSG_t* msg, unsigned int releaseMask, int& lastBuffer, double timeout)
{
    ShmWriter& w = mShmWriter;
    if (!shmHasHdr()) {
        w.result = shmNoSegment;
        return false;
    }
    if (!msg) {
        w.result = shmNoMessage;
        return false;
    }
    const unsigned int n = shmGetNoBuffers();
    const unsigned int index = shmNextBuffer(n, lastBuffer);
    RDB_SHM_BUFFER_INFO_t* info = shmBufferGetInfo(index);
    if (!n || !info || !shmBufferGetPtr(index)) {
        w.result = n ? shmBufferFault(index) : shmDamaged;
        return false;
    }
    const uint32_t mask = releaseMask & ~kLockBit;

    // Readers taken for dead that released the offered frame of the other buffer are back.
    if (w.dead && n == 2) {
        unsigned int other = shmNextBuffer(n, static_cast<int>(index));
        const ShmWritten& prev = w.written[other];
        RDB_SHM_BUFFER_INFO_t* otherInfo = shmBufferGetInfo(other);
        uint32_t cleared = prev.valid && otherInfo
                               ? prev.published & w.dead & ~__atomic_load_n(&otherInfo->flags, __ATOMIC_ACQUIRE)
                               : 0;
        if (cleared)
            shmRevive(cleared, other, index, n);
    }

    // Waiting for the readers and taking the lock are one step: flags that hold no
    // lock and no bit of a live reader -> lock bit. Bits of readers taken for dead
    // are dropped with it.
    uint32_t seen = 0;
    auto take = [&] {
        seen = __atomic_load_n(&info->flags, __ATOMIC_ACQUIRE);
        while (!(seen & kLockBit) && !(seen & ~w.dead))
            if (__atomic_compare_exchange_n(&info->flags, &seen, kLockBit, false, __ATOMIC_ACQ_REL,
                                            __ATOMIC_ACQUIRE))
                return true;
        return false;
    };
    Util::BoundedWait wait(timeout, w.spinBound);
    if (!wait.until(take)) {
        uint32_t stuck = seen & ~kLockBit & ~w.dead;
        uint32_t common = w.stuckCount ? (w.stuck & stuck) : 0;
        w.stuck = common ? common : stuck;
        w.stuckCount = common ? w.stuckCount + 1 : 1;
        if (!w.deadTimeOuts || !w.stuck || w.stuckCount < w.deadTimeOuts) {
            std::fprintf(stderr,
                         "RDBHandler::shmWriteMsg: buffer <%u> not released by its readers within <%.3f> s, "
                         "flags <0x%x>\n",
                         index, timeout, seen);
            w.result = shmTimeOut;
            return false;
        }
        std::fprintf(stderr,
                     "RDBHandler::shmWriteMsg: readers <0x%x> left buffer <%u> unreleased for <%u> time-outs in a "
                     "row: taken for dead, writing on without them\n",
                     w.stuck, index, w.stuckCount);
        w.dead |= w.stuck;
        w.pending &= ~w.stuck;
        w.stuck = 0;
        w.stuckCount = 0;
        w.nextOffer = Util::monotonicTime() + sShmDeadReaderOfferInterval;
        if (!take()) {
            w.result = shmTimeOut;
            return false;
        }
    }
    w.stuckCount = 0;

    ShmWritten& rec = w.written[index];
    // Readers taken for dead that released the offered frame of this buffer are back.
    if (w.dead && rec.valid && (rec.published & w.dead & ~seen))
        shmRevive(rec.published & w.dead & ~seen, index, index, n);
    if (w.pending && w.pendingAt == index)
        w.pending = 0;

    uint32_t publish = mask & ~w.dead & ~w.pending;
    if (w.dead & mask) {
        double now = Util::monotonicTime();
        if (now >= w.nextOffer && (n != 2 || w.lastOffer != static_cast<int>(index))) {
            publish |= w.dead & mask;
            w.lastOffer = static_cast<int>(index);
            w.nextOffer = now + sShmDeadReaderOfferInterval;
        }
    }

    // Leave what clearing the whole buffer and appending the message would leave: the
    // message, then zeros. Only the bytes that can differ are written: when the buffer
    // still holds what this writer left (the same place and size, the used-size walk
    // ends where the last write ended and zeros follow), the stretch behind the new
    // message up to the old end; otherwise the whole buffer.
    unsigned char* start = nullptr;
    uint32_t size = 0;
    if (!shmBuffer(index, start, size)) {
        // The description was changed under the lock: nothing is written.
        rec.valid = false;
        __atomic_fetch_and(&info->flags, ~kLockBit, __ATOMIC_ACQ_REL);
        w.result = shmDamaged;
        return false;
    }
    const uint32_t offset = static_cast<uint32_t>(start - reinterpret_cast<unsigned char*>(mShmHdr));
    const uint64_t total = uint64_t(msg->hdr.headerSize) + msg->hdr.dataSize;
    const bool fits = total <= size;
    uint64_t dirty = size;
    if (rec.valid && rec.offset == offset && rec.size == size) {
        uint32_t used = shmUsedSize(start, size);
        if (used == rec.used && tailClean(start, used, size))
            dirty = used;
    }
    const uint64_t keep = fits ? total : 0;
    if (fits)
        std::memcpy(start, msg, static_cast<size_t>(total));
    if (dirty > keep)
        std::memset(start + keep, 0, static_cast<size_t>(dirty - keep));
    rec.valid = true;
    rec.offset = offset;
    rec.size = size;
    rec.used = static_cast<uint32_t>(keep);
    rec.published = publish;
    rec.sequence = ++w.sequence;

    // A message larger than the buffer is not written; the readers still get the
    // (empty) buffer with their bits, as they do for every message sent, and the next
    // message goes to the other buffer. The result tells the caller it was not sent.
    // Setting the release mask and clearing the lock bit are one store: readers see
    // the buffer locked until they see it ready.
    __atomic_store_n(&info->flags, publish, __ATOMIC_RELEASE);
    lastBuffer = static_cast<int>(index);
    w.result = fits ? shmOk : shmTooLarge;
    return fits;
}

} // namespace Framework
