#include "RDBShmLayout.hh"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Framework {

namespace {
uint32_t sOwnProcess = 0;

void refreshOwnProcess()
{
    __atomic_store_n(&sOwnProcess, static_cast<uint32_t>(getpid()), __ATOMIC_RELAXED);
}
} // namespace

uint32_t RDBShmLayout::ownProcess()
{
    // getpid() is a system call; the writer records its process on every write.
    static const bool registered = [] {
        refreshOwnProcess();
        pthread_atfork(nullptr, nullptr, refreshOwnProcess);
        return true;
    }();
    (void)registered;
    return __atomic_load_n(&sOwnProcess, __ATOMIC_RELAXED);
}

void RDBShmLayout::removeSleeper(RDB_SHM_BUFFER_INFO_t* info)
{
    // Never below 0: a peer may have zeroed the count meanwhile.
    uint32_t count = __atomic_load_n(&info->spare1[1], __ATOMIC_RELAXED);
    while (count && !__atomic_compare_exchange_n(&info->spare1[1], &count, count - 1, false, __ATOMIC_SEQ_CST,
                                                 __ATOMIC_RELAXED)) {
    }
}

void RDBShmLayout::sleepOnFlags(RDB_SHM_BUFFER_INFO_t* info, uint32_t expected, double seconds)
{
    if (seconds <= 0.0)
        return;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - double(ts.tv_sec)) * 1e9);
    // Not FUTEX_PRIVATE_FLAG: the word is shared with other processes.
    syscall(SYS_futex, &info->flags, FUTEX_WAIT, expected, &ts, nullptr, 0);
}

void RDBShmLayout::wakeSleepers(RDB_SHM_BUFFER_INFO_t* info)
{
    syscall(SYS_futex, &info->flags, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

bool RDBShmLayout::processGone(uint32_t pid)
{
    if (!pid || pid > 0x7FFFFFFFu)
        return false;
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

uint64_t RDBShmLayout::limit() const
{
    if (!mBase)
        return 0;
    if (mSizeKnown || mSize < kHdrSize)
        return mSize;
    // Size not given: the mapping's extent bounds everything, and within it the layout
    // in the header, of which only what lies inside the extent is read.
    RDB_SHM_HDR_t h;
    std::memcpy(&h, mBase, sizeof(h));
    uint64_t end = kHdrSize + kInfoSize * h.noBuffers;
    for (unsigned i = 0; i < h.noBuffers; ++i) {
        uint64_t at = uint64_t(h.headerSize) + kInfoSize * i;
        if (at + kInfoSize > mSize)
            break;
        RDB_SHM_BUFFER_INFO_t each;
        std::memcpy(&each, mBase + at, sizeof(each));
        uint64_t bufferEnd = uint64_t(each.offset) + each.bufferSize;
        if (bufferEnd > end)
            end = bufferEnd;
    }
    return end < mSize ? end : mSize;
}

RDB_SHM_BUFFER_INFO_t* RDBShmLayout::info(unsigned int index) const
{
    RDB_SHM_HDR_t* h = hdr();
    if (!h || index >= h->noBuffers)
        return nullptr;
    uint64_t at = uint64_t(h->headerSize) + kInfoSize * index;
    // Descriptions must be whole, inside the segment, behind the segment header (so
    // that writing one never changes the header), and aligned for atomic access to
    // their flags word.
    if (h->headerSize < kHdrSize || at + kInfoSize > limit() || at % 4)
        return nullptr;
    return reinterpret_cast<RDB_SHM_BUFFER_INFO_t*>(mBase + at);
}

bool RDBShmLayout::buffer(unsigned int index, unsigned char*& start, uint32_t& size) const
{
    RDB_SHM_BUFFER_INFO_t* description = info(index);
    if (!description)
        return false;
    uint32_t offset = description->offset;
    size = description->bufferSize;
    // A buffer lies behind the header and all descriptions: filling or clearing it
    // must not change the layout, which bounds every access when the size is not known.
    RDB_SHM_HDR_t* h = hdr();
    uint64_t layoutEnd = uint64_t(h->headerSize) + kInfoSize * h->noBuffers;
    if (offset < layoutEnd || uint64_t(offset) + size > limit())
        return false;
    start = mBase + offset;
    return true;
}

RDBShmLayout::Fault RDBShmLayout::fault(unsigned int index) const
{
    unsigned char* start = nullptr;
    uint32_t size = 0;
    if (!hasHdr())
        return noSegment;
    return buffer(index, start, size) ? usable : damaged;
}

uint32_t RDBShmLayout::usedSize(const unsigned char* start, uint32_t size)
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

} // namespace Framework
