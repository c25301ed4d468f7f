#include "RDBShmReader.hh"

#include "BoundedWait.hh"
#include "RDBShmLayout.hh"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace Framework {

RDBShmReader::RDBShmReader(void* segment, unsigned long segmentSize, unsigned int releaseMask)
    : mSegment(static_cast<unsigned char*>(segment)), mSegmentSize(segment ? segmentSize : 0),
      mMask(releaseMask & ~static_cast<unsigned int>(RDB_SHM_BUFFER_FLAG_LOCK)), mLast(-1), mUsable(false),
      mSpinBound(RDBHandler::sShmDefaultSpinBound), mResult(RDBHandler::shmOk)
{
    // Without its size nothing bounds what another process's layout points to.
    if (segment && !segmentSize) {
        std::fprintf(stderr, "RDBShmReader::RDBShmReader: segment size not known: reads are refused\n");
        return;
    }
    mUsable = segment && RDBShmLayout(segment, segmentSize, true).hasHdr();
}

bool RDBShmReader::isReady(unsigned int index, bool& damaged)
{
    // One acquire load of the flags: seeing our bits without the lock bit means the
    // writer's contents are visible.
    RDB_SHM_BUFFER_INFO_t* info = RDBShmLayout(mSegment, mSegmentSize, true).info(index);
    if (!info) {
        damaged = true;
        return false;
    }
    unsigned int flags = RDBShmLayout::loadFlags(info);
    return !(flags & RDB_SHM_BUFFER_FLAG_LOCK) && (flags & mMask) == mMask;
}

int RDBShmReader::readyBuffer(bool& damaged)
{
    damaged = false;
    const RDBShmLayout seg(mSegment, mSegmentSize, true);
    unsigned int n = seg.noBuffers();
    if (!n)
        damaged = true;
    if (!n || !mMask)
        return -1;
    // The writer fills the buffers in a fixed order, so after the first read only the
    // buffer that follows the one read last can hold the next frame. Looking at any
    // other would let a frame published meanwhile overtake the one in that buffer.
    if (mLast >= 0) {
        unsigned int next = RDBShmLayout::nextBuffer(n, mLast);
        return isReady(next, damaged) ? static_cast<int>(next) : -1;
    }
    // First read. For this reader a buffer stays ready from its publication until the
    // reader releases it, so a scan that finds the same ready buffers as the scan
    // before it has seen them all at one moment (between the two scans); a single
    // scan could miss an older frame published in a buffer it had already passed,
    // see only the newer one and then read every pair of frames the wrong way round.
    bool ready[256], again[256];
    for (unsigned int i = 0; i < n; ++i)
        ready[i] = isReady(i, damaged);
    for (unsigned int scans = 0; scans <= n; ++scans) {
        bool same = true;
        for (unsigned int i = 0; i < n; ++i) {
            again[i] = isReady(i, damaged);
            same = same && again[i] == ready[i];
        }
        std::memcpy(ready, again, n * sizeof(bool));
        if (same)
            break;
    }
    // Of the ready buffers, the one with the oldest frame (frame number, then time);
    // an empty buffer counts as the newest.
    int best = -1;
    uint32_t bestFrame = 0;
    double bestTime = 0.0;
    for (unsigned int i = 0; i < n; ++i) {
        if (!ready[i])
            continue;
        uint32_t frame = UINT32_MAX;
        double time = 0.0;
        unsigned char* start = nullptr;
        uint32_t size = 0;
        if (seg.buffer(i, start, size) && RDBShmLayout::usedSize(start, size) >= sizeof(RDB_MSG_HDR_t)) {
            RDB_MSG_HDR_t hdr;
            std::memcpy(&hdr, start, sizeof(hdr));
            frame = hdr.frameNo;
            time = hdr.simTime;
        }
        if (best < 0 || frame < bestFrame || (frame == bestFrame && time < bestTime)) {
            best = static_cast<int>(i);
            bestFrame = frame;
            bestTime = time;
        }
    }
    return best;
}

int RDBShmReader::consume(unsigned int index, const Callback& callback)
{
    // Start and size of the buffer are read once: every message is checked against
    // them, whatever the description or the messages claim meanwhile.
    const RDBShmLayout seg(mSegment, mSegmentSize, true);
    RDB_SHM_BUFFER_INFO_t* info = seg.info(index);
    unsigned char* start = nullptr;
    uint32_t size = 0;
    if (!seg.buffer(index, start, size)) {
        if (info)
            RDBShmLayout::clearFlags(info, mMask);
        mLast = static_cast<int>(index);
        return kDamaged;
    }
    mStarts.clear();
    size_t words = 0;
    uint64_t at = 0;
    while (at + sizeof(RDB_MSG_HDR_t) <= size) {
        RDB_MSG_HDR_t hdr;
        std::memcpy(&hdr, start + at, sizeof(hdr));
        uint64_t total = uint64_t(hdr.headerSize) + hdr.dataSize;
        if (hdr.magicNo != RDB_MAGIC_NO || hdr.headerSize < sizeof(RDB_MSG_HDR_t) || at + total > size)
            break; // the end of the used part
        size_t need = static_cast<size_t>((total + 3) / 4);
        if (mCopy.size() < words + need)
            mCopy.resize(words + need); // grows only, so that its bytes are not zeroed again
        std::memcpy(mCopy.data() + words, start + at, static_cast<size_t>(total));
        // The copy carries the header that was checked, whatever the other process
        // wrote in between.
        std::memcpy(mCopy.data() + words, &hdr, sizeof(hdr));
        mStarts.push_back(words);
        words += need;
        at += total;
    }
    // The copies are whole only if the buffer was still ours while they were made: a
    // writer that took it back meanwhile has locked it or dropped our bits. The fence
    // keeps the copying loads before the second look at the flags.
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    unsigned int flags = RDBShmLayout::loadFlags(info);
    if ((flags & RDB_SHM_BUFFER_FLAG_LOCK) || (flags & mMask) != mMask)
        return kTakenBack;
    for (size_t s : mStarts)
        callback(reinterpret_cast<RDB_MSG_t*>(mCopy.data() + s));
    RDBShmLayout::clearFlags(info, mMask);
    mLast = static_cast<int>(index);
    return static_cast<int>(mStarts.size());
}

int RDBShmReader::read(const Callback& callback, double timeout)
{
    if (!mUsable) {
        mResult = RDBHandler::shmNoSegment;
        return -1;
    }
    Util::BoundedWait wait(timeout, mSpinBound);
    for (;;) {
        int index = -1;
        bool damaged = false;
        if (!wait.until([&] { return (index = readyBuffer(damaged)) >= 0; })) {
            mResult = damaged ? RDBHandler::shmDamaged : RDBHandler::shmTimeOut;
            return -1;
        }
        int count = consume(static_cast<unsigned int>(index), callback);
        if (count >= 0) {
            mResult = RDBHandler::shmOk;
            return count;
        }
        if (count == kDamaged) {
            mResult = RDBHandler::shmDamaged;
            return -1;
        }
        // Taken back by the writer while copying: wait for the buffer's next frame.
        if (wait.expired()) {
            mResult = RDBHandler::shmTimeOut;
            return -1;
        }
    }
}

int RDBShmReader::read(RDBHandler& handler, double timeout)
{
    return read([&handler](RDB_MSG_t* msg) { handler.parseMessage(msg); }, timeout);
}

} // namespace Framework
