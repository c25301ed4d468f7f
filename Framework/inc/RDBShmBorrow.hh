#pragma once

#include "RDBHandler.hh"
#include "SorvekExport.hh"
#include "qzRDBIcd.h"

#include <cstdint>

namespace Framework {

class RDBShmReader;

/// The messages of a ready shared-memory buffer lent to a reader where they lie,
/// without a copy. Made by RDBShmReader::borrow(), which waits for the buffer as read()
/// does and checks every message against the buffer (magic number, header sizes, end
/// inside the buffer). The reader's bits stay set while the borrow lasts, so the writer
/// does not touch the buffer; release() (or the end of the borrow's scope) clears them.
/// A writer takes a buffer back from a reader only under the dead-reader rule (after
/// its time-outs in a row): release() then returns false, and what was read from the
/// buffer may be torn and must be dropped. Keep borrows short.
///
/// Messages may lie unaligned: read their fields with memcpy, or hand them to
/// RDBHandler::parseMessage(), which does. Every message's size was checked when it was
/// borrowed; a parser of the caller's own should go by size(i), not by the header it
/// reads again. One borrow per reader at a time: read() and borrow() refuse with
/// shmInUse while one is out. The borrow must not outlive its reader.
class SORVEK_API RDBShmBorrow
{
public:
    RDBShmBorrow(RDBShmBorrow&& other) noexcept;
    RDBShmBorrow(const RDBShmBorrow&) = delete;
    RDBShmBorrow& operator=(const RDBShmBorrow&) = delete;
    RDBShmBorrow& operator=(RDBShmBorrow&&) = delete;
    /// Releases the buffer if that was not done.
    ~RDBShmBorrow();

    /// True while a buffer is borrowed.
    bool valid() const { return mReader != nullptr; }
    /// Why no buffer was borrowed (as RDBShmReader::lastResult()); shmOk after a borrow.
    RDBHandler::ShmResult result() const { return mResult; }
    /// Number of messages in the buffer (0 for an empty buffer or without a borrow).
    unsigned int count() const { return valid() ? mCount : 0; }
    /// Message `i` where it lies in the segment; null outside the borrow.
    RDB_MSG_t* message(unsigned int i) const;
    /// Its size as checked: headerSize + dataSize.
    uint32_t size(unsigned int i) const;
    /// Hands every message to `handler.parseMessage` in order.
    void parse(RDBHandler& handler) const;
    /// Clears the reader's bits. True when the buffer was still the reader's until then
    /// (everything read from it was whole); false when the writer had taken it back, or
    /// without a borrow.
    bool release();

private:
    friend class RDBShmReader;
    RDBShmBorrow(RDBShmReader* reader, unsigned int count, RDBHandler::ShmResult result);

    RDBShmReader* mReader; ///< null when nothing is borrowed
    unsigned int mCount;
    RDBHandler::ShmResult mResult;
};

} // namespace Framework
