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
/// sizes and the pointer is valid only during the call.
class SORVEK_API RDBShmReader
{
public:
    typedef std::function<void(RDB_MSG_t* msg)> Callback;

    /// `segmentSize` 0 means not known: the segment's own layout bounds the reads.
    RDBShmReader(void* segment, unsigned long segmentSize, unsigned int releaseMask);

    /// Waits at most `timeout` seconds (negative: without limit) for a ready buffer,
    /// hands its messages to `callback` in order and releases the reader's bits.
    /// Returns the
    /// number of messages handed over (0 for an empty buffer), or -1 when no buffer
    /// became ready in time. The first read takes the ready buffer with the oldest
    /// frame; after that the buffers are read in the writer's order.
    int read(const Callback& callback, double timeout);
    /// Hands every message of the next ready buffer to `handler.parseMessage`.
    int read(RDBHandler& handler, double timeout);

    /// Index of the buffer read last, -1 before the first.
    int lastBuffer() const { return mLast; }

private:
    /// The ready buffer to read next, or -1.
    int readyBuffer();
    bool isReady(unsigned int index);
    int consume(unsigned int index, const Callback& callback);

    RDBHandler mShm;
    unsigned int mMask;
    int mLast;
    std::vector<uint32_t> mCopy; ///< aligned copy of the message being handed over
};

} // namespace Framework
