#pragma once
// The RDB shared-memory segment as writer and reader see it: where the header, the
// buffer descriptions and the buffers lie, each checked against the segment's extent
// before it is touched, and the atomic steps on a buffer's flags word. Other processes
// write into the segment, so nothing read from it is trusted. Internal, not installed.

#include <cstdint>
#include <cstring>

#include "qzRDBIcd.h"

namespace Framework {

class RDBShmLayout
{
public:
    static constexpr uint64_t kHdrSize = sizeof(RDB_SHM_HDR_t);
    static constexpr uint64_t kInfoSize = sizeof(RDB_SHM_BUFFER_INFO_t);
    static constexpr uint32_t kLockBit = RDB_SHM_BUFFER_FLAG_LOCK;

    /// A segment of `size` bytes at `base`; `sizeKnown` false: `size` is the extent of
    /// the mapping that holds it, and within that the segment's own layout bounds the
    /// accesses.
    RDBShmLayout(void* base, uint64_t size, bool sizeKnown)
        : mBase(static_cast<unsigned char*>(base)), mSize(base ? size : 0), mSizeKnown(sizeKnown)
    {
    }

    unsigned char* base() const { return mBase; }
    /// The size given, or the extent of the mapping when it was not (see the
    /// constructor), and which of the two.
    uint64_t extent() const { return mSize; }
    bool sizeKnown() const { return mSizeKnown; }
    /// True when the segment is set and large enough for its header.
    bool hasHdr() const { return mBase && mSize >= kHdrSize; }
    RDB_SHM_HDR_t* hdr() const { return hasHdr() ? reinterpret_cast<RDB_SHM_HDR_t*>(mBase) : nullptr; }
    unsigned int noBuffers() const { return hasHdr() ? hdr()->noBuffers : 0; }
    /// Upper bound of every access to the segment: its size, or the end of the layout.
    uint64_t limit() const;
    /// Description of buffer `index`: whole, inside the segment, behind the segment
    /// header and aligned for atomic access to its flags word; null otherwise.
    RDB_SHM_BUFFER_INFO_t* info(unsigned int index) const;
    /// Start and size of buffer `index` when it lies inside the segment behind the
    /// header and all descriptions, read from its description once, so that both stay
    /// consistent whatever other processes write into the description meanwhile.
    bool buffer(unsigned int index, unsigned char*& start, uint32_t& size) const;
    /// Whether buffer `index` can be used: no segment header, or a layout that names
    /// no usable buffer there.
    enum Fault
    {
        usable = 0,
        noSegment,
        damaged
    };
    Fault fault(unsigned int index) const;

    /// Bytes taken by the complete messages from `start`, never beyond `size`.
    static uint32_t usedSize(const unsigned char* start, uint32_t size);
    /// The buffer the writer fills after `last` in a segment of `noBuffers` buffers:
    /// the other one of two, else buffer 0. Readers follow the same order.
    static unsigned int nextBuffer(unsigned int noBuffers, int last)
    {
        return noBuffers == 2 && last == 0 ? 1 : 0;
    }
    /// `headerSize + dataSize` of the message header at `p` (read unaligned),
    /// saturated at 32 bits.
    static uint32_t msgTotalSize(const unsigned char* p)
    {
        RDB_MSG_HDR_t h;
        std::memcpy(&h, p, sizeof(h));
        uint64_t total = uint64_t(h.headerSize) + h.dataSize;
        return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
    }
    static bool startsWithMagic(const unsigned char* p)
    {
        uint16_t magic;
        std::memcpy(&magic, p, sizeof(magic));
        return magic == RDB_MAGIC_NO;
    }

    /// Asks for the cache line at `p` in the state that allows writing, so that the
    /// atomic step that follows finds it there instead of fetching it first to read and
    /// then again to write (the other side polls the same line). Only a hint: on
    /// processors without the instruction it does nothing.
    static void prefetchForWrite(const void* p)
    {
#if defined(__x86_64__) || defined(__i386__)
        __asm__ __volatile__("prefetchw %0" : : "m"(*static_cast<const unsigned char*>(p)));
#else
        __builtin_prefetch(p, 1, 3);
#endif
    }

