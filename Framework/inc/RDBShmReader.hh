#pragma once

#include "RDBHandler.hh"
#include "RDBShmBorrow.hh"
#include "SorvekExport.hh"

#include <cstdint>
#include <functional>
#include <vector>

namespace Util {
class BoundedWait;
}

namespace Framework {

class RDBShmLayout;

/// The reader's side of the RDB shared-memory buffer protocol. A reader owns one or
/// more bits of the buffers' release mask (agreed with the writer); it waits for a
/// buffer that carries all of them and is not locked, copies its messages, clears
/// exactly its own bits (so that the writer may fill the buffer again once all readers
/// are done) and hands the copies to a callback. It never sets bits, never clears other
/// readers' bits and never touches the lock bit. Past its spin bound it sleeps on the
/// buffer's flags word, and the writer wakes it.
///
/// The segment is written by another process, so each message is checked where it
/// lies against the buffer (magic number, header sizes, end inside the buffer) and
/// copied into memory of the reader before the callback sees it: the callback can rely
/// on the message's sizes and the pointer is valid only during the call. The bits are
/// cleared, and the copies handed over, only when the buffer still carried the reader's
/// bits, unlocked, after they were made: a writer that took the buffer back meanwhile
/// (one that took this reader for dead) never hands over a torn message. borrow() lends
/// the messages where they lie instead (RDBShmBorrow).
class SORVEK_API RDBShmReader
{
public:
    typedef std::function<void(RDB_MSG_t* msg)> Callback;

    /// The segment's size must be given (ShdMem::getSize()): a reader with size 0
    /// (not known) or a null segment refuses every read (shmNoSegment; the unknown
    /// size is reported).
    RDBShmReader(void* segment, unsigned long segmentSize, unsigned int releaseMask);

    /// Waits at most `timeout` seconds (negative: without limit; busy for the spin
    /// bound, then asleep until the writer wakes it or 10 microseconds have passed)
    /// for a ready buffer, releases the reader's bits and hands copies of its messages
    /// to `callback` in order. Returns the number of messages handed over (0 for an
    /// empty buffer), or -1 when no buffer became ready in time, the segment cannot be
    /// read, or a borrow is out (reason in lastResult(); shmInUse for the last).
    /// The first read takes the ready buffer with the oldest frame; after that the
    /// buffers are read in the writer's order.
    int read(const Callback& callback, double timeout);
    /// Hands every message of the next ready buffer to `handler.parseMessage`.
    int read(RDBHandler& handler, double timeout);
    /// Waits as read() does for the next ready buffer and lends its messages where they
    /// lie (see RDBShmBorrow); the reader's bits are cleared when the borrow is released
    /// or goes out of scope. Not valid (result() says why: shmNoSegment, shmTimeOut,
    /// shmDamaged, or shmInUse while another borrow of this reader is out) when no
    /// buffer was borrowed.
    RDBShmBorrow borrow(double timeout);

