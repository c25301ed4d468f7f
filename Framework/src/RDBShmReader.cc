#include "RDBShmReader.hh"

#include "Clock.hh"

#include <cstring>
#include <unistd.h>

namespace Framework {

RDBShmReader::RDBShmReader(void* segment, unsigned long segmentSize, unsigned int releaseMask)
    : mMask(releaseMask & ~static_cast<unsigned int>(RDB_SHM_BUFFER_FLAG_LOCK)), mLast(-1)
{
    mShm.shmSetAddress(segment, segmentSize);
}

int RDBShmReader::readyBuffer()
{
    unsigned int n = mShm.shmGetNoBuffers();
    if (!n || !mMask)
        return -1;
    unsigned int first = mLast < 0 ? 0 : (static_cast<unsigned int>(mLast) + 1) % n;
    for (unsigned int k = 0; k < n; ++k) {
        unsigned int i = (first + k) % n;
        // One acquire load of the flags: seeing our bits without the lock bit means the
        // writer's contents are visible.
        unsigned int flags = mShm.shmBufferGetFlags(i);
        if (mShm.shmBufferGetInfo(i) && !(flags & RDB_SHM_BUFFER_FLAG_LOCK) && (flags & mMask) == mMask)
            return static_cast<int>(i);
    }
    return -1;
}

int RDBShmReader::consume(unsigned int index, const Callback& callback)
{
    const unsigned char* start = static_cast<const unsigned char*>(mShm.shmBufferGetPtr(index));
    unsigned int used = mShm.shmBufferGetUsedSize(index);
    int count = 0;
    unsigned int at = 0;
    while (start && at < used) {
        RDB_MSG_HDR_t hdr;
        std::memcpy(&hdr, start + at, sizeof(hdr));
        uint64_t total = uint64_t(hdr.headerSize) + hdr.dataSize;
        if (hdr.magicNo != RDB_MAGIC_NO || hdr.headerSize < sizeof(RDB_MSG_HDR_t) || at + total > used)
            break; // changed under us: stop at what was checked
        mCopy.resize(static_cast<size_t>((total + 3) / 4));
        std::memcpy(mCopy.data(), start + at, static_cast<size_t>(total));
        // The copy carries the header that was checked, whatever the other process
        // wrote in between.
        std::memcpy(mCopy.data(), &hdr, sizeof(hdr));
        callback(reinterpret_cast<RDB_MSG_t*>(mCopy.data()));
        ++count;
        at += static_cast<unsigned int>(total);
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
        usleep(10);
    }
}

int RDBShmReader::read(RDBHandler& handler, double timeout)
{
    return read([&handler](RDB_MSG_t* msg) { handler.parseMessage(msg); }, timeout);
}

} // namespace Framework
