#include "RDBShmReader.hh"

#include "Clock.hh"

#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace Framework {

namespace {
const unsigned kBusyPolls = 2000;
}

RDBShmReader::RDBShmReader(void* segment, unsigned long segmentSize, unsigned int releaseMask)
    : mMask(releaseMask & ~static_cast<unsigned int>(RDB_SHM_BUFFER_FLAG_LOCK)), mLast(-1)
{
    mShm.shmSetAddress(segment, segmentSize);
}

bool RDBShmReader::isReady(unsigned int index)
{
    // One acquire load of the flags: seeing our bits without the lock bit means the
    // writer's contents are visible.
    unsigned int flags = mShm.shmBufferGetFlags(index);
    return mShm.shmBufferGetInfo(index) && !(flags & RDB_SHM_BUFFER_FLAG_LOCK) && (flags & mMask) == mMask;
}

int RDBShmReader::readyBuffer()
{
    unsigned int n = mShm.shmGetNoBuffers();
    if (!n || !mMask)
        return -1;
    // The writer fills the buffers in a fixed order, so after the first read only the
    // buffer that follows the one read last can hold the next frame. Looking at any
    // other would let a frame published meanwhile overtake the one in that buffer.
    if (mLast >= 0) {
        unsigned int next = RDBHandler::shmNextBuffer(n, mLast);
        return isReady(next) ? static_cast<int>(next) : -1;
    }
    // First read. For this reader a buffer stays ready from its publication until the
    // reader releases it, so a scan that finds the same ready buffers as the scan
    // before it has seen them all at one moment (between the two scans); a single
    // scan could miss an older frame published in a buffer it had already passed,
    // see only the newer one and then read every pair of frames the wrong way round.
    bool ready[256], again[256];
    for (unsigned int i = 0; i < n; ++i)
        ready[i] = isReady(i);
    for (unsigned int scans = 0; scans <= n; ++scans) {
        bool same = true;
        for (unsigned int i = 0; i < n; ++i) {
            again[i] = isReady(i);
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
        if (mShm.shmBuffer(i, start, size) && RDBHandler::shmUsedSize(start, size) >= sizeof(RDB_MSG_HDR_t)) {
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
    unsigned char* start = nullptr;
    uint32_t size = 0;
    int count = 0;
    if (mShm.shmBuffer(index, start, size)) {
        uint64_t at = 0;
        while (at + sizeof(RDB_MSG_HDR_t) <= size) {
            RDB_MSG_HDR_t hdr;
            std::memcpy(&hdr, start + at, sizeof(hdr));
            uint64_t total = uint64_t(hdr.headerSize) + hdr.dataSize;
            if (hdr.magicNo != RDB_MAGIC_NO || hdr.headerSize < sizeof(RDB_MSG_HDR_t) || at + total > size)
                break; // the end of the used part
            mCopy.resize(static_cast<size_t>((total + 3) / 4));
            std::memcpy(mCopy.data(), start + at, static_cast<size_t>(total));
            // The copy carries the header that was checked, whatever the other process
            // wrote in between.
            std::memcpy(mCopy.data(), &hdr, sizeof(hdr));
            callback(reinterpret_cast<RDB_MSG_t*>(mCopy.data()));
            ++count;
            at += total;
        }
    }
    mShm.shmBufferReleaseFlags(index, mMask);
    mLast = static_cast<int>(index);
    return count;
}

int RDBShmReader::read(const Callback& callback, double timeout)
{
    double deadline = timeout >= 0.0 ? Util::Clock::getTime() + timeout : 0.0;
    for (unsigned spin = 0;; ++spin) {
        int index = readyBuffer();
        if (index >= 0)
            return consume(static_cast<unsigned int>(index), callback);
        if (timeout >= 0.0 && spin % 16 == 0 && Util::Clock::getTime() >= deadline)
            return -1;
        // A short busy phase first: a writer that is about to publish is seen within
        // microseconds instead of a sleep's granularity; then poll every 10 microseconds.
        if (spin < kBusyPolls)
            __builtin_ia32_pause();
        else
            usleep(10);
    }
}

int RDBShmReader::read(RDBHandler& handler, double timeout)
{
    return read([&handler](RDB_MSG_t* msg) { handler.parseMessage(msg); }, timeout);
}

} // namespace Framework