    /// Index of the buffer read last, -1 before the first.
    int lastBuffer() const { return mLast; }
    /// Why the last read() returned -1: shmNoSegment (no segment or size not known),
    /// shmTimeOut, or shmDamaged (the layout names no buffer to read, or the ready
    /// buffer lies outside the segment; its bits are released); shmOk after a read.
    RDBHandler::ShmResult lastResult() const { return mResult; }
    /// Busy phase of the wait in seconds (default RDBHandler::sShmDefaultSpinBound);
    /// negative values count as 0.
    void setSpinBound(double seconds) { mSpinBound = seconds > 0.0 ? seconds : 0.0; }
    double spinBound() const { return mSpinBound; }

private:
    /// The ready buffer to read next, or -1; `damaged` tells whether the layout had
    /// no buffer to look at.
    int readyBuffer(bool& damaged);
    /// Whether buffer `index` carries all of this reader's bits without the lock;
    /// the flags it saw go to mSeen.
    bool isReady(unsigned int index, bool& damaged);
    bool ready(uint32_t flags) const
    {
        return !(flags & RDB_SHM_BUFFER_FLAG_LOCK) && (flags & mMask) == mMask;
    }
    /// Past the spin bound: sleeps until the buffer that brings the next frame
    /// changes (woken by the writer), at most `remaining` seconds and one plain sleep.
    void sleepUntilReady(double remaining);
    /// Hands over the messages of buffer `index`: their number, kTakenBack or kDamaged.
    int consume(unsigned int index, const Callback& callback);
    /// Where a buffer lies.
    struct Place
    {
        RDB_SHM_BUFFER_INFO_t* info = nullptr;
        unsigned char* start = nullptr;
        uint32_t size = 0;
    };
    /// Where buffer 0 or 1 was found last, and the layout fields that placed it there.
    struct Known
    {
        bool valid = false;
        Place place;
        uint32_t headerSize = 0;
        unsigned int noBuffers = 0;
        uint32_t offset = 0;
    };
    /// The place of buffer `index` as found last (false: not found yet).
    bool knownPlace(unsigned int index, Place& place) const;
    /// Finds buffer `index` in the layout and notes where (false: it lies outside the
    /// segment; `place.info` may still be set).
    bool findPlace(const RDBShmLayout& seg, unsigned int index, Place& place);
    /// Whether the layout still puts buffer `index` at `place`.
    bool stillAt(const RDBShmLayout& seg, unsigned int index, const Place& place) const;
    /// Copies the messages of the buffer at `start` (`size` bytes) to mCopy and checks
    /// them there: their number, their starts in mStarts (bytes into mCopy, aligned
    /// to 4).
    int copyMessages(const unsigned char* start, uint32_t size);
    /// Moves the copies of the `used` bytes copied to aligned starts.
    void alignCopies(uint64_t used);
    /// Checks the messages of buffer `index` where they lie: their number (headers in
    /// mHdrs, offsets in mAt), or kDamaged (the bits released).
    int walk(unsigned int index);
    /// Clears this reader's bits of buffer `index` if the buffer is still its own
    /// (see consume()); false when the writer took it back.
    bool releaseBits(unsigned int index);
    /// Waits for the next ready buffer: its index, or -1 (mResult says why).
    int nextReady(Util::BoundedWait& wait);

    friend class RDBShmBorrow;
    /// What RDBShmBorrow needs of the buffer borrowed.
    RDB_MSG_t* borrowed(unsigned int i) const { return reinterpret_cast<RDB_MSG_t*>(mWalkStart + mAt[i]); }
    uint32_t borrowedSize(unsigned int i) const { return mHdrs[i].headerSize + mHdrs[i].dataSize; }
    bool endBorrow();

    static const int kTakenBack = -2;
    static const int kDamaged = -3;
    static const unsigned kSleepUs = 10;

    unsigned char* mSegment;    ///< start of the segment; not owned
    unsigned long mSegmentSize; ///< its size in bytes
    unsigned int mMask;
    int mLast;
    bool mUsable;
    double mSpinBound;
    RDBHandler::ShmResult mResult;
    uint32_t mSeen = 0;                         ///< the flags of the buffer isReady() looked at last
    std::vector<uint32_t> mCopy;                ///< aligned copies of the messages being handed over
    std::vector<size_t> mStarts;                ///< where each copy starts in mCopy (in bytes)
    uint64_t mExpected = sizeof(RDB_MSG_HDR_t); ///< bytes copied first: the last used size and a header
    std::vector<RDB_MSG_HDR_t> mHdrs;           ///< the checked headers of the buffer walked last
    std::vector<uint32_t> mAt;                  ///< their offsets in the buffer
    unsigned char* mWalkStart = nullptr;
    RDB_SHM_BUFFER_INFO_t* mWalkInfo = nullptr;
    bool mBorrowed = false;
    Known mKnown[2];
    unsigned int mBorrowIndex = 0;
};

} // namespace Framework