    // The flags word's atomic steps: loads with acquire order, stores with release
    // order, read-modify-writes with both.
    static uint32_t loadFlags(const RDB_SHM_BUFFER_INFO_t* info)
    {
        return __atomic_load_n(&info->flags, __ATOMIC_ACQUIRE);
    }
    static void storeFlags(RDB_SHM_BUFFER_INFO_t* info, uint32_t value)
    {
        __atomic_store_n(&info->flags, value, __ATOMIC_RELEASE);
    }
    static void addFlags(RDB_SHM_BUFFER_INFO_t* info, uint32_t bits)
    {
        __atomic_fetch_or(&info->flags, bits, __ATOMIC_SEQ_CST);
    }
    static void clearFlags(RDB_SHM_BUFFER_INFO_t* info, uint32_t bits)
    {
        __atomic_fetch_and(&info->flags, ~bits, __ATOMIC_SEQ_CST);
    }
    /// Replaces the flags `expected` by `desired` in one step; on failure `expected`
    /// holds what the word held.
    static bool exchangeFlags(RDB_SHM_BUFFER_INFO_t* info, uint32_t& expected, uint32_t desired)
    {
        return __atomic_compare_exchange_n(&info->flags, &expected, desired, false, __ATOMIC_ACQ_REL,
                                           __ATOMIC_ACQUIRE);
    }

    // The process that holds a buffer's lock, recorded by this library's writers in the
    // first word of the description's spare1 while they hold it (0: none recorded, as a
    // peer that does not record it leaves the word). A lock whose recorded holder is
    // gone can be taken back.
    static uint32_t loadHolder(const RDB_SHM_BUFFER_INFO_t* info)
    {
        return __atomic_load_n(&info->spare1[0], __ATOMIC_ACQUIRE);
    }
    static void storeHolder(RDB_SHM_BUFFER_INFO_t* info, uint32_t pid)
    {
        __atomic_store_n(&info->spare1[0], pid, __ATOMIC_RELAXED);
    }
    static bool exchangeHolder(RDB_SHM_BUFFER_INFO_t* info, uint32_t& expected, uint32_t desired)
    {
        return __atomic_compare_exchange_n(&info->spare1[0], &expected, desired, false, __ATOMIC_ACQ_REL,
                                           __ATOMIC_ACQUIRE);
    }
    // Readers that sleep until a buffer's flags change count themselves in the second
    // word of spare1 while they sleep, so that a writer wakes them only when someone
    // may sleep. The count only saves work: a peer that zeroes it or never wakes makes
    // a sleeper wake by its own short time-out, as a plain sleep would.
    static void addSleeper(RDB_SHM_BUFFER_INFO_t* info)
    {
        __atomic_fetch_add(&info->spare1[1], 1u, __ATOMIC_SEQ_CST);
    }
    static void removeSleeper(RDB_SHM_BUFFER_INFO_t* info);
    static bool hasSleepers(const RDB_SHM_BUFFER_INFO_t* info)
    {
        return __atomic_load_n(&info->spare1[1], __ATOMIC_SEQ_CST) != 0;
    }
    /// Sleeps while the flags word holds `expected`, at most `seconds` (a futex wait
    /// on the word, which lies in memory shared between processes).
    static void sleepOnFlags(RDB_SHM_BUFFER_INFO_t* info, uint32_t expected, double seconds);
    /// Stores `value` as the flags word (as storeFlags) and wakes the sleepers on it.
    static void publishFlags(RDB_SHM_BUFFER_INFO_t* info, uint32_t value)
    {
        // A full barrier between the store and the look at the sleepers: a reader that
        // counts itself before its last look at the flags is either seen here or sees
        // the new flags (and then does not sleep).
        __atomic_exchange_n(&info->flags, value, __ATOMIC_SEQ_CST);
        if (hasSleepers(info))
            wakeSleepers(info);
    }
    static void wakeSleepers(RDB_SHM_BUFFER_INFO_t* info);

    /// This process's id (cached; kept right across fork()).
    static uint32_t ownProcess();
    /// True when no process of this id exists any more.
    static bool processGone(uint32_t pid);

private:
    unsigned char* mBase;
    uint64_t mSize;
    bool mSizeKnown;
};

} // namespace Framework
