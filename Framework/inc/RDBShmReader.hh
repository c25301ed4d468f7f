#pragma once

#include "RDBHandler.hh"
#include "SorvekExport.hh"

#include <cstdint>
#include <functional>
#include <vector>

namespace Framework {

/// The reader's side of the RDB shared-memory buffer protocol. A reader owns one or
/// more bits of the buffers' release mask (agreed with the writer); it waits for a
/// buffer that carries all of them and is not locked, hands every message in it to a
/// callback, and then clears exactly its own bits, so that the writer may fill the
/// buffer again once all readers are done. It never sets bits, never clears other
/// readers' bits and never touches the lock bit.
///
/// The segment is written by another process, so each message is checked against the
/// buffer (magic number, header sizes, end inside the buffer) and copied into memory
/// of the reader before the callback sees it: the callback can rely on the message's
/// sizes and the pointer is valid only during the call. The copies are handed over
/// only when the buffer still carried the reader's bits, unlocked, after they were
/// made: a writer that took the buffer back meanwhile (one that took this reader for
/// dead) never hands over a torn message.
class SORVEK_API RDBShmReader
{
public:
    typedef std::function<void(RDB_MSG_t* msg)> Callback;

    /// The segment's size must be given (ShdMem::getSize()): a reader with size 0
    /// (not known) or a null segment refuses every read (shmNoSegment; the unknown
    /// size is reported).
    RDBShmReader(void* segment, unsigned long segmentSize, unsigned int releaseMask);

    /// Waits at most `timeout` seconds (negative: without limit; busy for the spin
    /// bound, then polling every 10 microseconds) for a ready buffer, hands its
    /// messages to `callback` in order and releases the reader's bits. Returns the
    /// number of messages handed over (0 for an empty buffer), or -1 when no buffer
    /// became ready in time or the segment cannot be read (reason in lastResult()).
    /// The first read takes the ready buffer with the oldest frame; after that the
    /// buffers are read in the writer's order.
    int read(const Callback& callback, double timeout);
    /// Hands every message of the next ready buffer to `handler.parseMessage`.
    int read(RDBHandler& handler, double timeout);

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
    bool isReady(unsigned int index, bool& damaged);
    /// Hands over the messages of buffer `index`: their number, kTakenBack or kDamaged.
    int consume(unsigned int index, const Callback& callback);

    static const int kTakenBack = -2;
    static const int kDamaged = -3;

    unsigned char* mSegment;    ///< start of the segment; not owned
    unsigned long mSegmentSize; ///< its size in bytes
    unsigned int mMask;
    int mLast;
    bool mUsable;
    double mSpinBound;
    RDBHandler::ShmResult mResult;
    std::vector<uint32_t> mCopy; ///< aligned copies of the messages being handed over
    std::vector<size_t> mStarts; ///< where each copy starts in mCopy (in words)
};

} // namespace Framework
